#include "desktop/shell/core/window_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "core/json/text_reader.h"
#include "core/json/value.h"

namespace tandrel::desktop {
namespace {

// A whole number of the field, within the range a window's place or size can take.
std::optional<int> whole(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return std::nullopt;
  if (const int64_t* i = value->as_i64()) {
    if (*i < -(1 << 24)) return std::nullopt;
    return static_cast<int>(*i);
  }
  if (const uint64_t* u = value->as_u64()) {
    if (*u > (1u << 24)) return std::nullopt;
    return static_cast<int>(*u);
  }
  return std::nullopt;
}

}  // namespace

BoxSize fitting_minimum(const WindowBox& work_area, BoxSize wanted) {
  return {std::max(1, std::min(wanted.width, work_area.width)),
          std::max(1, std::min(wanted.height, work_area.height))};
}

WindowBox keep_inside(const WindowBox& box, const WindowBox& work_area, BoxSize minimum) {
  const BoxSize least = fitting_minimum(work_area, minimum);
  WindowBox out = box;
  out.width = std::clamp(box.width, least.width, std::max(least.width, work_area.width));
  out.height = std::clamp(box.height, least.height, std::max(least.height, work_area.height));
  out.x = std::clamp(box.x, work_area.x, work_area.x + work_area.width - out.width);
  out.y = std::clamp(box.y, work_area.y, work_area.y + work_area.height - out.height);
  return out;
}

MainWindowFit fit_main_window(const WindowBox& work_area, BoxSize wanted, BoxSize minimum,
                              const std::optional<SavedWindow>& saved) {
  MainWindowFit fit;
  fit.minimum = fitting_minimum(work_area, minimum);
  if (saved) {
    fit.box = keep_inside(saved->box, work_area, minimum);
    fit.maximized = saved->maximized;
    return fit;
  }
  const BoxSize size = fitting_minimum(work_area, wanted);
  fit.box =
      keep_inside({work_area.x + (work_area.width - size.width) / 2,
                   work_area.y + (work_area.height - size.height) / 2, size.width, size.height},
                  work_area, minimum);
  return fit;
}

std::string saved_window_json(const SavedWindow& saved) {
  JsonValue object = JsonValue::object();
  object.set("x", JsonValue(saved.box.x));
  object.set("y", JsonValue(saved.box.y));
  object.set("width", JsonValue(saved.box.width));
  object.set("height", JsonValue(saved.box.height));
  object.set("maximized", JsonValue(saved.maximized));
  return object.dump();
}

std::optional<SavedWindow> read_saved_window_json(std::string_view text) {
  auto parsed = parse_json_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto x = whole(*parsed, "x");
  const auto y = whole(*parsed, "y");
  const auto width = whole(*parsed, "width");
  const auto height = whole(*parsed, "height");
  const JsonValue* maximized = parsed->find("maximized");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0 || !maximized ||
      !maximized->as_bool()) {
    return std::nullopt;
  }
  return SavedWindow{{*x, *y, *width, *height}, *maximized->as_bool()};
}

std::optional<SavedWindow> load_saved_window(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The file is a line; anything much longer is not one of ours.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return read_saved_window_json(text);
}

Expected<void, std::string> store_saved_window(const std::filesystem::path& file,
                                               const SavedWindow& saved) {
  const std::filesystem::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << saved_window_json(saved) << '\n';
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      return unexpected(fmt::format("cannot write {}", part.string()));
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return unexpected(fmt::format("cannot write {}: {}", file.string(), ec.message()));
  }
  return {};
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
