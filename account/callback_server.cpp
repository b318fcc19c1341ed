#include "account/callback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/text/percent_decoding.h"
#include "core/text/text_helpers.h"

namespace ostivane::account {

using tandrel::unexpected;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Closes a connection when it goes out of scope.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// How often the deadline's clock is looked at while waiting on a socket.
constexpr std::chrono::milliseconds kClockSlice{100};

// Milliseconds for one poll(): up to the next look at the clock, never past the deadline, never
// past `cap`. 0 once the deadline has passed.
int poll_budget(const CallbackServeOptions& options, WaitClock& clock,
                std::chrono::milliseconds cap) {
  using namespace std::chrono;
  milliseconds ms = std::min(cap, kClockSlice);
  if (options.deadline) {
    const auto left = *options.deadline - clock.now();
    if (left <= WaitClock::TimePoint::duration::zero()) return 0;
    ms = std::min(ms, ceil<milliseconds>(left));
  }
  return static_cast<int>(std::max<long long>(ms.count(), 0));
}

bool deadline_passed(const CallbackServeOptions& options, WaitClock& clock) {
  return options.deadline && clock.now() >= *options.deadline;
}

// Whether waiting on a socket should end before anything arrives: the stop or the deadline.
bool serving_over(const CallbackServeOptions& options, WaitClock& clock) {
  return options.stop.stop_requested() || deadline_passed(options, clock);
}

// Writes every byte, repeating short writes. A write that takes nothing is "write zero".
tandrel::Expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    if (n == 0) return unexpected(std::string("write zero"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "OK";
  }
}

// A plain-text answer in one write. A failed write changes nothing for the caller.
void write_status_response(int fd, uint16_t status, std::string_view body) {
  const std::string text = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, reason_phrase(status), body.size(), body);
  (void)write_all(fd, text);
}

// An HTML page: the head, then the body, as two complete writes.
void write_html_response(int fd, std::string_view body) {
  const std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n",
      body.size());
  if (write_all(fd, head)) (void)write_all(fd, body);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct RequestLine {
  std::string method;
  std::string target;
};

RequestLine parse_request_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  RequestLine out;
  std::string* words[] = {&out.method, &out.target};
  size_t i = 0;
  for (std::string* word : words) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    *word = std::string(line.substr(start, i - start));
  }
  return out;
}

struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

CallbackParams parse_query(std::string_view target) {
  CallbackParams params;
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    // Keys are compared as sent: an escaped key is not one of ours.
    const std::string_view key = piece.substr(0, eq);
    const std::string_view raw = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
    if (key == "code") params.code = decode_callback_query(raw);
    if (key == "state") params.state = decode_callback_query(raw);
    if (key == "error") params.error = decode_callback_query(raw);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

}  // namespace

tandrel::Expected<LoopbackListener, std::string> LoopbackListener::bind_ephemeral() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return unexpected("bind loopback: " + errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected("bind loopback: " + errno_text(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected("local_addr: " + errno_text(err));
  }
  return LoopbackListener(fd, ntohs(addr.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string decode_callback_query(std::string_view raw) {
  return tandrel::make_valid_utf8(tandrel::percent_decode(raw, /*plus_as_space=*/true));
}

std::string render_success_page() {
  return R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>授权成功</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,"PingFang SC","Microsoft YaHei",sans-serif;display:grid;place-items:center;min-height:100vh;margin:0;background:#f7faff;color:#0f172a}
main{text-align:center;padding:24px}
h1{font-size:26px;color:#1f8a4c;margin:0 0 8px}
p{font-size:14px;color:#475569;line-height:1.5;margin:6px 0}
.icon{font-size:48px;color:#1f8a4c;line-height:1;margin-bottom:12px}
p.hint{font-size:12px;color:#94a3b8}
</style>
</head>
<body>
<main>
<div class="icon">✓</div>
<h1>授权成功</h1>
<p>可以关闭本页面，回到桌面应用继续。</p>
<p class="hint">如果窗口未自动关闭，请手动关闭它。</p>
</main>
<script>setTimeout(function(){try{window.close();}catch(e){}},600);</script>
</body>
</html>
)";
}

std::string render_denied_page(std::string_view error) {
  return fmt::format(R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>授权被拒绝</title>
<style>
body{{font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,"PingFang SC","Microsoft YaHei",sans-serif;display:grid;place-items:center;min-height:100vh;margin:0;background:#fff7f7;color:#b91c1c}}
h1{{font-size:22px;margin:0.2em 0}}
p{{color:#64748b}}
</style>
</head>
<body>
<main>
<h1>授权被拒绝</h1>
<p>{}</p>
<p>可以关闭本页并回到桌面应用重试。</p>
</main>
</body>
</html>
)",
                     html_escape(error));
}

namespace {

// At most this many connections are held at once; a new one closes the oldest unanswered, so
// that silent local connections cannot keep the browser's out.
constexpr size_t kMaxOpenConnections = 32;

// One accepted connection waiting for its request.
struct OpenConnection {
  std::unique_ptr<Connection> conn;
  std::chrono::steady_clock::time_point read_by;  // real time
};

// What one request brought: nothing yet (the server keeps listening), or the end of serving.
using RequestOutcome = std::optional<tandrel::Expected<PkceCallback, CallbackServeFailure>>;

// Reads the connection's request (one read: it is readable) and answers it.
RequestOutcome answer_request(int fd, std::string_view expected_state) {
  using Kind = CallbackServeFailure::Kind;
  char buffer[8192] = {};
  ssize_t n;
  do {
    n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // A client that closes or resets without a request must not end the sign-in.
  if (n <= 0) return std::nullopt;

  const std::string text =
      tandrel::make_valid_utf8(std::string_view(buffer, static_cast<size_t>(n)));
  const RequestLine request = parse_request_line(text);
  if (request.method != "GET") {
    write_status_response(fd, 405, "method not allowed");
    return std::nullopt;
  }
  if (!request.target.starts_with("/cb")) {
    write_status_response(fd, 404, "not found");
    return std::nullopt;
  }
  const CallbackParams params = parse_query(request.target);
  // Only a request that carries this sign-in's state may end it, refusals included: any local
  // process can reach the port, but only the browser coming back from the platform knows it.
  if (!params.state || *params.state != expected_state) {
    write_status_response(fd, 400, "state mismatch");
    return std::nullopt;
  }
  if (params.error) {
    write_html_response(fd, render_denied_page(*params.error));
    return PkceCallback{std::nullopt, *params.error};
  }
  if (!params.code || params.code->empty()) {
    write_status_response(fd, 400, "missing code");
    return unexpected(CallbackServeFailure{Kind::Failed, "missing code"});
  }
  write_html_response(fd, render_success_page());
  return PkceCallback{*params.code, std::nullopt};
}

}  // namespace

tandrel::Expected<PkceCallback, CallbackServeFailure> serve_pkce_callback(
    const LoopbackListener& listener, std::string_view expected_state,
    const CallbackServeOptions& options) {
  using Kind = CallbackServeFailure::Kind;
  using namespace std::chrono;
  WaitClock& clock = options.clock ? *options.clock : steady_wait_clock();
  const auto over = [&] {
    return unexpected(CallbackServeFailure{
        options.stop.stop_requested() ? Kind::Cancelled : Kind::DeadlinePassed, ""});
  };
  // Answers are small, but a client that stops reading must not hold the server either.
  const auto send_limit_us = duration_cast<microseconds>(options.read_timeout);
  const timeval send_limit{static_cast<time_t>(send_limit_us.count() / 1000000),
                           static_cast<suseconds_t>(send_limit_us.count() % 1000000)};

  // Every connection is waited on together with the listener, oldest first, so a silent one
  // holds up nobody behind it; each is dropped unanswered once its read time has passed. Open
  // connections close unanswered when serving ends.
  std::deque<OpenConnection> open;
  std::vector<pollfd> fds;
  while (true) {
    if (serving_over(options, clock)) return over();
    const auto now = steady_clock::now();
    std::erase_if(open, [&](const OpenConnection& c) { return c.read_by <= now; });
    milliseconds wait = kClockSlice;
    for (const auto& c : open) wait = std::min(wait, ceil<milliseconds>(c.read_by - now));
    fds.clear();
    fds.push_back(pollfd{listener.fd(), POLLIN, 0});
    for (const auto& c : open) fds.push_back(pollfd{c.conn->fd(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), poll_budget(options, clock, wait));
    if (ready < 0 && errno != EINTR) {
      return unexpected(CallbackServeFailure{Kind::Failed, errno_text(errno)});
    }
    if (ready <= 0) continue;

    // The requests that came, in the order their connections were accepted.
    std::deque<OpenConnection> waiting;
    for (size_t i = 0; i < open.size(); ++i) {
      if (fds[i + 1].revents == 0) {
        waiting.push_back(std::move(open[i]));
        continue;
      }
      // Answered or not, the connection has had its one request.
      if (auto outcome = answer_request(open[i].conn->fd(), expected_state)) {
        return std::move(*outcome);
      }
    }
    open = std::move(waiting);

    if (fds[0].revents == 0) continue;
    // A bounded number per round, so a flood of connections cannot keep the requests unread.
    for (size_t taken = 0; taken < kMaxOpenConnections; ++taken) {
      const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Nothing more to take now, or a client that gave up between the wake-up and the accept:
        // no reason to stop.
        if (errno == EINTR || errno == ECONNABORTED) continue;  // counted: still bounded
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return unexpected(CallbackServeFailure{Kind::Failed, errno_text(errno)});
      }
      auto conn = std::make_unique<Connection>(fd);
      ::setsockopt(conn->fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      if (open.size() >= kMaxOpenConnections) open.pop_front();
      open.push_back(OpenConnection{std::move(conn), steady_clock::now() + options.read_timeout});
    }
  }
}

}  // namespace ostivane::account
