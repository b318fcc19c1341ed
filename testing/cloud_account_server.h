// The scripted account platform for tests, on 127.0.0.1 (port of the system's choosing). Each
// request path has its own queue of scripted answers, served in order; a request to a path with
// nothing left is answered 599 and counted as unscripted. Every request is recorded with its
// body as sent, so tests can check headers and the key order of JSON bodies.
//
// Builders cover the platform's answers: the {code, msg, data} envelope, the OAuth error bodies
// of status 400 (authorization_pending, slow_down, expired_token, access_denied, invalid_grant),
// a 401, a gateway's HTML error page, malformed bodies, delays and dropped connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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

class CloudAccountServer {
 public:
  static constexpr std::string_view kDeviceCodePath = "/v1/auth/device/code";
  static constexpr std::string_view kDeviceTokenPath = "/v1/auth/device/token";
  static constexpr std::string_view kRefreshPath = "/v1/auth/token/refresh";
  static constexpr std::string_view kExchangePath = "/v1/auth/token/exchange";
  static constexpr std::string_view kMePath = "/v1/me";

  // None, with the reason in `why`, when the server cannot start.
  static std::unique_ptr<CloudAccountServer> start(std::string& why);

  // "http://127.0.0.1:{port}": the account base URL the client appends its paths to.
  std::string base_url() const;

  // Appends an answer to the queue of the path (the request target without its query).
  void push(std::string_view path, ScriptedReply reply);
  void push_n(std::string_view path, const ScriptedReply& reply, size_t times);

  // Every request so far, in order of arrival; those to one path.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  size_t unscripted_count() const;

  // Status 200 (unless given) with the body {"code":…,"data":…,"msg":…} (the data key left out
  // when `data` is none).
  static ScriptedReply envelope(int64_t code, std::string_view msg, std::optional<JsonValue> data,
                                int status = 200);
  // A success envelope around the data.
  static ScriptedReply ok(JsonValue data);
  // An OAuth error answer {"error": error} (with "message" when given), status 400 unless given.
  static ScriptedReply oauth_error(std::string_view error,
                                   std::optional<std::string> message = std::nullopt,
                                   int status = 400);
  // A gateway's HTML error page with the status.
  static ScriptedReply html_error(int status);
  // Any body as given, with the status.
  static ScriptedReply raw(int status, std::string body,
                           std::string content_type = "application/json");

  // Data records in the platform's camelCase form.
  static JsonValue token_pair(std::string_view access_token, uint64_t expires_in,
                              std::optional<std::string> refresh_token = std::nullopt,
                              std::optional<uint64_t> refresh_expires_in = std::nullopt);
  static JsonValue device_code(std::string_view device_code, std::string_view user_code,
                               uint64_t expires_in, uint64_t interval);
  static JsonValue me(std::string_view id, std::string_view nickname,
                      std::string_view avatar_url = "", std::string_view role = "",
                      std::string_view admin_level = "");

 private:
  CloudAccountServer() = default;
  ScriptedReply answer(const RecordedRequest& request);

  std::unique_ptr<HttpPeer> peer_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> queues_;
  size_t unscripted_ = 0;
};

// Unsets TANDREL_OSTIVANE_ACCOUNT_URL, TANDREL_OSTIVANE_TANDREL_URL and
// TANDREL_OSTIVANE_CLIENT_ID, so a test's client talks to the server the test starts and to no
// platform the environment names.
void clear_cloud_env();

}  // namespace tandrel::testing
