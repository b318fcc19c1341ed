// Bubble deliveries through the shell's publisher, over the real command table and service: a
// delivery counts as delivered only once the page that shows bubbles has reported the bubble on
// its stack and the bubble window is on screen; otherwise it fails with the reason and is left
// for the channel's retry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/compose/app_services.h"
#include "app/credentials/credential_store.h"
#include "core/json/text_reader.h"
#include "core/records/reminder_task.h"
#include "core/store/store.h"
#include "desktop/commands/command_list.h"
#include "desktop/shell/core/bubble_publisher.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop {
namespace {

using namespace std::chrono_literals;

class BubbleDeliveryTest : public ::testing::Test {
 protected:
  // A limit of one second, so the failure texts read "1 秒".
  static constexpr BubbleShowTiming kTiming{1000ms, 250ms, 10ms};

  void SetUp() override { testing_support::use_loopback_environment(); }

  // Opens the service with the publisher as its bubble sink, and the shell around it: a main
  // window, and the bubble window unless told otherwise.
  void start(bool bubble_window = true) {
    publisher_ = std::make_shared<BubblePublisher>(bubble_payload_json, kTiming);
    ServiceOptions options;
    options.database_path = dir_.path() / "tandrel.sqlite3";
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    options.bubble_sink = publisher_;
    auto opened = AppServices::open(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    services_ = *opened;
    state_ = std::make_shared<AppState>();
    state_->services = *opened;
    state_->bubbles = publisher_;
    windows_->create("main", {.visible = true});
    if (bubble_window) windows_->create("bubble", {});
    // The bubble page: it stacks every bubble it hears of and reports it, as BubbleApp does.
    bus_->subscribe([this](std::string_view name, std::string_view payload) {
      if (name != "bubble_show") return;
      ++sent_;
      if (!page_listens_.load()) return;
      auto bubble = parse_json_value(payload);
      const JsonValue* id = bubble ? bubble->find("bubbleId") : nullptr;
      ASSERT_TRUE(id && id->is_string()) << payload;
      JsonValue args = JsonValue::object();
      args.set("visible", JsonValue(true));
      args.set("height", JsonValue(152.0));
      args.set("stackCount", JsonValue(uint64_t{1}));
      JsonValue ids = JsonValue::array();
      ids.push(*id);
      args.set("shownBubbleIds", std::move(ids));
      core_->invoke("cmd_set_bubble_window_state", std::move(args), "bubble",
                    [](CommandOutcome out) { EXPECT_TRUE(out) << out.error(); });
    });
    const ShellHandle app{.events = bus_, .ui = ui_, .windows = windows_};
    publisher_->attach(app);
    core_ = std::make_shared<ShellCore>(build_command_table(), state_, app);
    // The bubble alone: the system channel's twin of each reminder is not what is tested here.
    JsonValue desktop = JsonValue::object();
    desktop.set("id", JsonValue("desktop"));
    ASSERT_EQ(testing_support::call(*core_, "cmd_toggle_channel", std::move(desktop)),
              CommandOutcome(std::string("false")));
  }

  void TearDown() override {
    if (core_) core_->stop();
    ui_->stop();
    if (state_) state_->services.reset();
    services_.reset();
  }

  // A test delivery that did not come on screen: the reminder failed with the reason, once, and
  // waits for its retry; the command still answers.
  void expect_failed_delivery(const std::string& error) {
    EXPECT_EQ(testing_support::call(*core_, "cmd_send_test_delivery"),
              CommandOutcome(std::string(R"("测试投递已发送到 1 个通道")")));
    const ReminderTask task = only_reminder();
    EXPECT_EQ(task.status, ReminderStatus::Failed);
    EXPECT_EQ(task.last_error, error);
    EXPECT_EQ(task.retry_count, 1u);
    EXPECT_GT(task.scheduled_at.seconds, now_utc().seconds);
  }

  // The one reminder the test delivery made.
  ReminderTask only_reminder() {
    auto tasks = services_.context->core->store()->list_reminder_tasks();
    EXPECT_TRUE(tasks && tasks->size() == 1u);
    return tasks && !tasks->empty() ? tasks->front() : ReminderTask{};
  }

  testing_support::TempDir dir_;
  std::shared_ptr<BubblePublisher> publisher_;
  AppServices services_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EventBus> bus_ = std::make_shared<EventBus>();
  std::shared_ptr<ThreadUiLoop> ui_ = std::make_shared<ThreadUiLoop>();
  std::shared_ptr<VirtualWindows> windows_ = std::make_shared<VirtualWindows>();
  std::shared_ptr<ShellCore> core_;
  std::atomic<bool> page_listens_{true};
  std::atomic<int> sent_{0};
};

// The test delivery is a synchronous command: it waits on the command thread while the page's
// report, which it waits for, is answered on the window thread.
TEST_F(BubbleDeliveryTest, DeliveredOnceThePageHasTheBubbleOnScreen) {
  start();
  EXPECT_EQ(testing_support::call(*core_, "cmd_send_test_delivery"),
            CommandOutcome(std::string(R"("测试投递已发送到 1 个通道")")));
  EXPECT_EQ(only_reminder().status, ReminderStatus::Sent);
  EXPECT_TRUE(windows_->state("bubble")->visible);
  EXPECT_EQ(sent_.load(), 1);
}

// A page that starts listening late (still loading) gets the bubble when it is sent again.
TEST_F(BubbleDeliveryTest, APageThatListensLateGetsTheBubbleSentAgain) {
  start();
  page_listens_ = false;
  std::thread late([this] {
    std::this_thread::sleep_for(400ms);
    page_listens_ = true;
  });
  testing_support::call(*core_, "cmd_send_test_delivery");
  late.join();
  EXPECT_EQ(only_reminder().status, ReminderStatus::Sent);
  EXPECT_GE(sent_.load(), 2);
}

TEST_F(BubbleDeliveryTest, NoPageTakesTheBubble) {
  start();
  page_listens_ = false;
  expect_failed_delivery("adapter error: 气泡未能显示：1 秒内没有页面收下它");
  EXPECT_FALSE(windows_->state("bubble")->visible);
  // Sent again meanwhile, for a page that was still loading.
  EXPECT_GE(sent_.load(), 3);
}

// The page has it, but its window never comes on screen.
TEST_F(BubbleDeliveryTest, TheBubbleWindowNeverShows) {
  start(/*bubble_window=*/false);
  expect_failed_delivery("adapter error: 气泡未能显示：气泡窗口 1 秒内没有出现在屏幕上");
}

}  // namespace
}  // namespace tandrel::desktop
