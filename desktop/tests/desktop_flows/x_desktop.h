// The desktop the flows run on, and what the X server says of it: a virtual display (Xvfb) with
// a window manager (openbox), whose windows are looked up by title and asked whether they are on
// the screen, in the task bar, minimised or maximised, as a user would see them; a taskbar's and
// a title bar's requests (activate, close) sent as those send them; keys typed into the focused
// window and the pointer's clicks and drags; another program's window put over part of the
// screen and taken away, as a notification comes and goes; the clipboard's text; and
// screenshots of the whole screen. Nothing here believes what the program says of itself.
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
  // Maximised both ways, as _NET_WM_STATE says.
  bool maximized = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XDesktop {
 public:
  // Starts Xvfb (a screen of `width` x `height`) and openbox on it and sets DISPLAY for this
  // process and its children. None, with the reason, when either program is missing or does not
  // come up.
  static std::optional<XDesktop> start(const std::filesystem::path& logs, std::string& why,
                                       int width = 1600, int height = 1000);

  XDesktop(XDesktop&& other) noexcept;
  XDesktop& operator=(XDesktop&&) = delete;
  ~XDesktop();

  int screen_width() const { return width_; }
  int screen_height() const { return height_; }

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
  // A click on the window's entry in a task bar, as a panel's task list decides it: the window
  // the window manager names active (_NET_ACTIVE_WINDOW) is minimised (WM_CHANGE_STATE), any
  // other is activated.
  void click_task_bar_entry(unsigned long window) const;
  // What a title bar's close button sends through the window manager: _NET_CLOSE_WINDOW.
  void close(unsigned long window) const;
  // What a window manager's maximise (its menu, its keys) asks: _NET_WM_STATE, both ways.
  void maximize(unsigned long window, bool maximized) const;
  // Types the keys (xdotool's names, such as "Return") into the focused window.
  bool press(const std::string& keys) const;
  // Types the text (UTF-8, Chinese too) into the focused window, key by key, as a keyboard whose
  // layout has each character would.
  bool type(const std::string& text) const;
  // Moves the pointer to the point of the screen and clicks the first button there; then moves it
  // off the window again unless `stay` (the page may take the release late, under an input
  // method or on a loaded machine, and reads it where the pointer is then: a caller that can
  // tell when the page took the click stays, and moves off afterwards with park_pointer).
  bool click_at(int x, int y, bool stay = false) const;
  // Moves the pointer to the screen's corner, off every window.
  bool park_pointer() const;
  // The same with the third button (a context menu's), and twice quickly with the first; both
  // leave the pointer where they clicked (a caller moves it off once the page has acted).
  bool right_click_at(int x, int y) const;
  bool double_click_at(int x, int y) const;
  // Presses the first button at one point, moves to the other in steps and lets go there.
  bool drag(int from_x, int from_y, int to_x, int to_y) const;

  // Puts a window of another program (of one colour, as a notification's) over the part of the
  // screen, leaves it there `seconds` and takes it away again; the pointer does not move.
  void cover(const XWindowInfo& area, double seconds) const;
  // The screen's pixels (0xRRGGBB) in the part of it, row after row.
  std::vector<uint32_t> pixels(const XWindowInfo& area) const;

  // The text on the clipboard (CLIPBOARD, as UTF-8), waiting up to `seconds` for its owner to
  // answer; none when nobody holds it or the answer is no text.
  std::optional<std::string> clipboard_text(double seconds) const;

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
  int width_ = 1600;
  int height_ = 1000;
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
