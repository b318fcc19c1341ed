// The client of the cloud sync service: pulling one page of a kind's changes after a cursor,
// pushing one batch of a kind's records, and registering this installation as a device; and
// SyncRemote, the narrow face of the service that the sync engine works through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/sync_error.h"
#include "app/cloud/sync_kind.h"
#include "app/cloud/sync_wire.h"
#include "core/json/value.h"
#include "core/util/expected.h"

namespace tandrel {

// One pulled page: the wire objects in the order received and the service's next cursor.
struct PullPage {
  std::vector<JsonValue> items;
  int64_t next_cursor = 0;
};

// The cloud sync service as the engine sees it, so the engine runs against any implementation.
// Both operations block the calling thread for one request.
class SyncRemote {
 public:
  virtual ~SyncRemote() = default;
  // Sends one batch of wire objects of the kind; the number the service accepted.
  virtual Expected<uint32_t, SyncError> push(SyncKind kind,
                                             const std::vector<JsonValue>& items) = 0;
  // The kind's changes after `since`, at most `limit` of them.
  virtual Expected<PullPage, SyncError> pull(SyncKind kind, int64_t since, uint32_t limit) = 0;
};

// Where the access token comes from: read afresh for every request, never cached. Returns the
// token, or the credential store's error text (also when no token is stored).
using AccessTokenSource = std::function<Expected<std::string, std::string>()>;

struct CloudSyncHttpOptions {
  // Bounds each request as a whole: connection, request and reading the reply (at least 1 s).
  std::chrono::milliseconds timeout{30000};
  // A reply body beyond this fails the request instead of filling memory.
  size_t max_reply_bytes = 64u << 20;
};

// The body of one push, {"kind", "items"} in this order, each item in its compact form with its
// keys in byte order.
std::string push_request_json(SyncKind kind, const std::vector<JsonValue>& items);

// The one client of the cloud sync service. Immutable once built and safe to share between
// threads; it keeps no state between requests.
class CloudSyncClient final : public SyncRemote {
 public:
  // `base_url` as configured (trailing "/" are dropped when a request URL is formed),
  // `device_id` sent with every request and in the registration body.
  CloudSyncClient(std::string base_url, std::string device_id, AccessTokenSource tokens,
                  CloudSyncHttpOptions options = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& device_id() const { return device_id_; }

  // GET /v1/tandrel/sync/pull?kind=&since=&limit=. The page, or: MissingToken (nothing sent),
  // Http (transport, time limit, an unreadable or oversized body, a header value with a control
  // character), Server (status outside 200..299, with the body text; the access token in it
  // replaced by "***"), Decode (the body is no envelope of a page, or the envelope has no data).
  Expected<PullResponse, CloudSyncError> pull_page(SyncKind kind, int64_t since,
                                                   uint32_t limit) const;
  // POST /v1/tandrel/sync/push with push_request_json; the errors as for pull_page.
  Expected<PushResponse, CloudSyncError> push_batch(SyncKind kind,
                                                    const std::vector<JsonValue>& items) const;
  // POST /v1/tandrel/devices with RegisterDeviceRequest; the errors as for pull_page.
  Expected<RegisterDeviceResponse, CloudSyncError> register_device(
      std::string_view name, std::string_view platform, std::string_view app_version) const;

  // SyncRemote: the same requests, every CloudSyncError as SyncError::Transport with its text.
  Expected<uint32_t, SyncError> push(SyncKind kind, const std::vector<JsonValue>& items) override;
  Expected<PullPage, SyncError> pull(SyncKind kind, int64_t since, uint32_t limit) override;

 private:
  // Sends one request with the bearer token and the device id; the 2xx body, or the error.
  Expected<std::string, CloudSyncError> send(bool post, const std::string& path_and_query,
                                             std::string_view body) const;

  std::string base_url_;
  std::string device_id_;
  AccessTokenSource tokens_;
  CloudSyncHttpOptions options_;
};

}  // namespace tandrel
