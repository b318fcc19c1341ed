// A stateful cloud sync service for tests, on 127.0.0.1 (port of the system's choosing). It keeps
// one store per kind of the objects pushed to it, hands them out again by pull after a cursor,
// and registers devices, so that several app instances can sync through it and converge.
//
// The model it plays:
// - every stored object carries a sequence number from one counter shared by all kinds; an
//   object is stored (and numbered anew) when it is new or newer than the stored one by
//   `updated_at_ms` (a tombstone counts by its `deleted_at_ms`); an equal or older one is
//   accepted and changes nothing;
// - objects are keyed by their kind's id member (rule_id, reminder_id, memory_id, event_id); a
//   settings object by the pushing device's id; an object without its key is refused and named
//   in `errors`;
// - a pull returns the kind's objects numbered after `since`, in number order, at most `limit`,
//   with `next_cursor` the number of the last one (an empty page returns the counter's latest
//   number over all kinds, or `since` when that is larger);
// - every request must carry "Authorization: Bearer {token}" with the token set (401 otherwise)
//   and an X-Tandrel-Device-Id header (400 otherwise).
// Failures are injected per request: a scripted reply for the next requests to a path, and a
// limit of objects accepted per push. A hostile service is played by scripted pages (a cursor
// that stands still or goes back) and by a kind pulled without end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "testing/http_peer.h"

namespace tandrel::testing {

class CloudSyncServer {
 public:
  static constexpr std::string_view kPullPath = "/v1/tandrel/sync/pull";
  static constexpr std::string_view kPushPath = "/v1/tandrel/sync/push";
  static constexpr std::string_view kDevicesPath = "/v1/tandrel/devices";

  // None, with the reason in `why`, when the server cannot start. `access_token` is the only
  // bearer token it accepts; `user_id` owns every device registered.
  static std::unique_ptr<CloudSyncServer> start(std::string& why, std::string access_token,
                                                std::string user_id = "user_1");

  // "http://127.0.0.1:{port}".
  std::string base_url() const;

  // Stores an object as pushed by `device_id` would (same key and newer-wins rule), without a
  // request; true when it was stored.
  bool seed(std::string_view kind, JsonValue object, std::string_view device_id = "seed");
  // Stores a tombstone {id key: id, deleted_at_ms} under the newer-wins rule; true when stored.
  bool tombstone(std::string_view kind, std::string_view id, int64_t deleted_at_ms);
  // The kind's current objects in number order.
  std::vector<JsonValue> objects(std::string_view kind) const;
  // The stored object of that key, none when absent.
  std::optional<JsonValue> object(std::string_view kind, std::string_view id) const;

  // The next `times` requests to the path (without query) get this reply instead of their own
  // answer, and change nothing.
  void inject(std::string_view path, ScriptedReply reply, size_t times = 1);
  // At most `n` objects of each later push are taken (the rest are named in `errors`); none: all.
  void accept_at_most(std::optional<uint32_t> n);
  // Every later pull of `kind` answers a full page: `limit` objects made by `make` from a running
  // number (0, 1, ...), with the cursor `since + limit`, so the cursor always moves and the kind
  // never ends. Nothing is stored.
  void pull_endlessly(std::string_view kind, std::function<JsonValue(uint64_t)> make);
  // The envelope of a pull reply with these items and cursor, for inject.
  static ScriptedReply pull_reply(std::string_view kind, std::vector<JsonValue> items,
                                  int64_t next_cursor);

  // Every request so far, in order of arrival; those to one path.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // The kinds and item counts of the pushes so far, in order.
  std::vector<std::pair<std::string, size_t>> pushes() const;

 private:
  struct Entry {
    uint64_t seq = 0;
    JsonValue object;
  };
  CloudSyncServer() = default;
  ScriptedReply answer(const RecordedRequest& request);
  ScriptedReply pull(std::string_view query);
  ScriptedReply push(const RecordedRequest& request, const std::string& device_id);
  ScriptedReply register_device(const RecordedRequest& request);
  // Stores under the newer-wins rule with the lock held; true when stored.
  bool store_locked(const std::string& kind, const std::string& key, JsonValue object);

  std::unique_ptr<HttpPeer> peer_;
  std::string token_;
  std::string user_id_;
  mutable std::mutex mu_;
  uint64_t seq_ = 0;
  std::map<std::string, std::map<std::string, Entry>, std::less<>> kinds_;
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> injected_;
  std::optional<uint32_t> accept_limit_;
  std::map<std::string, std::function<JsonValue(uint64_t)>, std::less<>> endless_;
  uint64_t endless_made_ = 0;
  std::vector<std::pair<std::string, size_t>> pushes_;
};

}  // namespace tandrel::testing
