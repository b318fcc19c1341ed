#include "desktop/shell/core/window_geometry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/test_folder.h"

namespace tandrel::desktop {
namespace {

constexpr BoxSize kWanted{1320, 840};
constexpr BoxSize kMinimum{1024, 720};

// The work area in logical pixels: what a monitor offers, divided by its scale, less its panels.
TEST(MainWindowFitTest, FitsTheWorkAreaAtAnyScale) {
  const struct {
    const char* screen;
    WindowBox area;
    std::optional<SavedWindow> saved;
    MainWindowFit fit;
  } cases[] = {
      {"1600x1000 at 1", {0, 0, 1600, 1000}, std::nullopt, {{140, 80, 1320, 840}, kMinimum, false}},
      // The window that was 2048 x 1440 pixels on a screen of 1920 x 1080.
      {"1920x1080 at 2", {0, 0, 960, 540}, std::nullopt, {{0, 0, 960, 540}, {960, 540}, false}},
      {"2560x1440 at 2", {0, 0, 1280, 720}, std::nullopt, {{0, 0, 1280, 720}, kMinimum, false}},
      {"1366x768 under a 30 px panel",
       {0, 30, 1366, 738},
       std::nullopt,
       {{23, 30, 1320, 738}, kMinimum, false}},
      {"a second monitor right of the first",
       {1920, 0, 1280, 1024},
       std::nullopt,
       {{1920, 92, 1280, 840}, kMinimum, false}},
      {"the last box, where it was",
       {0, 0, 1600, 1000},
       SavedWindow{{50, 60, 1100, 760}, false},
       {{50, 60, 1100, 760}, kMinimum, false}},
      {"the last box, maximised",
       {0, 0, 1600, 1000},
       SavedWindow{{50, 60, 1100, 760}, true},
       {{50, 60, 1100, 760}, kMinimum, true}},
      {"a last box off the screen now (a monitor gone) is moved back onto it",
       {0, 0, 1600, 1000},
       SavedWindow{{3000, 2000, 1200, 800}, false},
       {{400, 200, 1200, 800}, kMinimum, false}},
      {"a last box partly above and left of the area",
       {0, 30, 1600, 970},
       SavedWindow{{-200, -10, 1200, 800}, false},
       {{0, 30, 1200, 800}, kMinimum, false}},
      {"a last box below the minimum grows to it",
       {0, 0, 1600, 1000},
       SavedWindow{{10, 10, 500, 300}, false},
       {{10, 10, 1024, 720}, kMinimum, false}},
      {"a last box larger than the area shrinks to it",
       {0, 0, 960, 540},
       SavedWindow{{100, 100, 1320, 840}, false},
       {{0, 0, 960, 540}, {960, 540}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(fit_main_window(c.area, kWanted, kMinimum, c.saved), c.fit);
  }
}

TEST(MainWindowFitTest, KeepInsideMovesAsLittleAsItTakes) {
  const WindowBox area{0, 0, 1600, 1000};
  EXPECT_EQ(keep_inside({100, 100, 1320, 840}, area, kMinimum), (WindowBox{100, 100, 1320, 840}));
  EXPECT_EQ(keep_inside({500, 300, 1320, 840}, area, kMinimum), (WindowBox{280, 160, 1320, 840}));
  // The work area shrank under the window (the scale changed to 2, a panel appeared).
  EXPECT_EQ(keep_inside({140, 80, 1320, 840}, {0, 0, 800, 500}, kMinimum),
            (WindowBox{0, 0, 800, 500}));
}

TEST(SavedWindowTest, TheFileHoldsTheBoxAndWhetherItWasMaximised) {
  const SavedWindow saved{{-1200, 40, 1280, 800}, true};
  EXPECT_EQ(saved_window_json(saved),
            R"({"height":800,"maximized":true,"width":1280,"x":-1200,"y":40})");
  EXPECT_EQ(read_saved_window_json(saved_window_json(saved)), saved);

  // Anything else starts the window afresh.
  for (const char* text : {
           "",
           "not json",
           "[]",
           R"({"x":0,"y":0,"width":1280,"height":800})",
           R"({"x":0,"y":0,"width":0,"height":800,"maximized":false})",
           R"({"x":0,"y":0,"width":1280,"height":-5,"maximized":false})",
           R"({"x":"0","y":0,"width":1280,"height":800,"maximized":false})",
           R"({"x":0.5,"y":0,"width":1280,"height":800,"maximized":false})",
           R"({"x":0,"y":0,"width":99999999999,"height":800,"maximized":false})",
           R"({"x":0,"y":0,"width":1280,"height":800,"maximized":1})",
       }) {
    EXPECT_EQ(read_saved_window_json(text), std::nullopt) << text;
  }
}

TEST(SavedWindowTest, StoredWholeAndReadBack) {
  const testing::TestFolder folder("tandrel_window_state");
  const auto file = folder.path() / kWindowStateFileName;
  EXPECT_EQ(load_saved_window(file), std::nullopt);
  ASSERT_TRUE(store_saved_window(file, {{10, 20, 1100, 760}, false}));
  ASSERT_TRUE(store_saved_window(file, {{30, 40, 1200, 800}, true}));
  EXPECT_EQ(load_saved_window(file), (SavedWindow{{30, 40, 1200, 800}, true}));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
  // A folder that is gone: the failure, and the state is kept as it was.
  EXPECT_FALSE(
      store_saved_window(folder.path() / "gone" / kWindowStateFileName, {{0, 0, 1, 1}, false}));
  std::ofstream(file) << "garbage";
  EXPECT_EQ(load_saved_window(file), std::nullopt);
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
