// The settings screen's record: what a fresh service shows, when the capable tier counts as
// available, the robot switches, and the camelCase members in their fixed order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/tests/service_test_support.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

using testing_support::open_with;
using testing_support::put;

// Fixture for the tests of settings_view(). Each test gets its own empty in-memory credential
// store and opens its own service over it, so keys and switches set by one test can't show up in
// another. SetUp clears the AI environment before a test body calls open_with, so that step must
// stay ahead of opening.
class SettingsView : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::clear_ai_env(); }
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

TEST_F(SettingsView, FreshServiceShowsLocalTiersAndNothingConfigured) {
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  const SettingsDto v = s->settings().settings_view();
  EXPECT_EQ(v.provider, "local_heuristic");
  EXPECT_EQ(v.text_model, "heuristic-keywords-v1");
  EXPECT_EQ(v.capable_model, "rule-parser-heuristic-v1");
  // The six masks are visited through pointers, which avoids copying the strings. With no secret
  // stored, each must show the same placeholder, the Chinese for "not configured", and not an
  // empty string.
  for (const std::string* masked :
       {&v.ai_key_masked, &v.ai_capable_key_masked, &v.ai_fast_key_masked, &v.ai_vision_key_masked,
        &v.webhook_url_masked, &v.webhook_secret_masked}) {
    EXPECT_EQ(*masked, "未配置");
  }
  EXPECT_FALSE(v.ai_enabled);
  EXPECT_FALSE(v.capable_available);
  EXPECT_FALSE(v.webhook_configured);
  EXPECT_FALSE(v.webhook_enabled);
  EXPECT_FALSE(v.cloud_on);
  EXPECT_EQ(enum_name(v.webhook_kind), "dingtalk");
  EXPECT_EQ(enum_name(v.body_cache_policy), "store_full");
  EXPECT_EQ(v.poll_seconds, 60u);
  EXPECT_EQ(v.bubble_ttl_seconds_today, 600u);
}

TEST_F(SettingsView, MembersAreWrittenCamelCaseInTheirFixedOrder) {
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  auto text = s->settings().settings_view().to_json();
  ASSERT_TRUE(text) << text.error().to_string();
  const std::vector<std::string> keys = {"email",
                                         "imapHost",
                                         "imapPort",
                                         "pollSeconds",
                                         "aiProvider",
                                         "aiBaseUrl",
                                         "aiModel",
                                         "aiCapableProvider",
                                         "aiCapableBaseUrl",
                                         "aiCapableModel",
                                         "aiCapableKeyMasked",
                                         "aiFastProvider",
                                         "aiFastBaseUrl",
                                         "aiFastModel",
                                         "aiFastKeyMasked",
                                         "aiVisionProvider",
                                         "aiVisionBaseUrl",
                                         "aiVisionModel",
                                         "aiKeyMasked",
                                         "aiVisionKeyMasked",
                                         "aiEnabled",
                                         "imageRecognitionEnabled",
                                         "cloudOn",
                                         "scanWindowDays",
                                         "privacyLevel",
                                         "bodyCachePolicy",
                                         "aiTaskOverrides",
                                         "capableAvailable",
                                         "webhookKind",
                                         "webhookUrlMasked",
                                         "webhookSecretMasked",
                                         "webhookMentionMobiles",
                                         "webhookEnabled",
                                         "webhookConfigured",
                                         "languagePreference",
                                         "selfIntroduction",
                                         "autoGenerateOnReply",
                                         "bubbleForNudges",
                                         "nudgeLeadTimeNowThresholdMinutes",
                                         "nudgeLeadTimeTodayThresholdMinutes",
                                         "bubbleTtlSecondsNow",
                                         "bubbleTtlSecondsToday",
                                         "autoArchiveAnsweredAfterDays"};
  // Guards the list itself. A name dropped from it by mistake would make the loop below check one
  // member fewer without failing.
  ASSERT_EQ(keys.size(), 43u);
  size_t at = 0;
  for (const auto& key : keys) {
    // The quotes and the colon belong to the search text, so "aiModel" can't match inside
    // "aiVisionModel". Starting at the previous hit is what tests the order: a member written too
    // early lies before that point and isn't found.
    const size_t found = text->find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
    at = found;
  }
  auto value = parse_json_value(*text);
  ASSERT_TRUE(value);
  // The loop proves that the listed names are present and in order but would pass over an extra
  // one. Counting the members of the parsed object catches that: a new member needs an entry in
  // the list and both counts raised.
  EXPECT_EQ(value->as_object()->size(), 43u);
}

TEST_F(SettingsView, StoredFastKeyShowsAsMainKeyAndHeadersOnlyPolicy) {
  // The key goes into the store before the service opens. Only the fast key is written, yet the
  // main mask must equal the fast mask below, so the view can't show the main key as missing here.
  put(*store_, CredentialKind::AiFast, "sk-fast-0123456789");
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  s->user_settings.write(
      [](UserSettings& u) { u.body_cache_policy = BodyCachePolicy::StoreHeadersOnly; });
  s->ai_runtime->write([](AiRuntime& r) {
    r.task_overrides = {
        AiTaskOverride{HarnessTaskType::ChatPlanTurn, ModelTier::Capable, true, false}};
  });
  const SettingsDto v = s->settings().settings_view();
  // The mask keeps "sk-" and the last four characters, "6789". The key has 18 characters, so 11
  // are hidden, but the run of stars is longer than that and doesn't give the key's length away.
  EXPECT_EQ(v.ai_fast_key_masked, "sk-************************6789");
  EXPECT_EQ(v.ai_key_masked, v.ai_fast_key_masked);
  EXPECT_EQ(enum_name(v.body_cache_policy), "store_headers_only");
  EXPECT_EQ(v.ai_task_overrides,
            (std::vector<AiTaskOverrideDto>{{"chat_plan_turn", "capable", true, false}}));
}

TEST_F(SettingsView, RobotCountsAsEnabledOnlyWithANonBlankUrl) {
  struct Case {
    std::optional<std::string> url;
    bool enabled;
    bool want_enabled;
    bool want_configured;
  };
  // The view's enabled flag needs both the stored switch and a URL with something other than
  // blanks. The second row has the switch on and three spaces as URL, and counts as neither
  // enabled nor configured. The third shows that configured depends on the URL alone.
  const std::vector<Case> cases = {
      {std::nullopt, true, false, false},
      {"   ", true, false, false},
      {"https://robot.example/hook", false, false, true},
      {"https://robot.example/hook", true, true, true},
  };
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  for (const auto& c : cases) {
    // One service serves all rows. Each row writes both fields, so nothing from the row before can
    // leak into the next result.
    s->webhook_settings.write([&](WebhookSettings& w) {
      w.url = c.url;
      w.enabled = c.enabled;
    });
    const SettingsDto v = s->settings().settings_view();
    EXPECT_EQ(v.webhook_enabled, c.want_enabled) << c.url.value_or("<none>");
    EXPECT_EQ(v.webhook_configured, c.want_configured) << c.url.value_or("<none>");
  }
}

TEST_F(SettingsView, CapableTierAvailability) {
  const UtcTime now{1'800'000'000, 0};
  // Time stands still at `now`, so the 299 and 300 second rows land exactly on either side of the
  // limit. The clock is declared before the ScopedClock that uses it and is therefore destroyed
  // after it.
  ManualClock clock(now);
  ScopedClock scoped(clock);
  struct Case {
    const char* name;
    bool enabled;
    std::string provider;
    bool key_set;
    std::string model;
    std::optional<int64_t> opened_seconds_ago;
    bool want;
  };
  // The first row meets all conditions for a remote tier, and the failing rows each break one of
  // them. "LOCAL " needs no key in spite of its capitals and trailing space. A circuit that opened
  // 299 s ago still blocks the tier, and at exactly 300 s it is available again.
  const std::vector<Case> cases = {
      {"remote with key", true, "openai_compatible", true, "gpt", std::nullopt, true},
      {"remote without key", true, "openai_compatible", false, "gpt", std::nullopt, false},
      {"local in capitals, no key", true, "LOCAL ", false, "m", std::nullopt, true},
      {"blank model", true, "openai_compatible", true, "  ", std::nullopt, false},
      {"ai disabled", false, "openai_compatible", true, "gpt", std::nullopt, false},
      {"circuit opened 299 s ago", true, "openai_compatible", true, "gpt", 299, false},
      {"circuit opened 300 s ago", true, "openai_compatible", true, "gpt", 300, true},
  };
  auto s = open_with(store_);
  ASSERT_TRUE(s);
  for (const auto& c : cases) {
    s->ai_runtime->write([&](AiRuntime& r) {
      r.enabled = c.enabled;
      r.capable_provider = c.provider;
      r.capable_api_key_set = c.key_set;
      r.capable_model = c.model;
      // Turns the age into a point in time: 300 gives 1,800,000,000 - 300 = 1,799,999,700. Rows
      // without an age reset the field to nullopt, which clears what an earlier row left in this
      // shared runtime record.
      r.capable_health.circuit_opened_at =
          c.opened_seconds_ago ? std::optional(UtcTime{now.seconds - *c.opened_seconds_ago, 0})
                               : std::nullopt;
    });
    EXPECT_EQ(s->settings().settings_view().capable_available, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tandrel
