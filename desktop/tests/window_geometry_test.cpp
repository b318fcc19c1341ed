#include "desktop/shell/core/window_geometry.h"

#include <gtest/gtest.h>

#include <optional>

namespace tandrel::desktop {
namespace {

constexpr BoxSize kWanted{1320, 840};
constexpr BoxSize kMinimum{1024, 720};

// The work area in logical pixels: what a monitor offers, divided by its scale, less its panels.
// The window starts centred in it, and a side the work area cannot hold at its usual minimum may
// still be made smaller than the screen.
TEST(MainWindowFitTest, FitsTheWorkAreaAtAnyScale) {
  const struct {
    const char* screen;
    WindowBox area;
    MainWindowFit fit;
  } cases[] = {
      {"1600x1000 at 1", {0, 0, 1600, 1000}, {{140, 80, 1320, 840}, kMinimum}},
      // The window that was 2048 x 1440 pixels on a screen of 1920 x 1080.
      {"1920x1080 at 2", {0, 0, 960, 540}, {{0, 0, 960, 540}, {640, 400}}},
      {"1920x1080 at 2 under a 24 px panel", {0, 24, 960, 516}, {{0, 24, 960, 516}, {640, 400}}},
      {"2560x1440 at 2", {0, 0, 1280, 720}, {{0, 0, 1280, 720}, kMinimum}},
      {"1366x768 under a 30 px panel", {0, 30, 1366, 738}, {{23, 30, 1320, 738}, kMinimum}},
      // Wide enough, too low: only the height may go below the usual minimum.
      {"1024x600", {0, 0, 1024, 600}, {{0, 0, 1024, 600}, {1024, 400}}},
      {"a second monitor right of the first",
       {1920, 0, 1280, 1024},
       {{1920, 92, 1280, 840}, kMinimum}},
      // Smaller than the page is laid out for: the whole work area, and no more.
      {"a 600x380 work area", {0, 0, 600, 380}, {{0, 0, 600, 380}, {600, 380}}},
      {"no monitor to measure", {0, 0, 0, 0}, {{0, 0, 1320, 840}, kMinimum}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(fit_main_window(c.area, kWanted, kMinimum), c.fit);
  }
}

TEST(MainWindowFitTest, KeepInsideMovesAsLittleAsItTakes) {
  const WindowBox area{0, 0, 1600, 1000};
  EXPECT_EQ(keep_inside({100, 100, 1320, 840}, area, kMinimum), (WindowBox{100, 100, 1320, 840}));
  EXPECT_EQ(keep_inside({500, 300, 1320, 840}, area, kMinimum), (WindowBox{280, 160, 1320, 840}));
  EXPECT_EQ(keep_inside({-200, -10, 1200, 800}, {0, 30, 1600, 970}, kMinimum),
            (WindowBox{0, 30, 1200, 800}));
  EXPECT_EQ(keep_inside({10, 10, 500, 300}, area, kMinimum), (WindowBox{10, 10, 1024, 720}));
  // The work area shrank under the window (the scale changed to 2, a panel appeared).
  EXPECT_EQ(keep_inside({140, 80, 1320, 840}, {0, 0, 800, 500}, kMinimum),
            (WindowBox{0, 0, 800, 500}));
  // There a window the user made small stays as small as the page allows.
  EXPECT_EQ(keep_inside({100, 50, 700, 420}, {0, 0, 960, 540}, kMinimum),
            (WindowBox{100, 50, 700, 420}));
}

TEST(ResizeEdgeTest, EdgesAndCorners) {
  const struct {
    double x, y;
    std::optional<WindowEdge> edge;
  } cases[] = {
      {600, 400, std::nullopt},
      {600, 1, WindowEdge::kNorth},
      {600, 838, WindowEdge::kSouth},
      {1, 400, WindowEdge::kWest},
      {1318, 400, WindowEdge::kEast},
      {1, 1, WindowEdge::kNorthWest},
      {10, 2, WindowEdge::kNorthWest},
      {2, 10, WindowEdge::kNorthWest},
      {1310, 2, WindowEdge::kNorthEast},
      {2, 830, WindowEdge::kSouthWest},
      {1319, 839, WindowEdge::kSouthEast},
      {20, 2, WindowEdge::kNorth},
      {600, 5, std::nullopt},
      {-1, 400, std::nullopt},
      {1320, 400, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge(c.x, c.y, 1320, 840, 5, 16), c.edge) << c.x << ", " << c.y;
  }
}

}  // namespace
}  // namespace tandrel::desktop
