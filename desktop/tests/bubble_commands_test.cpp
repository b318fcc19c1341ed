/*
 * Checks how stack reports drive the bubble window and the tray blink, and that refused bubble
 * commands leave main and the blink alone. Commands run through a shell core rebuilt over virtual
 * windows, after which a test reads the window state and the blinker directly. The blink thread is
 * parked on a gate shared with the fixture, and teardown has to open it or the thread would sleep
 * on.
 */
#include <gtest/gtest.h>

#include <condition_variable>

#include "desktop/shell/core/tray_blinker.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

// The blink thread's wait: it sleeps until the test ends.
struct EndGate {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    ended_cv.notify_all();
  }
  void wait() {
    // The predicate lets a wait that begins after end() return at once, and ignores spurious
    // wakeups.
    std::unique_lock lock(mutex);
    ended_cv.wait(lock, [&] { return ended; });
  }
};

class BubbleCommandsTest : public testing_support::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    core_->stop();
    windows_->create("main", {.visible = false});
    windows_->create("bubble", {});
    // No UI loop: the blink posts nothing, the test reads only whether it is on.
    ShellHandle app{.events = bus_, .windows = windows_, .save_dialog = dialog_};
    // The callback holds its own reference to the gate, so the gate lives as long as the blinker
    // can wait on it.
    state_->blinker =
        std::make_shared<TrayBlinker>(app, "main", IconImage{{0, 0, 0, 0}, 1, 1},
                                      [gate = gate_](std::chrono::milliseconds) { gate->wait(); });
    core_ = std::make_shared<ShellCore>(build_command_table(), state_, app);
  }
  void TearDown() override {
    // Off first: once the gate is open each wait returns at once, so a blinker still on would run
    // without pauses.
    state_->blinker->set_blinking(false);
    gate_->end();
    CommandTest::TearDown();
  }

  std::shared_ptr<VirtualWindows> windows_ = std::make_shared<VirtualWindows>();
  std::shared_ptr<EndGate> gate_ = std::make_shared<EndGate>();
};

TEST_F(BubbleCommandsTest, StackReportsPlaceTheWindowAndDriveTheBlink) {
  // The blink follows the stack, not the bubble window: three cards with main hidden turn it on
  // though the window stays hidden.
  EXPECT_EQ(ok("cmd_set_bubble_window_state", R"({"visible":false,"height":152,"stackCount":3})"),
            JsonValue());
  EXPECT_TRUE(state_->blinker->blinking());
  EXPECT_FALSE(windows_->state("bubble")->visible);

  // Heights are clamped: 900 becomes 560 here, and 0.5 becomes 1 below.
  ok("cmd_set_bubble_window_state", R"({"visible":true,"height":900,"stackCount":3})");
  EXPECT_EQ(windows_->state("bubble")->height, 560);
  EXPECT_TRUE(windows_->state("bubble")->visible);

  // With main visible and focused, a stack of two no longer blinks.
  windows_->create("main", {.visible = true, .focused = true});
  ok("cmd_set_bubble_window_state", R"({"visible":true,"height":0.5,"stackCount":2})");
  EXPECT_FALSE(state_->blinker->blinking());
  EXPECT_EQ(windows_->state("bubble")->height, 1);

  expect_failures({
      {"cmd_set_bubble_window_state", R"({"visible":true,"height":"tall","stackCount":1})",
       "invalid args `height` for command `cmd_set_bubble_window_state`: invalid type: string "
       "\"tall\", expected f64"},
      {"cmd_set_bubble_window_state", R"({"visible":true,"height":10,"stackCount":-1})",
       "invalid args `stackCount` for command `cmd_set_bubble_window_state`: invalid value: "
       "integer `-1`, expected u32"},
  });
}

TEST_F(BubbleCommandsTest, ARejectedBubbleLeavesMainAndTheBlinkAsTheyWere) {
  ok("cmd_set_bubble_window_state", R"({"visible":true,"height":152,"stackCount":1})");
  ASSERT_TRUE(state_->blinker->blinking());
  expect_failures({
      {"cmd_bubble_focus_event", R"({"bubbleId":"notif_none","eventId":"event_1"})",
       "not found: notification event notif_none"},
      {"cmd_bubble_open_ask", R"({"bubbleId":"notif_none","askId":"ask_1"})",
       "not found: notification event notif_none"},
      {"cmd_bubble_action", R"({"bubbleId":"notif_none","action":"dismissed"})",
       "not found: notification event notif_none"},
  });
  EXPECT_FALSE(windows_->state("main")->visible);
  EXPECT_TRUE(state_->blinker->blinking());
  // The prefix is 12 characters long, so this rules out each event whose name begins with it;
  // shorter names compare unequal.
  for (const auto& e : events()) EXPECT_NE(e.name.substr(0, 12), "bubble_focus");
}

}  // namespace
}  // namespace tandrel::desktop
