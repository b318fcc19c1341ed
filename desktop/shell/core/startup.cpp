#include "desktop/shell/core/startup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "desktop/shell/core/instance_channel.h"

namespace tandrel::desktop {
namespace {

constexpr size_t kLockTextLimit = 4096;

std::string system_text(int err) { return std::strerror(err); }

ShellResult set_default(std::string_view name, std::string_view value) {
  const std::string key(name);
  const char* present = std::getenv(key.c_str());
  if (present && *present) return {};
  if (setenv(key.c_str(), std::string(value).c_str(), 1) != 0) {
    return unexpected(fmt::format("cannot set {}: {}", key, system_text(errno)));
  }
  return {};
}

// The address another run wrote: only a loopback address of ours, without control characters,
// is repeated to the user.
std::optional<std::string> published_url(int fd) {
  std::string text(kLockTextLimit, '\0');
  const ssize_t n = pread(fd, text.data(), text.size(), 0);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.starts_with("http://127.0.0.1:")) return std::nullopt;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return text;
}

}  // namespace

ShellResult apply_environment_defaults() {
  if (auto r = set_default(kAccountUrlVariable, kDefaultAccountUrl); !r) return r;
  return set_default(kCloudUrlVariable, kDefaultCloudUrl);
}

ShellResult keep_process_private() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return unexpected(fmt::format("cannot turn core files off: {}", std::strerror(errno)));
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return unexpected(fmt::format("cannot make the process undumpable: {}", std::strerror(errno)));
  }
  if (::unsetenv("TANDREL_KEYRING_PASSWORD") != 0) {
    return unexpected(fmt::format("cannot change the environment: {}", std::strerror(errno)));
  }
  return {};
}

std::vector<TrayMenuItem> tray_menu_items() {
  return {{"tray-show-main", "显示/激活窗口"},
          {"tray-hide-main", "隐藏到托盘"},
          {"", ""},
          {"tray-quit", "退出坦德尔"}};
}

ShellValue<std::filesystem::path> resolve_data_dir(
    const std::optional<std::filesystem::path>& chosen, const char* xdg_data_home,
    const char* home) {
  if (chosen) return *chosen;
  // XDG_DATA_HOME counts only when it is an absolute path; a relative one is ignored.
  if (xdg_data_home && *xdg_data_home && xdg_data_home[0] == '/') {
    return std::filesystem::path(xdg_data_home) / "tandrel";
  }
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "tandrel";
  return unexpected(std::string("cannot find the data directory: HOME is not set"));
}

ShellResult prepare_data_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return unexpected(
        fmt::format("cannot create the data directory {}: {}", dir.string(), ec.message()));
  }
  const auto make_private = [](const fs::path& path, mode_t mode) -> ShellResult {
    if (::chmod(path.c_str(), mode) != 0 && errno != ENOENT) {
      return unexpected(
          fmt::format("cannot make {} private: {}", path.string(), system_text(errno)));
    }
    return {};
  };
  if (auto r = make_private(dir, 0700); !r) return r;
  // Symbolic links to folders are not entered: only what lies in the directory itself counts.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) continue;
    if (auto r = make_private(it->path(), fs::is_directory(status) ? 0700 : 0600); !r) return r;
  }
  if (ec) {
    return unexpected(fmt::format("cannot make {} private: {}", dir.string(), ec.message()));
  }
  return {};
}

ShellValue<DataDirLock> DataDirLock::acquire(const std::filesystem::path& dir) {
  const std::string path = (dir / kLockFileName).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(fmt::format("cannot open {}: {}", path, system_text(errno)));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      auto url = published_url(fd);
      ::close(fd);
      if (url) return unexpected(fmt::format("{}：{}", kAlreadyRunningText, *url));
      return unexpected(std::string(kAlreadyRunningText));
    }
    ::close(fd);
    return unexpected(fmt::format("cannot lock {}: {}", path, system_text(err)));
  }
  // A file left by an earlier run may have wider rights than the address it will hold needs.
  fchmod(fd, 0600);
  if (ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(fmt::format("cannot write {}: {}", path, system_text(err)));
  }
  return DataDirLock(fd);
}

ShellValue<DataDirLock> acquire_data_dir(const std::filesystem::path& dir) {
  auto lock = DataDirLock::acquire(dir);
  if (lock || !lock.error().starts_with(kAlreadyRunningText)) return lock;
  if (ask_running_to_show(dir)) return unexpected(std::string(kShownByRunningText));
  return lock;
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() { release(); }

ShellResult DataDirLock::publish_url(std::string_view url) {
  if (fd_ < 0) return unexpected(std::string("the lock is released"));
  const std::string text = std::string(url) + "\n";
  if (ftruncate(fd_, 0) != 0 ||
      pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return unexpected(fmt::format("cannot write the lock file: {}", system_text(errno)));
  }
  return {};
}

void DataDirLock::release() {
  if (fd_ < 0) return;
  (void)ftruncate(fd_, 0);
  ::close(fd_);  // closing the only descriptor ends the lock
  fd_ = -1;
}

}  // namespace tandrel::desktop
