/*
 * Ties a window, the view that fills it and its screen to handlers that place it and give it
 * resizable edges. The constructor sets the first size and position; on_map() and on_configure()
 * then fit the window once after each mapping, and on_monitors_changed() does so when the screen
 * changes under a mapped window. on_press() and on_motion() use the same edge test, so cursor and
 * drag agree on where an edge is. The handlers all get the frame as their data, which lets the
 * destructor remove them with one call per object.
 */
#include "desktop/shell/gtk/gtk_window_frame.h"

namespace tandrel::desktop {
namespace {

// The band along the window's edges that resizes it, and how far from a corner its corner
// reaches, in logical pixels: narrow, as the page's own scroll bars run along the right edge.
constexpr double kEdgeBorder = 4;
constexpr double kEdgeCorner = 16;

// The last enumerator leaves the switch for the final return, so every path returns a value and no
// default case hides an enumerator added later.
GdkWindowEdge gdk_edge(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kNorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::kNorth:
      return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::kNorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::kWest:
      return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::kEast:
      return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::kSouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::kSouth:
      return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::kSouthEast:
      break;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Must stay in step with gdk_edge(), or the cursor would promise another direction than the drag
// takes.
GdkCursorType edge_cursor(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kNorthWest:
      return GDK_TOP_LEFT_CORNER;
    case WindowEdge::kNorth:
      return GDK_TOP_SIDE;
    case WindowEdge::kNorthEast:
      return GDK_TOP_RIGHT_CORNER;
    case WindowEdge::kWest:
      return GDK_LEFT_SIDE;
    case WindowEdge::kEast:
      return GDK_RIGHT_SIDE;
    case WindowEdge::kSouthWest:
      return GDK_BOTTOM_LEFT_CORNER;
    case WindowEdge::kSouth:
      return GDK_BOTTOM_SIDE;
    case WindowEdge::kSouthEast:
      break;
  }
  return GDK_BOTTOM_RIGHT_CORNER;
}

// A display need not have a primary monitor, so the first one stands in. The result is null when
// there is no monitor at all.
GdkMonitor* any_monitor(GdkDisplay* display) {
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

}  // namespace

// Takes a reference on the window, view and screen, so the pointers stay valid for the destructor
// even if the widgets are destroyed first.
GtkWindowFrame::GtkWindowFrame(GtkWindow* window, GtkWidget* view, BoxSize wanted, BoxSize minimum)
    : window_(GTK_WINDOW(g_object_ref(window))),
      view_(GTK_WIDGET(g_object_ref(view))),
      screen_(GDK_SCREEN(g_object_ref(gtk_widget_get_screen(GTK_WIDGET(window))))),
      minimum_(minimum) {
  // The window is not mapped yet, so without a box work_area_at() falls back to the primary or
  // first monitor.
  const MainWindowFit fit = fit_main_window(work_area_at(std::nullopt), wanted, minimum_);
  GdkGeometry hints{};
  hints.min_width = fit.minimum.width;
  hints.min_height = fit.minimum.height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(window_, fit.box.width, fit.box.height);
  gtk_window_move(window_, fit.box.x, fit.box.y);

  GtkWidget* widget = GTK_WIDGET(window_);
  g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkWindowFrame::on_configure), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(&GtkWindowFrame::on_map), this);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(&GtkWindowFrame::on_unmap), this);
  g_signal_connect(widget, "show", G_CALLBACK(&GtkWindowFrame::on_show), this);
  g_signal_connect(widget, "hide", G_CALLBACK(&GtkWindowFrame::on_hide), this);
  g_signal_connect(screen_, "monitors-changed", G_CALLBACK(&GtkWindowFrame::on_monitors_changed),
                   this);
  g_signal_connect(screen_, "size-changed", G_CALLBACK(&GtkWindowFrame::on_monitors_changed), this);
  // Ahead of the page's own handling of the pointer, which would take every press.
  gtk_widget_add_events(view_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  // Handlers connected this way run before the widget's own class handler, and returning TRUE
  // keeps the event from it.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkWindowFrame::on_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkWindowFrame::on_motion), this);
}

GtkWindowFrame::~GtkWindowFrame() {
  // Disconnecting comes before the unrefs: other owners may keep these objects alive, and a later
  // signal would reach a deleted frame.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(screen_, this);
  if (page_cursor_) g_object_unref(page_cursor_);
  g_object_unref(screen_);
  g_object_unref(view_);
  g_object_unref(window_);
}

void GtkWindowFrame::set_skip_task_bar_when_hidden(bool skip) {
  skip_when_hidden_ = skip;
  // A hidden window sends no further hide signal, so the hint is set at once. For a visible one
  // the choice is just stored until on_hide() applies it.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    gtk_window_set_skip_taskbar_hint(window_, skip ? TRUE : FALSE);
  }
}

WindowBox GtkWindowFrame::work_area_at(const std::optional<WindowBox>& box) const {
  GdkDisplay* display = gdk_screen_get_display(screen_);
  GdkMonitor* monitor = nullptr;
  if (box) {
    // The centre of the box decides which monitor counts: a box at 100,50 of 800 by 600 is looked
    // up at 500,350. GDK gives the nearest monitor for a point outside them all, which covers a
    // window left where a monitor used to be.
    monitor = gdk_display_get_monitor_at_point(display, box->x + box->width / 2,
                                               box->y + box->height / 2);
  } else if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
             native && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, native);
  }
  if (!monitor) monitor = any_monitor(display);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

void GtkWindowFrame::fit_to_monitor() {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  const WindowBox now{x, y, width, height};
  const WindowBox area = work_area_at(now);
  // Without a monitor the work area is all zeros, and there is nothing to fit the window to.
  if (area.width <= 0 || area.height <= 0) return;
  const BoxSize least = fitting_minimum(area, minimum_);
  GdkGeometry hints{};
  hints.min_width = least.width;
  hints.min_height = least.height;
  // Set before any resize, since the old minimum may be larger than the new work area and would
  // hold the window at that size.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // A maximised window gets its size from the window manager, so only its minimum is brought up to
  // date.
  if (gtk_window_is_maximized(window_)) return;
  const WindowBox inside = keep_inside(now, area, minimum_);
  // Resize and move are asked for only on a difference, so a window that already fits is left
  // untouched.
  if (inside.width != now.width || inside.height != now.height) {
    gtk_window_resize(window_, inside.width, inside.height);
  }
  if (inside.x != now.x || inside.y != now.y) gtk_window_move(window_, inside.x, inside.y);
}

bool GtkWindowFrame::resizable_now() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // There is no native window before the widget is realised, and so no state to read.
  if (!native) return false;
  const GdkWindowState state = gdk_window_get_state(native);
  return (state &
          (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) == 0;
}

gboolean GtkWindowFrame::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowFrame*>(data);
  if (!gtk_widget_get_mapped(GTK_WIDGET(self->window_))) return FALSE;
  // Only the first configure event after a mapping is acted on. Later ones also come from the user
  // moving or resizing the window, and fitting on those would pull it back during the drag. The
  // flag is set ahead of the fit, whose own move and resize cause more configure events.
  if (!self->placed_on_map_) {
    // The window manager has placed it: where it put it must fit too.
    self->placed_on_map_ = true;
    self->fit_to_monitor();
  }
  return FALSE;
}

gboolean GtkWindowFrame::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  // A window shown again may be placed anew by the window manager, so the next configure event has
  // to check it again.
  static_cast<GtkWindowFrame*>(data)->placed_on_map_ = false;
  return FALSE;
}

// A window put away by a click (its − or ×, to the tray or the task bar) hears nothing of the
// pointer leaving it, so the page would keep what was under the pointer hovered (the × red) when
// the window comes back elsewhere. The view is told the pointer left, as a move off the window
// would.
gboolean GtkWindowFrame::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowFrame*>(data);
  GdkWindow* native = gtk_widget_get_window(self->view_);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_screen_get_display(self->screen_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!native || !pointer) return FALSE;
  GdkEvent* left = gdk_event_new(GDK_LEAVE_NOTIFY);
  // Freeing the event also drops a reference on its window, so the event is given one of its own.
  left->crossing.window = GDK_WINDOW(g_object_ref(native));
  left->crossing.send_event = TRUE;
  left->crossing.time = GDK_CURRENT_TIME;
  // Minus one on both axes lies outside the view, so nothing on the page is under this position.
  left->crossing.x = -1;
  left->crossing.y = -1;
  left->crossing.mode = GDK_CROSSING_NORMAL;
  left->crossing.detail = GDK_NOTIFY_ANCESTOR;
  gdk_event_set_device(left, pointer);
  gtk_widget_event(self->view_, left);
  gdk_event_free(left);
  return FALSE;
}

// Clears the hint whatever skip_when_hidden_ says, undoing what on_hide() may have set.
void GtkWindowFrame::on_show(GtkWidget*, gpointer data) {
  gtk_window_set_skip_taskbar_hint(static_cast<GtkWindowFrame*>(data)->window_, FALSE);
}

void GtkWindowFrame::on_hide(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowFrame*>(data);
  gtk_window_set_skip_taskbar_hint(self->window_, self->skip_when_hidden_ ? TRUE : FALSE);
}

void GtkWindowFrame::on_monitors_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkWindowFrame*>(data);
  // An unmapped window is skipped here, as the first configure event after its next mapping fits
  // it.
  if (gtk_widget_get_mapped(GTK_WIDGET(self->window_))) self->fit_to_monitor();
}

gboolean GtkWindowFrame::on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowFrame*>(data);
  // GDK reports double and triple clicks as extra events of other types; those, other buttons and
  // windows that cannot be resized now are left to the page.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY ||
      !self->resizable_now()) {
    return FALSE;
  }
  const auto edge = resize_edge(event->x, event->y, gtk_widget_get_allocated_width(view),
                                gtk_widget_get_allocated_height(view), kEdgeBorder, kEdgeCorner);
  if (!edge) return FALSE;
  // The edge was found in view coordinates, but the drag needs the pointer's position on the root
  // window. From here the window manager does the resizing.
  gtk_window_begin_resize_drag(self->window_, gdk_edge(*edge), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

gboolean GtkWindowFrame::on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkWindowFrame*>(data);
  GdkWindow* native = gtk_widget_get_window(view);
  if (!native) return FALSE;
  // While the primary button is held the pointer counts as off the edge, so a drag begun in the
  // page, such as a text selection, can cross the border undisturbed.
  const auto edge =
      self->resizable_now() && (event->state & GDK_BUTTON1_MASK) == 0
          ? resize_edge(event->x, event->y, gtk_widget_get_allocated_width(view),
                        gtk_widget_get_allocated_height(view), kEdgeBorder, kEdgeCorner)
          : std::nullopt;
  if (edge) {
    // The page's cursor is saved only on entering the edge. At the next motion along it, the
    // window's cursor would already be the resize one. If the page had set none, page_cursor_
    // stays null.
    if (!self->edge_cursor_) {
      // The page's cursor is given back when the pointer leaves the edge: the page sets it only
      // when it changes.
      if (GdkCursor* page = gdk_window_get_cursor(native)) {
        self->page_cursor_ = GDK_CURSOR(g_object_ref(page));
      }
      self->edge_cursor_ = true;
    }
    GdkCursor* cursor =
        gdk_cursor_new_for_display(gdk_window_get_display(native), edge_cursor(*edge));
    gdk_window_set_cursor(native, cursor);
    // The GDK window keeps its own reference to the cursor, so the one from its creation is
    // released here.
    g_object_unref(cursor);
    return TRUE;
  }
  if (self->edge_cursor_) {
    // A null cursor is a valid value here: the window then goes back to using its parent's.
    gdk_window_set_cursor(native, self->page_cursor_);
    if (self->page_cursor_) g_object_unref(self->page_cursor_);
    // Cleared after the unref, so the destructor does not release the same cursor a second time.
    self->page_cursor_ = nullptr;
    self->edge_cursor_ = false;
  }
  return FALSE;
}

}  // namespace tandrel::desktop
