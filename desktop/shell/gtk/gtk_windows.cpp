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
namespace {

// Hidden while it is the active window, a window stays named active by some window managers
// (openbox keeps it in _NET_ACTIVE_WINDOW). Once it is listed again (minimised into the task bar
// when the tray host goes), a task bar takes a click on its button for "minimise the active
// window", and the window never comes back from there. So the active window is minimised first,
// which makes the window manager let go of it, and hidden once it is minimised (or after a
// while, for a window manager that does not minimise); the toolkit then forgets the minimising,
// so that the next show maps the window on the screen. Showing, minimising or focusing the window
// meanwhile ends the wait without hiding it.
constexpr const char* kPendingHide = "tandrel-pending-hide";
constexpr guint kMinimiseWaitMs = 1000;

struct PendingHide {
  GtkWindow* window = nullptr;
  gulong handler = 0;
  guint timer = 0;
};

void free_pending_hide(gpointer data) {
  auto* pending = static_cast<PendingHide*>(data);
  if (pending->handler != 0 && g_signal_handler_is_connected(pending->window, pending->handler)) {
    g_signal_handler_disconnect(pending->window, pending->handler);
  }
  if (pending->timer != 0) g_source_remove(pending->timer);
  delete pending;
}

}  // namespace

void drop_pending_hide(GtkWindow* w) { g_object_set_data(G_OBJECT(w), kPendingHide, nullptr); }

namespace {

// A window waiting to be hidden is hidden as far as anyone asks: the user put it away, and the
// tray's item and the page read its state in the moment between.
bool hide_pending(GtkWindow* w) { return g_object_get_data(G_OBJECT(w), kPendingHide) != nullptr; }

}  // namespace

namespace {

void withdraw(GtkWindow* w) {
  drop_pending_hide(w);
  gtk_widget_hide(GTK_WIDGET(w));
  gtk_window_deiconify(w);
}

gboolean on_minimised(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if ((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) withdraw(GTK_WINDOW(widget));
  return FALSE;
}

gboolean on_minimise_wait(gpointer data) {
  auto* pending = static_cast<PendingHide*>(data);
  pending->timer = 0;
  withdraw(pending->window);
  return G_SOURCE_REMOVE;
}

void hide_window(GtkWindow* w) {
  drop_pending_hide(w);
  if (!gtk_window_is_active(w) || !gtk_widget_get_mapped(GTK_WIDGET(w))) {
    gtk_widget_hide(GTK_WIDGET(w));
    return;
  }
  auto* pending = new PendingHide{w};
  pending->handler = g_signal_connect(w, "window-state-event", G_CALLBACK(&on_minimised), nullptr);
  pending->timer = g_timeout_add(kMinimiseWaitMs, &on_minimise_wait, pending);
  g_object_set_data_full(G_OBJECT(w), kPendingHide, pending, &free_pending_hide);
  gtk_window_iconify(w);
}

}  // namespace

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
  return act(label, [](GtkWindow* w) {
    // Shown while on its way to the tray, it is minimised already: it comes back on the screen.
    if (hide_pending(w)) {
      drop_pending_hide(w);
      gtk_window_deiconify(w);
    }
    gtk_widget_show(GTK_WIDGET(w));
  });
}

ShellResult GtkWindows::hide(std::string_view label) {
  return act(label, [](GtkWindow* w) { hide_window(w); });
}

ShellResult GtkWindows::minimize(std::string_view label) {
  return act(label, [](GtkWindow* w) {
    drop_pending_hide(w);
    gtk_window_iconify(w);
  });
}

ShellResult GtkWindows::unminimize(std::string_view label) {
  return act(label, [](GtkWindow* w) {
    drop_pending_hide(w);
    gtk_window_deiconify(w);
  });
}

ShellResult GtkWindows::set_focus(std::string_view label) {
  return act(label, [](GtkWindow* w) {
    drop_pending_hide(w);
    gtk_window_present(w);
  });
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
  return ask(label, [](GtkWindow* w) {
    return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE && !hide_pending(w);
  });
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
    return e->mapped && gtk_widget_get_visible(GTK_WIDGET(e->window)) && !hide_pending(e->window);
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
