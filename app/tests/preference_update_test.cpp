// The chat assistant's change of one user setting: the whitelist under both spellings, the
// value checks and clamps, the saved blob and note, and the roll-back of a change that cannot be
// saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings/settings_service.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::audit_notes;
using testing_support::FailingCredentialStore;
using testing_support::Note;
using testing_support::open_with;

using testing_support::json;

// Each test gets its own service over an empty in-memory credential store, so settings and audit
// notes from one test can't reach the next.
class PreferenceUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = open_with(std::make_shared<MemoryCredentialStore>());
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use service_
    // without a null check.
    ASSERT_TRUE(service_);
  }
  std::shared_ptr<TestApp> service_;
};

// All rows run against one service, so each change builds on the settings left by the rows before
// it. Row order matters to the checks after the loop.
TEST_F(PreferenceUpdate, AcceptedValuesAreClampedAndStored) {
  struct Case {
    const char* field;
    const char* value;
    // Each getter renders its setting as text, so that numbers, booleans and strings can share one
    // table and one comparison.
    std::function<std::string(const UserSettings&)> get;
    std::string want;
  };
  const auto ttl_now = [](const UserSettings& u) {
    return std::to_string(u.bubble_ttl_seconds_now);
  };
  const auto ttl_today = [](const UserSettings& u) {
    return std::to_string(u.bubble_ttl_seconds_today);
  };
  const auto archive = [](const UserSettings& u) {
    return std::to_string(u.auto_archive_answered_after_days);
  };
  const auto now_min = [](const UserSettings& u) {
    return std::to_string(u.nudge_lead_time_now_threshold_minutes);
  };
  const auto today_min = [](const UserSettings& u) {
    return std::to_string(u.nudge_lead_time_today_threshold_minutes);
  };
  const auto intro = [](const UserSettings& u) { return u.self_introduction; };
  // Every limit is probed from outside: a now TTL of 10 is raised to 30 and 7200 is cut to 3600.
  // Zero is accepted and raised to the minimum, while the refusal test below shows negatives being
  // rejected. The row that sets the today threshold to 5 runs while the now threshold is still
  // 1440 from an earlier row. An introduction that is null or not text becomes empty rather than
  // an error.
  const std::vector<Case> cases = {
      {"bubbleTtlSecondsNow", "10", ttl_now, "30"},
      {"bubbleTtlSecondsNow", "7200", ttl_now, "3600"},
      {"bubble_ttl_seconds_now", "0", ttl_now, "30"},
      {"bubble_ttl_seconds_today", "30", ttl_today, "60"},
      {"bubble_ttl_seconds_today", "100000", ttl_today, "86400"},
      {"autoArchiveAnsweredAfterDays", "0", archive, "1"},
      {"autoArchiveAnsweredAfterDays", "1000", archive, "365"},
      {"nudge_lead_time_now_threshold_minutes", "0", now_min, "1"},
      {"nudge_lead_time_now_threshold_minutes", "5000", now_min, "1440"},
      // The today threshold is not raised to the now threshold here.
      {"nudgeLeadTimeTodayThresholdMinutes", "20000", today_min, "10080"},
      {"nudgeLeadTimeTodayThresholdMinutes", "5", today_min, "5"},
      {" self_introduction ", R"("  产品经理  ")", intro, "产品经理"},
      {"selfIntroduction", "null", intro, ""},
      {"selfIntroduction", "42", intro, ""},
      {"language_preference", R"(" en-US ")",
       [](const UserSettings& u) { return u.language_preference; }, "en-US"},
      {"bubbleForNudges", "false",
       [](const UserSettings& u) { return std::string(u.bubble_for_nudges ? "true" : "false"); },
       "false"},
  };
  for (const auto& c : cases) {
    auto r = service_->settings().update_user_preference(c.field, json(c.value));
    // Stops at the first refusal, because the note count and the index used below assume that
    // every row succeeded.
    ASSERT_TRUE(r) << c.field << " " << c.value << ": " << r.error().to_string();
    EXPECT_EQ(c.get(service_->user_settings.copy()), c.want) << c.field << " " << c.value;
  }
  // The blob holds the last change, and each change wrote its note under the name as passed.
  auto blob = service_->settings().read_settings_blob();
  // The read can fail, or succeed without finding a blob; both must be ruled out before the double
  // dereference below.
  ASSERT_TRUE(blob && *blob);
  // This relies on the bubbleForNudges row staying last in the table.
  EXPECT_FALSE((*blob)->user.bubble_for_nudges);
  const auto notes = audit_notes(*service_);
  ASSERT_EQ(notes.size(), cases.size());
  // Index 11 is the row with the padded self_introduction name, counting from zero. Inserting a
  // row above it shifts this index.
  EXPECT_EQ(notes[11], (Note{"雀语更新偏好", " self_introduction ", "settings"}));
}

TEST_F(PreferenceUpdate, RefusedNamesAndValuesChangeNothing) {
  struct Case {
    const char* field;
    const char* value;
    const char* want;
  };
  // Numbers must be written as integers: 1e2 is refused although 100 lies within the TTL range,
  // and so is 1.0. Names are trimmed before lookup, so the error for " email " quotes it without
  // spaces, but they are case-sensitive.
  const std::vector<Case> cases = {
      {"bubble_ttl_seconds_now", "-5", "bubble ttl 必须是正整数"},
      {"bubble_ttl_seconds_now", "12.5", "bubble ttl 必须是正整数"},
      {"bubbleTtlSecondsToday", R"("60")", "bubble ttl 必须是正整数"},
      {"bubble_ttl_seconds_now", "1e2", "bubble ttl 必须是正整数"},
      {"bubble_for_nudges", R"("true")", "bubble_for_nudges 必须是布尔值"},
      {"language_preference", R"("   ")", "language_preference 必须是非空文本"},
      {"language_preference", "7", "language_preference 必须是非空文本"},
      {"autoArchiveAnsweredAfterDays", "-1", "archive days 必须是正整数"},
      {"nudgeLeadTimeNowThresholdMinutes", "true", "now threshold 必须是正整数"},
      {"nudge_lead_time_today_threshold_minutes", "1.0", "today threshold 必须是正整数"},
      {"poll_seconds", "60", "TandChat 不能修改该设置字段：poll_seconds"},
      {" email ", R"("x@example.com")", "TandChat 不能修改该设置字段：email"},
      {"Bubble_For_Nudges", "true", "TandChat 不能修改该设置字段：Bubble_For_Nudges"},
  };
  const UserSettings before = service_->user_settings.copy();
  for (const auto& c : cases) {
    auto r = service_->settings().update_user_preference(c.field, json(c.value));
    ASSERT_FALSE(r) << c.field << " " << c.value;
    EXPECT_EQ(r.error().to_string(), std::string("validation: ") + c.want);
  }
  // One comparison of the whole settings after the loop shows that no refused row changed any
  // field, not just the one it named.
  EXPECT_EQ(service_->user_settings.copy(), before);
  EXPECT_THAT(audit_notes(*service_), IsEmpty());
}

TEST(PreferenceUpdateFailure, UnsavableChangeIsTakenBack) {
  testing_support::clear_ai_env();
  auto service = open_with(std::make_shared<FailingCredentialStore>(true, false));
  ASSERT_TRUE(service);
  const UserSettings before = service->user_settings.copy();
  // 300 lies inside the accepted range of 30 to 3600, so the value passes validation and the error
  // can only come from saving.
  auto r = service->settings().update_user_preference("bubble_ttl_seconds_now",
                                                      JsonValue(uint64_t{300}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "core: adapter error: keychain write failed: refused");
  EXPECT_EQ(service->user_settings.copy(), before);
  EXPECT_THAT(audit_notes(*service), IsEmpty());
}

// A store that refuses the settings blob and, as it refuses, lets another change land first.
class PreferenceUpdateRefusingBlobStore final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    // Only the settings blob is refused; other credentials go to the in-memory store as usual.
    if (key.kind != CredentialKind::AppSettings) return inner_.write(key, secret);
    // Runs inside the failing save, before the caller learns of the error, which places the other
    // change between the update and its roll-back. The check matters because calling an empty
    // std::function throws.
    if (meanwhile) meanwhile();
    return unexpected(CoreError::Adapter("keychain write failed: refused"));
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    return inner_.read(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override { return inner_.remove(key); }
  std::function<void()> meanwhile;

 private:
  MemoryCredentialStore inner_;
};

TEST(PreferenceUpdateFailure, TakingBackKeepsWhatOthersChangedMeanwhile) {
  testing_support::clear_ai_env();
  auto store = std::make_shared<PreferenceUpdateRefusingBlobStore>();
  auto service = open_with(store);
  ASSERT_TRUE(service);
  const UserSettings before = service->user_settings.copy();
  struct Case {
    const char* what;
    std::function<void(UserSettings&)> other;  // what another caller changes meanwhile
    uint32_t want_ttl_now;
    std::string want_intro;
  };
  // In the first row the TTL returns from 300 to its earlier value while the other caller's
  // introduction stays. In the second the TTL is already 999 when the roll-back comes, so it must
  // not be overwritten with the old value.
  const Case cases[] = {
      {"another setting", [](UserSettings& u) { u.self_introduction = "别人改的"; },
       before.bubble_ttl_seconds_now, "别人改的"},
      {"the same setting", [](UserSettings& u) { u.bubble_ttl_seconds_now = 999; }, 999,
       before.self_introduction},
  };
  for (const auto& c : cases) {
    // Undoes what the previous row left behind; otherwise the second row would still find the
    // first row's introduction.
    service->user_settings.write([&](UserSettings& u) { u = before; });
    store->meanwhile = [&] { service->user_settings.write(c.other); };
    auto r = service->settings().update_user_preference("bubble_ttl_seconds_now",
                                                        JsonValue(uint64_t{300}));
    ASSERT_FALSE(r) << c.what;
    const UserSettings after = service->user_settings.copy();
    EXPECT_EQ(after.bubble_ttl_seconds_now, c.want_ttl_now) << c.what;
    EXPECT_EQ(after.self_introduction, c.want_intro) << c.what;
  }
}

}  // namespace
}  // namespace tandrel
