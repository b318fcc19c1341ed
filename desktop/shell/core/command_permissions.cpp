#include "desktop/shell/core/command_permissions.h"

#include <fmt/format.h>

#include <algorithm>

namespace tandrel::desktop {

namespace {

// The core default sets of the app, event, image, menu, path, resources, tray, webview and
// window plugins, plus window close, hide and start_dragging for the title bar, the shell's own
// hand-over of an HTML mail frame's document and the web page's key for coming back to a later
// run. Kept sorted (the lookup is a binary search).
// Showing, focusing, resizing and creating windows, the file dialog and the URL opener are left out
// on purpose: those go through application commands.
constexpr std::string_view kGranted[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:mail_frame|publish",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
};

// The application commands of the bubble window's page: its bubbles' actions, the asks they
// carry, and the report of its own size. Kept sorted. Everything else (sending mail, settings,
// the mailboxes) belongs to the main window alone.
constexpr std::string_view kBubbleCommands[] = {
    "cmd_answer_agent_ask", "cmd_bubble_action",     "cmd_bubble_focus_event",
    "cmd_bubble_open_ask",  "cmd_dismiss_agent_ask", "cmd_set_bubble_window_state",
};

constexpr std::string_view kBubbleLabel = "bubble";

// One pattern text: validates the bracket sets, so that matching needs no error path.
ShellResult validate(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '[') continue;
    size_t j = i + 1;
    if (j < p.size() && p[j] == '!') ++j;
    // A "]" right after the opening (or "!") belongs to the set, so no set is empty.
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') ++j;
    if (j >= p.size()) {
      return unexpected(fmt::format("invalid window pattern {}: unclosed [", p));
    }
    i = j;
  }
  return {};
}

// Matches one set starting at p[i] == '['; sets `next` to the index after its "]".
bool set_matches(std::string_view p, size_t i, char c, size_t& next) {
  size_t j = i + 1;
  bool negate = j < p.size() && p[j] == '!';
  if (negate) ++j;
  bool hit = false;
  bool first = true;
  while (j < p.size() && (first || p[j] != ']')) {
    first = false;
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      hit = hit || (p[j] <= c && c <= p[j + 2]);
      j += 3;
    } else {
      hit = hit || p[j] == c;
      ++j;
    }
  }
  next = j + 1;
  return hit != negate;
}

// Iterative glob match with one back-tracking point per "*": linear in practice, never
// exponential.
bool glob(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, star = std::string_view::npos, resume = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = si;
      continue;
    }
    if (pi < p.size()) {
      size_t next = pi + 1;
      bool ok = p[pi] == '?'   ? true
                : p[pi] == '[' ? set_matches(p, pi, s[si], next)
                               : p[pi] == s[si];
      if (ok) {
        pi = next;
        ++si;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    si = ++resume;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

ShellValue<LabelPattern> LabelPattern::parse(std::string_view pattern) {
  if (auto ok = validate(pattern); !ok) return unexpected(std::move(ok).error());
  return LabelPattern(std::string(pattern));
}

bool LabelPattern::matches(std::string_view label) const { return glob(text_, label); }

std::span<const std::string_view> granted_shell_commands() { return kGranted; }

std::span<const std::string_view> bubble_window_commands() { return kBubbleCommands; }

std::string command_refused_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

ShellValue<CommandPermissions> CommandPermissions::build(
    std::span<const std::string_view> window_patterns) {
  CommandPermissions permissions;
  for (auto text : window_patterns) {
    auto pattern = LabelPattern::parse(text);
    if (!pattern) return unexpected(std::move(pattern).error());
    permissions.windows_.push_back(std::move(*pattern));
  }
  return permissions;
}

ShellResult CommandPermissions::check(std::string_view command, const CallSource& source) const {
  auto refuse = [&] { return unexpected(command_refused_text(command)); };
  // Only the top frame of an app page holds the run's page key: a frame inside the page (a mail
  // preview, anything it loads) reaches neither a command nor the shell's own operations.
  if (!source.app_assets || !source.top_frame) return refuse();
  if (!command.starts_with("plugin:")) {
    if (source.window_label == kBubbleLabel &&
        !std::binary_search(std::begin(kBubbleCommands), std::end(kBubbleCommands), command)) {
      return refuse();
    }
    return {};
  }
  if (!std::binary_search(std::begin(kGranted), std::end(kGranted), command)) return refuse();
  // The grant has window patterns only, no web view patterns: the web view label never helps.
  for (const auto& pattern : windows_) {
    if (pattern.matches(source.window_label)) return {};
  }
  return refuse();
}

}  // namespace tandrel::desktop
