/*
 * Opens a link in an external program: the text must have an accepted scheme and no control bytes,
 * then the account library starts the program, and open() hands the child's pid to that library's
 * reaper.
 */
#include "desktop/shell/shell_url_opener.h"

#include <string>

#include "account/url_opener.h"
#include "core/text/text_helpers.h"

namespace tandrel::desktop {
namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_equals_ignoring_case(text.substr(0, prefix.size()), prefix);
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
  return ostivane::account::spawn_url_program(program_, url);
}

ShellResult XdgUrlOpener::open(std::string_view url) {
  auto pid = spawn(url);
  if (!pid) return unexpected(std::move(pid).error());
  ostivane::account::reap_in_background(*pid);
  return {};
}

}  // namespace tandrel::desktop
