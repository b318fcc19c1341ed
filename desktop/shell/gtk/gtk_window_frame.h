// What a window manager's frame would give the main window, which has none (its page draws the
// title bar): a first size and place that fit the work area of its monitor at any scale (and a
// minimum size capped by it), the size and place it had at the last end of the program, a move
// back inside when its monitors change, resizing from its edges and corners, and the task bar
// entry of a shown window. Everything runs on the UI thread.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "desktop/shell/core/window_geometry.h"

namespace tandrel::desktop {

class GtkWindowFrame {
 public:
  // Places `window` (not shown yet) from the state kept in `state_file` and its monitor's work
  // area, and from then on looks after it; `view` is the widget that fills it, whose edges
  // resize it.
  GtkWindowFrame(GtkWindow* window, GtkWidget* view, std::filesystem::path state_file,
                 BoxSize wanted, BoxSize minimum);
  // Writes the state once more if it changed, and lets go of the window.
  ~GtkWindowFrame();
  GtkWindowFrame(const GtkWindowFrame&) = delete;
  GtkWindowFrame& operator=(const GtkWindowFrame&) = delete;

  // Whether the window leaves the task bar while it is hidden: only when something else (the
  // tray's icon) can bring it back. A shown window is always in the task bar.
  void set_skip_task_bar_when_hidden(bool skip);

  // Writes the state now when it changed since the last write.
  void save();

 private:
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  static void on_monitors_changed(GdkScreen*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_save_due(gpointer self);

  // The work area of the monitor the window is on (or would be, at `box`), in logical pixels.
  WindowBox work_area_at(const std::optional<WindowBox>& box) const;
  // Sets the minimum size for that work area and moves the window inside it when it is not.
  void fit_to_monitor();
  void note_change();
  bool resizable_now() const;

  GtkWindow* window_;
  GtkWidget* view_;
  GdkScreen* screen_;
  const std::filesystem::path state_file_;
  const BoxSize minimum_;
  SavedWindow state_;
  bool dirty_ = false;
  bool placed_on_map_ = false;
  bool skip_when_hidden_ = false;
  guint save_timer_ = 0;
  // The view's own cursor while an edge's is shown over it.
  GdkCursor* page_cursor_ = nullptr;
  bool edge_cursor_ = false;
};

}  // namespace tandrel::desktop
