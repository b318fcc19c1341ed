// Which calls a page may make through the shell's script interface. The shell's own operations
// ("plugin:<plugin>|<command>") are open only as far as the grant reaches: to pages served from
// the app's own assets in a window whose label matches one of the grant's window patterns
// ("main" and "bubble"). Application commands (every other name, "cmd_...") are open to every
// window but the bubble, which gets only the commands its page makes. Every call, the shell's
// operations included, must come from the top frame of a page of the app's own assets: a frame
// inside a page (the sandboxed mail preview, anything it loads) can reach nothing at all.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

// A glob over window labels: "*" any run, "?" one character, "[...]" one of a set ("[!...]"
// none of it, "a-z" ranges); every other character stands for itself.
class LabelPattern {
 public:
  // Fails with "invalid window pattern {pattern}: {why}" for an unclosed "[".
  static ShellValue<LabelPattern> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Where a call comes from, as the shell that received it tells.
struct CallSource {
  std::string_view window_label;
  std::string_view webview_label;
  // The page was served from the app's own asset table (its origin is the app's own).
  bool app_assets = false;
  // The call came from the page's top frame, not from a frame inside it.
  bool top_frame = false;
};

// The shell commands the grant names, 95 in all, as "plugin:<plugin>|<command>".
std::span<const std::string_view> granted_shell_commands();

// The application commands the bubble window may call, sorted.
std::span<const std::string_view> bubble_window_commands();

// "Command {} not allowed by ACL", the command's name in place of {}.
std::string command_refused_text(std::string_view command);

class CommandPermissions {
 public:
  // Parses the window patterns of the grant; fails with the first pattern's parse error.
  static ShellValue<CommandPermissions> build(std::span<const std::string_view> window_patterns);

  // Allowed, or the refusal text of command_refused_text.
  ShellResult check(std::string_view command, const CallSource& source) const;

  const std::vector<LabelPattern>& window_patterns() const { return windows_; }

 private:
  std::vector<LabelPattern> windows_;
};

}  // namespace tandrel::desktop
