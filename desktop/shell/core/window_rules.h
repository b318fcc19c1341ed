// The rules of the two windows, the same for every back end: the program lives in the tray, so
// closing a window hides it unless the tray's quit item was chosen; the main window is shown,
// hidden and toggled from the tray; the bubble window sits at the bottom right of its monitor's
// work area, as tall as the bubble page's stack. Every function works over the shell
// interfaces, so back ends call them from their native events and tests call them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "desktop/shell/core/command_table.h"
#include "desktop/shell/core/shell.h"

namespace tandrel::desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kBubbleWindow = "bubble";

inline constexpr std::string_view kTrayShowMain = "tray-show-main";
inline constexpr std::string_view kTrayHideMain = "tray-hide-main";
inline constexpr std::string_view kTrayQuit = "tray-quit";

// The window operations below ignore the result of every request (a failed one is dropped and
// the next step runs) and do nothing when no window is labelled "main".

// Hides "main".
void hide_main_window(Windows& windows);
// Restores "main" when minimised (a failed query counts as not minimised), shows it and gives it
// the focus.
void show_main_window(Windows& windows);
// Hides "main" when it is visible, focused and not minimised (failed queries count as false);
// otherwise shows it.
void toggle_main_window(Windows& windows);

// Stops the tray blink when the state has a blinker.
void stop_tray_blink(const AppState& state);

// The user opened a desktop notification: shows "main", stops the blink and, when the
// notification is about a mail (a non-empty `event_id`), tells the page to open that mail
// ("bubble_focus_event"), as the bubble's "打开邮件" does.
void open_main_on_mail(const AppState& state, Windows& windows, EventBus& events,
                       std::string_view event_id);

// Takes a window out of sight as closing it does. With a tray host showing the icon (whose menu
// brings it back) it is hidden; without one "main" is minimised instead, because nothing could
// bring a hidden main window back but a second start. The bubble window is hidden either way:
// its next bubble shows it again.
ShellResult put_window_away(Windows& windows, std::string_view label, bool tray_host);

// A window asked to close: true when the close may go ahead (the quit flag is set); otherwise the
// window is put away (put_window_away) and false is returned, and the caller stops the close.
bool handle_close_request(const AppState& state, Windows& windows, std::string_view label,
                          bool tray_host);
// A window gained the focus: for "main" the tray blink stops.
void handle_focus_gained(const AppState& state, std::string_view label);
// The tray's toggle gesture (a left click where the platform reports one): toggles "main", then
// stops the blink.
void handle_tray_toggle(const AppState& state, Windows& windows);
// A tray menu item was chosen. "tray-quit" stops the blink, sets the quit flag and calls
// `exit_app` with 0; "tray-show-main" shows "main" and stops the blink; "tray-hide-main" hides it
// and leaves the blink alone; other ids do nothing.
void handle_tray_menu_event(AppState& state, Windows& windows, std::string_view id,
                            const std::function<void(int)>& exit_app);

// The bubble window's geometry, in logical pixels.
inline constexpr double kBubbleWidth = 380;
inline constexpr double kBubbleInitialHeight = 152;
inline constexpr double kBubbleMinHeight = 1;
inline constexpr double kBubbleMaxHeight = 560;
inline constexpr double kBubbleRightMargin = 12;
inline constexpr double kBubbleBottomMargin = 8;

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// The height clamped to 1 ... 560 (a height that is not a number counts as 1).
double clamp_bubble_height(double height);
// Where the bubble window's top-left corner goes on the monitor, for a window of the (clamped)
// height: 392 left of the work area's right edge and height + 8 above its bottom, never left of
// or above the work area. A scale factor below 1 counts as 1.
LogicalPoint bubble_position(const MonitorInfo& monitor, double height);

// Applies the bubble page's report to the "bubble" window: hidden when not visible; else sized
// 380 x the clamped height, moved to bubble_position (kept in place when its monitor is unknown;
// a failed move is ignored) and shown unless already visible, never focused. Succeeds doing
// nothing without a "bubble" window; fails with the shell's text of the hide, resize or show.
ShellResult set_bubble_window_state(Windows& windows, bool visible, double height);

// The whole report of the bubble page: set_bubble_window_state, then the blink rule: blinking
// exactly while `stack_count` is not 0 and "main" is not focused (no window or a failed query
// counts as not focused). A failed window change is returned and leaves the blink as it was.
ShellResult apply_bubble_report(const AppState& state, Windows& windows, bool visible,
                                double height, uint32_t stack_count);

}  // namespace tandrel::desktop
