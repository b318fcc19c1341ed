// End to end: an important mail synced from Dovecot and triaged by the scripted model reaches
// the bubble window, the desktop notification service and the group robot once each when all
// three channels are on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  std::mutex mutex;
  std::vector<BubbleSpecDto> payloads;
};

TEST(NotificationE2e, ImportantMailReachesEveryLiveChannelOnce) {
  testing_support::clear_ai_env();
  std::string why;
  auto dovecot = testing::DovecotPeer::start(why);
  if (!dovecot) GTEST_SKIP() << "no Dovecot: " << why;
  ASSERT_TRUE(
      dovecot->add_user("boss-mail@example.com", "pw-boss", testing::SentLayout::SpecialUse, why))
      << why;
  auto model = testing::OpenAiServer::start(why);
  ASSERT_TRUE(model) << why;
  auto robot = testing::WebhookReceiver::start(why, {});
  ASSERT_TRUE(robot) << why;
  std::optional<std::string> bus;
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = a;
  auto toasts = testing::NotificationPeer::start(why);
  if (!toasts) GTEST_SKIP() << "no private notification service: " << why;
  testing_support::ScopedEnv cert("SSL_CERT_FILE", dovecot->ca().ca_pem);

  auto service = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
  ASSERT_TRUE(service);
  auto sink = std::make_shared<NotificationE2eRecordingSink>();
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
  model->push(testing::ScriptedReply::content(
      R"({"importance":"important","score":0.9,"reason":"老板要求周五前确认预算",)"
      R"("action_items":[],"memory_candidates":[],"reminder":{"title":"确认季度预算",)"
      R"("body":"老板在等回复","scheduled_at":"2020-01-01T00:00:00Z"},"used_memory_ids":[],)"
      R"("focus_project_ids":[]})"));
  // The decision extraction that follows the triage finds nothing to decide.
  model->push(testing::ScriptedReply::content(R"({"is_decision_request":false})"));

  ASSERT_TRUE(dovecot->seed("boss-mail@example.com",
                            "From: Boss <boss@corp.com>\nTo: boss-mail@example.com\n"
                            "Subject: 季度预算确认\nMessage-ID: <budget@corp.com>\n"
                            "Date: Tue, 04 Mar 2025 09:00:00 +0000\n\n请在周五前确认季度预算。\n",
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

  auto reminders = service->core->store()->list_reminder_tasks();
  ASSERT_TRUE(reminders);
  ASSERT_EQ(reminders->size(), 3u);
  for (const auto& r : *reminders) {
    EXPECT_EQ(r.status, ReminderStatus::Sent) << r.last_error.value_or("");
  }

  toasts.reset();
  if (bus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tandrel
