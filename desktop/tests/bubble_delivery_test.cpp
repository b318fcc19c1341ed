// Bubble deliveries through the shell's publisher, over the real command table and service: a
// delivery counts as delivered only once the page that shows bubbles has reported the bubble on
// its stack and the bubble window is on screen; otherwise it fails with the reason and is left
// for the channel's retry. Nothing waits for the window meanwhile: the command that delivers
// answers at once, and the commands after it are not held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/compose/app_services.h"
#include "app/credentials/credential_store.h"
#include "app/notify/notify_service.h"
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

// Looks until `check` holds, for at most `limit`.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& check) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class BubbleDeliveryTest : public ::testing::Test {
 protected:
  // A limit of one second, so the failure texts read "1 秒".
  static constexpr BubbleShowTiming kTiming{1000ms, 250ms, 10ms};

  void SetUp() override { testing_support::use_loopback_environment(); }

  // Opens the service with the publisher as its bubble sink, and the shell around it: a main
  // window, and the bubble window unless told otherwise.
  void start(bool bubble_window = true, BubbleShowTiming timing = kTiming) {
    publisher_ = std::make_shared<BubblePublisher>(bubble_payload_json, timing);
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
    // The bubble page: it stacks every bubble it hears of, one card per bubble id as BubbleApp
    // keeps them, and reports it (after `page_delay_`, for a page that is slow to show it).
    bus_->subscribe([this](std::string_view name, std::string_view payload) {
      if (name != "bubble_show") return;
      ++sent_;
      if (!page_listens_.load()) return;
      auto bubble = parse_json_value(payload);
      const JsonValue* id = bubble ? bubble->find("bubbleId") : nullptr;
      ASSERT_TRUE(id && id->is_string()) << payload;
      std::lock_guard lock(page_mutex_);
      page_.emplace_back([this, id = *id->as_string(), delay = page_delay_.load()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        {
          std::lock_guard cards(page_mutex_);
          cards_.insert(id);
        }
        JsonValue args = JsonValue::object();
        args.set("visible", JsonValue(true));
        args.set("height", JsonValue(152.0));
        args.set("stackCount", JsonValue(uint64_t{1}));
        JsonValue ids = JsonValue::array();
        ids.push(JsonValue(id));
        args.set("shownBubbleIds", std::move(ids));
        EXPECT_TRUE(testing_support::call(*core_, "cmd_set_bubble_window_state", std::move(args),
                                          "bubble"));
      });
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
    std::vector<std::thread> page;
    {
      std::lock_guard lock(page_mutex_);
      page.swap(page_);
    }
    for (std::thread& t : page) t.join();
    if (core_) core_->stop();
    ui_->stop();
    if (state_) state_->services.reset();
    services_.reset();
  }

  // The test delivery answers at once, before its bubble is on the screen.
  void send_test_delivery() {
    EXPECT_EQ(testing_support::call(*core_, "cmd_send_test_delivery"),
              CommandOutcome(std::string(R"("测试投递已发送到 1 个通道")")));
  }

  // The reminder once its delivery has ended (no longer pending).
  ReminderTask settled_reminder(const std::string& id) {
    ReminderTask task;
    const bool ended = within(10s, [&] {
      task = reminder(id);
      return task.status != ReminderStatus::Pending;
    });
    EXPECT_TRUE(ended) << "the delivery of " << id << " never ended";
    return task;
  }

  // A test delivery that did not come on screen: the reminder failed with the reason, once, and
  // waits for its retry.
  void expect_failed_delivery(const std::string& error) {
    send_test_delivery();
    const ReminderTask task = settled_reminder(only_reminder().id);
    EXPECT_EQ(task.status, ReminderStatus::Failed);
    EXPECT_EQ(task.last_error, error);
    EXPECT_EQ(task.retry_count, 1u);
    EXPECT_GT(task.scheduled_at.seconds, now_utc().seconds);
  }

  std::vector<ReminderTask> reminders() {
    auto tasks = services_.context->core->store()->list_reminder_tasks();
    EXPECT_TRUE(tasks);
    return tasks ? *tasks : std::vector<ReminderTask>{};
  }
  ReminderTask reminder(const std::string& id) {
    for (ReminderTask& t : reminders()) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no reminder " << id;
    return {};
  }
  // The one reminder the test delivery made.
  ReminderTask only_reminder() {
    auto tasks = reminders();
    EXPECT_EQ(tasks.size(), 1u);
    return tasks.empty() ? ReminderTask{} : tasks.front();
  }
  std::set<std::string> cards() {
    std::lock_guard lock(page_mutex_);
    return cards_;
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
  std::atomic<int> page_delay_{0};
  std::atomic<int> sent_{0};
  std::mutex page_mutex_;
  std::vector<std::thread> page_;
  std::set<std::string> cards_;
};

TEST_F(BubbleDeliveryTest, DeliveredOnceThePageHasTheBubbleOnScreen) {
  start();
  send_test_delivery();
  EXPECT_EQ(settled_reminder(only_reminder().id).status, ReminderStatus::Sent);
  EXPECT_TRUE(windows_->state("bubble")->visible);
  EXPECT_EQ(sent_.load(), 1);
  EXPECT_EQ(cards().size(), 1u);
}

// A page that starts listening late (still loading) gets the bubble when it is sent again.
TEST_F(BubbleDeliveryTest, APageThatListensLateGetsTheBubbleSentAgain) {
  start();
  page_listens_ = false;
  send_test_delivery();
  std::this_thread::sleep_for(400ms);
  page_listens_ = true;
  EXPECT_EQ(settled_reminder(only_reminder().id).status, ReminderStatus::Sent);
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

// The page shows the first attempt only after its limit, so that attempt failed; its retry is
// the same bubble, which the page already holds: one card, and the retry is delivered.
TEST_F(BubbleDeliveryTest, ALateFirstAttemptAndItsRetryAreOneCard) {
  start();
  page_delay_ = 1500;
  send_test_delivery();
  const std::string id = only_reminder().id;
  EXPECT_EQ(settled_reminder(id).status, ReminderStatus::Failed);
  ASSERT_TRUE(within(5s, [&] { return cards().size() == 1u; })) << "the late page never showed it";

  page_delay_ = 0;
  JsonValue args = JsonValue::object();
  args.set("id", JsonValue(id));
  EXPECT_EQ(testing_support::call(*core_, "cmd_retry_notification", std::move(args)),
            CommandOutcome(std::string(R"("已重试 1 条投递")")));
  EXPECT_EQ(settled_reminder(id).status, ReminderStatus::Sent);
  EXPECT_EQ(cards().size(), 1u);
  auto rows = services_.context->core->store()->list_notification_events();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

// With the real limit of five seconds and no page to show the bubble, the test delivery answers
// at once and a settings save sent right after it is answered in well under a second; the
// delivery still ends as failed, with the reason.
TEST_F(BubbleDeliveryTest, ATestDeliveryHoldsNoSettingsSaveBehindIt) {
  start(/*bubble_window=*/true, BubbleShowTiming{});
  page_listens_ = false;
  std::promise<CommandOutcome> delivered;
  core_->invoke("cmd_send_test_delivery", JsonValue::object(), "main",
                [&](CommandOutcome out) { delivered.set_value(std::move(out)); });
  const auto saving = std::chrono::steady_clock::now();
  auto args = parse_json_value(
      R"({"input":{"email":"me@corp.com","imapHost":"imap.corp.com","imapPort":993,)"
      R"("pollSeconds":120,"aiProvider":"openai_compatible","aiBaseUrl":"http://127.0.0.1:9/v1",)"
      R"("aiModel":"m","aiVisionProvider":"openai_compatible",)"
      R"("aiVisionBaseUrl":"http://127.0.0.1:9/v1","aiVisionModel":"v","aiEnabled":false,)"
      R"("imageRecognitionEnabled":false,"cloudOn":false,"scanWindowDays":30,)"
      R"("privacyLevel":"standard"}})");
  ASSERT_TRUE(args);
  const CommandOutcome saved = testing_support::call(*core_, "cmd_update_settings", *args);
  const auto took = std::chrono::steady_clock::now() - saving;
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  EXPECT_EQ(delivered.get_future().get(),
            CommandOutcome(std::string(R"("测试投递已发送到 1 个通道")")));
  const ReminderTask task = settled_reminder(only_reminder().id);
  EXPECT_EQ(task.last_error, "adapter error: 气泡未能显示：5 秒内没有页面收下它");
}

// The tick's delivery pass is not held by bubbles that do not show: it returns with them still
// under way, and they fail together once their limit has passed.
TEST_F(BubbleDeliveryTest, ThePassLeavesBubblesThatDoNotShowToEndOnTheirOwn) {
  start();
  page_listens_ = false;
  auto& store = *services_.context->core->store();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store.insert_reminder_task(
        ReminderTask::create("manual-event_" + std::to_string(i),
                             ReminderDraft::bubble_now("提醒 " + std::to_string(i), "正文"))));
  }
  auto attempted = services_.notify->dispatch_notifications();
  ASSERT_TRUE(attempted) << attempted.error().to_string();
  EXPECT_EQ(*attempted, 3u);
  for (const ReminderTask& t : reminders()) EXPECT_EQ(t.status, ReminderStatus::Pending) << t.id;
  // Another pass meanwhile starts none of them again.
  ASSERT_TRUE(services_.notify->dispatch_notifications());
  for (const ReminderTask& t : reminders()) {
    const ReminderTask ended = settled_reminder(t.id);
    EXPECT_EQ(ended.status, ReminderStatus::Failed);
    EXPECT_EQ(ended.retry_count, 1u);
  }
}

}  // namespace
}  // namespace tandrel::desktop
