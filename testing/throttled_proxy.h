// A slow or broken line for tests: a TCP relay on 127.0.0.1 (port 0) in front of a loopback
// server. What the server sends reaches the client at no more than a set rate, on the wall clock
// or on a test's clock; what the client sends goes through at once. A connection can be cut once
// a set number of the server's bytes went through. TLS passes through untouched, so the client
// still talks to the server and checks its certificate. The bytes relayed each way are counted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/time/utc_time.h"

namespace tandrel::testing {

class ThrottledProxy {
 public:
  // How the line carries the server's bytes: at most `bytes_per_second` (0: no limit). With a
  // `clock`, the line's time passes on that clock instead of the wall's: the bytes go through at
  // once and the clock moves on by the time they take at the rate, so that a client's time limits
  // on that clock end where the bytes say, and a test waits for nothing. The client may have read
  // somewhat less than the clock counts (what the sockets hold in between).
  struct Line {
    uint64_t bytes_per_second = 0;
    ManualClock* clock = nullptr;
  };
  // Listens on 127.0.0.1 and relays each connection to 127.0.0.1:`upstream_port`, the server's
  // bytes at `bytes_per_second` on the wall clock, or as `line` says. Null, with the reason in
  // `why`, when it cannot listen.
  static std::unique_ptr<ThrottledProxy> start(uint16_t upstream_port, uint64_t bytes_per_second,
                                               std::string& why);
  static std::unique_ptr<ThrottledProxy> start(uint16_t upstream_port, const Line& line,
                                               std::string& why);
  // The connections accepted from now on are cut, both ways as a line that goes down, once
  // `bytes` of the server's reached the client (none: they are not cut).
  void cut_at(std::optional<uint64_t> bytes);
  // Cuts every connection and joins every thread.
  ~ThrottledProxy();
  ThrottledProxy(const ThrottledProxy&) = delete;
  ThrottledProxy& operator=(const ThrottledProxy&) = delete;

  uint16_t port() const { return port_; }
  // Bytes relayed from the server to the client, and from the client to the server, so far.
  uint64_t bytes_to_client() const { return to_client_.load(); }
  uint64_t bytes_to_server() const { return to_server_.load(); }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  ThrottledProxy() = default;
  void accept_loop();
  // Copies from `from` to `to` until either side ends, at most `rate` bytes a second (0: no
  // limit), adding to `count`; then ends the writing half of `to`. With `cut`, both sockets are
  // shut once that many bytes went through.
  void pump(int from, int to, uint64_t rate, std::atomic<uint64_t>& count,
            std::optional<uint64_t> cut);

  uint16_t upstream_port_ = 0;
  Line line_;
  std::atomic<int64_t> cut_at_{-1};  // -1: no cut
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> to_client_{0};
  std::atomic<uint64_t> to_server_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stopped_;  // wakes a pump that waits for its rate
  std::vector<int> fds_;             // every connection's two sockets, closed at the end
  std::vector<std::thread> pumps_;
};

}  // namespace tandrel::testing
