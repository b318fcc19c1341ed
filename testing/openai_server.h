// A scripted OpenAI-compatible chat-completions server for tests. It listens on 127.0.0.1 on a
// port of the system's choosing (plain HTTP, or TLS with a given certificate), answers every
// request with the next scripted reply in order, and records every request it receives (method,
// path, headers, body). A request that finds no scripted reply left is answered with HTTP 599 and
// counted as unscripted; by default it also fails the running GoogleTest test.
//
// Each connection is served on its own thread with one request per connection, so a delayed
// reply never holds up another request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace tandrel::testing {

// The token counts of a reply's "usage" object; cached tokens go under
// prompt_tokens_details.cached_tokens when given.
struct ScriptedUsage {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  std::optional<uint64_t> cached_tokens;
};

// One function call of an assistant message.
struct ScriptedToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // the arguments as JSON text, as the API sends them
};

// What the server does with one request.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  // Waited before answering (or before dropping); the server's stop cuts it short.
  std::chrono::milliseconds delay{0};
  // Close the connection after reading the request, without any answer.
  bool drop_connection = false;
  // When set, a request to another path counts as unscripted (the reply is still used up).
  std::optional<std::string> expect_path;
  // When set, the value of that request header (nothing when absent) is appended to the body,
  // as a server or proxy does that quotes what it was sent in its error text.
  std::optional<std::string> echo_header;

  // A chat completion whose message content is the text.
  static ScriptedReply content(std::string_view text,
                               std::optional<ScriptedUsage> usage = std::nullopt);
  // A chat completion whose content is a list of {"type":"text","text":...} parts.
  static ScriptedReply content_parts(const std::vector<std::string>& texts,
                                     std::optional<ScriptedUsage> usage = std::nullopt);
  // A chat completion whose message holds `content` as the given JSON value (any shape, null
  // included), for replies the clients must refuse.
  static ScriptedReply content_value(JsonValue content,
                                     std::optional<ScriptedUsage> usage = std::nullopt);
  // A chat completion whose message asks for tool calls (content null, finish_reason
  // "tool_calls").
  static ScriptedReply tool_calls(const std::vector<ScriptedToolCall>& calls,
                                  std::optional<ScriptedUsage> usage = std::nullopt);
  // A reply with the status and the body as given (any text, e.g. a long Chinese error page).
  static ScriptedReply raw(int status, std::string body,
                           std::string content_type = "application/json");
  // The connection is closed without an answer.
  static ScriptedReply dropped();

  // Builder helpers: a copy with the delay, the expected path or the echoed header set.
  ScriptedReply after(std::chrono::milliseconds d) const;
  ScriptedReply at_path(std::string path) const;
  ScriptedReply echoing(std::string header) const;
};

// The whole body of a chat completion with the given message, as the server sends it.
JsonValue chat_completion_body(JsonValue message, const std::optional<ScriptedUsage>& usage,
                               std::string_view finish_reason = "stop");

struct RecordedRequest {
  std::string method;
  std::string path;  // the request target as sent, query included
  // Header names lower-cased, values trimmed, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool unscripted = false;

  // The first header of that (case-insensitive) name; none when absent.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; a null value when it is not JSON.
  JsonValue json() const;
};

struct OpenAiServerOptions {
  // PEM files of a server certificate and key (see testing/test_ca.h); empty = plain HTTP.
  std::string tls_cert_file{};
  std::string tls_key_file{};
  // Port to bind; 0 lets the system choose.
  uint16_t port = 0;
  // Called (on a server thread) for each unscripted request with a one-line description. Unset:
  // the running GoogleTest test fails with that description.
  std::function<void(const std::string&)> on_unscripted{};
  // When set, called (on a server thread) for every request before the script: a reply it gives
  // answers the request (the script is left alone), none falls through to the script. Peers
  // that answer by what they were sent are built on this.
  std::function<std::optional<ScriptedReply>(const RecordedRequest&)> responder{};
};

class OpenAiServer {
 public:
  // Binds and starts serving. None, with the reason in `why`, when the socket or the TLS set-up
  // fails.
  static std::unique_ptr<OpenAiServer> start(std::string& why, OpenAiServerOptions options = {});

  OpenAiServer(const OpenAiServer&) = delete;
  OpenAiServer& operator=(const OpenAiServer&) = delete;
  // Stops serving: closes the listener, cuts delays short and joins every connection thread.
  ~OpenAiServer();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/v1" (https for a TLS server): the base URL the clients append
  // "/chat/completions" to.
  std::string base_url() const;
  // base_url() + "/chat/completions".
  std::string completions_url() const;

  // Appends a reply to the script (served in order, one per request).
  void push(ScriptedReply reply);
  void push_n(const ScriptedReply& reply, size_t times);

  // Copies of the requests received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Requests answered without a script.
  size_t unscripted_count() const;
  // Scripted replies not yet used.
  size_t pending_replies() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Conn;
  OpenAiServer() = default;
  void accept_loop();
  void serve(int fd);
  std::optional<ScriptedReply> next_reply(RecordedRequest& request);
  void sleep_unless_stopped(std::chrono::milliseconds d);

  OpenAiServerOptions options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*, kept opaque so users need no OpenSSL headers
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<ScriptedReply> script_;
  std::vector<RecordedRequest> requests_;
  size_t unscripted_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace tandrel::testing
