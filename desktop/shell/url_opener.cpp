/*
 * Starts an external program with a link as its only argument, once the link has passed the check
 * of scheme and control bytes. A caller of spawn() gets the child's pid and has to collect its
 * exit; open() does that itself and returns without waiting for the program.
 */
#include "desktop/shell/url_opener.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace tandrel::desktop {
namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return starts_with_ascii_ci(url, "http://") || starts_with_ascii_ci(url, "https://") ||
         starts_with_ascii_ci(url, "mailto:");
}

ShellValue<pid_t> XdgUrlOpener::spawn(std::string_view url) {
  if (!is_openable_url(url)) {
    return unexpected(std::string("unsupported url: only http, https and mailto can be opened"));
  }
  std::string arg0 = program_;
  // The copy ends the url with the null byte that a string_view may lack.
  std::string arg1(url);
  std::array<char*, 3> argv{arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not read here.
  if (rc != 0) return unexpected(fmt::format("cannot start {}: {}", program_, std::strerror(rc)));
  return pid;
}

ShellResult XdgUrlOpener::open(std::string_view url) {
  auto pid = spawn(url);
  if (!pid) return unexpected(std::move(pid).error());
  // The handler may run for as long as the browser does; its exit is collected on a thread of
  // its own so that it leaves no zombie.
  std::thread([child = *pid] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tandrel::desktop
