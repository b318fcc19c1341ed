// Two installations, each a service over its own SQLite file and signed in through the private
// Secret Service, sync through one stateful sync server and end with the same rules, memory
// (once each user approved what came from the other), reminders and settings; what one marks
// sensitive never reaches the server, and a deletion made in the cloud reaches both.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/agent/agent_service.h"
#include "app/cloud/account_ops.h"
#include "app/cloud/cloud_service.h"
#include "app/settings/settings_store.h"
#include "app/tests/cloud_sync_test_support.h"
#include "app/tests/secret_service_test_support.h"
#include "app/wire/core_views.h"
#include "core/records/record_id.h"

namespace tandrel {
namespace {

using testing_support::kSyncNow;
using testing_support::ms_of;
using testing_support::sync_memory;
using testing_support::sync_rule;

UtcTime at(int64_t seconds) { return UtcTime{kSyncNow.seconds + seconds, 0}; }

// One installation: its service on its own database file, its own keyring and device id.
struct Installation {
  std::shared_ptr<TestApp> service;
  std::unique_ptr<CloudSyncClient> client;

  SqliteStore& store() { return *service->core->store(); }

  std::string sync() {
    auto reports = service->cloud().cloud_sync_now(
        *client, parse_sync_kinds({"settings", "rule", "reminder", "memory", "mail_event"}));
    return reports ? "" : reports.error().to_string();
  }
  std::map<std::string, std::string> rules() {
    std::map<std::string, std::string> out;
    const auto rules = store().list_mail_rules().value();
    for (const auto& r : rules) out[r.id] = r.pattern;
    return out;
  }
  std::map<std::string, std::string> memory() {
    std::map<std::string, std::string> out;
    const auto items = store().list_memory_items().value();
    for (const auto& m : items) out[m.id] = m.title;
    return out;
  }
  std::string reminder_title() { return store().list_reminder_tasks().value().at(0).title; }
  // The user says yes to what the last pull held back.
  void approve_cloud_changes() {
    const std::vector<AgentAsk> asks = store().list_agent_asks(std::nullopt).value();
    for (const AgentAsk& ask : asks) {
      if (ask.origin != AskOrigin{AskOrigin::Candidate{"cloud_sync"}} ||
          !is_open_ask_status(ask.status)) {
        continue;
      }
      auto r = service->agent().answer_agent_ask(ask.id, "approve", std::nullopt, "sentinel");
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }
  // A mail both machines fetched, with a reminder about it.
  void add_mail_with_reminder(UtcTime updated, std::string title) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = "7";
    m.message_id = "<m1@x.test>";
    m.sender = "li@x.test";
    m.subject = "报价";
    m.received_at = kSyncNow;
    MailEvent e = MailEvent::create(m);
    e.decision = MailDecision::Important;
    ASSERT_TRUE(store().insert_mail_event(e));
    ReminderTask r = ReminderTask::create(e.id, ReminderDraft{std::move(title), "", kSyncNow});
    r.updated_at = updated;
    ASSERT_TRUE(store().insert_reminder_task(r));
  }
};

class CloudSyncConvergence : public testing_support::SecretServiceTest {
 protected:
  void SetUp() override {
    SecretServiceTest::SetUp();
    if (IsSkipped()) return;
    testing_support::clear_ai_env();
    std::string why;
    server = testing::CloudSyncServer::start(why, std::string(testing_support::kSyncToken));
    ASSERT_TRUE(server) << why;
    testing_support::point_cloud_env_at(server->base_url());
    dir = std::filesystem::temp_directory_path() / ("cloud-sync-" + random_uuid_hex());
    std::filesystem::create_directories(dir);
    open(a, "a");
    open(b, "b");
  }
  void TearDown() override {
    if (keyring_up()) (void)keyring->remove(ostivane::account::kTokenService, "access_token");
    a.service.reset();
    b.service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void open(Installation& i, const std::string& name) {
    ServiceOptions options;
    options.database_path = dir / (name + ".sqlite3");
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto service = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(service) << service.error().to_string();
    i.service = *service;
    // One user signed in on both machines: the same token, here in the one private keyring.
    ostivane::account::TokenStore tokens(keyring);
    ASSERT_TRUE(tokens.save_access_token(testing_support::kSyncToken));
    i.client = std::make_unique<CloudSyncClient>(server->base_url(), "device-" + name,
                                                 access_token_source(tokens));
  }
  void set_email(Installation& i, std::string email, UtcTime when) {
    i.service->user_settings.write([&](UserSettings& s) { s.email = std::move(email); });
    clock.set(when);
    ASSERT_TRUE(i.service->settings().store().persist_blob());
    clock.set(kSyncNow);
  }

  ManualClock clock{kSyncNow};
  ScopedClock scoped{clock};
  std::shared_ptr<ostivane::account::SecretStore> keyring = new_account_secret_store(true);
  std::unique_ptr<testing::CloudSyncServer> server;
  std::filesystem::path dir;
  Installation a;
  Installation b;
};

TEST_F(CloudSyncConvergence, TwoInstallationsConverge) {
  ASSERT_TRUE(a.store().upsert_mail_rule(sync_rule("rule_a", at(0), "a@x.test")));
  ASSERT_TRUE(a.store().insert_memory_item(sync_memory("memory_a", at(0))));
  ASSERT_TRUE(a.store().insert_memory_item(
      sync_memory("memory_secret", at(0), MemorySensitivity::Sensitive)));
  a.add_mail_with_reminder(at(10), "A 改过的提醒");
  set_email(a, "a@x.test", at(20));

  ASSERT_TRUE(b.store().upsert_mail_rule(sync_rule("rule_b", at(0), "b@x.test")));
  ASSERT_TRUE(b.store().insert_memory_item(sync_memory("memory_b", at(0))));
  b.add_mail_with_reminder(at(0), "原提醒");
  set_email(b, "b@x.test", at(5));

  EXPECT_EQ(a.sync(), "");
  EXPECT_EQ(b.sync(), "");
  EXPECT_EQ(a.sync(), "");

  using Map = std::map<std::string, std::string>;
  // Memory and allow rules from the other machine come in only as each user approves them.
  EXPECT_EQ(b.memory(), (Map{{"memory_b", "title memory_b"}}));
  a.approve_cloud_changes();
  b.approve_cloud_changes();
  EXPECT_EQ(a.rules(), (Map{{"rule_a", "a@x.test"}, {"rule_b", "b@x.test"}}));
  EXPECT_EQ(b.rules(), a.rules());
  EXPECT_EQ(b.memory(), (Map{{"memory_a", "title memory_a"}, {"memory_b", "title memory_b"}}));
  EXPECT_EQ(a.memory().size(), 3u);
  EXPECT_FALSE(server->object("memory", "memory_secret"));
  for (const auto& request : server->requests_to(testing::CloudSyncServer::kPushPath)) {
    EXPECT_EQ(request.body.find("memory_secret"), std::string::npos);
  }
  EXPECT_EQ(b.reminder_title(), "A 改过的提醒");
  EXPECT_EQ(a.reminder_title(), "A 改过的提醒");
  EXPECT_EQ(a.service->user_settings.copy().email, "a@x.test");
  EXPECT_EQ(b.service->user_settings.copy().email, "a@x.test");
  // Each machine keeps the mail under an id of its own, and each sends its summary.
  EXPECT_EQ(server->objects("mail_event").size(), 2u);

  // A later change on one side and a deletion in the cloud reach both.
  ASSERT_TRUE(b.store().upsert_mail_rule(sync_rule("rule_a", at(100), "changed@x.test")));
  ASSERT_TRUE(server->tombstone("memory", "memory_b", ms_of(at(200))));
  EXPECT_EQ(b.sync(), "");
  EXPECT_EQ(a.sync(), "");
  // The allow rule now matches other mail, which it would hand to the model: that waits for the
  // user too.
  EXPECT_EQ(a.rules().at("rule_a"), "a@x.test");
  a.approve_cloud_changes();
  EXPECT_EQ(a.rules().at("rule_a"), "changed@x.test");
  EXPECT_EQ(a.memory().count("memory_b"), 0u);
  EXPECT_EQ(b.memory(), (Map{{"memory_a", "title memory_a"}}));
}

}  // namespace
}  // namespace tandrel
