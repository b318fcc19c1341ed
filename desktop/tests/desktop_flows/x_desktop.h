// The desktop the flows run on, and what the X server says of it: a virtual display (Xvfb) with
// a window manager (openbox), whose windows are looked up by title and asked whether they are on
// the screen, in the task bar or minimised, as a user would see them; a taskbar's and a title
// bar's requests (activate, close) sent as those send them; keys typed into the focused window;
// and screenshots of the whole screen. Nothing here believes what the program says of itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::desktop::flows {

// A top-level client window as the window manager lists it.
struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  // Mapped and all its parents mapped: on the screen (unless covered).
  bool viewable = false;
  // Iconic (minimised), as WM_STATE says.
  bool iconic = false;
  // In the window manager's client list (what a task bar lists)...
  bool listed = false;
  // ...and not asking to be left out of the task bar.
  bool skip_taskbar = false;
  // Carries an icon of its own (_NET_WM_ICON) for task bars and switchers.
  bool has_icon = false;
  // The window it is a dialog of (WM_TRANSIENT_FOR), 0 when none.
  unsigned long transient_for = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XDesktop {
 public:
  // Starts Xvfb (1600 x 1000) and openbox on it and sets DISPLAY for this process and its
  // children. None, with the reason, when either program is missing or does not come up.
  static std::optional<XDesktop> start(const std::filesystem::path& logs, std::string& why);

  XDesktop(XDesktop&& other) noexcept;
  XDesktop& operator=(XDesktop&&) = delete;
  ~XDesktop();

  int screen_width() const { return 1600; }
  int screen_height() const { return 1000; }

  // Every client window whose title (_NET_WM_NAME, else WM_NAME) is `title`, whatever its state:
  // the window manager's frame is looked through.
  std::vector<XWindowInfo> windows_titled(const std::string& title) const;
  // Every client window with a title.
  std::vector<XWindowInfo> windows() const;
  std::optional<XWindowInfo> window_titled(const std::string& title) const;
  // The window the window manager calls active (_NET_ACTIVE_WINDOW), if any.
  std::optional<XWindowInfo> active_window() const;

  // What a task bar sends on a click of the window's entry: _NET_ACTIVE_WINDOW.
  void activate(unsigned long window) const;
  // What a title bar's close button sends through the window manager: _NET_CLOSE_WINDOW.
  void close(unsigned long window) const;
  // Types the keys (xdotool's names, such as "Return") into the focused window.
  bool press(const std::string& keys) const;
  // Moves the pointer to the point of the screen and clicks the first button there.
  bool click_at(int x, int y) const;

  // Whether the part of the screen the window covers shows one colour only: nothing drawn in it
  // yet, or nothing there.
  bool looks_empty(const XWindowInfo& window) const;

  // A PNG of the whole screen, or of the part a window covers.
  bool screenshot(const std::filesystem::path& png, std::string& why) const;
  bool screenshot(const std::filesystem::path& png, const XWindowInfo& window,
                  std::string& why) const;

 private:
  XDesktop() = default;
  void* display_ = nullptr;  // Display*
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string name_;
};

// Writes an RGBA image (8 bits a channel, rows of width * 4 bytes) as a PNG, to look at what a
// notification carried; false with the reason in `why`.
bool save_rgba_png(const std::filesystem::path& png, int width, int height,
                   const std::vector<uint8_t>& rgba, std::string& why);

// Starts a program with `env` (NAME=value entries) added to this process's environment and its
// output appended to `log`. The pid, or -1.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::filesystem::path& log,
                   const std::vector<std::string>& env = {});

// Waits until `check` holds, looking every 100 ms, up to `seconds`; whether it held.
template <class F>
bool eventually(F check, double seconds);

}  // namespace tandrel::desktop::flows

#include <chrono>
#include <thread>

namespace tandrel::desktop::flows {
template <class F>
bool eventually(F check, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
}  // namespace tandrel::desktop::flows
