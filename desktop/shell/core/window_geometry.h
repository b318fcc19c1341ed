// Where the main window goes and how large it may be, in logical pixels (a scale factor of 2
// halves what a monitor offers): the window always fits the work area of its monitor, whatever
// the scale, starts centred in it, and is resized from its edges, which the window manager does
// not give a window without a frame. No toolkit type appears here, so the rules are tested
// without a display; the back end applies them.
#pragma once

#include <optional>

namespace tandrel::desktop {

struct WindowBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowBox&) const = default;
};

struct BoxSize {
  int width = 0;
  int height = 0;
  bool operator==(const BoxSize&) const = default;
};

// What the main window starts with on a monitor.
struct MainWindowFit {
  WindowBox box;
  // The smallest size the user may make it.
  BoxSize minimum;
  bool operator==(const MainWindowFit&) const = default;
};

// The smallest size the page is laid out for. Where a work area cannot hold the window's own
// minimum along one side, that side may go down to this (or to the work area, when smaller still),
// so that the window can still be made smaller than the screen.
inline constexpr BoxSize kSmallScreenMinimum{640, 400};

// The smallest size on a monitor with this work area: along each side, `wanted` where the work
// area holds it, else the small screen minimum capped by the work area.
BoxSize fitting_minimum(const WindowBox& work_area, BoxSize wanted);

// The box made to lie inside the work area: no larger than it (nor smaller than the fitting
// minimum), then moved in by as little as it takes.
WindowBox keep_inside(const WindowBox& box, const WindowBox& work_area, BoxSize minimum);

// The main window created on a monitor with this work area: the fitting minimum, and the wanted
// first size (capped by the work area) centred in it. An empty work area (no monitor to measure)
// gives the wanted sizes at its corner.
MainWindowFit fit_main_window(const WindowBox& work_area, BoxSize wanted, BoxSize minimum);

// Which edge or corner of a window a point lies on, for a resize from there.
enum class WindowEdge {
  kNorthWest,
  kNorth,
  kNorthEast,
  kWest,
  kEast,
  kSouthWest,
  kSouth,
  kSouthEast
};

// The resize edge under a point of a window of this size (logical pixels from its top left):
// within `border` of an edge, a corner within `corner` of both ends of it; none elsewhere.
std::optional<WindowEdge> resize_edge(double x, double y, double width, double height,
                                      double border, double corner);

}  // namespace tandrel::desktop
