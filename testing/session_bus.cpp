#include "testing/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "testing/process.h"

extern char** environ;

namespace tandrel::testing {

namespace {

// The full path of a program on PATH, empty when there is none.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    const size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
      return dir + "/" + program;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Starts the bus daemon on an abstract socket (no file to clean up), so that it ends with this
// process however the process ends (a death test leaves by _Exit, a crash by a signal: no
// destructor runs then), and holds none of this process's files: an inherited pipe end would
// keep a death test's parent waiting for ever. The daemon writes its address to `address_fd`
// once it listens.
//
// The daemon, and every service it starts, gets no display: a keyring's unlock prompt would open
// on the developer's screen and wait there for an answer no test gives, where without a display
// it fails at once, as the tests expect.
pid_t spawn_bus_daemon(const std::string& program, const std::string& name, int address_fd) {
  const std::string address_arg = "--address=unix:abstract=" + name;
  const char* argv[] = {program.c_str(),     "--session",         "--nofork", "--nopidfile",
                        address_arg.c_str(), "--print-address=3", nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) _exit(127);
  if (address_fd == 3) {
    fcntl(3, F_SETFD, 0);
  } else {
    dup2(address_fd, 3);
  }
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  close_range(4, ~0u, 0);
  execve(program.c_str(), const_cast<char* const*>(argv), env.data());
  _exit(127);
}

// The first line the daemon writes, within `seconds`; empty when it writes none.
std::string read_address(int fd, int seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// The one bus of the process. Not copied: its destructor stops the daemon.
struct SharedBus {
  std::string address;
  pid_t pid = -1;
  // A forked child (a death test) runs the exit handlers too; only the starter stops the bus.
  pid_t owner = -1;

  SharedBus() = default;
  SharedBus(const SharedBus&) = delete;
  SharedBus& operator=(const SharedBus&) = delete;
  ~SharedBus() {
    if (pid > 0 && getpid() == owner) stop_process(pid);
  }
};

std::mutex bus_mutex;
SharedBus shared_bus;
int buses_started = 0;

}  // namespace

std::optional<std::string> private_session_bus(std::string& why) {
  std::lock_guard lock(bus_mutex);
  if (shared_bus.pid > 0 && shared_bus.owner == getpid()) {
    setenv("DBUS_SESSION_BUS_ADDRESS", shared_bus.address.c_str(), 1);
    return shared_bus.address;
  }
  const std::string program = find_on_path("dbus-daemon");
  if (program.empty()) {
    why = "dbus-daemon is not installed";
    return std::nullopt;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = "cannot create a pipe";
    return std::nullopt;
  }
  const std::string name =
      "tandrel-test-bus-" + std::to_string(getpid()) + "-" + std::to_string(++buses_started);
  const pid_t pid = spawn_bus_daemon(program, name, fds[1]);
  close(fds[1]);
  // Generous: on a loaded machine the daemon can take seconds to come up.
  const std::string address = pid > 0 ? read_address(fds[0], 20) : "";
  close(fds[0]);
  if (address.empty()) {
    why = pid > 0 ? "dbus-daemon did not come up" : "dbus-daemon did not start";
    stop_process(pid);
    return std::nullopt;
  }
  shared_bus.address = address;
  shared_bus.pid = pid;
  shared_bus.owner = getpid();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return address;
}

}  // namespace tandrel::testing
