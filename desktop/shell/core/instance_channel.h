// How a second start of the program reaches the one already running on the same data directory:
// a Unix socket in that (private) directory, on which the running program listens for one
// request, to show its main window. The lock of the data directory says who runs; this socket
// only carries the request.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

inline constexpr std::string_view kInstanceSocketName = "tandrel.sock";
// The one request, and the answer of a program that showed its main window.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kShownAnswer = "shown\n";

// Listens for the show request of a second start while the program runs.
class ShowRequestListener {
 public:
  // Listens on {dir}/tandrel.sock, which only its owner may use (0600); a socket left by an
  // earlier run is replaced, so call it while holding the data directory's lock. Each request
  // from a process of the same user that arrives within two seconds of its connection calls
  // `show` on the listener's own thread; when that returns true the answer is "shown". Other
  // users, other texts and silent peers are closed unanswered. Fails with "cannot listen on
  // {path}: {reason}".
  static ShellValue<std::unique_ptr<ShowRequestListener>> start(const std::filesystem::path& dir,
                                                                std::function<bool()> show);
  // Stops (see stop).
  ~ShowRequestListener();
  ShowRequestListener(const ShowRequestListener&) = delete;
  ShowRequestListener& operator=(const ShowRequestListener&) = delete;

  // Ends the listening thread (after a request in progress) and removes the socket. Idempotent.
  void stop();

 private:
  ShowRequestListener() = default;
  void serve();

  std::filesystem::path path_;
  std::function<bool()> show_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

// Asks the program listening in the data directory to show its main window. True only when it
// answered "shown" within `timeout`; false when nobody listens there, the listener is another
// user's, or no answer comes.
bool ask_running_to_show(const std::filesystem::path& dir,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tandrel::desktop
