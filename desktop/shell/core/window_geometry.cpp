#include "desktop/shell/core/window_geometry.h"

#include <algorithm>

namespace tandrel::desktop {
namespace {

int fitting_side(int wanted, int area, int small_screen) {
  if (wanted <= area) return std::max(1, wanted);
  return std::max(1, std::min(small_screen, area));
}

}  // namespace

BoxSize fitting_minimum(const WindowBox& work_area, BoxSize wanted) {
  return {fitting_side(wanted.width, work_area.width, kSmallScreenMinimum.width),
          fitting_side(wanted.height, work_area.height, kSmallScreenMinimum.height)};
}

WindowBox keep_inside(const WindowBox& box, const WindowBox& work_area, BoxSize minimum) {
  const BoxSize least = fitting_minimum(work_area, minimum);
  WindowBox out = box;
  out.width = std::clamp(box.width, least.width, std::max(least.width, work_area.width));
  out.height = std::clamp(box.height, least.height, std::max(least.height, work_area.height));
  // Where the box is larger than the area (an area smaller than a pixel), its top left is kept
  // at the area's.
  out.x = std::max(work_area.x, std::min(box.x, work_area.x + work_area.width - out.width));
  out.y = std::max(work_area.y, std::min(box.y, work_area.y + work_area.height - out.height));
  return out;
}

MainWindowFit fit_main_window(const WindowBox& work_area, BoxSize wanted, BoxSize minimum) {
  // Nothing to fit to: the window's own sizes.
  if (work_area.width <= 0 || work_area.height <= 0) {
    return {{work_area.x, work_area.y, wanted.width, wanted.height}, minimum};
  }
  MainWindowFit fit;
  fit.minimum = fitting_minimum(work_area, minimum);
  const BoxSize size{std::min(wanted.width, work_area.width),
                     std::min(wanted.height, work_area.height)};
  fit.box =
      keep_inside({work_area.x + (work_area.width - size.width) / 2,
                   work_area.y + (work_area.height - size.height) / 2, size.width, size.height},
                  work_area, minimum);
  return fit;
}

std::optional<WindowEdge> resize_edge(double x, double y, double width, double height,
                                      double border, double corner) {
  if (!(x >= 0 && y >= 0 && x < width && y < height)) return std::nullopt;
  const bool left = x < border;
  const bool right = x >= width - border;
  const bool top = y < border;
  const bool bottom = y >= height - border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Along an edge, the stretch near either end belongs to that corner.
  const bool near_left = x < corner;
  const bool near_right = x >= width - corner;
  const bool near_top = y < corner;
  const bool near_bottom = y >= height - corner;
  if ((top && near_left) || (left && near_top)) return WindowEdge::kNorthWest;
  if ((top && near_right) || (right && near_top)) return WindowEdge::kNorthEast;
  if ((bottom && near_left) || (left && near_bottom)) return WindowEdge::kSouthWest;
  if ((bottom && near_right) || (right && near_bottom)) return WindowEdge::kSouthEast;
  if (top) return WindowEdge::kNorth;
  if (bottom) return WindowEdge::kSouth;
  if (left) return WindowEdge::kWest;
  return WindowEdge::kEast;
}

}  // namespace tandrel::desktop
