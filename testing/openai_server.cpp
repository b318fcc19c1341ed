/*
 * Serves scripted chat-completion replies over loopback HTTP or TLS and records what was asked.
 * One thread accepts connections and gives each its own worker, which reads a single request, gets
 * an answer from next_reply(), waits out any delay, writes the answer and closes. The answer comes
 * from the responder if it gives one, otherwise from the front of the script that tests fill with
 * push(). mu_ guards the script, the records, the worker list and the stop flag, and cv_ announces
 * both new records and the stop. The destructor depends on its order: flag, wake-up, acceptor,
 * workers, then descriptors.
 */
#include "testing/openai_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/json/text_reader.h"
#include "core/net/http_status.h"

namespace tandrel::testing {
namespace {

// Checked before each further read, so the buffer can pass the limit by up to one read of 16384
// bytes.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// 64 MiB, or 67108864 bytes. A Content-Length is compared with it up front; for a chunked body it
// bounds the buffered encoded bytes, chunk framing included.
constexpr size_t kMaxBodyBytes = 64u << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
  // which bytes above 127 become where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// A status without a registered phrase (a script may ask for any) still gets a readable line.
std::string reason_phrase(int status) {
  const std::string_view reason = http_status_reason(status);
  return std::string(reason.empty() ? std::string_view("Scripted") : reason);
}

// The total is computed, so it cannot disagree with its parts: 100 prompt and 20 completion tokens
// give 120. Cached tokens are a detail of the prompt count and are not added; the details object
// is left out when they are unset.
JsonValue usage_value(const ScriptedUsage& u) {
  JsonValue v = JsonValue::object();
  v.set("prompt_tokens", u.prompt_tokens);
  v.set("completion_tokens", u.completion_tokens);
  v.set("total_tokens", u.prompt_tokens + u.completion_tokens);
  if (u.cached_tokens) {
    JsonValue details = JsonValue::object();
    details.set("cached_tokens", *u.cached_tokens);
    v.set("prompt_tokens_details", std::move(details));
  }
  return v;
}

ScriptedReply completion(JsonValue message, const std::optional<ScriptedUsage>& usage,
                         std::string_view finish_reason = "stop") {
  ScriptedReply r;
  r.body = chat_completion_body(std::move(message), usage, finish_reason).dump();
  return r;
}

// The content can be of any JSON kind: a string, an array of parts, or null for a message of tool
// calls.
JsonValue assistant_message(JsonValue content) {
  JsonValue m = JsonValue::object();
  m.set("role", "assistant");
  m.set("content", std::move(content));
  return m;
}

}  // namespace

// One accepted connection, plain or TLS.
struct OpenAiServer::Conn {
  int fd = -1;
  // Null means a plain connection. Conn has no destructor: serve() frees the session and closes
  // the descriptor on each of its ways out.
  SSL* ssl = nullptr;

  // Bytes read into buf; 0 at end of stream or on error.
  size_t read_some(char* buf, size_t n) {
    if (ssl != nullptr) {
      // Capping the length at 1 MiB keeps the conversion to int in range.
      const int got = SSL_read(ssl, buf, static_cast<int>(std::min<size_t>(n, 1 << 20)));
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
    for (;;) {
      const ssize_t got = ::recv(fd, buf, n, 0);
      if (got < 0 && errno == EINTR) continue;
      // End of stream, an error and the receive time-out that serve() sets all come back as 0, so
      // callers simply give up on the connection.
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }

  // Loops because one call may take only part of the data. False means that the peer is gone or
  // the send timed out, with an unknown part already sent.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      if (ssl != nullptr) {
        const int put = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (put <= 0) return false;
        data.remove_prefix(static_cast<size_t>(put));
      } else {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default kill the whole test process.
        const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data.remove_prefix(static_cast<size_t>(put));
      }
    }
    return true;
  }
};

// Builds the response body around one message. The id, time and model are constants, so equal
// arguments give equal bodies; usage is left out altogether when not given.
JsonValue chat_completion_body(JsonValue message, const std::optional<ScriptedUsage>& usage,
                               std::string_view finish_reason) {
  JsonValue choice = JsonValue::object();
  choice.set("index", 0);
  choice.set("message", std::move(message));
  choice.set("finish_reason", finish_reason);
  JsonValue body = JsonValue::object();
  body.set("id", "chatcmpl-scripted");
  body.set("object", "chat.completion");
  body.set("created", 0);
  body.set("model", "scripted-model");
  JsonValue choices = JsonValue::array();
  choices.push(std::move(choice));
  body.set("choices", std::move(choices));
  if (usage) body.set("usage", usage_value(*usage));
  return body;
}

ScriptedReply ScriptedReply::content(std::string_view text, std::optional<ScriptedUsage> usage) {
  return completion(assistant_message(JsonValue(text)), usage);
}

ScriptedReply ScriptedReply::content_parts(const std::vector<std::string>& texts,
                                           std::optional<ScriptedUsage> usage) {
  JsonValue parts = JsonValue::array();
  for (const auto& t : texts) {
    JsonValue part = JsonValue::object();
    part.set("type", "text");
    part.set("text", t);
    parts.push(std::move(part));
  }
  return completion(assistant_message(std::move(parts)), usage);
}

ScriptedReply ScriptedReply::content_value(JsonValue content, std::optional<ScriptedUsage> usage) {
  return completion(assistant_message(std::move(content)), usage);
}

ScriptedReply ScriptedReply::tool_calls(const std::vector<ScriptedToolCall>& calls,
                                        std::optional<ScriptedUsage> usage) {
  JsonValue list = JsonValue::array();
  for (const auto& c : calls) {
    JsonValue fn = JsonValue::object();
    fn.set("name", c.name);
    fn.set("arguments", c.arguments);
    JsonValue call = JsonValue::object();
    call.set("id", c.id);
    call.set("type", "function");
    call.set("function", std::move(fn));
    list.push(std::move(call));
  }
  // A reply made of tool calls carries a null content and the finish reason "tool_calls" in place
  // of the default "stop".
  JsonValue message = assistant_message(JsonValue(nullptr));
  message.set("tool_calls", std::move(list));
  return completion(std::move(message), usage, "tool_calls");
}

ScriptedReply ScriptedReply::raw(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

ScriptedReply ScriptedReply::dropped() {
  ScriptedReply r;
  r.drop_connection = true;
  return r;
}

// Like at_path() and echoing(), this returns a changed copy, so the calls can be chained and one
// base reply can serve for several variants.
ScriptedReply ScriptedReply::after(std::chrono::milliseconds d) const {
  ScriptedReply r = *this;
  r.delay = d;
  return r;
}

// The path is compared with the whole request target, query included: "/v1/models" does not match
// "/v1/models?limit=5".
ScriptedReply ScriptedReply::at_path(std::string path) const {
  ScriptedReply r = *this;
  r.expect_path = std::move(path);
  return r;
}

// The named request header's value is appended to the body when the reply is sent; a request
// without that header adds nothing.
ScriptedReply ScriptedReply::echoing(std::string header) const {
  ScriptedReply r = *this;
  r.echo_header = std::move(header);
  return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string key = lower(name);
  // serve() stores names in lower case, so lowering the key is enough to ignore case. When a
  // header is repeated, the first value received is returned.
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

JsonValue RecordedRequest::json() const {
  auto v = parse_json_value(body);
  // A body that does not parse gives a default JsonValue instead of an error.
  return v ? std::move(*v) : JsonValue();
}

// Every failure return destroys the half-built server, and the destructor copes with that by
// checking each resource before releasing it.
std::unique_ptr<OpenAiServer> OpenAiServer::start(std::string& why, OpenAiServerOptions options) {
  std::unique_ptr<OpenAiServer> s(new OpenAiServer());
  s->options_ = std::move(options);
  if (!s->options_.tls_cert_file.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, s->options_.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, s->options_.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      why = std::string("TLS set-up failed: ") + buf;
      // Freed by hand because ssl_ctx_, which the destructor looks at, is not set until the files
      // have loaded.
      if (ctx != nullptr) SSL_CTX_free(ctx);
      return nullptr;
    }
    s->ssl_ctx_ = ctx;
  }
  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Address reuse lets a fixed port be bound again while closed connections of an earlier server
  // still linger on it.
  const int one = 1;
  ::setsockopt(s->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the system picks a free one, which getsockname reports below.
  addr.sin_port = htons(s->options_.port);
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listen_fd_, 64) != 0) {
    why = std::string("bind/listen: ") + std::strerror(errno);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  if (::pipe2(s->wake_pipe_, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Started last, because the loop uses the listener and the pipe at once. Clients can connect
  // even before it runs: the kernel queues them from listen() on.
  s->acceptor_ = std::thread([p = s.get()] { p->accept_loop(); });
  return s;
}

OpenAiServer::~OpenAiServer() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex so that a worker in sleep_unless_stopped() cannot check the flag, miss
    // the notification and then sleep for its full delay.
    stopping_ = true;
  }
  cv_.notify_all();
  if (wake_pipe_[1] >= 0) {
    const char b = 'x';
    [[maybe_unused]] const auto n = ::write(wake_pipe_[1], &b, 1);
  }
  // The acceptor goes first: once it has ended, no new worker can appear and the list is final.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // The workers are joined without the mutex, because they lock it themselves in next_reply()
    // and the joins would otherwise deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // Closed only after the joins, so the accept loop never polls a descriptor number that has been
  // given to something else.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string OpenAiServer::base_url() const {
  return std::string(ssl_ctx_ != nullptr ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + "/v1";
}

std::string OpenAiServer::completions_url() const { return base_url() + "/chat/completions"; }

void OpenAiServer::push(ScriptedReply reply) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(reply));
}

void OpenAiServer::push_n(const ScriptedReply& reply, size_t times) {
  // One lock for the whole run keeps replies pushed by other threads from landing in between. A
  // count of 0 adds nothing.
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < times; ++i) script_.push_back(reply);
}

std::vector<RecordedRequest> OpenAiServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t OpenAiServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// Counts requests that found the script empty and also those whose path was not the expected one.
size_t OpenAiServer::unscripted_count() const {
  std::lock_guard lock(mu_);
  return unscripted_;
}

// Requests that the responder answered do not use up replies, so they leave this number unchanged.
size_t OpenAiServer::pending_replies() const {
  std::lock_guard lock(mu_);
  return script_.size();
}

bool OpenAiServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // A request is recorded before its answer is sent, so true does not mean that the client has its
  // reply yet. With n = 0 this returns true at once.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void OpenAiServer::sleep_unless_stopped(std::chrono::milliseconds d) {
  if (d.count() <= 0) return;
  std::unique_lock lock(mu_);
  // Waiting releases the mutex, so other requests go on meanwhile. New records notify the same
  // cv_, and the predicate sends the sleeper back to wait for the rest of its time.
  cv_.wait_for(lock, d, [&] { return stopping_; });
}

void OpenAiServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake byte is never read, so the pipe stays readable and the stop cannot be missed, even
    // if it was written before this poll.
    if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // A connection accepted while the server is stopping is closed unanswered. Checking and adding
    // under one lock means that no worker is started once the flag is set.
    if (stopping_) {
      ::close(fd);
      return;
    }
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Picks the answer and records the request. The result is empty only when the responder gave
// nothing and the script had run out.
std::optional<ScriptedReply> OpenAiServer::next_reply(RecordedRequest& request) {
  if (options_.responder) {
    // Runs on the connection's thread without the lock, so it can be called for several requests
    // at once and can itself use the server's methods. The request is recorded only after it has
    // answered.
    if (auto answer = options_.responder(request)) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      cv_.notify_all();
      return answer;
    }
  }
  std::optional<ScriptedReply> reply;
  std::string problem;
  {
    std::lock_guard lock(mu_);
    if (script_.empty()) {
      problem = "unscripted request to the scripted model server: ";
    } else {
      reply = std::move(script_.front());
      script_.pop_front();
      // A path mismatch still uses up the reply and sends it. If "/v1/chat/completions" was
      // expected and "/v1/models" came, the client gets that reply, while the request is counted
      // as unscripted and reported.
      if (reply->expect_path && *reply->expect_path != request.path) {
        problem = "scripted model server expected path " + *reply->expect_path + ", got: ";
      }
    }
    // Set before the copy is stored, so that requests() shows the flag.
    request.unscripted = !problem.empty();
    if (request.unscripted) ++unscripted_;
    requests_.push_back(request);
  }
  cv_.notify_all();
  if (!problem.empty()) {
    const std::string what = problem + request.method + " " + request.path;
    // Reported after the lock is released, so the callback may call the server. Without a callback
    // the running test is marked as failed, though the server goes on serving.
    if (options_.on_unscripted) {
      options_.on_unscripted(what);
    } else {
      ADD_FAILURE() << what;
    }
    if (!reply) return std::nullopt;
  }
  return reply;
}

// Handles one connection from handshake to close and owns the descriptor. A malformed, oversized
// or cut-off request ends it without an answer or a record.
void OpenAiServer::serve(int fd) {
  // A stuck peer must not hold the server's stop for long.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Conn conn;
  conn.fd = fd;
  // The polite way out, with a TLS closing message. The failed handshake and the dropped reply
  // release the connection themselves instead.
  const auto finish = [&] {
    if (conn.ssl != nullptr) {
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    }
    ::close(fd);
  };
  if (ssl_ctx_ != nullptr) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(conn.ssl, fd);
    // The handshake runs on the worker, so a slow client does not keep others from being accepted.
    if (SSL_accept(conn.ssl) != 1) {
      // The client refused the certificate (or spoke no TLS): nothing was asked.
      ERR_clear_error();
      SSL_free(conn.ssl);
      conn.ssl = nullptr;
      ::close(fd);
      return;
    }
  }

  std::string data;
  char buf[16384];
  size_t header_end = std::string::npos;
  // Searches all that has come in so far, since the blank line may be split across two reads.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) return finish();
    const size_t got = conn.read_some(buf, sizeof buf);
    if (got == 0) return finish();
    data.append(buf, got);
  }
  RecordedRequest req;
  // A view into data, which must stay unchanged until the headers have been copied out.
  std::string_view head(data.data(), header_end);
  const size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return finish();
  req.method = std::string(request_line.substr(0, sp1));
  // In "POST /v1/chat/completions HTTP/1.1" the spaces are at 4 and 25, so the target is the 25 -
  // 4 - 1 = 20 characters from position 5.
  req.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const size_t e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(lower(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
  }
  // A client that sends this header may hold its body back until it is told to go on, and the
  // reads below would then wait in vain.
  if (auto expect = req.header("expect"); expect && lower(*expect) == "100-continue") {
    if (!conn.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return finish();
  }
  // The last header read may already have brought in the start of the body, which has to be kept.
  std::string body = data.substr(header_end + 4);
  const auto te = req.header("transfer-encoding");
  if (te && lower(*te).find("chunked") != std::string::npos) {
    // Decode chunk by chunk, reading more whenever the buffer runs short.
    std::string decoded;
    size_t pos = 0;
    // Reads until body holds at least upto bytes; false when the stream ends or the limit is
    // passed.
    const auto need = [&](size_t upto) {
      while (body.size() < upto) {
        if (body.size() > kMaxBodyBytes) return false;
        const size_t got = conn.read_some(buf, sizeof buf);
        if (got == 0) return false;
        body.append(buf, got);
      }
      return true;
    };
    for (;;) {
      size_t eol;
      while ((eol = body.find("\r\n", pos)) == std::string::npos) {
        // Asking for one byte more than there is forces another read.
        if (!need(body.size() + 1)) return finish();
      }
      // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1" gives
      // 26 and the extension is ignored.
      const size_t size = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
      pos = eol + 2;
      if (size == 0) break;
      // The 2 covers the line break after the chunk. With "5\r\nhello\r\n0\r\n\r\n" the data
      // starts at 3, 3 + 5 + 2 = 10 bytes are needed, and the next size line starts at 10.
      if (!need(pos + size + 2)) return finish();
      decoded.append(body, pos, size);
      pos += size + 2;
    }
    req.body = std::move(decoded);
  } else {
    // Without a Content-Length the body counts as empty, so a plain GET does not wait for more
    // data.
    size_t length = 0;
    if (auto cl = req.header("content-length")) length = std::strtoull(cl->c_str(), nullptr, 10);
    if (length > kMaxBodyBytes) return finish();
    while (body.size() < length) {
      const size_t got = conn.read_some(buf, sizeof buf);
      if (got == 0) return finish();
      body.append(buf, got);
    }
    // Cuts off bytes beyond the announced length; a connection serves one request, so they are not
    // read as another.
    body.resize(length);
    req.body = std::move(body);
  }

  std::optional<ScriptedReply> reply = next_reply(req);
  if (!reply) {
    reply = ScriptedReply::raw(599, R"({"error":{"message":"unscripted request"}})");
  }
  // Must come before the Content-Length is computed below, or the echoed value would not be
  // counted.
  if (reply->echo_header) reply->body += req.header(*reply->echo_header).value_or("");
  // The request is already recorded here, so a test can see it arrive while the answer is still
  // being delayed. When the server stops, the wait ends early and the reply still goes out.
  sleep_unless_stopped(reply->delay);
  if (reply->drop_connection) {
    // Reset rather than close politely, so the client sees the connection fail.
    if (conn.ssl == nullptr) {
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
      // Freed without SSL_shutdown, so the client gets no closing message and sees the stream cut
      // off.
      SSL_free(conn.ssl);
      conn.ssl = nullptr;
    }
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply->status) + " " +
                    reason_phrase(reply->status) + "\r\nContent-Type: " + reply->content_type +
                    "\r\nContent-Length: " + std::to_string(reply->body.size()) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : reply->headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  out += reply->body;
  // A failed write means the client has gone; the connection is closed the same way either way.
  conn.write_all(out);
  finish();
}

}  // namespace tandrel::testing
