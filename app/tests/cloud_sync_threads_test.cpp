// Cloud pulls beside the user's own changes, over one real store and a sync service in memory:
// a pulled copy is judged against the record as it is stored when it is written, so a
// preference edit or a rule toggle made while the pull was under way is never replaced by the
// older cloud copy, and a pull that moves the AI host beside a save with a new key never loses the
// key from the credential store. The ThreadSanitizer build runs this file on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/cloud_service.h"
#include "app/cloud/sync_client.h"
#include "app/cloud/sync_engine.h"
#include "app/credentials/credential_store.h"
#include "app/rules/rule_service.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

constexpr UtcTime kCloudSyncThreadsNow{1'750'000'000, 0};

// A sync service that answers every pull with one short page: for settings a copy of the blob
// the run pushed, one millisecond newer, with bubble_ttl_seconds_now 31; for rules a copy of
// every local rule one millisecond newer, its priority changed. `during_pull` runs before a
// settings pull answers.
class CopyingRemote final : public SyncRemote {
 public:
  explicit CopyingRemote(Store& store) : store_(store) {}

  Expected<uint32_t, SyncError> push(SyncKind kind, const std::vector<JsonValue>& items) override {
    if (kind == SyncKind::Settings && !items.empty()) {
      std::lock_guard lock(mu_);
      pushed_ = items.front();
    }
    return static_cast<uint32_t>(items.size());
  }

  Expected<PullPage, SyncError> pull(SyncKind kind, int64_t since, uint32_t) override {
    PullPage page{{}, since + 1};
    if (kind == SyncKind::Settings) {
      std::optional<JsonValue> pushed;
      {
        std::lock_guard lock(mu_);
        pushed = pushed_;
      }
      if (pushed) {
        auto blob = AppSettingsBlob::from_value(*pushed->find("payload")).value();
        blob.user.bubble_ttl_seconds_now = 31;
        blob.updated_at_ms += 1;
        JsonValue wire = JsonValue::object();
        wire.set("payload", blob.to_json_value());
        wire.set("updated_at_ms", blob.updated_at_ms);
        page.items.push_back(std::move(wire));
      }
      if (during_pull) during_pull();
    } else if (kind == SyncKind::Rule) {
      const std::vector<MailRule> rules = store_.list_mail_rules().value();
      for (MailRule rule : rules) {
        // A new priority: the copy applies without asking, as it hands no more mail to the model.
        rule.priority = static_cast<int32_t>(1 + ++copies_ % 99);
        rule.updated_at = UtcTime::from_unix_millis(rule.updated_at.unix_millis() + 1);
        page.items.push_back(rule_to_wire(rule).value());
      }
    }
    return page;
  }

  std::function<void()> during_pull;

 private:
  Store& store_;
  std::mutex mu_;
  std::optional<JsonValue> pushed_;
  uint64_t copies_ = 0;
};

class CloudSyncThreads : public testing_support::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(service->settings().store().persist_blob());
  }

  ManualClock clock{kCloudSyncThreadsNow};
  ScopedClock scoped{clock};
};

// The probe's case: the user changes a preference while the pull is under way, and the copy the
// pull brings is older than that change.
TEST_F(CloudSyncThreads, APreferenceEditedDuringThePullIsNeverReplacedByTheOlderCopy) {
  CopyingRemote remote(store());
  constexpr int kRounds = 200;
  int lost = 0;
  int taken = 0;
  for (int i = 0; i < kRounds; ++i) {
    clock.advance_seconds(1);
    const bool edit = i % 10 != 9;
    const uint64_t value = 100 + static_cast<uint64_t>(i);
    remote.during_pull = [&] {
      if (!edit) return;
      ASSERT_TRUE(
          service->settings().update_user_preference("bubble_ttl_seconds_now", JsonValue(value)));
    };
    auto run = service->cloud().cloud_sync_now(remote, {SyncKind::Settings});
    ASSERT_TRUE(run) << run.error().to_string();
    const uint32_t now_ttl = service->user_settings.copy().bubble_ttl_seconds_now;
    if (edit && now_ttl != value) ++lost;
    // Without an edit the copy is the newest and is taken over.
    if (!edit && now_ttl == 31) ++taken;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(taken, kRounds / 10);
  const AppSettingsBlob stored = service->settings().read_settings_blob().value().value();
  EXPECT_EQ(stored.user, service->user_settings.copy().to_blob());
}

// Pulls, rule toggles and preference edits on three threads at once. After each round of
// toggles the toggling thread waits until the pull that was under way has ended, then counts the
// toggles a pull undid: the pulled copies never change a rule's switch, so any switch that is
// not as toggled was written back from a copy read before the toggle. The last edit stands, and
// the stored settings equal the live ones.
TEST_F(CloudSyncThreads, PullsBesideTogglesAndEditsUndoNothing) {
  constexpr int kRules = 16;
  constexpr int kRounds = 40;
  constexpr int kEdits = 150;
  std::vector<std::string> ids;
  std::map<std::string, bool> expected;
  for (int i = 0; i < kRules; ++i) {
    MailRule r = MailRule::create(RuleType::Allow, "a" + std::to_string(i) + "@x.test",
                                  RulePredicate{}, RuleAction::AiJudge, 0);
    ASSERT_TRUE(store().upsert_mail_rule(r));
    ids.push_back(r.id);
    expected[r.id] = true;
  }
  CopyingRemote remote(store());

  std::latch start(3);
  std::vector<std::string> errors;
  std::mutex errors_mu;
  const auto fail = [&](std::string e) {
    std::lock_guard lock(errors_mu);
    errors.push_back(std::move(e));
  };
  std::atomic<bool> done{false};
  std::atomic<uint64_t> runs{0};
  std::thread syncing([&] {
    start.arrive_and_wait();
    while (!done) {
      auto r = service->cloud().cloud_sync_now(remote, {SyncKind::Rule, SyncKind::Settings});
      if (!r) fail(r.error().to_string());
      ++runs;
    }
  });
  int undone = 0;
  int toggles = 0;
  std::thread toggling([&] {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string& id : ids) {
        clock.advance_seconds(1);
        if (auto r = service->rules().toggle_rule(id); r) {
          expected[id] = *r;
          ++toggles;
        } else {
          fail(r.error().to_string());
        }
      }
      // The run under way may still write a copy it read before the toggles; the one after it
      // reads them.
      const uint64_t seen = runs;
      while (runs < seen + 2) std::this_thread::yield();
      for (const std::string& id : ids) {
        const bool enabled = store().get_mail_rule(id).value().value().enabled;
        if (enabled != expected[id]) {
          ++undone;
          expected[id] = enabled;
        }
      }
    }
    done = true;
  });
  uint64_t last_edit = 0;
  std::thread editing([&] {
    start.arrive_and_wait();
    for (int e = 0; e < kEdits; ++e) {
      clock.advance_seconds(1);
      last_edit = 600 + static_cast<uint64_t>(e);
      auto r = service->settings().update_user_preference("bubble_ttl_seconds_today",
                                                          JsonValue(last_edit));
      if (!r) fail(r.error().to_string());
    }
  });
  toggling.join();
  syncing.join();
  editing.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(toggles, kRules * kRounds);
  EXPECT_EQ(undone, 0) << "of " << toggles << " toggles";
  // The copies were taken over (the rules were made with priority 0).
  for (const std::string& id : ids) EXPECT_NE(store().get_mail_rule(id).value()->priority, 0);
  EXPECT_EQ(service->user_settings.copy().bubble_ttl_seconds_today, last_edit);
  const AppSettingsBlob stored = service->settings().read_settings_blob().value().value();
  EXPECT_EQ(stored.user, service->user_settings.copy().to_blob());
}

// A credential store in memory whose AI key writes and removals take a little time, as a round
// trip to the Secret Service over D-Bus does.
class SlowKeyring final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    pause(key);
    return inner_.write(key, secret);
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    return inner_.read(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override {
    pause(key);
    return inner_.remove(key);
  }

 private:
  static void pause(const CredentialKey& key) {
    if (key.kind == CredentialKind::AiFast)
      std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  MemoryCredentialStore inner_;
};

// A sync service whose settings copy always moves the fast tier to another host, each pull's copy
// newer than anything saved here so far.
class MovingRemote final : public SyncRemote {
 public:
  explicit MovingRemote(AppSettingsBlob base) : base_(std::move(base)) {}

  Expected<uint32_t, SyncError> push(SyncKind, const std::vector<JsonValue>& items) override {
    return static_cast<uint32_t>(items.size());
  }

  Expected<PullPage, SyncError> pull(SyncKind kind, int64_t since, uint32_t) override {
    PullPage page{{}, since + 1};
    if (kind != SyncKind::Settings) return page;
    AppSettingsBlob blob = base_;
    blob.ai.fast_provider = "openai_compatible";
    blob.ai.fast_base_url = "https://moved.example/v1";
    blob.updated_at_ms = stamp_ += 1'000'000;
    JsonValue wire = JsonValue::object();
    wire.set("payload", blob.to_json_value());
    wire.set("updated_at_ms", blob.updated_at_ms);
    page.items.push_back(std::move(wire));
    return page;
  }

 private:
  AppSettingsBlob base_;
  std::atomic<int64_t> stamp_{2'000'000'000'000};
};

// The settings form with the fast tier at the user's own host and `key` for it.
SettingsUpdateDto form_with_fast_key(const std::string& key) {
  auto form = SettingsUpdateDto::from_json(
      R"({"email":"me@example.com","imapHost":"imap.example.com","imapPort":993,)"
      R"("pollSeconds":60,"aiProvider":"openai_compatible","aiBaseUrl":"https://own.example/v1",)"
      R"("aiModel":"gpt-4o-mini","aiVisionProvider":"local","aiVisionBaseUrl":"local",)"
      R"("aiVisionModel":"vision-none","aiEnabled":false,"imageRecognitionEnabled":false,)"
      R"("cloudOn":false,"scanWindowDays":30,"privacyLevel":"standard"})");
  EXPECT_TRUE(form) << form.error().to_string();
  SettingsUpdateDto dto = form ? *form : SettingsUpdateDto{};
  dto.ai_fast_api_key = key;
  return dto;
}

class CloudKeyThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    keyring_ = std::make_shared<SlowKeyring>();
    service_ = testing_support::open_with(keyring_);
    ASSERT_TRUE(service_);
  }

  // The fast tier's key in the credential store.
  std::optional<std::string> stored_fast_key() {
    auto key = keyring_->read(CredentialKey::make(CredentialKind::AiFast, "default"));
    EXPECT_TRUE(key) << key.error().to_string();
    return key ? *key : std::nullopt;
  }

  ManualClock clock{kCloudSyncThreadsNow};
  ScopedClock scoped{clock};
  std::shared_ptr<SlowKeyring> keyring_;
  std::shared_ptr<TestApp> service_;
};

// A save with a new key and a pull that moves the fast tier's host, started together round after
// round. Either order is sound: the save last leaves its host and its key, the pull last leaves
// the moved host without a key. What the credential store holds always equals the key in use, so
// a restart finds the same settings.
TEST_F(CloudKeyThreads, ASavedKeyBesideAPullThatMovesTheHostIsNeverLostFromTheKeyring) {
  ASSERT_TRUE(service_->settings().update_settings(form_with_fast_key("sk-first")));
  MovingRemote remote(service_->settings().read_settings_blob().value().value());
  constexpr int kRounds = 400;
  int lost = 0;
  int saves_last = 0;
  int pulls_last = 0;
  std::vector<std::string> errors;
  for (int round = 0; round < kRounds; ++round) {
    clock.advance_seconds(1);
    const std::string key = "sk-round-" + std::to_string(round);
    std::latch start(2);
    AppResult<SettingsDto> saved = unexpected(AppError::Validation("not run"));
    std::thread saving([&] {
      start.arrive_and_wait();
      saved = service_->settings().update_settings(form_with_fast_key(key));
    });
    std::thread pulling([&] {
      start.arrive_and_wait();
      auto run = service_->cloud().cloud_sync_now(remote, {SyncKind::Settings});
      if (!run) errors.push_back(run.error().to_string());
    });
    saving.join();
    pulling.join();
    if (!saved) errors.push_back(saved.error().to_string());
    const AiRuntime live = service_->ai_runtime->copy();
    const std::optional<std::string> stored = stored_fast_key();
    if (live.fast_api_key) {
      ++saves_last;
      if (stored != live.fast_api_key) ++lost;
    } else {
      ++pulls_last;
      if (stored) ++lost;  // a key the runtime no longer pairs with its host
    }
  }
  std::printf(
      "save beside a host-moving pull: keyring and key in use differ in %d of %d rounds "
      "(save last %d, pull last %d)\n",
      lost, kRounds, saves_last, pulls_last);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

}  // namespace
}  // namespace tandrel
