#include "desktop/shell/core/window_rules.h"

#include <algorithm>
#include <cmath>

#include "desktop/shell/core/events.h"
#include "desktop/shell/core/tray_blinker.h"

namespace tandrel::desktop {
namespace {

bool answer_or_false(const ShellValue<bool>& answer) { return answer && *answer; }

}  // namespace

void hide_main_window(Windows& windows) {
  if (!windows.exists(kMainWindow)) return;
  (void)windows.hide(kMainWindow);
}

void show_main_window(Windows& windows) {
  if (!windows.exists(kMainWindow)) return;
  if (answer_or_false(windows.is_minimized(kMainWindow))) (void)windows.unminimize(kMainWindow);
  (void)windows.show(kMainWindow);
  (void)windows.set_focus(kMainWindow);
}

void toggle_main_window(Windows& windows) {
  if (!windows.exists(kMainWindow)) return;
  // All three are asked, in this order, before anything changes.
  const bool visible = answer_or_false(windows.is_visible(kMainWindow));
  const bool focused = answer_or_false(windows.is_focused(kMainWindow));
  const bool minimized = answer_or_false(windows.is_minimized(kMainWindow));
  if (visible && focused && !minimized) {
    hide_main_window(windows);
  } else {
    show_main_window(windows);
  }
}

void stop_tray_blink(const AppState& state) {
  if (state.blinker) state.blinker->set_blinking(false);
}

void open_main_on_mail(const AppState& state, Windows& windows, EventBus& events,
                       std::string_view event_id) {
  show_main_window(windows);
  stop_tray_blink(state);
  if (!event_id.empty()) emit_bubble_focus(events, BubbleFocusEventPayload{std::string(event_id)});
}

ShellResult put_window_away(Windows& windows, std::string_view label, bool tray_host) {
  if (!tray_host && label == kMainWindow) return windows.minimize(label);
  return windows.hide(label);
}

bool handle_close_request(const AppState& state, Windows& windows, std::string_view label,
                          bool tray_host) {
  if (state.quit.load()) return true;
  (void)put_window_away(windows, label, tray_host);
  return false;
}

void handle_focus_gained(const AppState& state, std::string_view label) {
  if (label == kMainWindow) stop_tray_blink(state);
}

void handle_tray_toggle(const AppState& state, Windows& windows) {
  toggle_main_window(windows);
  stop_tray_blink(state);
}

void handle_tray_menu_event(AppState& state, Windows& windows, std::string_view id,
                            const std::function<void(int)>& exit_app) {
  if (id == kTrayQuit) {
    stop_tray_blink(state);
    state.quit.store(true);
    if (exit_app) exit_app(0);
  } else if (id == kTrayShowMain) {
    show_main_window(windows);
    stop_tray_blink(state);
  } else if (id == kTrayHideMain) {
    hide_main_window(windows);
  }
}

double clamp_bubble_height(double height) {
  if (std::isnan(height)) return kBubbleMinHeight;
  return std::clamp(height, kBubbleMinHeight, kBubbleMaxHeight);
}

LogicalPoint bubble_position(const MonitorInfo& monitor, double height) {
  const double h = clamp_bubble_height(height);
  const double s = std::max(monitor.scale_factor, 1.0);
  const double left = monitor.x / s;
  const double top = monitor.y / s;
  const double right = (static_cast<double>(monitor.x) + monitor.width) / s;
  const double bottom = (static_cast<double>(monitor.y) + monitor.height) / s;
  return {std::max(right - kBubbleWidth - kBubbleRightMargin, left),
          std::max(bottom - h - kBubbleBottomMargin, top)};
}

ShellResult set_bubble_window_state(Windows& windows, bool visible, double height) {
  if (!windows.exists(kBubbleWindow)) return {};
  if (!visible) return windows.hide(kBubbleWindow);
  const double h = clamp_bubble_height(height);
  if (auto sized = windows.set_size(kBubbleWindow, kBubbleWidth, h); !sized) return sized;
  if (auto monitor = windows.current_monitor(kBubbleWindow); monitor && *monitor) {
    const LogicalPoint at = bubble_position(**monitor, h);
    (void)windows.set_position(kBubbleWindow, at.x, at.y);
  }
  if (answer_or_false(windows.is_visible(kBubbleWindow))) return {};
  return windows.show(kBubbleWindow);
}

ShellResult apply_bubble_report(const AppState& state, Windows& windows, bool visible,
                                double height, uint32_t stack_count) {
  if (auto applied = set_bubble_window_state(windows, visible, height); !applied) return applied;
  const bool main_focused =
      windows.exists(kMainWindow) && answer_or_false(windows.is_focused(kMainWindow));
  if (state.blinker) state.blinker->set_blinking(stack_count != 0 && !main_focused);
  return {};
}

}  // namespace tandrel::desktop
