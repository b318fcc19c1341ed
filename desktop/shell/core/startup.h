// What the start of the program is on either back end before its service opens: the environment
// defaults, the data directory and its lock, and the names and texts both back ends use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// The base URLs of the account platform and of the product's cloud service.
inline constexpr std::string_view kAccountUrlVariable = "TANDREL_OSTIVANE_ACCOUNT_URL";
inline constexpr std::string_view kCloudUrlVariable = "TANDREL_OSTIVANE_TANDREL_URL";
inline constexpr std::string_view kDefaultAccountUrl = "https://account.ostivane.com";
inline constexpr std::string_view kDefaultCloudUrl = "https://tandrel.ostivane.com";

// Sets each of the two variables that is unset or empty to its built-in default; a non-empty
// value stays. Fails with the system's text when the environment cannot be changed.
ShellResult apply_environment_defaults();

// Keeps what the process comes to hold (mailbox passwords, AI keys, mail) out of reach of a
// crash's core file and of the user's other processes: no core file is written (a core limit of
// 0, and the process is not dumpable, which also refuses a debugger's attach and the reading of
// its memory through /proc by anyone but root). The keyring password a start script may have
// passed in the environment leaves it, so that nothing the app starts inherits it. Fails with the
// system's text.
ShellResult keep_process_private();

inline constexpr std::string_view kDatabaseFileName = "tandrel.sqlite3";
inline constexpr std::string_view kLockFileName = "tandrel.lock";
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "奥斯蒂凡坦德尔";

// The tray menu: show, hide, a separator (empty id), quit.
std::vector<TrayMenuItem> tray_menu_items();

// `chosen` when given; else $XDG_DATA_HOME/tandrel when that variable holds an absolute path;
// else $HOME/.local/share/tandrel. Fails when neither variable helps ("cannot find the data
// directory: HOME is not set").
ShellValue<std::filesystem::path> resolve_data_dir(
    const std::optional<std::filesystem::path>& chosen, const char* xdg_data_home,
    const char* home);

// Creates the data directory (and missing parents) and makes it its owner's alone, whatever
// rights an earlier run or another program left: 0700 on the directory and on every folder in
// it, 0600 on every other entry. Symbolic links are left alone and not followed. Fails with
// data_refusal_text of "cannot create the data directory {dir}: {reason}" or "cannot make {path}
// private: {reason}".
ShellResult prepare_data_dir(const std::filesystem::path& dir);

// A start-up refused for the data directory or its database, as the user reads it: a Chinese
// sentence that says what happened and what to do, then "详情：" and `detail` (the system's or
// SQLite's words). By what `detail` and the directory show: a damaged file or one that is no
// database (the way back: the steps of README.md's "Going back to an earlier build", with the
// newest layout copy beside the file when there is one), a folder that cannot be written, a full
// disk (SQLite's "disk I/O error" or "unable to open" on a disk with no room left), another
// disk error, anything else. Nothing in the folder was changed by the refused start.
std::string data_refusal_text(std::string_view detail, const std::filesystem::path& dir);

// The data directory's lock: while one program holds it, a second one on the same directory
// stops before touching the database. The lock ends with the process, however it ends.
class DataDirLock {
 public:
  // Takes the lock, creating the lock file. When another program holds it: kAlreadyRunningText
  // (below), followed by "：{url}" when that program published its address. Other failures give
  // data_refusal_text of the system's text.
  static ShellValue<DataDirLock> acquire(const std::filesystem::path& dir);

  DataDirLock(DataDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  // Releases (see release).
  ~DataDirLock();

  // Writes the address of this run into the lock file, readable by its owner only, for a second
  // start to show.
  ShellResult publish_url(std::string_view url);
  // Empties the lock file (the address holds a ticket) and releases the lock. Idempotent.
  void release();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What a second start says when another program holds the data directory: this text, then
// "：" and the address of a web shell when it published one. In the app's language, as every
// line the user reads.
inline constexpr std::string_view kAlreadyRunningText = "坦德尔已在运行";

// A second start's answer when the program already running on the data directory showed its
// main window at its request; that start then ends with status 0.
inline constexpr std::string_view kShownByRunningText = "坦德尔已在运行：已显示它的主窗口";

// DataDirLock::acquire. When another program holds the lock, it is asked first to show its main
// window (ask_running_to_show, desktop/shell/core/instance_channel.h): the failure is then
// kShownByRunningText when it did, and acquire's own text (kAlreadyRunningText, with the
// address of a web shell) when nobody answered.
ShellValue<DataDirLock> acquire_data_dir(const std::filesystem::path& dir);

}  // namespace tandrel::desktop
