// The platform of the web back end: windows and the tray exist only as state in memory (the
// pages are browser tabs), the UI loop is a thread of its own, and the save dialog answers what
// a test told it to. Their state can be asked for, so tests see what a command did to them.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/core/shell.h"
#include "desktop/shell/core/worker_pool.h"

namespace tandrel::desktop {

// The UI thread of a back end without a native event loop.
class ThreadUiLoop final : public UiLoop {
 public:
  ThreadUiLoop() : thread_("tandrel-ui", 1) {}
  ShellResult post(std::function<void()> job) override;
  // Ends the loop; later posts fail.
  void stop() { thread_.stop(); }

 private:
  WorkerPool thread_;
};

struct VirtualWindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool devtools_open = false;
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
  bool operator==(const VirtualWindowState&) const = default;
};

class VirtualWindows final : public Windows {
 public:
  // Adds a window (replacing one of the same label).
  void create(std::string label, VirtualWindowState state);
  // The window's state, or none.
  std::optional<VirtualWindowState> state(std::string_view label) const;

  bool exists(std::string_view label) const override;
  ShellResult show(std::string_view label) override;
  ShellResult hide(std::string_view label) override;
  // Minimised and no longer focused; still visible.
  ShellResult minimize(std::string_view label) override;
  ShellResult unminimize(std::string_view label) override;
  ShellResult set_focus(std::string_view label) override;
  ShellResult set_size(std::string_view label, double width, double height) override;
  ShellResult set_position(std::string_view label, double x, double y) override;
  ShellValue<bool> is_visible(std::string_view label) const override;
  ShellValue<bool> is_focused(std::string_view label) const override;
  ShellValue<bool> is_minimized(std::string_view label) const override;
  // A virtual window is on screen while it is visible.
  ShellValue<bool> is_on_screen(std::string_view label) const override;
  // A virtual window has no monitor: none.
  ShellValue<std::optional<MonitorInfo>> current_monitor(std::string_view label) const override;
  ShellResult open_devtools(std::string_view label) override;

 private:
  template <class F>
  ShellResult change(std::string_view label, F&& f);
  template <class F>
  ShellValue<bool> ask(std::string_view label, F&& f) const;

  mutable std::mutex mutex_;
  std::map<std::string, VirtualWindowState, std::less<>> windows_;
};

struct VirtualTrayState {
  std::string id;
  IconImage icon;
  std::vector<TrayMenuItem> menu;
  std::string tooltip;
  // How often set_icon succeeded.
  size_t icon_changes = 0;
};

class VirtualTray final : public Tray {
 public:
  ShellResult build(std::string_view id, const IconImage& icon,
                    const std::vector<TrayMenuItem>& menu, std::string_view tooltip) override;
  ShellResult set_icon(std::string_view id, const IconImage& icon) override;
  // The icon, or none before build.
  std::optional<VirtualTrayState> state() const;

 private:
  mutable std::mutex mutex_;
  std::optional<VirtualTrayState> state_;
};

// Answers each ask with the next queued answer, none (cancelled) when nothing is queued.
class VirtualSaveDialog final : public SaveDialog {
 public:
  void queue_answer(std::optional<std::filesystem::path> answer);
  std::optional<std::filesystem::path> ask(const std::optional<std::string>& suggested_name,
                                           const std::string& title) override;
  // The suggested names of every ask so far, and their titles.
  std::vector<std::optional<std::string>> asked() const;
  std::vector<std::string> titles() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<std::optional<std::string>> asked_;
  std::vector<std::string> titles_;
};

}  // namespace tandrel::desktop
