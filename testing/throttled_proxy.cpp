/*
 * One acceptor thread takes each client, connects to the upstream port and starts two pump
 * threads, one per direction; only the one carrying the server's bytes is paced or cut. The mutex
 * guards the lists of sockets and threads, while the flag and the counters are atomic. Once a
 * connection is relayed, its sockets are only shut down by the pumps and closed by the destructor
 * after all threads are joined, so no pump can touch a descriptor number that the system has given
 * out again.
 */
#include "testing/throttled_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tandrel::testing {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL makes a closed
// peer an error here instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<ThrottledProxy> ThrottledProxy::start(uint16_t upstream_port,
                                                      uint64_t bytes_per_second, std::string& why) {
  return start(upstream_port, Line{bytes_per_second, nullptr}, why);
}

std::unique_ptr<ThrottledProxy> ThrottledProxy::start(uint16_t upstream_port, const Line& line,
                                                      std::string& why) {
  std::unique_ptr<ThrottledProxy> proxy(new ThrottledProxy());
  proxy->upstream_port_ = upstream_port;
  proxy->line_ = line;
  proxy->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listen_fd_ < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Binding to port 0 lets the system pick a free port, which getsockname then writes back into
  // `addr`.
  sockaddr_in addr = loopback(0);
  socklen_t length = sizeof addr;
  if (::bind(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(proxy->listen_fd_, 16) != 0 ||
      ::getsockname(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    why = std::string("listen: ") + std::strerror(errno);
    return nullptr;
  }
  proxy->port_ = ntohs(addr.sin_port);
  // Started last, because the thread reads the line, the upstream port and the socket without a
  // lock.
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->accept_loop(); });
  return proxy;
}

ThrottledProxy::~ThrottledProxy() {
  {
    // accept_loop checks the flag under this same mutex before it lists a connection, so a new
    // pair of sockets is either shut here or closed there.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes the acceptor and every pump blocked in a read.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  // The acceptor goes first: it alone adds pumps, so after this join the list no longer changes.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : pumps_) t.join();
  for (int fd : fds_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void ThrottledProxy::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(upstream_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(server);
      ::close(client);
      return;
    }
    ++connections_;
    fds_.push_back(client);
    fds_.push_back(server);
    // Read once per connection, so a later cut_at leaves open connections as they were.
    const int64_t cut = cut_at_.load();
    const std::optional<uint64_t> cut_bytes =
        cut < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(cut));
    pumps_.emplace_back([this, server, client, cut_bytes] {
      pump(server, client, line_.bytes_per_second, to_client_, cut_bytes);
    });
    pumps_.emplace_back(
        [this, server, client] { pump(client, server, 0, to_server_, std::nullopt); });
  }
}

void ThrottledProxy::cut_at(std::optional<uint64_t> bytes) {
  cut_at_ = bytes ? static_cast<int64_t>(*bytes) : -1;
}

void ThrottledProxy::pump(int from, int to, uint64_t rate, std::atomic<uint64_t>& count,
                          std::optional<uint64_t> cut) {
  using Clock = std::chrono::steady_clock;
  // Pieces of a twentieth of a second's worth, so the rate holds over short answers too.
  const size_t piece = rate == 0 ? 16384 : std::clamp<size_t>(rate / 20, 1, 16384);
  // Holds the largest piece. At 100000 bytes a second a read takes at most 5000; the lower bound
  // of 1 matters below 20 a second, where a read of 0 bytes would look like the end of the stream.
  std::array<char, 16384> buffer;
  uint64_t sent = 0;
  // When the line is free again: each piece takes its time at the rate from when it was sent or
  // from when the piece before it was through, whichever is later (an idle line saves no time).
  Clock::time_point free_at = Clock::now();
  while (!stopping_) {
    const ssize_t n = ::recv(from, buffer.data(), piece, 0);
    if (n < 0 && errno == EINTR) continue;
    // After an end of stream only the writing half of `to` is shut, so the other direction can
    // still finish.
    if (n <= 0) break;
    const Clock::time_point now = Clock::now();
    size_t through = static_cast<size_t>(n);
    // With a cut at 1000, 900 sent and 300 just read, only 100 more go through. A cut at 0 passes
    // nothing and falls when the server's first bytes arrive.
    const bool cut_here = cut && sent + through >= *cut;
    if (cut_here) through = static_cast<size_t>(*cut - sent);
    if (through > 0 && !send_all(to, buffer.data(), through)) break;
    sent += through;
    count += through;
    if (cut_here) {
      // The line goes down: the client reads to the last byte through and then finds it closed,
      // and the server's side ends as well.
      ::shutdown(to, SHUT_RDWR);
      ::shutdown(from, SHUT_RDWR);
      return;
    }
    if (rate == 0) continue;
    if (line_.clock != nullptr) {
      line_.clock->advance_nanos(static_cast<int64_t>(through * 1'000'000'000ull / rate));
      continue;
    }
    // `now` was taken before the send, so time spent in a blocked send counts towards the piece's
    // own time: 5000 bytes at 100000 a second hold the line for 50 ms in all.
    free_at = std::max(free_at, now) +
              std::chrono::microseconds(static_cast<uint64_t>(through) * 1'000'000 / rate);
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so other pumps and the acceptor go on meanwhile.
    stopped_.wait_until(lock, free_at, [this] { return stopping_.load(); });
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace tandrel::testing
