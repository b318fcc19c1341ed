/*
 * Keeps windows, a tray icon and save dialog answers as plain data in memory, and hands UI jobs to
 * a worker thread. Window operations look a label up under the object's mutex, then edit or read
 * its flags, and an unknown label comes back as an error value. The window, tray and dialog
 * classes each guard their data with a mutex of their own and give out copies, so a caller on
 * another thread never holds a reference into guarded state.
 */
#include "desktop/shell/web/virtual_shell.h"

#include <fmt/format.h>

#include <utility>

namespace tandrel::desktop {
namespace {

std::string no_window(std::string_view label) { return fmt::format("window {} not found", label); }

}  // namespace

ShellResult ThreadUiLoop::post(std::function<void()> job) {
  if (!thread_.post(std::move(job))) return unexpected(std::string("the UI loop has ended"));
  return {};
}

void VirtualWindows::create(std::string label, VirtualWindowState state) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = state;
}

// The map's transparent comparator lets find take the string_view without building a string.
std::optional<VirtualWindowState> VirtualWindows::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Runs f on the stored window while the mutex is held, so f must not call another method of this
// object: the mutex is not recursive and would be locked twice.
template <class F>
ShellResult VirtualWindows::change(std::string_view label, F&& f) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return unexpected(no_window(label));
  f(it->second);
  return {};
}

template <class F>
ShellValue<bool> VirtualWindows::ask(std::string_view label, F&& f) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return unexpected(no_window(label));
  return f(it->second);
}

bool VirtualWindows::exists(std::string_view label) const { return state(label).has_value(); }

ShellResult VirtualWindows::show(std::string_view label) {
  return change(label, [](VirtualWindowState& w) { w.visible = true; });
}

// Focus goes with visibility, and a later show does not bring it back: show sets visible alone.
ShellResult VirtualWindows::hide(std::string_view label) {
  return change(label, [](VirtualWindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

ShellResult VirtualWindows::minimize(std::string_view label) {
  return change(label, [](VirtualWindowState& w) {
    w.minimized = true;
    w.focused = false;
  });
}

ShellResult VirtualWindows::unminimize(std::string_view label) {
  return change(label, [](VirtualWindowState& w) { w.minimized = false; });
}

ShellResult VirtualWindows::set_focus(std::string_view label) {
  // Locks by itself instead of going through change, because it edits every window and not just
  // the named one.
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Checked before the loop, so an unknown label leaves the present focus as it was.
  if (it == windows_.end()) return unexpected(no_window(label));
  for (auto& [name, w] : windows_) w.focused = false;
  it->second.focused = true;
  return {};
}

ShellResult VirtualWindows::set_size(std::string_view label, double width, double height) {
  return change(label, [&](VirtualWindowState& w) {
    w.width = width;
    w.height = height;
  });
}

ShellResult VirtualWindows::set_position(std::string_view label, double x, double y) {
  return change(label, [&](VirtualWindowState& w) {
    w.x = x;
    w.y = y;
  });
}

ShellValue<bool> VirtualWindows::is_visible(std::string_view label) const {
  return ask(label, [](const VirtualWindowState& w) { return w.visible; });
}

ShellValue<bool> VirtualWindows::is_focused(std::string_view label) const {
  return ask(label, [](const VirtualWindowState& w) { return w.focused; });
}

ShellValue<bool> VirtualWindows::is_minimized(std::string_view label) const {
  return ask(label, [](const VirtualWindowState& w) { return w.minimized; });
}

// The minimized flag plays no part: a window shown and then minimized still answers true.
ShellValue<bool> VirtualWindows::is_on_screen(std::string_view label) const {
  return ask(label, [](const VirtualWindowState& w) { return w.visible; });
}

ShellValue<std::optional<MonitorInfo>> VirtualWindows::current_monitor(
    std::string_view label) const {
  // An unknown label is an error, while a known one succeeds with an empty optional, so callers
  // must check both levels.
  if (!exists(label)) return unexpected(no_window(label));
  return std::optional<MonitorInfo>{};
}

ShellResult VirtualWindows::open_devtools(std::string_view label) {
  return change(label, [](VirtualWindowState& w) { w.devtools_open = true; });
}

ShellResult VirtualTray::build(std::string_view id, const IconImage& icon,
                               const std::vector<TrayMenuItem>& menu, std::string_view tooltip) {
  std::lock_guard lock(mutex_);
  // There is room for one icon, and nothing here clears it: a second build fails whatever id it
  // asks for, and the message names the icon already held.
  if (state_) return unexpected(fmt::format("tray icon {} already exists", state_->id));
  state_ = VirtualTrayState{std::string(id), icon, menu, std::string(tooltip), 0};
  return {};
}

ShellResult VirtualTray::set_icon(std::string_view id, const IconImage& icon) {
  std::lock_guard lock(mutex_);
  if (!state_ || state_->id != id) return unexpected(fmt::format("tray icon {} not found", id));
  state_->icon = icon;
  // Counts calls, not differences: setting the same image twice adds 2.
  ++state_->icon_changes;
  return {};
}

std::optional<VirtualTrayState> VirtualTray::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void VirtualSaveDialog::queue_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::optional<std::filesystem::path> VirtualSaveDialog::ask(
    const std::optional<std::string>& suggested_name, const std::string& title) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is looked at, so a cancelled ask is logged too. Both lists grow
  // under one lock, which keeps entry i of each about the same ask.
  asked_.push_back(suggested_name);
  titles_.push_back(title);
  // A queued nullopt gives the caller the same result but uses up its place in the queue.
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::vector<std::optional<std::string>> VirtualSaveDialog::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::vector<std::string> VirtualSaveDialog::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

}  // namespace tandrel::desktop
