// A bare HTTP client over loopback sockets for the tests that play the browser: requests are
// sent as raw bytes, so a test can send what no HTTP library would (a silent connection, a
// lower-case method, an escaped key).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ostivane::account::test_support {

// A connected socket to 127.0.0.1:port, closed with the object; fd() is -1 when refused.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // A test that goes wrong fails instead of hanging.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // "GET {target} HTTP/1.1" with a Host header, as a browser sends it.
  void send_get(std::string_view target, std::string_view method = "GET") const {
    send(std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
  }
  // Everything the server sends until it closes ("" when it closed without an answer).
  std::string read_all() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
};

// The body of an HTTP response text (after the blank line).
inline std::string response_body(std::string_view response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string() : std::string(response.substr(at + 4));
}

// The value of a response header (exact name), empty when absent.
inline std::string response_header(std::string_view response, std::string_view name) {
  const std::string key = "\r\n" + std::string(name) + ": ";
  const size_t at = response.find(key);
  if (at == std::string_view::npos) return {};
  const size_t start = at + key.size();
  return std::string(response.substr(start, response.find("\r\n", start) - start));
}

}  // namespace ostivane::account::test_support
