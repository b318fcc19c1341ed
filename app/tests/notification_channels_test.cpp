// The bubble channel on a real store, the system channel and its toast notifier (against a
// private notification service on a private session bus, bounded when it does not answer), the
// default reminder path through the dispatch, a missing notification service as the channel's
// state, reminder mirroring and the channel list of the service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/notify/adapters.h"
#include "app/notify/bubble_channel.h"
#include "app/notify/notify_service.h"
#include "app/notify/system_channel.h"
#include "app/tests/service_test_support.h"
#include "core/pipeline/reminder_dispatch.h"
#include "core/time/utc_time.h"
#include "testing/notification_peer.h"

namespace tandrel {

// A request as a failure shows it.
void PrintTo(const ToastRequest& r, std::ostream* out) {
  *out << "{" << r.title << ", " << r.deep_link << ", " << r.event_id << "}";
}

namespace {

using testing::NotificationPeer;
using testing::NotifyCall;

constexpr UtcTime kNotificationChannelsT0{1709280000, 0};  // 2024-03-01T08:00:00Z

class ScriptedNotifier final : public ToastNotifier {
 public:
  explicit ScriptedNotifier(DeliveryOutcome outcome) : outcome_(std::move(outcome)) {}
  DeliveryOutcome show(const ToastRequest& request) override {
    requests.push_back(request);
    return outcome_;
  }
  std::vector<ToastRequest> requests;

 private:
  DeliveryOutcome outcome_;
};

NotificationInput input(std::string reminder_id = "reminder_1") {
  ReminderTask t =
      ReminderTask::create("event_1", {"重要邮件：Q3 预算", "来自 boss@corp.com",
                                       kNotificationChannelsT0, ReminderChannel::System});
  t.id = std::move(reminder_id);
  return t.to_notification();
}

class FailingSink final : public BubbleSink {
 public:
  CoreResult<void> publish(const BubbleSpecDto& payload) override {
    payloads.push_back(payload);
    if (failure) return unexpected(CoreError::Adapter(*failure));
    return {};
  }
  std::vector<BubbleSpecDto> payloads;
  std::optional<std::string> failure;
};

class BubbleChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
  }
  void add_event(MailDecision decision, PrivacyLevel level, std::optional<std::string> summary) {
    IncomingMessage m;
    m.mailbox_id = "mb_work";
    m.message_uid = "7";
    m.sender = "Boss <boss@corp.com>";
    m.subject = "季度预算";
    m.received_at = kNotificationChannelsT0;
    MailEvent e = MailEvent::create(m);
    e.id = "event_1";
    e.decision = decision;
    e.privacy_level = level;
    e.ai_summary = std::move(summary);
    ASSERT_TRUE(store_->insert_mail_event(e));
  }
  void add_run(std::string id, HarnessTaskType type, HarnessRunStatus status, int64_t started) {
    HarnessRequest request;
    request.event_id = "event_1";
    request.task_type = type;
    HarnessRun run = HarnessRun::create(request);
    run.id = std::move(id);
    run.input_hash = run.id;
    run.status = status;
    run.started_at = UtcTime{kNotificationChannelsT0.seconds + started, 0};
    ASSERT_TRUE(store_->insert_harness_run(run));
  }
  CoreResult<DeliveryReceipt> deliver() {
    BubbleChannel channel(store_, sink_, 12000);
    return channel.deliver(input("reminder_42"));
  }

  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<FailingSink> sink_ = std::make_shared<FailingSink>();
};

TEST_F(BubbleChannelTest, ReminderWithoutStoredEventIsStillShown) {
  ManualClock clock(kNotificationChannelsT0);
  ScopedClock scoped(clock);
  auto receipt = deliver();
  ASSERT_TRUE(receipt) << receipt.error().to_string();
  auto shown = store_->list_notification_events();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 1u);
  const NotificationEvent& n = shown->front();
  EXPECT_EQ(receipt->reference, n.id);
  EXPECT_EQ(receipt->delivered_at, kNotificationChannelsT0);
  EXPECT_EQ(n.channel, "bubble");
  EXPECT_EQ(n.reminder_id, "reminder_42");
  EXPECT_EQ(n.event_id, "event_1");
  // No mail to open and no privacy rule at work: the card reads the reminder's own text.
  BubbleSpecDto want;
  want.bubble_id = n.id;
  want.reminder_id = "reminder_42";
  want.event_id = "";
  want.subject = "重要邮件：Q3 预算";
  want.ai_summary = "来自 boss@corp.com";
  want.auto_dismiss_ms = 12000;
  ASSERT_EQ(sink_->payloads.size(), 1u);
  EXPECT_EQ(sink_->payloads[0], want);
}

// A retry of a reminder shows the bubble of its first attempt again (the page replaces a card
// whose id it holds), refreshed; once the user answered that bubble nothing is shown again.
TEST_F(BubbleChannelTest, EveryAttemptOfAReminderIsItsOneBubble) {
  ManualClock clock(kNotificationChannelsT0);
  ScopedClock scoped(clock);
  add_event(MailDecision::Important, PrivacyLevel::S4MailBody, "预算");
  sink_->failure = "not on screen";
  ASSERT_FALSE(deliver());
  clock.advance_seconds(30);
  sink_->failure.reset();
  auto retried = deliver();
  ASSERT_TRUE(retried) << retried.error().to_string();
  ASSERT_EQ(sink_->payloads.size(), 2u);
  EXPECT_EQ(sink_->payloads[1].bubble_id, sink_->payloads[0].bubble_id);
  EXPECT_EQ(retried->reference, sink_->payloads[0].bubble_id);
  auto rows = store_->list_notification_events();
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().id, sink_->payloads[0].bubble_id);
  EXPECT_EQ(rows->front().shown_at, clock.now());
  EXPECT_EQ(rows->front().created_at, kNotificationChannelsT0);
  // Another reminder of the same mail is a bubble of its own.
  BubbleChannel channel(store_, sink_, 12000);
  ASSERT_TRUE(channel.deliver(input("reminder_43")));
  EXPECT_NE(sink_->payloads[2].bubble_id, sink_->payloads[0].bubble_id);

  NotificationEvent answered = rows->front();
  answered.user_action = NotificationUserAction::Dismissed;
  answered.responded_at = clock.now();
  ASSERT_TRUE(store_->update_notification_event(answered));
  auto again = deliver();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->reference, answered.id);
  EXPECT_EQ(sink_->payloads.size(), 3u);
}

TEST_F(BubbleChannelTest, ImportanceSummaryAndRunFromTheEvent) {
  const struct {
    MailDecision decision;
    PrivacyLevel level;
    std::optional<std::string> summary;
    std::optional<Importance> want_importance;
    std::optional<std::string> want_summary;
  } cases[] = {
      {MailDecision::Important, PrivacyLevel::S4MailBody, " 预算 ", Importance::Important,
       " 预算 "},
      {MailDecision::Important, PrivacyLevel::S3MailHeader, " 预算 ", Importance::Important,
       std::nullopt},
      {MailDecision::Normal, PrivacyLevel::S4MailBody, " \u3000", Importance::Normal, std::nullopt},
      // Classified, then put back in the queue by a later failing step: its reminder came from
      // the model's "important".
      {MailDecision::Pending, PrivacyLevel::S4MailBody, std::nullopt, Importance::Important,
       std::nullopt},
      {MailDecision::Protected, PrivacyLevel::S4MailBody, "x", std::nullopt, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(enum_name(c.decision)) + " " + std::string(enum_name(c.level)));
    SetUp();
    sink_ = std::make_shared<FailingSink>();
    add_event(c.decision, c.level, c.summary);
    add_run("run_old", HarnessTaskType::ClassifyImportance, HarnessRunStatus::Succeeded, 1);
    add_run("run_new", HarnessTaskType::ClassifyImportance, HarnessRunStatus::Succeeded, 2);
    add_run("run_failed", HarnessTaskType::ClassifyImportance, HarnessRunStatus::Failed, 3);
    add_run("run_other", HarnessTaskType::CreateReminder, HarnessRunStatus::Succeeded, 4);
    ASSERT_TRUE(deliver());
    ASSERT_EQ(sink_->payloads.size(), 1u);
    const BubbleSpecDto& b = sink_->payloads[0];
    EXPECT_EQ(b.mailbox_id, "mb_work");
    EXPECT_EQ(b.sender, "Boss <boss@corp.com>");
    EXPECT_EQ(b.sender_label, "Boss");
    EXPECT_EQ(b.subject, "季度预算");
    EXPECT_EQ(b.importance, c.want_importance);
    EXPECT_EQ(b.ai_summary, c.want_summary);
    EXPECT_EQ(b.ai_run_id, "run_new");
    auto shown = store_->list_notification_events();
    ASSERT_TRUE(shown && shown->size() == 1u);
    EXPECT_EQ(shown->front().ai_summary, c.want_summary);
    EXPECT_EQ(shown->front().ai_run_id, "run_new");
  }
}

// Without a classification nothing judged the pending mail, and the bubble claims no importance.
TEST_F(BubbleChannelTest, APendingMailNeverClassifiedHasNoImportance) {
  add_event(MailDecision::Pending, PrivacyLevel::S4MailBody, std::nullopt);
  add_run("run_failed", HarnessTaskType::ClassifyImportance, HarnessRunStatus::Failed, 1);
  ASSERT_TRUE(deliver());
  ASSERT_EQ(sink_->payloads.size(), 1u);
  EXPECT_EQ(sink_->payloads[0].importance, std::nullopt);
  EXPECT_EQ(sink_->payloads[0].ai_run_id, std::nullopt);
}

TEST_F(BubbleChannelTest, FailingSinkKeepsTheStoredNotification) {
  sink_->failure = "bubble window gone";
  auto receipt = deliver();
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().to_string(), "adapter error: bubble window gone");
  auto shown = store_->list_notification_events();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->size(), 1u);
}

TEST(SystemChannel, OutcomesBecomeReceiptsOrAdapterErrors) {
  ManualClock clock(kNotificationChannelsT0);
  ScopedClock scoped(clock);
  struct Case {
    DeliveryOutcome outcome;
    std::string expected;  // the receipt's reference, or the error's display text
  };
  const Case cases[] = {
      {DeliveryOutcome::delivered("toast_abc"), "toast_abc"},
      {DeliveryOutcome::skipped("muted"), "adapter error: skipped: muted"},
      {DeliveryOutcome::failed("os_notification_failed", "no service"),
       "adapter error: os_notification_failed: no service"},
  };
  for (const auto& c : cases) {
    auto notifier = std::make_shared<ScriptedNotifier>(c.outcome);
    SystemChannel channel(notifier);
    auto receipt = channel.deliver(input("reminder_42"));
    if (receipt) {
      EXPECT_EQ(receipt->reference, c.expected);
      EXPECT_EQ(receipt->delivered_at, kNotificationChannelsT0);
    } else {
      EXPECT_EQ(receipt.error().to_string(), c.expected);
      EXPECT_EQ(receipt.error().kind(), CoreError::Kind::Adapter);
    }
    ASSERT_EQ(notifier->requests.size(), 1u);
    const ToastRequest& r = notifier->requests.front();
    EXPECT_EQ(r.title, "重要邮件：Q3 预算");
    EXPECT_EQ(r.body, "来自 boss@corp.com");
    EXPECT_EQ(r.deep_link, "tandrel://reminders/reminder_42");
    EXPECT_EQ(r.kind, ToastKind::Reminder);
    EXPECT_EQ(r.event_id, "event_1");  // the mail its "open" action shows
  }
}

// Each test gets its own notification service on the private session bus; the session bus address
// is put back afterwards.
class DesktopToast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = a;
  }
  void TearDown() override {
    peer_.reset();
    if (saved_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  void start(std::vector<std::string> caps = {"body"}) {
    std::string why;
    peer_ = NotificationPeer::start(why, std::move(caps));
    if (!peer_) GTEST_SKIP() << "no private notification service: " << why;
  }

  std::unique_ptr<NotificationPeer> peer_;
  std::optional<std::string> saved_;
};

TEST_F(DesktopToast, ShownUnderTheAppName) {
  start();
  if (!peer_) return;
  OsToastNotifier notifier;
  DeliveryOutcome outcome =
      notifier.show({"重要邮件：Q3 预算", "来自 boss@corp.com", "tandrel://reminders/r", {}});
  auto* delivered = std::get_if<DeliveryOutcome::Delivered>(&outcome.v);
  ASSERT_TRUE(delivered) << outcome.failure_text().value_or("");
  EXPECT_EQ(delivered->receipt_id.rfind("toast_", 0), 0u);
  EXPECT_GT(delivered->receipt_id.size(), 6u);
  const auto calls = peer_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "奥斯蒂凡坦德尔");
  EXPECT_EQ(calls[0].summary, "重要邮件：Q3 预算");
  EXPECT_EQ(calls[0].body, "来自 boss@corp.com");
  EXPECT_EQ(calls[0].app_icon, "");
  EXPECT_EQ(calls[0].expire_timeout, -1);  // the service's own default
  // Without an icon or an "open" handler it carries no image, nor an action that does nothing.
  EXPECT_FALSE(calls[0].image);
  EXPECT_TRUE(calls[0].actions.empty());
}

// The toasts a notifier's "open" action handed over, as its thread hands them.
class OpenedToasts {
 public:
  ToastOpenHandler handler() {
    return [this](const ToastRequest& r) {
      std::lock_guard lock(mutex_);
      opened_.push_back(r);
      changed_.notify_all();
    };
  }
  // Every toast opened so far, once `n` were (or after 5 s with fewer).
  std::vector<ToastRequest> wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return opened_.size() >= n; });
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ToastRequest> opened_;
};

// With an icon and an "open" handler, a toast carries the product icon as its image and the
// standard "default" action with its caption. The one connection that showed the toasts hears
// the service say which was opened, and only an open of one of them, said by the service that
// showed it, while it is still up, reaches the handler, with that toast's request.
TEST_F(DesktopToast, TheOpenActionHandsOverTheToastThatWasOpened) {
  start({"body", "actions"});
  if (!peer_) return;
  const ToastIcon icon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  OpenedToasts opened;
  OsToastNotifier notifier(kToastTimeLimit, icon, opened.handler());
  const std::vector<ToastRequest> toasts = {
      {"重要邮件：Q3 预算", "来自 boss@corp.com", "tandrel://reminders/r1", ToastKind::Reminder,
       "event_budget"},
      {"团建通知", "来自 hr@corp.com", "tandrel://reminders/r2", ToastKind::Reminder,
       "event_offsite"},
      {"周报提醒", "来自 pm@corp.com", "tandrel://reminders/r3", ToastKind::Reminder,
       "event_weekly"},
  };
  for (const ToastRequest& t : toasts) {
    const DeliveryOutcome outcome = notifier.show(t);
    ASSERT_TRUE(std::holds_alternative<DeliveryOutcome::Delivered>(outcome.v))
        << outcome.failure_text().value_or("");
  }
  const auto calls = peer_->calls();
  ASSERT_EQ(calls.size(), 3u);
  NotifyCall shown{"奥斯蒂凡坦德尔", "重要邮件：Q3 预算", "来自 boss@corp.com", "", -1};
  shown.actions = {"default", "打开"};
  shown.image = testing::NotifyImage{2, 1, 8, true, 8, 4, icon.rgba};
  EXPECT_EQ(calls[0], shown);
  EXPECT_FALSE(calls[0].client.empty());
  EXPECT_EQ(calls[1].client, calls[0].client);
  EXPECT_EQ(calls[2].client, calls[0].client);

  // None of these opens anything; each is said before the open that does, in the bus's order.
  std::string why;
  ASSERT_TRUE(peer_->close_notification(calls[2].id, why)) << why;
  struct Ignored {
    const char* what;
    std::function<bool()> say;
  };
  const Ignored ignored[] = {
      {"another action of a shown toast",
       [&] { return peer_->invoke_action(calls[1].id, "snooze", why); }},
      {"a toast this notifier did not show",
       [&] { return peer_->invoke_action(9999, "default", why); }},
      {"a toast the service said was closed",
       [&] { return peer_->invoke_action(calls[2].id, "default", why); }},
      {"another program on the bus",
       [&] {
         return peer_->invoke_action_as_impostor(calls[0].client, calls[0].id, "default", why);
       }},
  };
  for (const auto& i : ignored) ASSERT_TRUE(i.say()) << i.what << ": " << why;
  ASSERT_TRUE(peer_->invoke_action(calls[1].id, "default", why)) << why;
  EXPECT_EQ(opened.wait_for(1), std::vector<ToastRequest>{toasts[1]});

  // The service restarts and counts its ids from 1 again: what the new one says of an id is not
  // about a toast the old one showed, only about one it showed itself.
  peer_.reset();
  start({"body", "actions"});
  if (!peer_) return;
  ASSERT_EQ(calls[0].id, 1u);
  ASSERT_TRUE(peer_->invoke_action(1, "default", why)) << why;
  const ToastRequest later{"新的提醒", "来自 ops@corp.com", "tandrel://reminders/r4",
                           ToastKind::Reminder, "event_later"};
  ASSERT_TRUE(std::holds_alternative<DeliveryOutcome::Delivered>(notifier.show(later).v));
  ASSERT_EQ(peer_->calls().size(), 1u);
  ASSERT_EQ(peer_->calls()[0].id, 1u);
  ASSERT_TRUE(peer_->invoke_action(1, "default", why)) << why;
  EXPECT_EQ(opened.wait_for(2), (std::vector<ToastRequest>{toasts[1], later}));
}

TEST_F(DesktopToast, RefusedToastIsAFailedOutcome) {
  start();
  if (!peer_) return;
  peer_->fail_notify_with("too many notifications");
  OsToastNotifier notifier;
  DeliveryOutcome outcome = notifier.show({"t", "b", "tandrel://reminders/r", {}});
  auto* failed = std::get_if<DeliveryOutcome::Failed>(&outcome.v);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, "os_notification_failed");
  EXPECT_NE(failed->message.find("too many notifications"), std::string::npos) << failed->message;

  // Through the system channel the same failure is an adapter error naming the code.
  SystemChannel channel(std::make_shared<OsToastNotifier>());
  auto receipt = channel.deliver(input());
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().to_string().rfind("adapter error: os_notification_failed: ", 0), 0u)
      << receipt.error().to_string();
  EXPECT_TRUE(peer_->calls().empty());
}

TEST_F(DesktopToast, MarkupReadingServiceGetsTheTextEscaped) {
  start({"body", "body-markup"});
  if (!peer_) return;
  OsToastNotifier notifier;
  DeliveryOutcome outcome = notifier.show({"a <b> & c", "x < y & <i>z</i>", "", {}});
  ASSERT_TRUE(std::holds_alternative<DeliveryOutcome::Delivered>(outcome.v));
  const auto calls = peer_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "a <b> & c");  // the summary is never markup
  EXPECT_EQ(calls[0].body, "x &lt; y &amp; &lt;i&gt;z&lt;/i&gt;");
}

TEST_F(DesktopToast, NoServiceOnTheBusIsAFailedOutcome) {
  start();
  if (!peer_) return;
  peer_.reset();  // the bus is gone; the address still names it
  OsToastNotifier notifier;
  DeliveryOutcome outcome = notifier.show({"t", "b", "", {}});
  auto* failed = std::get_if<DeliveryOutcome::Failed>(&outcome.v);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, "os_notification_failed");
  EXPECT_FALSE(failed->message.empty());
}

TEST_F(DesktopToast, ASilentServiceDoesNotHoldTheCaller) {
  start();
  if (!peer_) return;
  peer_->hold_notify(true);
  OsToastNotifier notifier(std::chrono::milliseconds(300));
  DeliveryOutcome outcome = notifier.show({"t", "b", "", {}});
  EXPECT_EQ(outcome, DeliveryOutcome::failed("os_notification_failed",
                                             "the notification service did not answer in time"));
  // Once the service answers again, the next toast is shown.
  peer_->hold_notify(false);
  EXPECT_TRUE(
      std::holds_alternative<DeliveryOutcome::Delivered>(notifier.show({"t2", "b", "", {}}).v));
  ASSERT_EQ(peer_->calls().size(), 1u);
  EXPECT_EQ(peer_->calls()[0].summary, "t2");
}

class ServiceReminders : public DesktopToast {
 protected:
  void SetUp() override {
    DesktopToast::SetUp();
    testing_support::clear_ai_env();
    auto s = testing_support::open_app_service(ServiceOptions{});
    ASSERT_TRUE(s) << s.error().to_string();
    service_ = *s;
  }
  ReminderTask add(std::string event, ReminderChannel channel) {
    ReminderTask t =
        ReminderTask::create(std::move(event), {"标题", "正文", kNotificationChannelsT0, channel});
    EXPECT_TRUE(service_->core->store()->insert_reminder_task(t));
    return t;
  }
  std::shared_ptr<TestApp> service_;
};

TEST_F(ServiceReminders, DefaultSystemReminderReachesTheDesktop) {
  start();
  if (!peer_) return;
  // The pipeline puts its reminders on the system channel, and with the channel list as it
  // starts the service's own dispatch shows them as toasts.
  service_->toast_notifier = std::make_shared<OsToastNotifier>();
  const ReminderTask t = add("event_1", service_->core->options().reminder_channel);
  ASSERT_TRUE(service_->notify().dispatch_notifications());
  auto stored = service_->core->store()->list_reminder_tasks();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);  // and its twin for the bubble window
  for (const ReminderTask& r : *stored) {
    EXPECT_EQ(r.status, ReminderStatus::Sent) << r.last_error.value_or("");
  }
  EXPECT_EQ(peer_->calls(), (std::vector<NotifyCall>{{"奥斯蒂凡坦德尔", "标题", "正文", "", -1}}));
}

// A notification service that cannot be reached is the desktop row's state, told once; each
// reminder the toast would have carried fails for now and waits its back-off (its bubble twin
// still delivers), so that a service that was only slow or restarting still shows it.
class MissingNotificationService : public ServiceReminders {
 protected:
  // Dispatches one new pipeline reminder; its toast waits for a retry and its bubble is
  // delivered.
  void dispatch_one_unreached(const std::string& event) {
    const ReminderTask t = add(event, service_->core->options().reminder_channel);
    auto n = service_->notify().dispatch_notifications();
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, 1u);  // the bubble twin only
    auto stored = service_->core->store()->list_reminder_tasks();
    ASSERT_TRUE(stored);
    size_t seen = 0;
    for (const ReminderTask& r : *stored) {
      if (r.event_id != event) continue;
      ++seen;
      if (r.channel == ReminderChannel::Bubble) {
        EXPECT_EQ(r.status, ReminderStatus::Sent);
        continue;
      }
      EXPECT_EQ(r.id, t.id);
      EXPECT_EQ(r.status, ReminderStatus::Failed);
      EXPECT_EQ(r.retry_count, 1u);
      EXPECT_EQ(r.last_error.value_or("").rfind("通道无法连接，未投递：", 0), 0u)
          << r.last_error.value_or("");
    }
    EXPECT_EQ(seen, 2u);
  }
  ChannelEntry desktop_row() {
    for (const ChannelEntry& row : service_->notify().list_channels()) {
      if (row.id == "desktop") return row;
    }
    ADD_FAILURE() << "no desktop row";
    return {};
  }
  size_t unreachable_notes() {
    size_t n = 0;
    for (const auto& note : testing_support::audit_notes(*service_)) {
      if (note.action != "系统通知无法连接") continue;
      EXPECT_EQ(note.target, "desktop");
      EXPECT_FALSE(note.emphasis.empty());
      ++n;
    }
    return n;
  }
  void expect_unreachable_state() {
    const ChannelEntry row = desktop_row();
    EXPECT_TRUE(row.on);
    EXPECT_EQ(enum_name(row.status), "无法连接");
    EXPECT_EQ(row.meta.rfind("系统通知服务无法连接：", 0), 0u) << row.meta;
    EXPECT_GT(row.meta.size(), std::string("系统通知服务无法连接：").size());
  }
};

TEST_F(MissingNotificationService, NoSessionBusAtAll) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrel-test-no-bus", 1);
  service_->toast_notifier = std::make_shared<OsToastNotifier>();
  for (const char* event : {"event_1", "event_2", "event_3"}) dispatch_one_unreached(event);
  expect_unreachable_state();
  EXPECT_EQ(unreachable_notes(), 1u);
}

TEST_F(MissingNotificationService, NoServiceOnTheBusUntilOneStarts) {
  ManualClock clock(now_utc());
  ScopedClock scoped(clock);
  start();
  if (!peer_) return;
  peer_.reset();  // the bus stays, nothing owns the notification name
  service_->toast_notifier = std::make_shared<OsToastNotifier>();
  for (const char* event : {"event_1", "event_2"}) dispatch_one_unreached(event);
  expect_unreachable_state();
  EXPECT_EQ(unreachable_notes(), 1u);

  // The service comes up: the next reminder is shown and the row reads as before; the two that
  // could not be shown follow once their retry is due.
  start();
  if (!peer_) return;
  add("event_3", service_->core->options().reminder_channel);
  auto n = service_->notify().dispatch_notifications();
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 2u);
  const NotifyCall toast{"奥斯蒂凡坦德尔", "标题", "正文", "", -1};
  EXPECT_EQ(peer_->calls(), std::vector<NotifyCall>{toast});
  EXPECT_EQ(desktop_row(),
            (ChannelEntry{"desktop", "D", "系统原生通知", "Windows / macOS / Linux 原生 toast",
                          ChannelStatus::Enabled, ChannelKind::Local, true}));
  EXPECT_EQ(unreachable_notes(), 1u);
  clock.advance_seconds(30);
  n = service_->notify().dispatch_notifications();
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(peer_->calls(), (std::vector<NotifyCall>{toast, toast, toast}));
  auto stored = service_->core->store()->list_reminder_tasks();
  ASSERT_TRUE(stored);
  for (const ReminderTask& r : *stored) EXPECT_EQ(r.status, ReminderStatus::Sent) << r.event_id;
}

TEST_F(DesktopToast, UnreachableOnlyWithoutAnAnsweringService) {
  OsToastNotifier notifier(std::chrono::milliseconds(300));
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrel-test-no-bus", 1);
  EXPECT_TRUE(notifier.unreachable());
  start();
  if (!peer_) return;
  EXPECT_EQ(notifier.unreachable(), std::nullopt);
  // A service that refuses toasts is still there: each refusal is that toast's failure.
  peer_->fail_notify_with("too many notifications");
  EXPECT_EQ(notifier.unreachable(), std::nullopt);
  peer_.reset();
  const auto gone = notifier.unreachable();
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->empty());
}

TEST_F(ServiceReminders, EnsureChannelRemindersTwinsPendingBubbles) {
  const ReminderTask bubble = add("event_1", ReminderChannel::Bubble);
  ReminderTask sent = add("event_2", ReminderChannel::Bubble);
  sent.mark_sent(kNotificationChannelsT0);
  ASSERT_TRUE(service_->core->store()->update_reminder_task(sent));

  ASSERT_TRUE(service_->notify().ensure_channel_reminders(ReminderChannel::System));
  ASSERT_TRUE(service_->notify().ensure_channel_reminders(ReminderChannel::System));
  auto all = service_->core->store()->list_reminder_tasks();
  ASSERT_TRUE(all);
  size_t twins = 0;
  for (const auto& t : *all) {
    if (t.channel != ReminderChannel::System) continue;
    ++twins;
    EXPECT_EQ(t.event_id, "event_1");
    EXPECT_EQ(t.title, bubble.title);
  }
  EXPECT_EQ(twins, 1u);
}

TEST_F(ServiceReminders, EnsureChannelRemindersStoreFailureIsCore) {
  auto r = service_->core->store()->with_connection_for_testing(
      [](const sqlite::Database& db) { return db.exec("DROP TABLE reminder_task"); });
  ASSERT_TRUE(r);
  auto e = service_->notify().ensure_channel_reminders(ReminderChannel::LocalWebhook);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string().rfind("core: storage error: ", 0), 0u) << e.error().to_string();
}

TEST_F(ServiceReminders, ChannelRowFollowsTheWebhookSettingsOnRefresh) {
  auto rows = service_->notify().list_channels();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows.front().id, "bubble");
  EXPECT_EQ(rows.back().id, "retry");
  EXPECT_EQ(rows[2],
            (ChannelEntry{"local-webhook", "W", "本地 Webhook", "钉钉 群机器人 · 待配置 URL",
                          ChannelStatus::Unconfigured, ChannelKind::Local, false}));
  service_->webhook_settings.write([](WebhookSettings& w) {
    w.url = "https://oapi.example.test/robot/send?access_token=x";
    w.enabled = true;
  });
  // As every writer of the webhook settings does after its write.
  service_->notify().refresh_webhook_channel();
  rows = service_->notify().list_channels();
  EXPECT_EQ(rows[2].meta, "钉钉 群机器人 · 已保存 URL");
  EXPECT_EQ(enum_name(rows[2].status), "已启用");
  EXPECT_TRUE(rows[2].on);
  EXPECT_EQ(rows, service_->channels.copy());
}

}  // namespace
}  // namespace tandrel
