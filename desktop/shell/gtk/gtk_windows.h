// The desktop back end's windows: each a GTK window holding one web view, addressed by label.
// Every call may come from any thread; the work on a window runs on the UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/core/shell.h"
#include "desktop/shell/gtk/gtk_ui.h"

namespace tandrel::desktop {

class PageBridge;

// One window and what the shell keeps of it. The window and view are null once destroyed.
struct GtkWindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PageBridge> bridge;
  bool loaded_once = false;
  // Between the display's map and unmap notices of the window; on the UI thread only.
  bool mapped = false;
  // When the page was last loaded again after its web process ended; on the UI thread only.
  std::optional<std::chrono::steady_clock::time_point> reloaded_after_page_end;
  // Runs once at the end of the page's next load; on the UI thread only.
  std::function<void()> on_next_load;
};

// Ends a hide of the window that waits for the window manager to minimise it first (see hide),
// leaving the window as it is; on the UI thread.
void drop_pending_hide(GtkWindow* window);

class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(std::shared_ptr<GtkUi> ui) : ui_(std::move(ui)) {}

  // On the UI thread, during setup: the entries live until the end of the program.
  GtkWindowEntry& add(std::string label);
  std::vector<GtkWindowEntry*> entries();

  bool exists(std::string_view label) const override;
  ShellResult show(std::string_view label) override;
  // The active window is minimised first and hidden once the window manager has minimised it,
  // so that the window manager no longer counts it the active one.
  ShellResult hide(std::string_view label) override;
  ShellResult minimize(std::string_view label) override;
  ShellResult unminimize(std::string_view label) override;
  ShellResult set_focus(std::string_view label) override;
  ShellResult set_size(std::string_view label, double width, double height) override;
  ShellResult set_position(std::string_view label, double x, double y) override;
  ShellValue<bool> is_visible(std::string_view label) const override;
  ShellValue<bool> is_focused(std::string_view label) const override;
  ShellValue<bool> is_minimized(std::string_view label) const override;
  // Shown and mapped by the display (its map notice came, none to unmap it since).
  ShellValue<bool> is_on_screen(std::string_view label) const override;
  ShellValue<std::optional<MonitorInfo>> current_monitor(std::string_view label) const override;
  ShellResult open_devtools(std::string_view label) override;

 private:
  static std::string missing(std::string_view label);
  GtkWindowEntry* entry_of(std::string_view label) const;
  GtkWindow* window_of(std::string_view label) const;
  // Runs `f` on the window on the UI thread.
  template <class F>
  ShellResult act(std::string_view label, F f);
  // What `f` tells of the window, asked on the UI thread.
  template <class F>
  ShellValue<bool> ask(std::string_view label, F f) const;

  std::shared_ptr<GtkUi> ui_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<GtkWindowEntry>, std::less<>> entries_;
};

}  // namespace tandrel::desktop
