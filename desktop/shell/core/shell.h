// The shell's view of the platform it runs on, the same for every back end: a UI loop to post
// window work to, windows by label, the tray icon, the URL opener, the save dialog and the event
// bus to the pages. The web back end implements them virtually (their state is kept in memory
// and can be asked for); a desktop back end implements them with real windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/expected.h"

namespace tandrel::desktop {

class EventBus;

// A failure of the platform, as its own text.
using ShellResult = Expected<void, std::string>;
template <class T>
using ShellValue = Expected<T, std::string>;

// The thread that owns windows and the tray. Work on them from any other thread is posted here.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Queues the job to run on the UI thread, in posting order, and returns at once. Fails with
  // the loop's text when the loop has ended; the job is then dropped unrun.
  virtual ShellResult post(std::function<void()> job) = 0;
};

// A monitor's work area and scale factor, in physical pixels.
struct MonitorInfo {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale_factor = 1.0;
};

// The program's windows, addressed by label ("main", "bubble"). Sizes and positions are logical
// pixels. Every call fails with a text for a label that names no window.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) const = 0;
  virtual ShellResult show(std::string_view label) = 0;
  virtual ShellResult hide(std::string_view label) = 0;
  virtual ShellResult minimize(std::string_view label) = 0;
  virtual ShellResult unminimize(std::string_view label) = 0;
  virtual ShellResult set_focus(std::string_view label) = 0;
  virtual ShellResult set_size(std::string_view label, double width, double height) = 0;
  virtual ShellResult set_position(std::string_view label, double x, double y) = 0;
  virtual ShellValue<bool> is_visible(std::string_view label) const = 0;
  virtual ShellValue<bool> is_focused(std::string_view label) const = 0;
  virtual ShellValue<bool> is_minimized(std::string_view label) const = 0;
  // Whether the window is on the screen now: shown, and mapped by the display (a window only
  // asked to show may not be there yet).
  virtual ShellValue<bool> is_on_screen(std::string_view label) const = 0;
  // The monitor the window is on; none when the platform cannot tell.
  virtual ShellValue<std::optional<MonitorInfo>> current_monitor(std::string_view label) const = 0;
  // Opens the developer tools of the window's page.
  virtual ShellResult open_devtools(std::string_view label) = 0;
};

// One entry of the tray menu; an empty id is a separator.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool operator==(const TrayMenuItem&) const = default;
};

// An RGBA image.
struct IconImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const IconImage&) const = default;
};

// The tray icon.
class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the icon with its menu; fails when the platform has no tray or the icon exists.
  virtual ShellResult build(std::string_view id, const IconImage& icon,
                            const std::vector<TrayMenuItem>& menu, std::string_view tooltip) = 0;
  virtual ShellResult set_icon(std::string_view id, const IconImage& icon) = 0;
};

// Opens a text with the system's handler for it (the browser for a web address).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Fails with the opener's text; nothing is opened then.
  virtual ShellResult open(std::string_view url) = 0;
};

// A save-file dialog that a worker thread opens and waits on.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The chosen location, or none when the user cancelled. `suggested_name` pre-fills the name;
  // `title` is the dialog's title, which says what is being saved.
  virtual std::optional<std::filesystem::path> ask(const std::optional<std::string>& suggested_name,
                                                   const std::string& title) = 0;
};

// What a command or an emitter may reach of the shell: cloneable (shared parts), usable from any
// thread.
struct ShellHandle {
  std::shared_ptr<EventBus> events = nullptr;
  std::shared_ptr<UiLoop> ui = nullptr;
  std::shared_ptr<Windows> windows = nullptr;
  std::shared_ptr<Tray> tray = nullptr;
  std::shared_ptr<UrlOpener> urls = nullptr;
  std::shared_ptr<SaveDialog> save_dialog = nullptr;
};

}  // namespace tandrel::desktop
