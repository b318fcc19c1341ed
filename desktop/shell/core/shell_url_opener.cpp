/*
 * Decides whether an address may go to the desktop's handler and starts that program for it. open
 * goes through spawn, and spawn asks is_openable_url first, so a refused address starts no child.
 * A caller of spawn owns the child's pid, while open passes it to a background reaper.
 */
#include "desktop/shell/core/shell_url_opener.h"

#include <string>

#include "account/url_opener.h"
#include "core/text/percent_decoding.h"
#include "core/text/text_helpers.h"

namespace tandrel::desktop {
namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ascii_equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_mailto(std::string_view url) { return starts_with_ascii_ci(url, "mailto:"); }

// Whether a mailto address has a header field the mail program reads as files to attach
// ("attach", "attachment", ... in any case or percent-encoding).
bool attaches_files(std::string_view url) {
  const size_t query = url.find('?');
  if (!is_mailto(url) || query == std::string_view::npos) return false;
  std::string_view rest = url.substr(query + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    // The name is cut at the raw '=' before decoding, and decoded before it is lowercased. In
    // "mailto:?subject=x&%41ttach=f" the second field gives "%41ttach", then "Attach", then
    // "attach", which matches.
    const std::string name = ascii_lowercase(percent_decode(field.substr(0, field.find('='))));
    if (trim_unicode_whitespace(name).starts_with("attach")) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative where char is signed
  // and get refused as below 0x20.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  if (is_mailto(url)) return !attaches_files(url);
  return starts_with_ascii_ci(url, "http://") || starts_with_ascii_ci(url, "https://");
}

ShellValue<pid_t> XdgUrlOpener::spawn(std::string_view url) {
  if (!is_openable_url(url)) {
    // Asked again just to choose the text; a control character in an address without attachments
    // gets the general one below.
    if (attaches_files(url)) {
      return unexpected(std::string("unsupported url: a mailto address may not attach files"));
    }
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
