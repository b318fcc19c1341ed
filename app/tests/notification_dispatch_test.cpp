// The service's notification dispatch and channel commands: which channels a pass builds from
// the channel rows and the webhook settings, one twin per live channel, test deliveries,
// retries of failed deliveries only, passes at once delivering once, and no robot token in the
// database after failed posts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/notify/notify_service.h"
#include "app/notify/webhook_channel.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/tests/service_test_support.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"
#include "core/pipeline/reminder_dispatch.h"
#include "testing/test_folder.h"
#include "testing/webhook_receiver.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// Takes each bubble without failing and keeps its payload for the test to read. The mutex covers
// publishing from several threads at once; the tests read payloads without it, which holds only
// once the dispatch call that filled it has returned.
class NotificationDispatchRecordingSink final : public BubbleSink {
 public:
  CoreResult<void> publish(const BubbleSpecDto& payload) override {
    std::lock_guard lock(mutex);
    payloads.push_back(payload);
    return {};
  }
  std::mutex mutex;
  std::vector<BubbleSpecDto> payloads;
};

// Answers each toast with the outcome set beforehand, so a test picks success or failure by
// assigning outcome before it starts a pass.
class RecordingNotifier final : public ToastNotifier {
 public:
  DeliveryOutcome show(const ToastRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return outcome;
  }
  std::mutex mutex;
  std::vector<ToastRequest> requests;
  DeliveryOutcome outcome = DeliveryOutcome::delivered("toast_1");
};

class NotificationDispatchRecordingSender final : public WebhookSender {
 public:
  DeliveryOutcome send(const WebhookTarget& target, const WebhookMessage& message) override {
    // The sleep comes before the lock. Taken the other way round, the mutex would put overlapping
    // sends in a row and hide that two passes were delivering at the same time.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    targets.push_back(target);
    messages.push_back(message);
    return outcome;
  }
  std::mutex mutex;
  std::vector<WebhookTarget> targets;
  std::vector<WebhookMessage> messages;
  DeliveryOutcome outcome = DeliveryOutcome::delivered("webhook_1");
  // Zero means no sleep at all. It is read without the lock, so set it before any thread sends.
  std::chrono::milliseconds delay{0};
};

class NotificationDispatchTest : public ::testing::Test {
 protected:
  // The sink, notifier and sender are swapped in right after the service opens and before anything
  // is dispatched, so deliveries end in these recorders and not on a desktop or the network. The
  // fixture keeps its own pointers to them to read what arrived.
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    views_ = service_->services.views;
    service_->bubble_sink = sink_;
    service_->toast_notifier = notifier_;
    service_->webhook_sender = sender_;
  }

  // Puts a reminder straight into the store, past the pipeline. Its time is one second after the
  // epoch, so a pending one is due in whatever pass comes next. The returned task is a copy: what
  // a pass changes later has to be read back from the store.
  ReminderTask add(std::string event, ReminderChannel channel,
                   ReminderStatus status = ReminderStatus::Pending) {
    ReminderTask t =
        ReminderTask::create(std::move(event), {"标题", "正文", UtcTime{1, 0}, channel});
    t.status = status;
    EXPECT_TRUE(service_->core->store()->insert_reminder_task(t));
    return t;
  }

  // Flips the row in memory only, without the checks and the saving that toggle_channel does. An
  // id that matches no row changes nothing.
  void set_row(std::string_view id, bool on) {
    service_->channels.write([&](std::vector<ChannelEntry>& rows) {
      for (auto& row : rows) {
        if (row.id == id) row.on = on;
      }
    });
  }

  void configure_webhook(std::string url, std::optional<std::string> secret = std::nullopt) {
    service_->webhook_settings.write([&](WebhookSettings& w) {
      w.url = std::move(url);
      w.secret = std::move(secret);
      w.mention_mobiles = {"13800000000"};
      w.enabled = true;
    });
    // The channel row is derived from the webhook settings and does not follow a write by itself.
    // Without this call the row would keep its former state and the next pass would go by that.
    service_->notify().refresh_webhook_channel();
  }

  std::vector<ReminderTask> reminders() {
    auto all = service_->core->store()->list_reminder_tasks();
    EXPECT_TRUE(all);
    // A failed read is recorded as a test failure and gives an empty list, since a function that
    // returns a value cannot use ASSERT.
    return all ? *all : std::vector<ReminderTask>{};
  }

  // channel -> status of each stored reminder of the event.
  std::map<ReminderChannel, ReminderTask> of_event(const std::string& event) {
    std::map<ReminderChannel, ReminderTask> out;
    for (auto& t : reminders()) {
      if (t.event_id != event) continue;
      // A map holds one reminder per channel, so a second one for the same event and channel is
      // refused by emplace and fails the test. Each caller thereby also checks that no channel was
      // given two twins.
      EXPECT_TRUE(out.emplace(t.channel, t).second) << "two on a channel";
    }
    return out;
  }

  std::shared_ptr<TestApp> service_;
  std::shared_ptr<ViewService> views_;
  std::shared_ptr<NotificationDispatchRecordingSink> sink_ =
      std::make_shared<NotificationDispatchRecordingSink>();
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<NotificationDispatchRecordingSender> sender_ =
      std::make_shared<NotificationDispatchRecordingSender>();
};

TEST_F(NotificationDispatchTest, NothingDueWritesNoNote) {
  auto n = service_->notify().dispatch_notifications();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(audit_notes(*service_).empty());
}

TEST_F(NotificationDispatchTest, EveryLiveChannelGetsTheReminderOnce) {
  // The pipeline's reminder is on the system channel; bubble and desktop are on from the start.
  add("event_1", ReminderChannel::System);
  // The URL has blanks around it and the secret is nothing but blanks. The target checked below
  // must carry the trimmed URL and no secret at all.
  configure_webhook("  https://oapi.test/robot/send?access_token=tok-4f9a7c21 ", " \t");

  auto n = service_->notify().dispatch_notifications();
  ASSERT_TRUE(n) << n.error().to_string();
  // The stored system reminder counts once, and the pass adds one twin for the bubble and one for
  // the webhook: 1 + 2 = 3 deliveries.
  EXPECT_EQ(*n, 3u);
  const auto rows = of_event("event_1");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& [channel, t] : rows) {
    EXPECT_EQ(t.status, ReminderStatus::Sent) << enum_name(channel) << t.last_error.value_or("");
  }
  ASSERT_EQ(sink_->payloads.size(), 1u);
  EXPECT_EQ(sink_->payloads[0].subject, "标题");  // no stored mail event: the reminder's title
  EXPECT_EQ(sink_->payloads[0].auto_dismiss_ms, 12000u);
  ASSERT_EQ(notifier_->requests.size(), 1u);
  ASSERT_EQ(sender_->targets.size(), 1u);
  EXPECT_EQ(sender_->targets[0],
            (WebhookTarget{"https://oapi.test/robot/send?access_token=tok-4f9a7c21", std::nullopt,
                           WebhookKind::Dingtalk}));
  EXPECT_EQ(sender_->messages[0].at_mobiles, std::vector<std::string>{"13800000000"});
  // One note sums up the whole pass with its count, not one note for each channel.
  EXPECT_EQ(audit_notes(*service_), (std::vector<Note>{{"通知投递", "3 条", "notify-dispatch"}}));

  // The next pass makes no twin and delivers nothing again.
  n = service_->notify().dispatch_notifications();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(reminders().size(), 3u);
  // Still one bubble, one toast and one webhook message from the first pass: 1 + 1 + 1 = 3.
  EXPECT_EQ(sink_->payloads.size() + notifier_->requests.size() + sender_->targets.size(), 3u);
}

TEST_F(NotificationDispatchTest, WithoutChannelRowsOnlyTheBubbleDelivers) {
  // The rows go before the webhook is configured, so the refresh has no row to switch on. Enabled
  // settings with a usable URL are then not enough to make the webhook live, while the bubble
  // needs no row.
  service_->channels.write([](std::vector<ChannelEntry>& rows) { rows.clear(); });
  configure_webhook("https://oapi.test/robot/send?access_token=t");
  add("event_s", ReminderChannel::System);
  add("event_w", ReminderChannel::LocalWebhook);

  auto n = service_->notify().dispatch_notifications();
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 2u);  // the two bubble twins; the others were not attempted
  for (const std::string event : {"event_s", "event_w"}) {
    auto rows = of_event(event);
    ASSERT_EQ(rows.size(), 2u) << event;
    EXPECT_EQ(rows.at(ReminderChannel::Bubble).status, ReminderStatus::Sent);
    for (auto& [channel, t] : rows) {
      if (channel == ReminderChannel::Bubble) continue;
      // A reminder on a channel that is not live ends as dismissed with the reason stored. The
      // retry count stays 0 because nothing was attempted.
      EXPECT_EQ(t.status, ReminderStatus::Dismissed);
      EXPECT_EQ(t.last_error, std::string(kReminderChannelOff));
      EXPECT_EQ(t.retry_count, 0u);
    }
  }
  EXPECT_TRUE(notifier_->requests.empty());
  EXPECT_TRUE(sender_->targets.empty());
}

// A desktop notification that failed is a delivery missed from that moment, though its retry is
// planned ahead: the dashboard's delivery rate does not read 100 % beside it.
TEST_F(NotificationDispatchTest, AFailedToastLowersTheDeliveryRateAtOnce) {
  notifier_->outcome = DeliveryOutcome::failed("dbus", "org.freedesktop.DBus.Error.ServiceUnknown");
  add("event_1", service_->core->options().reminder_channel);
  ASSERT_TRUE(service_->notify().dispatch_notifications());
  const auto rows = of_event("event_1");
  // The failed toast and its bubble twin: the failure on one channel does not hold back the other.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(ReminderChannel::Bubble).status, ReminderStatus::Sent);
  const ReminderTask& toast = rows.at(ReminderChannel::System);
  ASSERT_EQ(toast.status, ReminderStatus::Failed);
  EXPECT_GT(toast.scheduled_at, now_utc());  // its retry lies ahead

  auto snapshot = views_->build_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  // One sent out of one sent and one failed gives 1 / 2 = 0.5, which a float holds exactly, so
  // plain equality works.
  EXPECT_EQ(snapshot->dashboard_overview.period_total.system_health.notify_success_rate, 0.5f);
}

// The pipeline puts its reminders on the system channel. With "系统原生通知" switched off the
// bubble twin carries the reminder, and the toast is passed over: not failed, never retried,
// not counted against the delivery rate, and not replayed when the switch goes back on.
TEST_F(NotificationDispatchTest, ASwitchedOffToastChannelIsSkippedNotFailed) {
  // toggle_channel returns the new state, so false here says that the row is now off.
  ASSERT_EQ(service_->notify().toggle_channel("desktop"), false);
  add("event_1", service_->core->options().reminder_channel);

  // The first pass delivers the bubble twin and dismisses the toast, which makes 1. The two after
  // it must find nothing left, neither a retry of the toast nor a fresh twin.
  for (int pass = 0; pass < 3; ++pass) {
    auto n = service_->notify().dispatch_notifications();
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, pass == 0 ? 1u : 0u);
  }
  const auto rows = of_event("event_1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(ReminderChannel::Bubble).status, ReminderStatus::Sent);
  const ReminderTask& toast = rows.at(ReminderChannel::System);
  EXPECT_EQ(toast.status, ReminderStatus::Dismissed);
  EXPECT_EQ(toast.retry_count, 0u);
  EXPECT_EQ(toast.last_error, "通道未开启，未投递");
  EXPECT_TRUE(notifier_->requests.empty());
  EXPECT_EQ(sink_->payloads.size(), 1u);

  auto snapshot = views_->build_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  // History rows are compared by the labels the view shows, keyed by channel, so their order does
  // not matter.
  std::map<std::string, std::string> history;
  for (const auto& row : snapshot->notify_history) {
    history[std::string(EnumCodec<ReminderChannel, DeliveryChannelNames>::name(row.channel))] =
        EnumCodec<ReminderStatus, DeliveryStatusNames>::name(row.status);
  }
  EXPECT_EQ(history, (std::map<std::string, std::string>{{"桌面气泡", "已送达"},
                                                         {"OS 原生通知", "已忽略"}}));
  // The dismissed toast is left out of the rate altogether: one sent out of one gives 1.0, where
  // counting it as missed would give 0.5.
  EXPECT_EQ(snapshot->dashboard_overview.period_total.system_health.notify_success_rate, 1.0f);

  ASSERT_EQ(service_->notify().toggle_channel("desktop"), true);
  ASSERT_TRUE(service_->notify().dispatch_notifications());
  EXPECT_TRUE(notifier_->requests.empty());
  // The dismissed toast still stands for the system channel, so no second one is made for it after
  // the switch goes back on.
  EXPECT_EQ(of_event("event_1").size(), 2u);
}

TEST_F(NotificationDispatchTest, BlankUrlBuildsNoWebhookEvenWithTheRowOn) {
  service_->webhook_settings.write([](WebhookSettings& w) {
    // An ideographic space counts as blank just like an ordinary one, so this URL is as good as
    // empty even though the settings say enabled.
    w.url = " \u3000 ";
    w.enabled = true;
  });
  // Set directly because toggle_channel refuses to switch this row on while the URL is blank. No
  // refresh may follow, since that would work the row out anew from the settings.
  set_row("local-webhook", true);
  add("event_1", ReminderChannel::Bubble);
  ASSERT_TRUE(service_->notify().dispatch_notifications());
  EXPECT_FALSE(of_event("event_1").contains(ReminderChannel::LocalWebhook));
  EXPECT_TRUE(sender_->targets.empty());
}

TEST_F(NotificationDispatchTest, ToggleChannel) {
  auto missing = service_->notify().toggle_channel("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: channel nope");

  // Starts on, so the first toggle gives false and the second brings it back to true.
  EXPECT_EQ(service_->notify().toggle_channel("sound"), false);
  EXPECT_EQ(service_->notify().toggle_channel("sound"), true);
  // A cloud row stays as it is while the cloud switch is off.
  EXPECT_EQ(service_->notify().toggle_channel("retry"), false);

  const auto webhook_row = [&] {
    for (const auto& row : service_->notify().list_channels()) {
      if (row.id == "local-webhook") return row;
    }
    return ChannelEntry{};
  };
  service_->webhook_settings.write([](WebhookSettings& w) { w.url = "  "; });
  // Switching the webhook on needs a URL that is more than blanks. The refusal comes with a
  // message for the user, and the row must not have moved.
  auto refused = service_->notify().toggle_channel("local-webhook");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: 请先在设置页填写本地 Webhook URL");
  EXPECT_FALSE(webhook_row().on);

  service_->webhook_settings.write(
      [](WebhookSettings& w) { w.url = "https://oapi.test/robot/send?access_token=t"; });
  // This row's switch lives in two places, the channel row and the enabled flag of the webhook
  // settings. Both have to change together in each direction, which is why each toggle is followed
  // by a look at the flag and at the row's status.
  EXPECT_EQ(service_->notify().toggle_channel("local-webhook"), true);
  EXPECT_TRUE(service_->webhook_settings.copy().enabled);
  EXPECT_EQ(enum_name(webhook_row().status), "已启用");
  EXPECT_EQ(service_->notify().toggle_channel("local-webhook"), false);
  EXPECT_FALSE(service_->webhook_settings.copy().enabled);
  EXPECT_EQ(enum_name(webhook_row().status), "已停用");
}

// A channel switched off stays off at the next start: the local switches are kept in the
// settings blob, the robot's in the webhook configuration.
TEST(ChannelSwitches, OutliveARestart) {
  testing_support::clear_ai_env();
  // Reduces the rows to id and switch, so that two runs can be compared as a whole.
  const auto on_of = [](TestApp& s) {
    std::map<std::string, bool> on;
    for (const auto& row : s.notify().list_channels()) on[row.id] = row.on;
    return on;
  };
  // One credential store serves all the services opened below. It plays the part of what survives
  // a restart; everything else starts fresh.
  auto store = std::make_shared<MemoryCredentialStore>();
  // The URL is in place before the first start, as otherwise the webhook could not be switched on
  // in the loop. A URL alone does not enable it: the row is still off at first.
  testing_support::put(*store, CredentialKind::WebhookUrl,
                       "https://oapi.test/robot/send?access_token=t");
  std::map<std::string, bool> switched;
  {
    auto first = testing_support::open_with(store);
    ASSERT_TRUE(first);
    const auto fresh = on_of(*first);
    EXPECT_TRUE(fresh.at("bubble") && fresh.at("desktop") && fresh.at("sound"));
    EXPECT_FALSE(fresh.at("local-webhook"));
    // One toggle each turns the three local channels off and the webhook on, so the restart has to
    // carry over both kinds of change.
    for (const char* id : {"bubble", "desktop", "sound", "local-webhook"}) {
      ASSERT_TRUE(first->notify().toggle_channel(id)) << id;
    }
    switched = on_of(*first);
    EXPECT_FALSE(switched.at("bubble") || switched.at("desktop") || switched.at("sound"));
    EXPECT_TRUE(switched.at("local-webhook"));
  }
  auto second = testing_support::open_with(store);
  ASSERT_TRUE(second);
  EXPECT_EQ(on_of(*second), switched);
  EXPECT_TRUE(second->webhook_settings.copy().enabled);
  auto blob = second->settings().read_settings_blob();
  // Two checks in one: the read succeeded, and there was a blob to read.
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->channels_off, (std::vector<std::string>{"bubble", "desktop", "sound"}));

  // Switched on again, and kept so: the list names only what is off.
  ASSERT_TRUE(second->notify().toggle_channel("desktop"));
  // Opened while the second service is still running, so the switch must have been saved by the
  // toggle itself and not on shutdown.
  auto third = testing_support::open_with(store);
  ASSERT_TRUE(third);
  EXPECT_TRUE(on_of(*third).at("desktop"));
  EXPECT_FALSE(on_of(*third).at("bubble"));

  // A blob saved before the switches were kept loads, and every channel keeps its state.
  auto older = std::make_shared<MemoryCredentialStore>();
  // The older blob is made by writing one in the present form and cutting the field out, so it
  // differs in nothing but the missing list.
  std::string text =
      *settings_blob_text(UserSettings{}, ai_settings_section(AiRuntime::local_heuristic()), {});
  const std::string empty_list = R"(,"channels_off":[])";
  // If the list were written in another form the cut would find nothing, and erase would throw on
  // npos. Stopping here shows the text that was produced.
  ASSERT_NE(text.find(empty_list), std::string::npos) << text;
  text.erase(text.find(empty_list), empty_list.size());
  testing_support::put(*older, CredentialKind::AppSettings, text);
  auto from_older = testing_support::open_with(older);
  ASSERT_TRUE(from_older);
  // No note means the blob was loaded without complaint rather than dropped in favour of defaults,
  // which would show the same switches.
  EXPECT_TRUE(testing_support::audit_notes(*from_older).empty());
  const auto kept = on_of(*from_older);
  EXPECT_TRUE(kept.at("bubble") && kept.at("desktop") && kept.at("sound"));
}

TEST(ChannelSwitches, ASwitchThatCannotBeKeptIsTakenBack) {
  testing_support::clear_ai_env();
  // Reads work, so the service opens as usual; it is the saving of a switch that fails.
  auto service =
      testing_support::open_with(std::make_shared<testing_support::FailingCredentialStore>(
          /*fail_writes=*/true, /*fail_reads=*/false));
  ASSERT_TRUE(service);
  service->webhook_settings.write(
      [](WebhookSettings& w) { w.url = "https://oapi.test/robot/send?access_token=t"; });
  // The two ids cover both directions and both places of storage: desktop starts on and is kept in
  // the settings blob, the webhook starts off and is kept in its own configuration.
  for (const char* id : {"desktop", "local-webhook"}) {
    const bool before = [&] {
      for (const auto& row : service->notify().list_channels()) {
        if (row.id == id) return row.on;
      }
      return false;
    }();
    auto toggled = service->notify().toggle_channel(id);
    ASSERT_FALSE(toggled) << id;
    EXPECT_EQ(toggled.error().to_string(), "core: adapter error: keychain write failed: refused");
    for (const auto& row : service->notify().list_channels()) {
      if (row.id == id) {
        // The error alone is not enough: the row must be back at its former value, or the screen
        // would show a switch that the next start forgets.
        EXPECT_EQ(row.on, before) << id;
      }
    }
  }
  // The flag in the settings has to be taken back along with the row.
  EXPECT_FALSE(service->webhook_settings.copy().enabled);
}

TEST_F(NotificationDispatchTest, TestDeliveryStoresOneReminderOnALiveChannel) {
  set_row("bubble", false);
  set_row("desktop", false);
  auto none = service_->notify().send_test_delivery();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "validation: 请先启用桌面气泡 / 系统原生通知，或配置本地 Webhook");
  // The refusal comes before anything is stored, so no reminder is left waiting for a channel to
  // be switched on.
  EXPECT_TRUE(reminders().empty());

  // The wanted channel is the one that gets the original reminder; the other live channels get
  // twins. With all three live the bubble takes the original, so the body is the desktop text and
  // the webhook's twin carries it too.
  const struct {
    bool bubble, desktop, webhook;
    ReminderChannel channel;
    std::string body;
    size_t channels;
  } cases[] = {
      {true, false, false, ReminderChannel::Bubble, "桌面通知通道测试", 1},
      {false, true, false, ReminderChannel::System, "桌面通知通道测试", 1},
      {false, false, true, ReminderChannel::LocalWebhook, "本地 Webhook 通道测试", 1},
      {true, true, true, ReminderChannel::Bubble, "桌面通知通道测试", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(enum_name(c.channel)) + " " + std::to_string(c.channels));
    // Emptied for each case so that the counts below cover that case's delivery alone.
    ASSERT_TRUE(service_->core->store()->with_connection_for_testing(
        [](const sqlite::Database& db) { return db.exec("DELETE FROM reminder_task"); }));
    set_row("bubble", c.bubble);
    set_row("desktop", c.desktop);
    service_->webhook_settings.write([&](WebhookSettings& w) {
      // The URL is set in every case, so the enabled flag alone decides whether the webhook is
      // live.
      w.url = "https://oapi.test/robot/send?access_token=t";
      w.enabled = c.webhook;
    });
    service_->notify().refresh_webhook_channel();

    auto message = service_->notify().send_test_delivery();
    ASSERT_TRUE(message) << message.error().to_string();
    EXPECT_EQ(*message, "测试投递已发送到 " + std::to_string(c.channels) + " 个通道");
    const auto all = reminders();
    ASSERT_EQ(all.size(), c.channels);
    // Twins share the title and body of the original but sit on other channels, so matching both
    // channel and body must hit exactly one. With three channels that is one original and two
    // twins.
    size_t originals = 0;
    for (const auto& t : all) {
      EXPECT_EQ(t.status, ReminderStatus::Sent) << t.last_error.value_or("");
      EXPECT_EQ(t.title, "坦德尔投递测试");
      EXPECT_EQ(t.event_id.rfind("manual-event_", 0), 0u);
      if (t.channel == c.channel && t.body == c.body) ++originals;
    }
    EXPECT_EQ(originals, 1u);
    // Only the reminders are cleared between cases. The notes pile up, so the newest one is the
    // one to look at. Its target is the made-up event id that the original and its twins have in
    // common.
    const Note last = audit_notes(*service_).back();
    EXPECT_EQ(last,
              (Note{"发送测试投递", std::to_string(c.channels) + " 个通道", all[0].event_id}));
  }
}

// A notification service that refuses every toast, as one that went away does.
class RefusingNotifier final : public ToastNotifier {
 public:
  DeliveryOutcome show(const ToastRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return DeliveryOutcome::failed("notify_failed", "通知服务拒绝了请求");
  }
  std::mutex mutex;
  std::vector<ToastRequest> requests;
};

// A test delivery of the desktop channel that failed is tried again while the run that asked for
// it lasts; the next start (on another display, perhaps) never shows it, while a mail's failed
// reminder goes on being retried.
TEST(TestDeliveries, EndWithTheRunThatAskedForThem) {
  testing_support::clear_ai_env();
  const testing::TestFolder folder("tandrel_test_delivery");
  auto credentials = std::make_shared<MemoryCredentialStore>();
  // Each call is a new start on the same database file and the same credentials. An in-memory
  // database would lose the first run's reminders.
  const auto open = [&] {
    ServiceOptions options;
    options.database_path = folder.path() / "tandrel.sqlite3";
    options.credential_store = credentials;
    auto opened = testing_support::open_app_service(std::move(options));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
    return opened ? *opened : nullptr;
  };
  // Every failed reminder due again now, instead of after its back-off.
  const auto all_due = [](TestApp& s) {
    auto all = s.core->store()->list_reminder_tasks();
    ASSERT_TRUE(all);
    for (ReminderTask t : *all) {
      // Applies to every stored reminder, sent and dismissed ones included. Only the time changes,
      // so a later pass has just the status to tell it what may still be delivered.
      t.scheduled_at = UtcTime{1, 0};
      ASSERT_TRUE(s.core->store()->update_reminder_task(t));
    }
  };
  const auto stored = [](TestApp& s) {
    std::map<std::string, ReminderTask> out;
    auto all = s.core->store()->list_reminder_tasks();
    EXPECT_TRUE(all);
    for (ReminderTask& t : *all)
      out.emplace(t.event_id.starts_with("manual-event_") ? "test" : t.event_id, t);
    return out;
  };

  std::string failure;
  {
    auto first = open();
    ASSERT_TRUE(first);
    auto refusing = std::make_shared<RefusingNotifier>();
    first->toast_notifier = refusing;
    first->channels.write([](std::vector<ChannelEntry>& rows) {
      for (auto& row : rows) row.on = row.id == "desktop";
    });
    // Stored before the test delivery, whose pass therefore takes both reminders: two refused
    // toasts.
    ASSERT_TRUE(first->core->store()->insert_reminder_task(ReminderTask::create(
        "event_mail", {"合同条款的修改意见", "请回复", UtcTime{1, 0}, ReminderChannel::System})));
    // Succeeds although the toast was refused: the result says that the test was sent out, and the
    // failure is kept on the reminder.
    ASSERT_TRUE(first->notify().send_test_delivery());
    EXPECT_EQ(stored(*first).at("test").status, ReminderStatus::Failed);
    // Later in the same run the test delivery is tried again, with the mail's reminder.
    all_due(*first);
    ASSERT_TRUE(first->notify().dispatch_notifications());
    const ReminderTask failed = stored(*first).at("test");
    EXPECT_EQ(failed.retry_count, 2u);
    // Two reminders in two passes make 4 requests, and each reminder has been tried twice.
    EXPECT_EQ(refusing->requests.size(), 4u);
    // Kept for the second run, whose final text must still quote this failure.
    failure = failed.last_error.value_or("");
    EXPECT_NE(failure.find("通知服务拒绝了请求"), std::string::npos) << failure;
  }

  auto second = open();
  ASSERT_TRUE(second);
  auto notifier = std::make_shared<RecordingNotifier>();
  second->toast_notifier = notifier;
  second->channels.write([](std::vector<ChannelEntry>& rows) {
    for (auto& row : rows) row.on = row.id == "desktop";
  });
  // Both reminders are due, so nothing but the rule for test deliveries can keep the old one from
  // being shown.
  all_due(*second);
  ASSERT_TRUE(second->notify().dispatch_notifications());
  ASSERT_EQ(notifier->requests.size(), 1u);
  EXPECT_EQ(notifier->requests[0].title, "合同条款的修改意见");
  const auto after = stored(*second);
  EXPECT_EQ(after.at("event_mail").status, ReminderStatus::Sent);
  const ReminderTask& test = after.at("test");
  EXPECT_EQ(test.status, ReminderStatus::Dismissed);
  // Unchanged at 2: it was ended without another attempt.
  EXPECT_EQ(test.retry_count, 2u);
  EXPECT_EQ(test.last_error, std::string(kTestDeliveryEndedWithItsRun) + "；上次失败：" + failure);
  // Nor does a later pass of that run try it.
  all_due(*second);
  ASSERT_TRUE(second->notify().dispatch_notifications());
  EXPECT_EQ(notifier->requests.size(), 1u);
  // A test asked for in this run is delivered as ever.
  ASSERT_TRUE(second->notify().send_test_delivery());
  // One toast for the mail and one for the new test make 2.
  EXPECT_EQ(notifier->requests.size(), 2u);
}

TEST_F(NotificationDispatchTest, OnlyFailedRemindersRetry) {
  auto missing = service_->notify().retry_notification("reminder_nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: notification reminder_nope");
  for (ReminderStatus status : {ReminderStatus::Pending, ReminderStatus::Sent}) {
    const ReminderTask t =
        add("event_" + std::string(enum_name(status)), ReminderChannel::Bubble, status);
    auto refused = service_->notify().retry_notification(t.id);
    // A pending reminder still has its turn coming and a sent one would be shown twice, so both
    // are refused.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "validation: 只有失败的投递可以重试");
  }

  ReminderTask failed = add("event_f", ReminderChannel::System, ReminderStatus::Failed);
  failed.retry_count = 3;  // spent: no pass would try it again on its own
  // The row was inserted with a count of 0, so the spent count has to be written separately.
  ASSERT_TRUE(service_->core->store()->update_reminder_task(failed));
  auto message = service_->notify().retry_notification(failed.id);
  ASSERT_TRUE(message) << message.error().to_string();
  // The pass also delivers the pending bubble reminder and the twins it makes.
  EXPECT_EQ(
      *message,
      "已重试 " + std::to_string(notifier_->requests.size() + sink_->payloads.size()) + " 条投递");
  const ReminderTask after = of_event("event_f").at(ReminderChannel::System);
  EXPECT_EQ(after.status, ReminderStatus::Sent);
  // A retry by hand starts the count again. Had the 3 been kept, the reminder would still have
  // counted as spent.
  EXPECT_EQ(after.retry_count, 0u);
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"重试通知投递", "标题", failed.id}));
}

TEST_F(NotificationDispatchTest, PassesAtOnceDeliverEachReminderOnce) {
  configure_webhook("https://oapi.test/robot/send?access_token=t");
  // With the bubble and the toast off no twins are made, so each reminder means exactly one
  // webhook message.
  set_row("bubble", false);
  set_row("desktop", false);
  // Told apart by their texts, which name no event.
  for (int i = 0; i < 3; ++i) {
    ReminderTask t = add("event_" + std::to_string(i), ReminderChannel::LocalWebhook);
    t.body = "正文 " + std::to_string(i);
    ASSERT_TRUE(service_->core->store()->update_reminder_task(t));
  }
  // Keeps every send open for 50 ms so that the three threads really overlap. Without it the first
  // pass could be finished before the others start, and a double delivery would go unseen.
  sender_->delay = std::chrono::milliseconds(50);
  std::atomic<uint64_t> attempted{0};
  auto pass = [&] {
    auto n = service_->notify().dispatch_notifications();
    EXPECT_TRUE(n);
    if (n) attempted += *n;
  };
  std::thread a(pass);
  std::thread b(pass);
  // This call stores a reminder of its own and runs a pass too, so it competes with the other two
  // for the three reminders already there.
  std::thread c([&] { EXPECT_TRUE(service_->notify().send_test_delivery()); });
  a.join();
  b.join();
  c.join();
  std::multiset<std::string> events;
  for (const auto& m : sender_->messages) events.insert(m.text);
  // Three reminders and one test make 4 messages. A count of 4 with 4 distinct texts means that
  // none was sent twice and none was left out.
  EXPECT_EQ(sender_->messages.size(), 4u);
  EXPECT_EQ(std::set<std::string>(events.begin(), events.end()).size(), 4u);
  for (const auto& t : reminders()) EXPECT_EQ(t.status, ReminderStatus::Sent);
}

// Reads the raw bytes, since the search below is over database files and not text. A file that
// cannot be opened gives an empty string.
std::string notification_dispatch_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WebhookTokenHygiene, FailedPostsLeaveNoTokenInTheDatabase) {
  testing_support::clear_ai_env();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tandrel_webhook_token_" + std::to_string(::getpid()));
  // The process id keeps runs at the same time apart. Ids are reused, though, so a folder left by
  // an earlier run is cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "tandrel.sqlite3";
  {
    std::string why;
    testing::WebhookReceiverOptions options;
    options.token = "tok-4f9a7c21d0";
    auto receiver = testing::WebhookReceiver::start(why, options);
    ASSERT_TRUE(receiver) << why;

    ServiceOptions service_options;
    service_options.database_path = path;
    service_options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto service = testing_support::open_app_service(std::move(service_options));
    ASSERT_TRUE(service) << service.error().to_string();
    TestApp& s = **service;
    auto client = build_webhook_client();
    ASSERT_TRUE(client);
    // The real sender is used here, because the error texts that must lose their token arise in
    // it.
    s.webhook_sender = std::make_shared<HttpWebhookSender>(*client);
    s.channels.write([](std::vector<ChannelEntry>& rows) {
      for (auto& row : rows) row.on = row.id == "local-webhook";
    });
    // Changes the robot's address in mid-run. The refresh is part of it, as after any write of the
    // webhook settings.
    const auto use = [&](std::string url) {
      s.webhook_settings.write([&](WebhookSettings& w) {
        w.url = std::move(url);
        w.enabled = true;
      });
      s.notify().refresh_webhook_channel();
    };

    // Nothing listens on port 1: a network failure.
    use("http://127.0.0.1:1/robot/send?access_token=tok-4f9a7c21d0");
    auto sent = s.notify().send_test_delivery();
    // A failed post is no failure of the command; it is found in the reminder's last error.
    ASSERT_TRUE(sent) << sent.error().to_string();
    auto all = s.core->store()->list_reminder_tasks();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    // Only the prefix is compared, as what follows depends on how the system words the refused
    // connection.
    EXPECT_EQ(
        all->front().last_error.value_or("").rfind("adapter error: webhook_network_error: ", 0), 0u)
        << all->front().last_error.value_or("");

    // A proxy page that quotes the whole request target.
    use(receiver->dingtalk_url());
    // The reply holds the token in two forms, as a query parameter and as a bare word, and each
    // needs its own treatment. It is queued before the retry that will receive it.
    receiver->push(testing::ScriptedReply::raw(
        404, "Cannot POST /robot/send?access_token=tok-4f9a7c21d0 (token tok-4f9a7c21d0)",
        "text/plain"));
    // The first post left the reminder failed, which is the one state that a retry accepts.
    auto retried = s.notify().retry_notification(all->front().id);
    ASSERT_TRUE(retried) << retried.error().to_string();
    all = s.core->store()->list_reminder_tasks();
    ASSERT_TRUE(all);
    // The query is cut from the quoted path and the bare token is masked, while the status code
    // and the rest of the page stay readable.
    EXPECT_EQ(all->front().last_error,
              "adapter error: http_404: Cannot POST /robot/send (token ***)");
  }
  std::string bytes = notification_dispatch_file_bytes(path);
  // SQLite may keep recent or former pages in a side file next to the database, so those bytes are
  // searched as well. The service is closed by now, as its scope has ended.
  for (const char* side : {"-wal", "-journal"}) {
    if (std::filesystem::exists(path.string() + side))
      bytes += notification_dispatch_file_bytes(path.string() + side);
  }
  // Shows first that the stored error is in the bytes that were read. Without it the two searches
  // that must find nothing would also pass on empty files.
  EXPECT_NE(bytes.find("Cannot POST /robot/send (token ***)"), std::string::npos);
  // Looks for the parameter name too, which would give away a stored webhook address even if its
  // token were written differently.
  EXPECT_EQ(bytes.find("access_token="), std::string::npos);
  EXPECT_EQ(bytes.find("tok-4f9a7c21d0"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandrel
