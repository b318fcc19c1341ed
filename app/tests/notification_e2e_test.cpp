// End to end: an important mail synced from Dovecot and triaged by the scripted model reaches
// the bubble window, the desktop notification service and the group robot once each when all
// three channels are on; its decision's deadline reminds on each of them once more later, and
// the reminder the model set for a later time comes at that time, beside both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/notify/notify_service.h"
#include "app/notify/webhook_channel.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "testing/dovecot_peer.h"
#include "testing/notification_peer.h"
#include "testing/openai_server.h"
#include "testing/webhook_receiver.h"

namespace tandrel {
namespace {

class NotificationE2eRecordingSink final : public BubbleSink {
 public:
  CoreResult<void> publish(const BubbleSpecDto& payload) override {
    std::lock_guard lock(mutex);
    payloads.push_back(payload);
    return {};
  }
  // The bubbles of mail, without those of the assistant's questions.
  std::vector<BubbleSpecDto> mail_bubbles() {
    std::lock_guard lock(mutex);
    std::vector<BubbleSpecDto> out;
    for (const BubbleSpecDto& p : payloads) {
      if (!p.ask_id) out.push_back(p);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<BubbleSpecDto> payloads;
};

// The boss's mailbox on Dovecot, the scripted model, a DingTalk robot and a private desktop
// notification service, with a service that has all three channels on and the AI on.
class NotificationE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    std::string why;
    dovecot = testing::DovecotPeer::start(why);
    if (!dovecot) GTEST_SKIP() << "no Dovecot: " << why;
    ASSERT_TRUE(
        dovecot->add_user("boss-mail@example.com", "pw-boss", testing::SentLayout::SpecialUse, why))
        << why;
    model = testing::OpenAiServer::start(why);
    ASSERT_TRUE(model) << why;
    robot = testing::WebhookReceiver::start(why, {});
    ASSERT_TRUE(robot) << why;
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = a;
    toasts = testing::NotificationPeer::start(why);
    if (!toasts) GTEST_SKIP() << "no private notification service: " << why;
    cert.emplace("SSL_CERT_FILE", dovecot->ca().ca_pem);

    service = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service);
    service->bubble_sink = sink;
    service->toast_notifier = std::make_shared<OsToastNotifier>();
    auto client = build_webhook_client();
    ASSERT_TRUE(client);
    service->webhook_sender = std::make_shared<HttpWebhookSender>(*client);
    service->webhook_settings.write([&](WebhookSettings& w) {
      w.url = robot->dingtalk_url();
      w.enabled = true;
    });
    service->notify().refresh_webhook_channel();
    service->ai_runtime->write([&](AiRuntime& r) {
      r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
      r.capable_base_url = r.fast_base_url = r.vision_base_url = model->base_url();
      r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
      r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
      r.capable_api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
      r.enabled = true;
    });
    ASSERT_TRUE(service->core->store()->upsert_mail_rule(
        MailRule::create(RuleType::Allow, "boss@corp.com", {}, RuleAction::AiJudge, 0)));
  }

  void TearDown() override {
    toasts.reset();
    if (bus) {
      setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  // Seeds one message from the boss and syncs the mailbox (which triages it and delivers).
  void sync_boss_mail(const std::string& subject, const std::string& body) {
    std::string why;
    ASSERT_TRUE(dovecot->seed("boss-mail@example.com",
                              "From: Boss <boss@corp.com>\nTo: boss-mail@example.com\n"
                              "Subject: " +
                                  subject +
                                  "\nMessage-ID: <budget@corp.com>\n"
                                  "Date: Tue, 04 Mar 2025 09:00:00 +0000\n\n" +
                                  body + "\n",
                              why))
        << why;
    MailboxAccount a;
    a.id = "mailbox_boss";
    a.email = "boss-mail@example.com";
    a.imap_host = dovecot->host();
    a.imap_port = dovecot->port();
    a.credential_ref = "pw-boss";
    a.status = MailboxStatus::Paused;
    ASSERT_TRUE(service->core->store()->upsert_mailbox_account(a));
    auto synced = service->mail().sync_mailbox_account_by_id(a.id, SyncProgressSink{});
    ASSERT_TRUE(synced) << synced.error().to_string();
    ASSERT_TRUE(synced->ok) << synced->message;
  }

  std::vector<ReminderTask> reminders() {
    auto r = service->core->store()->list_reminder_tasks();
    EXPECT_TRUE(r);
    return r ? *r : std::vector<ReminderTask>{};
  }

  std::unique_ptr<testing::DovecotPeer> dovecot;
  std::unique_ptr<testing::OpenAiServer> model;
  std::unique_ptr<testing::WebhookReceiver> robot;
  std::unique_ptr<testing::NotificationPeer> toasts;
  std::optional<std::string> bus;
  std::optional<testing_support::ScopedEnv> cert;
  std::shared_ptr<testing_support::TestApp> service;
  std::shared_ptr<NotificationE2eRecordingSink> sink =
      std::make_shared<NotificationE2eRecordingSink>();
};

TEST_F(NotificationE2e, ImportantMailReachesEveryLiveChannelOnce) {
  model->push(testing::ScriptedReply::content(
      R"({"importance":"important","score":0.9,"reason":"老板要求周五前确认预算",)"
      R"("action_items":[],"memory_candidates":[],"reminder":{"title":"确认季度预算",)"
      R"("body":"老板在等回复","scheduled_at":"2020-01-01T00:00:00Z"},"used_memory_ids":[],)"
      R"("focus_project_ids":[]})"));
  // The decision extraction that follows the triage finds nothing to decide.
  model->push(testing::ScriptedReply::content(R"({"is_decision_request":false})"));

  sync_boss_mail("季度预算确认", "请在周五前确认季度预算。");
  // A second pass finds nothing new to deliver.
  ASSERT_TRUE(service->notify().dispatch_notifications());

  auto events = service->core->store()->list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().decision, MailDecision::Important);

  ASSERT_EQ(sink->payloads.size(), 1u);
  EXPECT_EQ(sink->payloads[0].subject, "季度预算确认");
  EXPECT_EQ(sink->payloads[0].importance, Importance::Important);
  EXPECT_EQ(sink->payloads[0].event_id, events->front().id);
  const auto shown = toasts->calls();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "确认季度预算");
  EXPECT_EQ(shown[0].body, "老板在等回复");
  const auto posts = robot->requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].verdict, "ok");
  EXPECT_EQ(posts[0].json.find("markdown")->find("title")->dump(), R"("确认季度预算")");

  const auto stored = reminders();
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& r : stored) {
    EXPECT_EQ(r.status, ReminderStatus::Sent) << r.last_error.value_or("");
  }
}

// The model proposes to remind days later and the mail asks for a decision by tomorrow: the mail
// is told at once, the decision's deadline review tells it again on every channel, once, and
// the model's reminder comes at its own time under its own title; none takes another's place.
TEST_F(NotificationE2e, ImportantMailAlertsAtOnceItsDeadlineAndTheModelsReminderLater) {
  const UtcTime start = now_utc();
  ManualClock clock(start);
  ScopedClock scoped(clock);
  const UtcTime deadline{start.seconds + 30 * 3600, 0};
  const UtcTime proposed{start.seconds + 3 * 86400, 0};
  model->push(testing::ScriptedReply::content(
      R"({"importance":"important","score":0.95,"reason":"老板催促今天定方案",)"
      R"("action_items":[],"memory_candidates":[],"reminder":{"title":"回复老板：今天定方案",)"
      R"("body":"老板在等你的答复","scheduled_at":")" +
      format_rfc3339(proposed) + R"("},"used_memory_ids":[],"focus_project_ids":[]})"));
  model->push(testing::ScriptedReply::content(
      R"({"is_decision_request":true,"ask_text":"今天确认方案","urgency":"urgent",)"
      R"("deadline":")" +
      format_rfc3339(deadline) +
      R"(","deadline_source":"mail_text","deadline_focus_id":null,)"
      R"("evidence_excerpt":"今天能定吗？请尽快回复我"})"));

  sync_boss_mail("方案确认", "今天能定吗？请尽快回复我");
  ASSERT_TRUE(service->notify().dispatch_notifications());

  auto events = service->core->store()->list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  const std::string event_id = events->front().id;
  EXPECT_EQ(events->front().decision, MailDecision::Important);
  // The arrival went out on every channel at once; the model's reminder waits for its time.
  ASSERT_EQ(sink->mail_bubbles().size(), 1u);
  EXPECT_EQ(sink->mail_bubbles()[0].event_id, event_id);
  ASSERT_EQ(toasts->calls().size(), 1u);
  EXPECT_EQ(toasts->calls()[0].summary, "重要邮件：方案确认");
  EXPECT_EQ(toasts->calls()[0].body, "来自 Boss <boss@corp.com>");
  ASSERT_EQ(robot->requests().size(), 1u);

  // Six hours on, the T-24h deadline check falls due and the tick runs it.
  auto wakeups = service->core->store()->list_agent_wakeups(std::nullopt);
  ASSERT_TRUE(wakeups);
  std::optional<AgentWakeup> t24;
  for (const AgentWakeup& w : *wakeups) {
    if (w.kind == WakeupKind::DeadlineCheck && w.reason == "deadline T-24h") t24 = w;
  }
  ASSERT_TRUE(t24);
  clock.set(UtcTime{t24->wake_at.seconds + 60, 0});
  auto tick = service->agent().background_tick();
  ASSERT_TRUE(tick) << tick.error().to_string();
  auto fired = service->core->store()->get_agent_wakeup(t24->id);
  ASSERT_TRUE(fired && *fired);
  EXPECT_EQ((*fired)->status, WakeupStatus::Fired) << (*fired)->last_error.value_or("");
  EXPECT_EQ((*fired)->last_error, std::nullopt);
  // A later pass delivers nothing again.
  ASSERT_TRUE(service->notify().dispatch_notifications());
  ASSERT_EQ(sink->mail_bubbles().size(), 2u);
  ASSERT_EQ(toasts->calls().size(), 2u);
  EXPECT_EQ(toasts->calls()[1].summary, "决断事项临近");
  EXPECT_EQ(toasts->calls()[1].body, "今天确认方案");
  ASSERT_EQ(robot->requests().size(), 2u);

  // At the model's time its reminder goes out, as the model wrote it.
  clock.set(UtcTime{proposed.seconds + 1, 0});
  ASSERT_TRUE(service->notify().dispatch_notifications());
  ASSERT_TRUE(service->notify().dispatch_notifications());
  const auto bubbles = sink->mail_bubbles();
  ASSERT_EQ(bubbles.size(), 3u);
  for (const auto& b : bubbles) EXPECT_EQ(b.event_id, event_id);
  const auto shown = toasts->calls();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].summary, "回复老板：今天定方案");
  EXPECT_EQ(shown[2].body, "老板在等你的答复");
  const auto posts = robot->requests();
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& post : posts) EXPECT_EQ(post.verdict, "ok");
  EXPECT_EQ(posts[1].json.find("markdown")->find("title")->dump(), R"("决断事项临近")");
  EXPECT_EQ(posts[2].json.find("markdown")->find("title")->dump(), R"("回复老板：今天定方案")");

  // Three notices of the mail on each channel, each delivered once.
  const auto stored = reminders();
  ASSERT_EQ(stored.size(), 9u);
  std::map<std::string, int> titles;
  for (const auto& r : stored) {
    EXPECT_EQ(r.event_id, event_id);
    EXPECT_EQ(r.status, ReminderStatus::Sent) << r.last_error.value_or("");
    ++titles[r.title];
  }
  EXPECT_EQ(titles,
            (std::map<std::string, int>{
                {"重要邮件：方案确认", 3}, {"决断事项临近", 3}, {"回复老板：今天定方案", 3}}));
}

}  // namespace
}  // namespace tandrel
