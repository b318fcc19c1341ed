#include "desktop/shell/gtk/gtk_windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include "desktop/shell/core/page_bridge.h"
#include "desktop/shell/gtk/gtk_support.h"

namespace tandrel::desktop {

std::string GtkWindows::missing(std::string_view label) {
  return fmt::format("window not found: {}", label);
}

GtkWindowEntry* GtkWindows::entry_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second.get();
}

GtkWindow* GtkWindows::window_of(std::string_view label) const {
  GtkWindowEntry* e = entry_of(label);
  return e ? e->window : nullptr;
}

template <class F>
ShellResult GtkWindows::act(std::string_view label, F f) {
  return to_result(on_ui<std::monostate>(*ui_, [&]() -> ShellValue<std::monostate> {
    GtkWindow* w = window_of(label);
    if (!w) return unexpected(missing(label));
    f(w);
    return std::monostate{};
  }));
}

template <class F>
ShellValue<bool> GtkWindows::ask(std::string_view label, F f) const {
  return on_ui<bool>(*ui_, [&]() -> ShellValue<bool> {
    GtkWindow* w = window_of(label);
    if (!w) return unexpected(missing(label));
    return f(w);
  });
}

GtkWindowEntry& GtkWindows::add(std::string label) {
  auto entry = std::make_unique<GtkWindowEntry>();
  entry->label = label;
  auto& ref = *entry;
  std::lock_guard lock(mutex_);
  entries_.emplace(std::move(label), std::move(entry));
  return ref;
}

std::vector<GtkWindowEntry*> GtkWindows::entries() {
  std::lock_guard lock(mutex_);
  std::vector<GtkWindowEntry*> out;
  for (auto& [label, entry] : entries_) out.push_back(entry.get());
  return out;
}

bool GtkWindows::exists(std::string_view label) const {
  auto found = on_ui<bool>(*ui_, [&] { return ShellValue<bool>(window_of(label) != nullptr); });
  return found && *found;
}

ShellResult GtkWindows::show(std::string_view label) {
  return act(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

ShellResult GtkWindows::hide(std::string_view label) {
  return act(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

ShellResult GtkWindows::minimize(std::string_view label) {
  return act(label, [](GtkWindow* w) { gtk_window_iconify(w); });
}

ShellResult GtkWindows::unminimize(std::string_view label) {
  return act(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

ShellResult GtkWindows::set_focus(std::string_view label) {
  return act(label, [](GtkWindow* w) { gtk_window_present(w); });
}

ShellResult GtkWindows::set_size(std::string_view label, double width, double height) {
  return act(label, [width, height](GtkWindow* w) {
    gtk_window_resize(w, static_cast<int>(std::lround(width)),
                      static_cast<int>(std::lround(height)));
  });
}

ShellResult GtkWindows::set_position(std::string_view label, double x, double y) {
  return act(label, [x, y](GtkWindow* w) {
    gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  });
}

ShellValue<bool> GtkWindows::is_visible(std::string_view label) const {
  return ask(label, [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
}

ShellValue<bool> GtkWindows::is_focused(std::string_view label) const {
  return ask(label, [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });
}

ShellValue<bool> GtkWindows::is_minimized(std::string_view label) const {
  return ask(label, [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

ShellValue<bool> GtkWindows::is_on_screen(std::string_view label) const {
  return on_ui<bool>(*ui_, [&]() -> ShellValue<bool> {
    GtkWindowEntry* e = entry_of(label);
    if (!e || !e->window) return unexpected(missing(label));
    return e->mapped && gtk_widget_get_visible(GTK_WIDGET(e->window));
  });
}

ShellValue<std::optional<MonitorInfo>> GtkWindows::current_monitor(std::string_view label) const {
  return on_ui<std::optional<MonitorInfo>>(*ui_, [&]() -> ShellValue<std::optional<MonitorInfo>> {
    GtkWindow* w = window_of(label);
    if (!w) return unexpected(missing(label));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<MonitorInfo>();
    // GDK gives the work area in logical pixels; the shell's monitors are physical.
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    return std::optional<MonitorInfo>(MonitorInfo{
        area.x * scale, area.y * scale, static_cast<uint32_t>(std::max(area.width, 0)) * scale,
        static_cast<uint32_t>(std::max(area.height, 0)) * scale, static_cast<double>(scale)});
  });
}

ShellResult GtkWindows::open_devtools(std::string_view label) {
  return to_result(on_ui<std::monostate>(*ui_, [&]() -> ShellValue<std::monostate> {
    GtkWindowEntry* e = entry_of(label);
    if (!e || !e->view) return unexpected(missing(label));
    webkit_web_inspector_show(webkit_web_view_get_inspector(e->view));
    return std::monostate{};
  }));
}

}  // namespace tandrel::desktop
