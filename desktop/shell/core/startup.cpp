/*
 * Prepares the process and its data directory, and keeps two runs from using one directory at
 * once. prepare_data_dir has to come before the lock is taken, because the lock file is created
 * inside the directory. That file does two jobs: its flock marks the directory as in use, and its
 * content is the address the running instance published, which a second run reads to tell the user
 * where to go. Failures with the directory or its lock file pass through data_refusal_text, which
 * picks a user-facing sentence by matching words in the technical detail.
 */
#include "desktop/shell/core/startup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "desktop/shell/core/instance_channel.h"

namespace tandrel::desktop {
namespace {

constexpr size_t kLockTextLimit = 4096;

std::string system_text(int err) { return std::strerror(err); }

// A variable that is set but empty counts as unset, which is why setenv is told to overwrite; a
// non-empty value stays. setenv must not race with getenv in other threads, so this belongs before
// they start.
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
  // Zero bytes is an ordinary case: the other run holds the lock but has not published its address
  // yet, since taking the lock empties the file.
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
  // Soft and hard limit are both zero, so an unprivileged process cannot raise the limit again
  // later.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return unexpected(fmt::format("cannot turn core files off: {}", std::strerror(errno)));
  }
  // On Linux this also keeps other unprivileged processes of the same user from attaching with
  // ptrace.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return unexpected(fmt::format("cannot make the process undumpable: {}", std::strerror(errno)));
  }
  // Programs started later inherit the environment, so the variable is removed here; code that
  // needs its value has to read it before this call.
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

// The first usable source wins: the chosen path exactly as given, then XDG_DATA_HOME, then HOME.
// With the first two absent and HOME=/home/u the result is /home/u/.local/share/tandrel. Nothing
// is created here.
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

namespace {

// Only the text is lowercased, so the words must be given in lower case or they cannot match.
bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view w : words) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

// Whether the disk of `dir` has (nearly) no room left: less than a mebibyte for this user.
bool disk_is_full(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return false;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. With 4096-byte
  // units, 255 blocks (1044480 bytes) count as full and 256 blocks (exactly 1048576) do not.
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 1024ull * 1024ull;
}

// The copy a move of the layout left beside the database (tandrel.sqlite3.layout{N}.bak), the
// newest; none when there is none.
std::optional<std::filesystem::path> newest_layout_copy(const std::filesystem::path& dir) {
  const std::string prefix = std::string(kDatabaseFileName) + ".layout";
  std::optional<std::filesystem::path> best;
  // Starts below zero so that a copy numbered 0 can still win. Newest means the highest layout
  // number, not the latest file time, and numbers are compared as numbers: 10 beats 9.
  long long best_layout = -1;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".bak")) continue;
    // The 4 is the length of ".bak"; a name ending in ".layout12.bak" leaves "12", and one ending
    // in ".layout.bak" leaves an empty text, skipped below.
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    // At most nine digits reach std::stoll, so it cannot throw for a value out of range.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const long long layout = std::stoll(number);
    if (layout > best_layout) {
      best_layout = layout;
      best = it->path();
    }
  }
  return best;
}

}  // namespace

// The order of the branches matters, since their words overlap. "unable to open" means a full disk
// only when disk_is_full confirms it, and otherwise falls to the missing-rights branch; "disk i/o
// error" likewise falls to the disk-fault branch. Text that matches nothing gets the general
// sentence, and the detail is appended in each case.
std::string data_refusal_text(std::string_view detail, const std::filesystem::path& dir) {
  const std::string folder = dir.string();
  const std::string file = (dir / kDatabaseFileName).string();
  std::string sentence;
  if (has_any(detail, {"malformed", "not a database", "corrupt"})) {
    std::string way_back;
    if (auto copy = newest_layout_copy(dir)) {
      way_back = fmt::format(
          "再把 {} 复制为 {}（这是上次数据版式变化时留下的副本，此后收到的邮件会从服务器重新取回，"
          "此后的草稿、决定、规则和提醒不在其中），",
          copy->filename().string(), kDatabaseFileName);
    } else {
      way_back =
          "这里没有版式副本：移走后坦德尔会新建一个空的数据库，邮件会从服务器重新取回，草稿、决"
          "定、规则和提醒需要重新建立，";
    }
    sentence = fmt::format(
        "数据库文件 {} 已损坏，有内容读不出来；坦德尔没有启动，也没有改动它。请先备份整个数据文件"
        "夹 {}，再把 {}、{}-wal 和 {}-shm 移出这个文件夹，{}然后重新启动（README 的“Going back to "
        "an earlier build”一节有同样的步骤）。",
        file, folder, kDatabaseFileName, kDatabaseFileName, kDatabaseFileName, way_back);
  } else if (has_any(detail, {"database or disk is full", "no space left"}) ||
             (has_any(detail, {"disk i/o error", "unable to open"}) && disk_is_full(dir))) {
    sentence = fmt::format(
        "数据文件夹 {} 所在的磁盘已满；坦德尔没有启动，也没有改动其中的文件。请清理出磁盘空间（至"
        "少几百 MB），然后重新启动。",
        folder);
  } else if (has_any(detail, {"readonly", "read-only", "permission denied",
                              "operation not permitted", "unable to open"})) {
    sentence = fmt::format(
        "坦德尔不能写入数据文件夹 {}（只读，或当前用户没有权限）；坦德尔没有启动，也没有改动其中的"
        "文件。请让当前用户能写入这个文件夹和其中的文件（或用 --data-dir 换一个文件夹），然后重新"
        "启动。",
        folder);
  } else if (has_any(detail, {"disk i/o error", "input/output error"})) {
    sentence = fmt::format(
        "读写数据库文件 {} 时磁盘出错；坦德尔没有启动。请检查这块磁盘是否正常（查看系统日志，或"
        "用 fsck 检查），然后重新启动。",
        file);
  } else {
    sentence = fmt::format(
        "坦德尔打不开数据文件夹 {} 中的数据库，没有启动，也没有改动它。请检查这个文件夹和其中的 "
        "{}，然后重新启动。",
        folder, kDatabaseFileName);
  }
  return fmt::format("{}详情：{}", sentence, detail);
}

ShellResult prepare_data_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return unexpected(data_refusal_text(
        fmt::format("cannot create the data directory {}: {}", dir.string(), ec.message()), dir));
  }
  const auto make_private = [&dir](const fs::path& path, mode_t mode) -> ShellResult {
    // ENOENT is let pass because an entry may vanish between being listed and being changed.
    if (::chmod(path.c_str(), mode) != 0 && errno != ENOENT) {
      return unexpected(data_refusal_text(
          fmt::format("cannot make {} private: {}", path.string(), system_text(errno)), dir));
    }
    return {};
  };
  // The directory itself comes first: this shuts other users out before the walk and gives the
  // owner the rights the walk needs.
  if (auto r = make_private(dir, 0700); !r) return r;
  // Symbolic links to folders are not entered: only what lies in the directory itself counts.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    // chmod follows symbolic links, so changing one would alter the rights of a target that may
    // lie outside the directory.
    if (status_ec || fs::is_symlink(status)) continue;
    // A subfolder gets its 0700 before the next increment enters it, so one that its owner could
    // not read is opened up in time.
    if (auto r = make_private(it->path(), fs::is_directory(status) ? 0700 : 0600); !r) return r;
  }
  // Covers both a walk that could not start and one that broke off midway; either would leave
  // entries with their old rights.
  if (ec) {
    return unexpected(data_refusal_text(
        fmt::format("cannot make {} private: {}", dir.string(), ec.message()), dir));
  }
  return {};
}

ShellValue<DataDirLock> DataDirLock::acquire(const std::filesystem::path& dir) {
  const std::string path = (dir / kLockFileName).string();
  // Opened without O_TRUNC, because the file may hold the address of a run that is still alive.
  // O_CLOEXEC matters because a flock belongs to the open file description: a started program that
  // inherited it would keep the directory locked after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return unexpected(
        data_refusal_text(fmt::format("cannot open {}: {}", path, system_text(errno)), dir));
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since the close below may change errno.
    const int err = errno;
    if (err == EWOULDBLOCK) {
      auto url = published_url(fd);
      ::close(fd);
      if (url) return unexpected(fmt::format("{}：{}", kAlreadyRunningText, *url));
      return unexpected(std::string(kAlreadyRunningText));
    }
    ::close(fd);
    return unexpected(
        data_refusal_text(fmt::format("cannot lock {}: {}", path, system_text(err)), dir));
  }
  // A file left by an earlier run may have wider rights than the address it will hold needs.
  fchmod(fd, 0600);
  // Only the holder of the lock gets here, so an address still in the file is stale and is cleared
  // before another run can read it.
  if (ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(
        data_refusal_text(fmt::format("cannot write {}: {}", path, system_text(err)), dir));
  }
  return DataDirLock(fd);
}

ShellValue<DataDirLock> acquire_data_dir(const std::filesystem::path& dir) {
  auto lock = DataDirLock::acquire(dir);
  // Compared by prefix, because the address may follow the text. Other failures are returned
  // unchanged, without asking for a running instance.
  if (lock || !lock.error().starts_with(kAlreadyRunningText)) return lock;
  // Success in showing the other window is still an error result: this run holds no lock and must
  // not go on to use the directory.
  if (ask_running_to_show(dir)) return unexpected(std::string(kShownByRunningText));
  return lock;
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the new one is taken over, and other is left with -1
    // so that its destructor neither empties the file nor closes the descriptor.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() { release(); }

ShellResult DataDirLock::publish_url(std::string_view url) {
  if (fd_ < 0) return unexpected(std::string("the lock is released"));
  const std::string text = std::string(url) + "\n";
  // Emptied first, so that a shorter address leaves no tail of a longer one. A short write counts
  // as a failure too.
  if (ftruncate(fd_, 0) != 0 ||
      pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return unexpected(fmt::format("cannot write the lock file: {}", system_text(errno)));
  }
  return {};
}

void DataDirLock::release() {
  // Makes a second call, or one on a moved-from lock, do nothing. The file is emptied while the
  // lock is still held; after the close, another run could own it and have its address wiped.
  if (fd_ < 0) return;
  (void)ftruncate(fd_, 0);
  ::close(fd_);  // closing the only descriptor ends the lock
  fd_ = -1;
}

}  // namespace tandrel::desktop
