// What a window manager's frame would give the main window, which has none (its page draws the
// title bar): a first size that fits the work area of its monitor at any scale, centred in it (and
// a minimum size that fits it), a move back inside when its monitors change, resizing from its
// edges and corners, the task bar entry of a shown window, and nothing left under a pointer that
// has gone while the window was away. Everything runs on the UI thread.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "desktop/shell/core/window_geometry.h"

namespace tandrel::desktop {

class GtkWindowFrame {
 public:
  // Sizes and centres `window` (not shown yet) in its monitor's work area, and from then on looks
  // after it; `view` is the widget that fills it, whose edges resize it.
  GtkWindowFrame(GtkWindow* window, GtkWidget* view, BoxSize wanted, BoxSize minimum);
  // Lets go of the window.
  ~GtkWindowFrame();
  GtkWindowFrame(const GtkWindowFrame&) = delete;
  GtkWindowFrame& operator=(const GtkWindowFrame&) = delete;

  // Whether the window leaves the task bar while it is hidden: only when something else (the
  // tray's icon) can bring it back. A shown window is always in the task bar.
  void set_skip_task_bar_when_hidden(bool skip);

 private:
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  static void on_monitors_changed(GdkScreen*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);

  // The work area of the monitor the window is on (or would be, at `box`), in logical pixels.
  WindowBox work_area_at(const std::optional<WindowBox>& box) const;
  // Sets the minimum size for that work area and moves the window inside it when it is not.
  void fit_to_monitor();
  bool resizable_now() const;

  GtkWindow* window_;
  GtkWidget* view_;
  GdkScreen* screen_;
  const BoxSize minimum_;
  bool placed_on_map_ = false;
  bool skip_when_hidden_ = false;
  // The view's own cursor while an edge's is shown over it.
  GdkCursor* page_cursor_ = nullptr;
  bool edge_cursor_ = false;
};

}  // namespace tandrel::desktop
