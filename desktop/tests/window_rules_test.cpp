#include "desktop/shell/core/window_rules.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/records/notification_event.h"
#include "desktop/app_core_start.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/tray_blinker.h"
#include "desktop/shell/web/virtual_shell.h"

namespace tandrel::desktop {
namespace {

// Keeps posted jobs until the test runs them, so a test sees exactly what reached the UI thread.
class QueuedUi final : public UiLoop {
 public:
  ShellResult post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    if (closed_) return unexpected(std::string("ended"));
    jobs_.push_back(std::move(job));
    ++posted_;
    changed_.notify_all();
    return {};
  }
  void wait_for_posts(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return posted_ >= n; });
  }
  size_t posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // Ends the loop: queued and later jobs are dropped (they hold the handle, and so this loop).
  void close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  void run_all() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  size_t posted_ = 0;
  bool closed_ = false;
};

// The blink thread's sleep: each call waits until the test lets one more interval pass.
class SleepGate {
 public:
  TrayBlinker::Sleep sleeper() {
    return [this](std::chrono::milliseconds) {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return passes_ > 0; });
      --passes_;
    };
  }
  void pass(size_t n) {
    std::lock_guard lock(mutex_);
    passes_ += n;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  size_t passes_ = 0;
};

struct Fixture {
  std::shared_ptr<QueuedUi> ui = std::make_shared<QueuedUi>();
  std::shared_ptr<VirtualWindows> windows = std::make_shared<VirtualWindows>();
  std::shared_ptr<VirtualTray> tray = std::make_shared<VirtualTray>();
  // Shared with the blink thread, which may still be waiting when the test ends.
  std::shared_ptr<SleepGate> gate = std::make_shared<SleepGate>();
  AppState state;

  Fixture() {
    ShellHandle app{nullptr, ui, windows, tray, nullptr, nullptr};
    EXPECT_TRUE(tray->build("main", IconImage{{200, 100, 50, 255}, 1, 1}, {}, "tip"));
    state.blinker = std::make_shared<TrayBlinker>(
        app, "main", IconImage{{200, 100, 50, 255}, 1, 1},
        [gate = gate](std::chrono::milliseconds d) { gate->sleeper()(d); });
  }
  ~Fixture() {
    if (state.blinker) state.blinker->set_blinking(false);
    gate->pass(1000);
    ui->close();
  }
};

TEST(TrayBlinkerTest, AlternateImageTintsOnlyVisiblePixels) {
  const IconImage normal{{200, 100, 50, 255, 0, 0, 0, 0, 255, 255, 255, 1, 9, 9}, 3, 1};
  const IconImage alternate = alternate_tray_image(normal);
  EXPECT_EQ(alternate.rgba,
            (std::vector<uint8_t>{210, 60, 20, 255, 0, 0, 0, 0, 237, 153, 102, 1, 9, 9}));
  EXPECT_EQ(alternate.width, 3u);
  // Without a window icon both images are the same transparent pixel.
  const IconImage fallback = normal_tray_image(std::nullopt);
  EXPECT_EQ(fallback, (IconImage{{0, 0, 0, 0}, 1, 1}));
  EXPECT_EQ(alternate_tray_image(fallback), fallback);
}

TEST(TrayBlinkerTest, OneThreadAlternatesAndStoppingRestoresTheNormalImage) {
  Fixture f;
  auto& blinker = *f.state.blinker;
  blinker.set_blinking(false);  // off → off posts nothing
  EXPECT_EQ(f.ui->posted(), 0u);

  blinker.set_blinking(true);
  blinker.set_blinking(true);
  EXPECT_EQ(blinker.threads_started(), 1u);
  EXPECT_TRUE(blinker.blinking());

  f.ui->wait_for_posts(1);  // the normal image, before the first interval
  f.gate->pass(1);
  f.ui->wait_for_posts(2);  // then the alternate one
  f.ui->run_all();
  EXPECT_EQ(f.tray->state()->icon, blinker.alternate());

  blinker.set_blinking(false);
  EXPECT_FALSE(blinker.blinking());
  f.ui->wait_for_posts(3);
  f.ui->run_all();
  EXPECT_EQ(f.tray->state()->icon, blinker.normal());

  // A new blink after a stop is a new thread.
  blinker.set_blinking(true);
  EXPECT_EQ(blinker.threads_started(), 2u);
}

TEST(MainWindowTest, ToggleHidesOnlyWhatTheUserIsLookingAt) {
  struct Case {
    VirtualWindowState before;
    bool visible_after;
  };
  const Case cases[] = {
      {{.visible = true, .focused = true, .minimized = false}, false},
      {{.visible = true, .focused = false, .minimized = false}, true},
      {{.visible = true, .focused = true, .minimized = true}, true},
      {{.visible = false, .focused = false, .minimized = false}, true},
  };
  for (const auto& c : cases) {
    VirtualWindows windows;
    windows.create("main", c.before);
    toggle_main_window(windows);
    const auto after = *windows.state("main");
    EXPECT_EQ(after.visible, c.visible_after);
    if (c.visible_after) {
      EXPECT_TRUE(after.focused);
      EXPECT_FALSE(after.minimized);
    }
  }
  VirtualWindows none;
  toggle_main_window(none);  // no main window: nothing, no failure
  show_main_window(none);
}

TEST(MainWindowTest, CloseHidesUntilQuitAndQuitExitsWithZero) {
  Fixture f;
  f.windows->create("main", {.visible = true, .focused = true});
  f.windows->create("bubble", {.visible = true});
  for (const auto* label : {"main", "bubble"}) {
    EXPECT_FALSE(handle_close_request(f.state, *f.windows, label, /*tray_host=*/true));
    EXPECT_FALSE(f.windows->state(label)->visible);
  }

  f.state.blinker->set_blinking(true);
  std::optional<int> exit_code;
  const auto exit_app = [&](int code) { exit_code = code; };
  handle_tray_menu_event(f.state, *f.windows, "tray-hide-main", exit_app);
  EXPECT_TRUE(f.state.blinker->blinking());
  handle_tray_menu_event(f.state, *f.windows, "tray-show-main", exit_app);
  EXPECT_TRUE(f.windows->state("main")->visible);
  EXPECT_FALSE(f.state.blinker->blinking());
  handle_tray_menu_event(f.state, *f.windows, "tray-other", exit_app);
  EXPECT_FALSE(exit_code);

  handle_tray_menu_event(f.state, *f.windows, "tray-quit", exit_app);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(f.state.quit.load());
  EXPECT_TRUE(handle_close_request(f.state, *f.windows, "main", /*tray_host=*/true));
  EXPECT_TRUE(f.windows->state("main")->visible);  // let through, not hidden
}

// Without a tray host nothing would bring a hidden main window back: a close minimises it. The
// bubble comes back with its next bubble, so it is hidden as ever.
TEST(MainWindowTest, WithoutATrayHostCloseMinimisesTheMainWindow) {
  Fixture f;
  f.windows->create("main", {.visible = true, .focused = true});
  f.windows->create("bubble", {.visible = true});
  EXPECT_FALSE(handle_close_request(f.state, *f.windows, "main", /*tray_host=*/false));
  EXPECT_EQ(f.windows->state("main"), (VirtualWindowState{.visible = true, .minimized = true}));
  EXPECT_FALSE(handle_close_request(f.state, *f.windows, "bubble", /*tray_host=*/false));
  EXPECT_FALSE(f.windows->state("bubble")->visible);
  // The tray's show item (or a second start) brings it back from there.
  show_main_window(*f.windows);
  EXPECT_EQ(f.windows->state("main"), (VirtualWindowState{.visible = true, .focused = true}));
}

TEST(MainWindowTest, FocusOfMainAndTheTrayToggleStopTheBlink) {
  Fixture f;
  f.windows->create("main", {.visible = true, .focused = true});
  f.state.blinker->set_blinking(true);
  handle_focus_gained(f.state, "bubble");
  EXPECT_TRUE(f.state.blinker->blinking());
  handle_focus_gained(f.state, "main");
  EXPECT_FALSE(f.state.blinker->blinking());

  f.state.blinker->set_blinking(true);
  handle_tray_toggle(f.state, *f.windows);
  EXPECT_FALSE(f.windows->state("main")->visible);
  EXPECT_FALSE(f.state.blinker->blinking());
}

// The "open" of a desktop notification, as the notifier's thread hands it over: on the UI
// thread the main window comes back (from the tray or the task bar), the blink stops and the page
// is told which mail to open; a notification about no mail (a test delivery) brings the window
// only. Once the state is gone, an open does nothing.
TEST(MainWindowTest, AnOpenedNotificationShowsMainOnItsMail) {
  struct Case {
    VirtualWindowState before;
    std::string event_id;
    std::vector<std::pair<std::string, std::string>> events;
  };
  const Case cases[] = {
      {{.visible = false}, "event_1", {{"bubble_focus_event", R"({"event_id":"event_1"})"}}},
      {{.visible = true, .minimized = true}, "", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto events = std::make_shared<EventBus>();
    std::vector<std::pair<std::string, std::string>> heard;
    events->subscribe([&](std::string_view name, std::string_view payload) {
      heard.emplace_back(name, payload);
    });
    f.windows->create("main", c.before);
    auto state = std::make_shared<AppState>();
    state->blinker = f.state.blinker;
    state->blinker->set_blinking(true);
    const auto open =
        toast_open_handler(ShellHandle{events, f.ui, f.windows, f.tray, nullptr, nullptr}, state);

    std::thread([&] {
      open(ToastRequest{"t", "b", "tandrel://reminders/r", ToastKind::Reminder, c.event_id});
    }).join();
    EXPECT_EQ(f.windows->state("main"), c.before);  // nothing until the UI thread runs it
    f.ui->run_all();
    EXPECT_EQ(f.windows->state("main"), (VirtualWindowState{.visible = true, .focused = true}));
    EXPECT_FALSE(state->blinker->blinking());
    EXPECT_EQ(heard, c.events);

    f.windows->create("main", {});
    state.reset();
    open(ToastRequest{"t", "b", "", ToastKind::Reminder, "event_2"});
    f.ui->run_all();
    EXPECT_FALSE(f.windows->state("main")->visible);
    EXPECT_EQ(heard, c.events);
  }
}

TEST(BubbleWindowTest, PlacementOnTheWorkArea) {
  struct Case {
    MonitorInfo monitor;
    double height;
    LogicalPoint at;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040, 1.0}, 152, {1528, 880}},
      {{0, 0, 2880, 1620, 1.5}, 200, {1528, 872}},
      // A scale factor below 1 counts as 1.
      {{0, 0, 1920, 1040, 0.5}, 152, {1528, 880}},
      // Narrower than 392 and lower than the window: the area's left and top edges.
      {{100, 50, 300, 100, 1.0}, 152, {100, 50}},
      // The height is clamped before it places the window.
      {{0, 0, 1920, 1040, 1.0}, 900, {1528, 472}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bubble_position(c.monitor, c.height), c.at) << c.monitor.width << " " << c.height;
  }
  EXPECT_EQ(clamp_bubble_height(0.5), 1);
  EXPECT_EQ(clamp_bubble_height(900), 560);
  EXPECT_EQ(clamp_bubble_height(152), 152);
}

TEST(BubbleWindowTest, ReportsSizeShowAndHideTheWindow) {
  VirtualWindows windows;
  EXPECT_TRUE(set_bubble_window_state(windows, true, 100));  // no bubble window: nothing to do

  windows.create("bubble", {.x = 7, .y = 9});
  ASSERT_TRUE(set_bubble_window_state(windows, true, 0.5));
  auto s = *windows.state("bubble");
  EXPECT_EQ(s.width, 380);
  EXPECT_EQ(s.height, 1);
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);
  // A virtual window has no monitor: it keeps its place.
  EXPECT_EQ(s.x, 7);
  EXPECT_EQ(s.y, 9);

  ASSERT_TRUE(set_bubble_window_state(windows, true, 900));
  EXPECT_EQ(windows.state("bubble")->height, 560);
  ASSERT_TRUE(set_bubble_window_state(windows, false, 900));
  EXPECT_FALSE(windows.state("bubble")->visible);
}

TEST(BubbleWindowTest, StackedBubblesBlinkWhileMainIsNotFocused) {
  Fixture f;
  f.windows->create("bubble", {});
  f.windows->create("main", {.visible = false});
  ASSERT_TRUE(apply_bubble_report(f.state, *f.windows, false, 152, 3));
  EXPECT_TRUE(f.state.blinker->blinking());

  f.windows->create("main", {.visible = true, .focused = true});
  ASSERT_TRUE(apply_bubble_report(f.state, *f.windows, true, 152, 3));
  EXPECT_FALSE(f.state.blinker->blinking());

  // Without a bubble window the blink rule still applies.
  Fixture g;
  ASSERT_TRUE(apply_bubble_report(g.state, *g.windows, true, 152, 2));
  EXPECT_TRUE(g.state.blinker->blinking());
  ASSERT_TRUE(apply_bubble_report(g.state, *g.windows, false, 152, 0));
  EXPECT_FALSE(g.state.blinker->blinking());
}

}  // namespace
}  // namespace tandrel::desktop
