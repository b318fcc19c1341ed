/*
 * Answers HTTP requests from per-path queues that a test fills beforehand. Static builders make
 * the reply bodies, push and push_n queue them, and the peer's callback runs answer, which takes
 * the front reply for the requested path. One mutex guards the queues and the unscripted counter,
 * because the test and the peer both reach them. The request log is kept by the peer, so reading
 * it doesn't take that mutex.
 */
#include "testing/cloud_account_server.h"

#include <cstdlib>
#include <utility>

namespace tandrel::testing {

// The callback holds a raw pointer to the heap object, which stays valid while the unique_ptr is
// handed to the caller, since moving the pointer doesn't move the object. A failed start destroys
// the half-built server and returns null, so base_url and the request readers can rely on peer_
// being set.
std::unique_ptr<CloudAccountServer> CloudAccountServer::start(std::string& why) {
  std::unique_ptr<CloudAccountServer> s(new CloudAccountServer());
  s->peer_ = HttpPeer::start(
      why, [p = s.get()](const RecordedRequest& request) { return p->answer(request); });
  if (!s->peer_) return nullptr;
  return s;
}

std::string CloudAccountServer::base_url() const { return peer_->url(); }

void CloudAccountServer::push(std::string_view path, ScriptedReply reply) {
  std::lock_guard lock(mu_);
  queues_[std::string(path)].push_back(std::move(reply));
}

// Holds the lock for the whole run, so the copies stay together in the queue even if another
// thread pushes to the same path.
void CloudAccountServer::push_n(std::string_view path, const ScriptedReply& reply, size_t times) {
  std::lock_guard lock(mu_);
  auto& queue = queues_[std::string(path)];
  for (size_t i = 0; i < times; ++i) queue.push_back(reply);
}

std::vector<RecordedRequest> CloudAccountServer::requests() const { return peer_->requests(); }

std::vector<RecordedRequest> CloudAccountServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer_->requests()) {
    // Without a "?" find gives npos and substr keeps the whole target, so "/v1/me" and
    // "/v1/me?x=1" both match "/v1/me". The match is exact, not by prefix.
    if (std::string_view(r.path).substr(0, r.path.find('?')) == path) out.push_back(std::move(r));
  }
  return out;
}

size_t CloudAccountServer::unscripted_count() const {
  std::lock_guard lock(mu_);
  return unscripted_;
}

// Taking the reply and removing it happen under one lock, so two requests at once can't get the
// same scripted answer.
ScriptedReply CloudAccountServer::answer(const RecordedRequest& request) {
  const std::string_view path = std::string_view(request.path).substr(0, request.path.find('?'));
  std::lock_guard lock(mu_);
  auto it = queues_.find(path);
  // A path that was never scripted and one whose queue has run dry count alike. The 599 lets the
  // client's call finish with an error instead of waiting.
  if (it == queues_.end() || it->second.empty()) {
    ++unscripted_;
    return ScriptedReply::raw(599, "unscripted request", "text/plain");
  }
  ScriptedReply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

ScriptedReply CloudAccountServer::envelope(int64_t code, std::string_view msg,
                                           std::optional<JsonValue> data, int status) {
  JsonValue body = JsonValue::object();
  body.set("code", code);
  body.set("msg", msg);
  // Only an absent value drops the key; a JSON null passed as data is still written as
  // "data":null.
  if (data) body.set("data", std::move(*data));
  return ScriptedReply::raw(status, body.dump());
}

ScriptedReply CloudAccountServer::ok(JsonValue data) { return envelope(0, "ok", std::move(data)); }

ScriptedReply CloudAccountServer::oauth_error(std::string_view error,
                                              std::optional<std::string> message, int status) {
  JsonValue body = JsonValue::object();
  body.set("error", error);
  if (message) body.set("message", *message);
  return ScriptedReply::raw(status, body.dump());
}

// The body isn't JSON, so it exercises a client that tries to parse an envelope from it.
ScriptedReply CloudAccountServer::html_error(int status) {
  return ScriptedReply::raw(status,
                            "<html><head><title>" + std::to_string(status) +
                                "</title></head><body><h1>Gateway error</h1></body></html>",
                            "text/html");
}

ScriptedReply CloudAccountServer::raw(int status, std::string body, std::string content_type) {
  return ScriptedReply::raw(status, std::move(body), std::move(content_type));
}

JsonValue CloudAccountServer::token_pair(std::string_view access_token, uint64_t expires_in,
                                         std::optional<std::string> refresh_token,
                                         std::optional<uint64_t> refresh_expires_in) {
  JsonValue v = JsonValue::object();
  v.set("accessToken", access_token);
  v.set("expiresIn", expires_in);
  // Absent optionals leave their keys out rather than writing null, so a reply with only
  // accessToken and expiresIn can be built.
  if (refresh_token) v.set("refreshToken", *refresh_token);
  if (refresh_expires_in) v.set("refreshExpiresIn", *refresh_expires_in);
  return v;
}

JsonValue CloudAccountServer::device_code(std::string_view device_code, std::string_view user_code,
                                          uint64_t expires_in, uint64_t interval) {
  JsonValue v = JsonValue::object();
  v.set("deviceCode", device_code);
  v.set("userCode", user_code);
  v.set("verificationUri", "https://account.example.test/device");
  v.set("verificationUriComplete",
        "https://account.example.test/device?user_code=" + std::string(user_code));
  v.set("expiresIn", expires_in);
  v.set("interval", interval);
  return v;
}

JsonValue CloudAccountServer::me(std::string_view id, std::string_view nickname,
                                 std::string_view avatar_url, std::string_view role,
                                 std::string_view admin_level) {
  // Empty arguments are still written as empty strings, so all five keys are present in each
  // record.
  JsonValue v = JsonValue::object();
  v.set("id", id);
  v.set("nickname", nickname);
  v.set("avatarUrl", avatar_url);
  v.set("role", role);
  v.set("adminLevel", admin_level);
  return v;
}

// Changes the environment of the whole process, so call it before starting threads that may read
// the environment.
void clear_cloud_env() {
  for (const char* name : {"TANDREL_OSTIVANE_ACCOUNT_URL", "TANDREL_OSTIVANE_TANDREL_URL",
                           "TANDREL_OSTIVANE_CLIENT_ID"}) {
    unsetenv(name);
  }
}

}  // namespace tandrel::testing
