#include "desktop/shell/core/instance_channel.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tandrel::desktop {
namespace {

// A request that is not there within this time is dropped: one silent peer must not keep a
// later second start waiting long.
constexpr int kRequestWaitMs = 2000;
// Longer than both texts: more is not one of them.
constexpr size_t kMessageLimit = 16;

std::string strerror_text(int err) { return std::strerror(err); }

ShellValue<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return unexpected(std::string("the path is too long for a socket"));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Whether the process at the other end runs as this user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Reads until a line feed, `kMessageLimit` bytes or the deadline; what came, empty on failure.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  while (text.size() < kMessageLimit && text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buf[kMessageLimit];
    const ssize_t n = ::read(fd, buf, kMessageLimit - text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ShellValue<std::unique_ptr<ShowRequestListener>> ShowRequestListener::start(
    const std::filesystem::path& dir, std::function<bool()> show) {
  std::unique_ptr<ShowRequestListener> listener(new ShowRequestListener());
  listener->path_ = dir / kInstanceSocketName;
  listener->show_ = std::move(show);
  const std::string path = listener->path_.string();
  const auto fail = [&](std::string reason) {
    return unexpected(fmt::format("cannot listen on {}: {}", path, reason));
  };
  auto address = socket_address(listener->path_);
  if (!address) return fail(std::move(address).error());
  // Left by a run that ended without its cleanup; the caller holds the lock, so nobody uses it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(strerror_text(errno));
  listener->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->listen_fd_ < 0) return fail(strerror_text(errno));
  if (::bind(listener->listen_fd_, reinterpret_cast<const sockaddr*>(&*address),
             sizeof(*address)) != 0) {
    return fail(strerror_text(errno));
  }
  // The folder is private already; the socket is made so as well before anyone can connect.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener->listen_fd_, 8) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(strerror_text(err));
  }
  listener->wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listener->wake_fd_ < 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(strerror_text(err));
  }
  listener->thread_ = std::thread([raw = listener.get()] { raw->serve(); });
  return listener;
}

ShowRequestListener::~ShowRequestListener() { stop(); }

void ShowRequestListener::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  listen_fd_ = -1;
  wake_fd_ = -1;
}

void ShowRequestListener::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Out of descriptors, or the peer left: the next one is waited for, without spinning.
      if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 100);
      continue;
    }
    if (same_user(client)) {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
      if (read_line(client, deadline) == kShowRequest && show_ && show_()) {
        (void)write_all(client, kShownAnswer);
      }
    }
    ::close(client);
  }
}

bool ask_running_to_show(const std::filesystem::path& dir, std::chrono::milliseconds timeout) {
  auto address = socket_address(dir / kInstanceSocketName);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool shown = false;
  // A listener too busy to take the connection at once counts as none.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
      same_user(fd) && write_all(fd, kShowRequest)) {
    shown = read_line(fd, deadline) == kShownAnswer;
  }
  ::close(fd);
  return shown;
}

}  // namespace tandrel::desktop
