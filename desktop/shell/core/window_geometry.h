// Where the main window goes and how large it may be, in logical pixels (a scale factor of 2
// halves what a monitor offers): the window always fits the work area of its monitor, whatever
// the scale, starts at the size and place it had when the program last ended, and is resized from
// its edges, which the window manager does not give a window without a frame. No toolkit type
// appears here, so the rules are tested without a display; the back end applies them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/util/expected.h"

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

// The size and place the main window had when the program last ended: its box while not
// maximised, and whether it was maximised.
struct SavedWindow {
  WindowBox box;
  bool maximized = false;
  bool operator==(const SavedWindow&) const = default;
};

// What the main window starts with on a monitor.
struct MainWindowFit {
  WindowBox box;
  // The smallest size the user may make it.
  BoxSize minimum;
  bool maximized = false;
  bool operator==(const MainWindowFit&) const = default;
};

// The smallest size, `wanted` capped by the work area.
BoxSize fitting_minimum(const WindowBox& work_area, BoxSize wanted);

// The box made to lie inside the work area: no larger than it (nor smaller than `minimum`, which
// is capped by it first), then moved in by as little as it takes.
WindowBox keep_inside(const WindowBox& box, const WindowBox& work_area, BoxSize minimum);

// The main window on a monitor with this work area: the minimum size capped by it; the saved box
// moved and shrunk inside it when there is one, else the wanted first size (capped) centred in it;
// maximised as it was saved.
MainWindowFit fit_main_window(const WindowBox& work_area, BoxSize wanted, BoxSize minimum,
                              const std::optional<SavedWindow>& saved);

// The name of the file in the data directory that keeps the main window's size and place.
inline constexpr const char* kWindowStateFileName = "window-state.json";

// The saved state as the file holds it: {"x":…,"y":…,"width":…,"height":…,"maximized":…}.
std::string saved_window_json(const SavedWindow& saved);
// The state of the file's text; none for a text that is not that object (any field missing or
// of the wrong kind, a size not above 0, a number out of range): the window then starts afresh.
std::optional<SavedWindow> read_saved_window_json(std::string_view text);

// Reads the file; none when it is missing or unreadable.
std::optional<SavedWindow> load_saved_window(const std::filesystem::path& file);
// Writes the file whole (a temporary beside it renamed over it, so a cut-short write leaves the
// earlier state); fails with the system's text.
Expected<void, std::string> store_saved_window(const std::filesystem::path& file,
                                               const SavedWindow& saved);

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
