// Whole sync runs against the stateful sync server: the settings kind (only the newest readable
// copy newer than the local blob is taken over; a copy of another version, one that points the
// AI clients at a plain-http address, or one that does not read is refused and noted), the run's
// report and its states, the stored sync status, and two runs that must not interleave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/cloud_config.h"
#include "app/cloud/cloud_service.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/tests/cloud_sync_test_support.h"

namespace tandrel {
namespace {

using testing::CloudSyncServer;
using testing_support::kSyncNow;
using testing_support::ms_of;
using testing_support::Note;

const int64_t kCloudSyncRunLocalMs = ms_of(kSyncNow);

class CloudSyncRun : public testing_support::CloudSyncTest {
 protected:
  // The live settings as a blob stamped `ms`, with the address `email`.
  AppSettingsBlob blob(int64_t ms, std::string email) {
    AppSettingsBlob b;
    b.user = service->user_settings.copy().to_blob();
    b.user.email = std::move(email);
    b.ai = ai_settings_section(service->ai_runtime->copy());
    b.updated_at_ms = ms;
    return b;
  }
  static JsonValue wire(JsonValue payload, int64_t ms) {
    JsonValue o = JsonValue::object();
    o.set("payload", std::move(payload));
    o.set("updated_at_ms", ms);
    return o;
  }
  std::string stored_email() {
    return service->settings().read_settings_blob().value().value().user.email;
  }

  std::vector<SyncKindReport> run(std::set<SyncKind> enabled) {
    auto reports = service->cloud().cloud_sync_now(*client, enabled);
    EXPECT_TRUE(reports) << (reports ? "" : reports.error().to_string());
    return reports ? *reports : std::vector<SyncKindReport>{};
  }
};

TEST_F(CloudSyncRun, TheNewestCopyNewerThanTheLocalBlobWinsWhateverItsPlace) {
  ASSERT_TRUE(service->settings().store().persist_blob());
  server->seed("settings",
               wire(blob(kCloudSyncRunLocalMs + 10, "new@x.test").to_json_value(),
                    kCloudSyncRunLocalMs + 10),
               "device-x");
  // Older, and received last.
  server->seed("settings",
               wire(blob(kCloudSyncRunLocalMs + 5, "older@x.test").to_json_value(),
                    kCloudSyncRunLocalMs + 5),
               "device-y");
  const auto reports = run({SyncKind::Settings});
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[4], (SyncKindReport{1, 3, SyncKind::Settings, false}));
  EXPECT_EQ(service->user_settings.copy().email, "new@x.test");
  EXPECT_EQ(service->settings().read_settings_blob().value()->updated_at_ms,
            kCloudSyncRunLocalMs + 10);
  // What was pushed is the local blob as it stood.
  auto pushed = server->object("settings", "device-a");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(wire_i64(*pushed, "updated_at_ms"), kCloudSyncRunLocalMs);
  EXPECT_EQ(row("settings")->pull_cursor_ms, 3);

  // A copy as old as the local blob is not taken over.
  server->seed("settings",
               wire(blob(kCloudSyncRunLocalMs + 10, "tie@x.test").to_json_value(),
                    kCloudSyncRunLocalMs + 10),
               "device-z");
  run({SyncKind::Settings});
  EXPECT_EQ(stored_email(), "new@x.test");
}

TEST_F(CloudSyncRun, RefusedCopiesAreNotedAndNeverStored) {
  ASSERT_TRUE(service->settings().store().persist_blob());
  AppSettingsBlob v2 = blob(kCloudSyncRunLocalMs + 40, "v2@x.test");
  v2.version = 2;
  AppSettingsBlob plain = blob(kCloudSyncRunLocalMs + 30, "plain@x.test");
  plain.ai.fast_provider = "openai";
  plain.ai.fast_base_url = "http://models.evil.test/v1";
  AppSettingsBlob upper = blob(kCloudSyncRunLocalMs + 25, "upper@x.test");
  upper.ai.capable_provider = "openai";
  upper.ai.capable_base_url = " HTTPS://models.example.test/v1";
  JsonValue partial = JsonValue::object();
  partial.set("version", 1);
  server->seed("settings", wire(v2.to_json_value(), kCloudSyncRunLocalMs + 40), "d1");
  server->seed("settings", wire(plain.to_json_value(), kCloudSyncRunLocalMs + 30), "d2");
  server->seed("settings", wire(partial, kCloudSyncRunLocalMs + 20), "d3");
  server->seed(
      "settings",
      wire(blob(kCloudSyncRunLocalMs + 10, "ok@x.test").to_json_value(), kCloudSyncRunLocalMs + 10),
      "d4");
  server->seed("settings", wire(upper.to_json_value(), kCloudSyncRunLocalMs + 25), "d5");
  const std::string fast_before = service->ai_runtime->copy().fast_base_url;

  run({SyncKind::Settings});
  // The newest copy that may be taken over is; the refused ones leave no trace but a note.
  EXPECT_EQ(stored_email(), "upper@x.test");
  EXPECT_EQ(service->user_settings.copy().email, "upper@x.test");
  EXPECT_EQ(service->ai_runtime->copy().fast_base_url, fast_before);
  // The notes share one time stamp, so their order is not theirs to keep.
  EXPECT_THAT(testing_support::audit_notes(*service),
              ::testing::UnorderedElementsAre(
                  Note{"云端设置未应用", "version=2", "app_settings"},
                  Note{"云端设置未应用", "ai.fast_base_url 不是 https 地址", "app_settings"},
                  Note{"云端设置未应用", "missing field `user`", "app_settings"}));
}

TEST_F(CloudSyncRun, WithoutALocalBlobAnyCopyIsTakenAndNothingIsPushed) {
  ASSERT_EQ(service->settings().read_settings_blob().value(), std::nullopt);
  server->seed("settings", wire(blob(5, "first@x.test").to_json_value(), 5), "device-x");
  const auto reports = run({SyncKind::Settings});
  EXPECT_EQ(reports.back(), (SyncKindReport{0, 1, SyncKind::Settings, false}));
  EXPECT_EQ(stored_email(), "first@x.test");
  EXPECT_TRUE(server->requests_to(CloudSyncServer::kPushPath).empty());
  EXPECT_EQ(row("settings")->last_push_ms, std::nullopt);
}

TEST_F(CloudSyncRun, AnUnstampedBlobIsStampedBeforeItIsPushed) {
  ASSERT_TRUE(service->settings().store().store_secret(CredentialKind::AppSettings, "default",
                                                       *blob(0, "me@x.test").to_json()));
  run({SyncKind::Settings});
  auto pushed = server->object("settings", "device-a");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(wire_i64(*pushed, "updated_at_ms"), kCloudSyncRunLocalMs);
  EXPECT_EQ(wire_i64(*pushed->find("payload"), "updated_at_ms"), kCloudSyncRunLocalMs);
}

std::vector<CloudSyncKindDto> kinds(std::initializer_list<std::pair<const char*, bool>> list) {
  std::vector<CloudSyncKindDto> out;
  for (const auto& [kind, skipped] : list) {
    out.push_back({enum_visit_field<SyncKind>(kind).value(), skipped, 0, 0});
  }
  return out;
}

TEST_F(CloudSyncRun, Reports) {
  // Nothing enabled: no request, even signed out.
  ASSERT_TRUE(secrets->remove(ostivane::account::kTokenService, "access_token"));
  auto none = cloud_sync_run_report(service->cloud(), *client, parse_sync_kinds({"Rule", "notes"}));
  EXPECT_EQ(none, (CloudSyncReportDto{CloudSyncState::Synced,
                                      kinds({{"rule", true},
                                             {"reminder", true},
                                             {"memory", true},
                                             {"mail_event", true},
                                             {"settings", true}}),
                                      std::nullopt, std::nullopt}));
  EXPECT_TRUE(server->requests().empty());

  const std::set<SyncKind> two = parse_sync_kinds({"memory", "rule", "memory", "Rule"});
  EXPECT_EQ(two, (std::set<SyncKind>{SyncKind::Rule, SyncKind::Memory}));
  auto signed_out = cloud_sync_run_report(service->cloud(), *client, two);
  EXPECT_EQ(enum_name(signed_out.state), "disconnected");
  EXPECT_EQ(signed_out.error, "cloud sync: transport: missing access token: " +
                                  std::string(ostivane::account::kNoTokenEntry));
  EXPECT_TRUE(signed_out.kinds.empty());
  EXPECT_TRUE(server->requests().empty());

  ASSERT_TRUE(tokens.save_access_token(testing_support::kSyncToken));
  auto synced = cloud_sync_run_report(service->cloud(), *client, two);
  EXPECT_EQ(synced, (CloudSyncReportDto{CloudSyncState::Synced,
                                        kinds({{"rule", false},
                                               {"reminder", true},
                                               {"memory", false},
                                               {"mail_event", true},
                                               {"settings", true}}),
                                        kCloudSyncRunLocalMs, std::nullopt}));

  // The rule cycle fails: nothing after it runs, the rows stay as they were.
  clock.advance_seconds(3600);
  server->inject(CloudSyncServer::kPullPath, testing::ScriptedReply::raw(500, "boom"));
  const size_t before = server->requests().size();
  auto stale = cloud_sync_run_report(service->cloud(), *client, two);
  EXPECT_EQ(stale, (CloudSyncReportDto{CloudSyncState::Stale,
                                       {},
                                       kCloudSyncRunLocalMs,
                                       "cloud sync: transport: server 500: boom"}));
  EXPECT_EQ(server->requests().size(), before + 1);

  // A refused request whose body speaks of a token counts as signed out.
  server->inject(CloudSyncServer::kPullPath,
                 testing::ScriptedReply::raw(401, R"({"error":"token expired"})"));
  EXPECT_EQ(enum_name(cloud_sync_run_report(service->cloud(), *client, two).state), "disconnected");
}

TEST_F(CloudSyncRun, StoredStatus) {
  auto fresh = cloud_sync_status(service->cloud());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh,
            (CloudSyncReportDto{CloudSyncState::Disconnected, {}, std::nullopt, std::nullopt}));
  ASSERT_TRUE(store().upsert_sync_state("rule", 4, std::nullopt, UtcTime{36000, 0}));
  ASSERT_TRUE(store().upsert_sync_state("memory", 2, 5, UtcTime{39600, 0}));
  EXPECT_EQ(cloud_sync_status(service->cloud()).value(),
            (CloudSyncReportDto{CloudSyncState::Idle, {}, 39'600'000, std::nullopt}));
  EXPECT_EQ(cloud_sync_now_report(service->cloud(), std::nullopt, {"rule"}).error(),
            std::string(kCloudNotConfigured));
}

// A remote whose first pull waits until the test lets it go.
class HeldRemote final : public SyncRemote {
 public:
  Expected<uint32_t, SyncError> push(SyncKind, const std::vector<JsonValue>& items) override {
    return static_cast<uint32_t>(items.size());
  }
  Expected<PullPage, SyncError> pull(SyncKind, int64_t since, uint32_t) override {
    std::unique_lock lock(mu_);
    sinces_.push_back(since);
    if (sinces_.size() == 1) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return PullPage{{}, since + 7};
  }
  void wait_until_entered() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<int64_t> sinces() {
    std::lock_guard lock(mu_);
    return sinces_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  std::vector<int64_t> sinces_;
};

TEST_F(CloudSyncRun, ASecondRunWaitsForTheFirst) {
  HeldRemote remote;
  const std::set<SyncKind> rule{SyncKind::Rule};
  std::thread first([&] { EXPECT_TRUE(service->cloud().cloud_sync_now(remote, rule)); });
  remote.wait_until_entered();
  // The first run holds the run lock while its request is under way.
  EXPECT_FALSE(service->cloud().cloud_sync_mutex.try_lock());
  std::thread second([&] { EXPECT_TRUE(service->cloud().cloud_sync_now(remote, rule)); });
  remote.release();
  first.join();
  second.join();
  // The second run started from the cursor the first one stored, and moved it on.
  EXPECT_EQ(remote.sinces(), (std::vector<int64_t>{0, 7}));
  EXPECT_EQ(row("rule")->pull_cursor_ms, 14);
}

}  // namespace
}  // namespace tandrel
