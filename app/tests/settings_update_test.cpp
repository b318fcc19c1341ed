// Saving the settings form: the reading of the form, the checks in their order with nothing
// changed on a refusal, the clamps, what blank or absent fields keep, the keys and the robot,
// the roll-back when the settings blob cannot be written, and that no secret leaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/notify/notify_service.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::audit_notes;
using testing_support::Note;
using testing_support::open_with;
using testing_support::put;

// A memory store that counts writes and refuses the writes of chosen kinds.
class RecordingStore final : public CredentialStore {
 public:
  // Counts each attempt, refused ones included, and runs the hook before the refusal check and
  // before the inner store changes. A hook therefore sees the moment when the store does not yet
  // hold the new secret, and a refused write leaves the earlier entry readable.
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override {
    ++writes;
    if (on_write) on_write(key, secret);
    if (refused.contains(key.kind)) {
      return unexpected(CoreError::Adapter("keychain write failed: refused"));
    }
    return inner_.write(key, secret);
  }
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override {
    return inner_.read(key);
  }
  CoreResult<void> remove(const CredentialKey& key) override { return inner_.remove(key); }

  // Reads the entry under the "default" account. A failed read and an absent entry both come back
  // as nullopt, so a test cannot tell them apart here.
  std::optional<std::string> get(CredentialKind kind) {
    auto r = inner_.read(CredentialKey::make(kind, "default"));
    return r ? *r : std::nullopt;
  }

  // Looked up on write alone: reads and removals of a refused kind still reach the inner store, so
  // a roll-back can remove an entry while writes of its kind fail.
  std::set<CredentialKind> refused;
  // Writes made while the service opens count too, so tests compare with a figure taken just
  // before the save and not with zero.
  int writes = 0;
  // Runs on the thread that writes, inside the save. It may be left empty; a hook that captures a
  // test's locals must be cleared before they go out of scope if more writes can follow.
  std::function<void(const CredentialKey&, std::string_view)> on_write;

 private:
  MemoryCredentialStore inner_;
};

// A form every check accepts: local tiers, so no key is needed.
constexpr std::string_view kSettingsUpdateForm =
    R"({"email":"me@example.com","imapHost":"imap.example.com",
 "imapPort":993,"pollSeconds":60,"aiProvider":"local","aiBaseUrl":"local",
 "aiModel":"heuristic-keywords-v1","aiVisionProvider":"local","aiVisionBaseUrl":"local",
 "aiVisionModel":"vision-none","aiEnabled":false,"imageRecognitionEnabled":false,
 "cloudOn":false,"scanWindowDays":30,"privacyLevel":"standard"})";

// Each call parses afresh, so a test can edit its copy freely. The error text is streamed only
// when the expectation fails, so error() is not called on a good result. A fatal assertion cannot
// be used in a function that returns a value, hence the fallback to a default form.
SettingsUpdateDto settings_update_form() {
  auto dto = SettingsUpdateDto::from_json(kSettingsUpdateForm);
  EXPECT_TRUE(dto) << dto.error().to_string();
  return dto ? *dto : SettingsUpdateDto{};
}

// GoogleTest builds a new fixture for each test, so the store, its refusals and the service start
// fresh and no test depends on another's saves.
class SettingsUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the service opens, so variables set on the machine that runs the tests cannot
    // shape the state it starts with.
    testing_support::clear_ai_env();
    service_ = open_with(store_);
    // A fatal failure in SetUp skips the test body, which is why the tests use service_ without
    // checking it.
    ASSERT_TRUE(service_);
  }

  // Everything a save may change, to compare before and after a refused one.
  struct Snapshot {
    UserSettings user;
    AiRuntime ai;
    WebhookSettings webhook;
    std::vector<ChannelEntry> channels;
    bool cloud_on;
    // Compares member by member, so a field added to the struct is checked without further code,
    // provided its type has an equality operator.
    bool operator==(const Snapshot&) const = default;
  };
  // The values are filled by position and must follow the order of the struct's members. The
  // copies are taken one after another, not as one atomic view, so call it when no save is
  // running.
  Snapshot snapshot() {
    return {service_->user_settings.copy(), service_->ai_runtime->copy(),
            service_->webhook_settings.copy(), service_->channels.copy(),
            service_->notify().cloud_on()};
  }

  // One mailbox account, whose body cache policy a save sets.
  void add_mailbox_a() {
    MailboxAccount account;
    account.id = "mailbox_a";
    account.email = "a@example.com";
    account.created_at = account.updated_at = UtcTime{1'700'000'000, 0};
    // A fatal assertion here leaves this helper but not the test that called it; the test would go
    // on without the account.
    ASSERT_TRUE(service_->core->store()->upsert_mailbox_account(account));
  }

  // Shared with the service so that a test can refuse kinds, hook writes and read entries while
  // the service uses the same store. Declared before service_, so the fixture lets go of the
  // service first.
  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  std::shared_ptr<TestApp> service_;
};

// The shared form leaves out the fields checked first, so the values seen are the reader's own
// defaults. A null key must read the same as an absent one, and an unknown key must not fail the
// form.
TEST(SettingsUpdateDtoRead, DefaultsNullKeysAndMissingFields) {
  auto dto = SettingsUpdateDto::from_json(kSettingsUpdateForm);
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ(dto->body_cache_policy, "store_full");
  EXPECT_TRUE(dto->bubble_for_nudges);
  EXPECT_EQ(dto->nudge_lead_time_today_threshold_minutes, 1440u);
  EXPECT_EQ(dto->bubble_ttl_seconds_now, 120u);
  EXPECT_EQ(dto->auto_archive_answered_after_days, 30u);
  EXPECT_FALSE(dto->ai_api_key);

  std::string with_null(kSettingsUpdateForm);
  // Swaps the closing brace for two more members and a new brace. This relies on the form text
  // ending exactly in "}", with no blank or line break after it.
  with_null.replace(with_null.size() - 1, 1, R"(,"aiApiKey":null,"unknownKey":[1,2]})");
  auto nulled = SettingsUpdateDto::from_json(with_null);
  ASSERT_TRUE(nulled) << nulled.error().to_string();
  EXPECT_FALSE(nulled->ai_api_key);

  auto missing = SettingsUpdateDto::from_json(R"({"email":"a","imapHost":"h"})");
  ASSERT_FALSE(missing);
  // The text is 28 characters long, so column 28 is the closing brace: the missing field is
  // noticed once the object ends.
  EXPECT_EQ(missing.error().to_string(), "missing field `imapPort` at line 1 column 28");
}

TEST_F(SettingsUpdate, ChecksRunInOrderAndChangeNothing) {
  struct Case {
    const char* want;
    std::function<void(SettingsUpdateDto&)> edit;
  };
  // Up to the privacy cases, each edit plants the fault under test together with one that the next
  // check would refuse. The expected message thus proves the order as well as the check: port 0
  // with a poll of 5 seconds must report the port. Keep the pairs linked when a check is added or
  // moved.
  const std::vector<Case> cases = {
      {"IMAP 端口必须大于 0",
       [](auto& f) {
         f.imap_port = 0;
         f.poll_seconds = 5;
       }},
      {"轮询间隔不能小于 10 秒",
       [](auto& f) {
         // 9 is the highest refused value; another test saves 10.
         f.poll_seconds = 9;
         f.scan_window_days = 0;
       }},
      {"扫描窗口必须大于 0 天",
       [](auto& f) {
         f.scan_window_days = 0;
         f.provider = " ";
       }},
      {"AI 服务商不能为空",
       [](auto& f) {
         f.provider = " ";
         f.base_url = "";
       }},
      {"AI 接口地址不能为空",
       [](auto& f) {
         f.base_url = "";
         f.text_model = "";
       }},
      {"文本模型不能为空",
       [](auto& f) {
         // A lone tab counts as empty, as single spaces do in the neighbouring cases: the fields
         // are judged after blanks are cut away.
         f.text_model = "\t";
         f.vision_provider = "";
       }},
      {"视觉 AI 服务商不能为空",
       [](auto& f) {
         f.vision_provider = "";
         f.vision_base_url = "";
       }},
      {"视觉 AI 接口地址不能为空",
       [](auto& f) {
         f.vision_base_url = "";
         f.vision_model = "";
       }},
      {"视觉模型不能为空",
       [](auto& f) {
         f.vision_model = " ";
         f.webhook_kind = "slack";
       }},
      {"不支持的 Webhook 类型",
       [](auto& f) {
         f.webhook_kind = "slack";
         f.webhook_enabled = true;
       }},
      {"启用本地 Webhook 前需要填写机器人 URL",
       [](auto& f) {
         // The loop has set the URL to a blank and no earlier save stored one, so the switch has
         // nothing to send to. The remote provider without a key is the next fault in line.
         f.webhook_enabled = true;
         f.ai_enabled = true;
         f.provider = "openai_compatible";
       }},
      {"启用远程 AI 前需要填写快速模型 API 密钥",
       [](auto& f) {
         // No fast provider is given, so the fast tier takes the main one, which is remote and has
         // no key.
         f.ai_enabled = true;
         f.provider = "openai_compatible";
         f.image_recognition_enabled = true;
         f.privacy_level = "";
       }},
      {"启用图像识别前需要填写视觉模型 API 密钥",
       [](auto& f) {
         // The main key satisfies the fast tier, which lets the checks reach the vision key. The
         // vision provider is still "local" here, and with AI and image recognition both on its
         // key is asked for all the same.
         f.ai_enabled = true;
         f.fast_provider = "openai_compatible";
         f.ai_api_key = "sk-main-000000000000";
         f.image_recognition_enabled = true;
         f.privacy_level = "";
       }},
      {"隐私级别不能为空", [](auto& f) { f.privacy_level = "  "; }},
      // Only the offered levels: a label, a typo or an unknown level is refused.
      {"不支持的隐私级别：仅邮件头（可选 standard、S3、S4、S5）",
       [](auto& f) { f.privacy_level = " 仅邮件头 "; }},
      {"不支持的隐私级别：stadnard（可选 standard、S3、S4、S5）",
       [](auto& f) { f.privacy_level = "stadnard"; }},
      {"不支持的隐私级别：S6（可选 standard、S3、S4、S5）",
       [](auto& f) { f.privacy_level = "S6"; }},
      // The endpoint of a tier that will be called is a web address; the local rule engine's
      // ("local" above) is not looked at.
      {"快速模型接口地址「这不是网址」不是网址：请填写以 http:// 或 https:// 开头的完整地址，例如 "
       "https://api.example.com/v1",
       [](auto& f) {
         // AI is switched off in this form, yet the address is checked: what counts is the remote
         // provider. The fault sits in the main address but is reported for the fast tier, which
         // inherits it, and the message quotes it without its outer blanks.
         f.provider = "openai_compatible";
         f.base_url = " 这不是网址 ";
       }},
      {"高级模型接口地址「ftp://api.example.com/v1」不是网址：请填写以 http:// 或 https:// "
       "开头的完整地址，例如 https://api.example.com/v1",
       [](auto& f) {
         // The vision address is bad as well, so the message also shows that the capable tier's
         // address is checked before the vision one.
         f.capable_model = "gpt-4o";
         f.capable_base_url = "ftp://api.example.com/v1";
         f.vision_provider = "openai_compatible";
         f.vision_base_url = "https://";
       }},
      {"视觉 AI 接口地址「https://」不是网址：请填写以 http:// 或 https:// 开头的完整地址，例如 "
       "https://api.example.com/v1",
       [](auto& f) {
         // A scheme with no host after it is not accepted as an address.
         f.vision_provider = "openai_compatible";
         f.vision_base_url = "https://";
       }},
      {"快速模型接口地址「http://api.example.com/v1 x」不是网址：请填写以 http:// 或 https:// "
       "开头的完整地址，例如 https://api.example.com/v1",
       [](auto& f) {
         // A correct scheme and host are not enough: a blank inside the address refuses it.
         f.fast_provider = "openai_compatible";
         f.fast_base_url = "http://api.example.com/v1 x";
       }},
  };
  // Taken once before the loop and compared once after it, so a change leaked by any one of the
  // cases fails the test, though without naming the case.
  const Snapshot before = snapshot();
  const int writes = store_->writes;
  for (const auto& c : cases) {
    SettingsUpdateDto f = settings_update_form();
    f.webhook_url = " ";  // blank: counts as no new URL
    c.edit(f);
    auto r = service_->settings().update_settings(f);
    // Fatal because the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().to_string(), std::string("validation: ") + c.want);
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(store_->writes, writes);
  EXPECT_THAT(audit_notes(*service_), IsEmpty());
}

TEST_F(SettingsUpdate, PollTenAndLocalFastProvidersNeedNoKey) {
  // The names are matched without regard to case or outer blanks. AI is on and no key is given, so
  // a name not recognised as local would be refused for its missing key.
  for (const char* provider : {"local", "OFFLINE", " Heuristic ", "local_heuristic"}) {
    SettingsUpdateDto f = settings_update_form();
    f.poll_seconds = 10;
    f.ai_enabled = true;
    f.image_recognition_enabled = false;
    f.fast_provider = provider;
    auto r = service_->settings().update_settings(f);
    ASSERT_TRUE(r) << provider << ": " << r.error().to_string();
    EXPECT_EQ(r->poll_seconds, 10u);
    EXPECT_TRUE(r->ai_enabled);
  }
  SettingsUpdateDto off = settings_update_form();
  off.ai_enabled = false;
  off.image_recognition_enabled = true;  // no key check, and stored as off
  auto r = service_->settings().update_settings(off);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->image_recognition_enabled);
}

TEST_F(SettingsUpdate, ClampsHold) {
  // Five entered values, then the five expected ones in the same order; the rows below are filled
  // by position.
  struct Case {
    uint32_t now_min, today_min, ttl_now, ttl_today, archive;
    uint32_t want_now_min, want_today_min, want_ttl_now, want_ttl_today, want_archive;
  };
  // The first row shows the lower bounds: a now threshold of 0 becomes 1, bubble times of 10 and
  // 30 seconds become 30 and 60, and 0 archive days become 1. The second shows the upper bounds,
  // 3600 and 86400 seconds, and that the today threshold of 30 is raised to the now threshold of
  // 90. The third is within range and must come through unchanged.
  const std::vector<Case> cases = {
      {0, 30, 10, 30, 0, 1, 30, 30, 60, 1},
      {90, 30, 5000, 100000, 7, 90, 90, 3600, 86400, 7},
      {60, 1440, 120, 600, 30, 60, 1440, 120, 600, 30},
  };
  for (const auto& c : cases) {
    SettingsUpdateDto f = settings_update_form();
    f.nudge_lead_time_now_threshold_minutes = c.now_min;
    f.nudge_lead_time_today_threshold_minutes = c.today_min;
    f.bubble_ttl_seconds_now = c.ttl_now;
    f.bubble_ttl_seconds_today = c.ttl_today;
    f.auto_archive_answered_after_days = c.archive;
    ASSERT_TRUE(service_->settings().update_settings(f));
    const UserSettings u = service_->user_settings.copy();
    EXPECT_EQ(u.nudge_lead_time_now_threshold_minutes, c.want_now_min);
    EXPECT_EQ(u.nudge_lead_time_today_threshold_minutes, c.want_today_min);
    EXPECT_EQ(u.bubble_ttl_seconds_now, c.want_ttl_now);
    EXPECT_EQ(u.bubble_ttl_seconds_today, c.want_ttl_today);
    EXPECT_EQ(u.auto_archive_answered_after_days, c.want_archive);
  }
}

TEST_F(SettingsUpdate, BlankFieldsKeepStoredValuesAndTiersTakeDefaults) {
  // This save puts known values in place; without it the second one would have nothing to keep.
  SettingsUpdateDto first = settings_update_form();
  first.language_preference = "en-US";
  first.self_introduction = "我是产品经理";
  ASSERT_TRUE(service_->settings().update_settings(first));

  SettingsUpdateDto f = settings_update_form();
  f.email = "  ";
  f.imap_host = "";
  f.language_preference = " ";
  f.self_introduction = "\n";
  // AI stays off in this form, so a remote provider is accepted without a key.
  f.provider = " openai_compatible ";
  f.base_url = " https://api.example/v1 ";
  f.text_model = "gpt-x";
  // The capable tier names a model but no provider or address of its own, so it must take both
  // from the main fields.
  f.capable_provider = " ";
  f.capable_model = " big ";
  // A loose spelling: it must be read as store_headers_only and not refused or ignored.
  f.body_cache_policy = "Headers";
  auto r = service_->settings().update_settings(f);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->email, "me@example.com");
  EXPECT_EQ(r->imap_host, "imap.example.com");
  EXPECT_EQ(r->language_preference, "en-US");
  EXPECT_EQ(r->self_introduction, "我是产品经理");
  EXPECT_EQ(enum_name(r->body_cache_policy), "store_headers_only");
  const AiRuntime ai = service_->ai_runtime->copy();
  EXPECT_EQ(ai.provider, "openai_compatible");
  // The form sets no fast fields, so the fast tier carries the main provider, trimmed address and
  // model.
  EXPECT_EQ(ai.fast_provider, "openai_compatible");
  EXPECT_EQ(ai.fast_base_url, "https://api.example/v1");
  EXPECT_EQ(ai.text_model, "gpt-x");
  EXPECT_EQ(ai.capable_provider, "openai_compatible");
  EXPECT_EQ(ai.capable_base_url, "https://api.example/v1");
  EXPECT_EQ(ai.capable_model, "big");
}

// The AI section the check hands the save's size check is the one the save stores: the tiers as
// defaulted (the main endpoint follows the fast tier), the switches, the task overrides.
TEST_F(SettingsUpdate, TheCheckedAiSectionIsTheOneStored) {
  SettingsUpdateDto f = settings_update_form();
  f.provider = "openai_compatible";
  f.base_url = "https://main.example/v1";
  f.text_model = "main-model";
  f.fast_provider = "openai_compatible";
  f.fast_base_url = " https://fast.example/v1 ";
  f.fast_model = "fast-model";
  f.capable_model = "big";
  // AI is on with a remote provider, so the save needs a fast key to pass. The capable tier gets
  // none and is not refused for it.
  f.ai_fast_api_key = "sk-fast-0001";
  f.ai_enabled = true;
  f.ai_task_overrides = {{"ParseRule", "Advanced", true, false}};
  // Walks the steps by hand: form to tiers, tiers with switches and overrides to a change, the
  // change to a checked section. The save below must reach the same section by itself, or its size
  // check would measure something other than what is written.
  auto tiers = read_ai_form_tiers(ai_form_of(f));
  ASSERT_TRUE(tiers) << tiers.error().to_string();
  AiFormChange change{
      .tiers = *tiers, .enabled = true, .image_recognition = false, .overrides = {}};
  for (const auto& dto : f.ai_task_overrides)
    change.overrides.push_back(task_override_from_dto(dto));
  auto checked = service_->ai().check_settings_form(change);
  ASSERT_TRUE(checked) << checked.error().to_string();

  ASSERT_TRUE(service_->settings().update_settings(f));
  auto blob = service_->settings().read_settings_blob();
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->ai, checked->stored);
  // The main address entered was main.example, but the stored one is the fast tier's. The capable
  // tier still has main.example, so its default must be taken from the entered main address before
  // that is replaced.
  EXPECT_EQ(checked->stored.base_url, "https://fast.example/v1");
  EXPECT_EQ(checked->stored.text_model, "fast-model");
  EXPECT_EQ(checked->stored.capable_base_url, "https://main.example/v1");
  EXPECT_TRUE(checked->stored.enabled);
  EXPECT_EQ(checked->stored.task_overrides.size(), 1u);
}

TEST_F(SettingsUpdate, KeysAreStoredMaskedAndAbsentKeysKept) {
  SettingsUpdateDto f = settings_update_form();
  // The outer blanks must be gone both in the stored entry and in memory.
  f.ai_api_key = " sk-main-1111111111 ";
  f.ai_capable_api_key = "sk-cap-2222222222";
  f.ai_vision_api_key = "sk-vis-3333333333";
  ASSERT_TRUE(service_->settings().update_settings(f));
  // The main key is the fast tier's key.
  EXPECT_EQ(store_->get(CredentialKind::AiFast), "sk-main-1111111111");
  EXPECT_EQ(store_->get(CredentialKind::AiCapable), "sk-cap-2222222222");
  EXPECT_EQ(store_->get(CredentialKind::AiVision), "sk-vis-3333333333");
  const AiRuntime stored = service_->ai_runtime->copy();
  EXPECT_EQ(stored.fast_api_key, "sk-main-1111111111");
  EXPECT_TRUE(stored.api_key_set);
  EXPECT_TRUE(stored.fast_api_key_set);
  // The mask keeps the first three and last four characters. The 18-character main key and the
  // 17-character capable key get the same run of stars, so the mask does not give away the length.
  EXPECT_EQ(stored.api_key_masked, "sk-************************1111");
  EXPECT_EQ(stored.capable_api_key_masked, "sk-************************2222");

  // The main and fast keys are sent blank while the capable and vision keys are not sent at all;
  // both mean "keep the stored one".
  SettingsUpdateDto again = settings_update_form();
  again.ai_api_key = "  ";
  again.ai_fast_api_key = "";
  auto r = service_->settings().update_settings(again);
  ASSERT_TRUE(r) << r.error().to_string();
  const AiRuntime kept = service_->ai_runtime->copy();
  EXPECT_EQ(kept.fast_api_key, stored.fast_api_key);
  EXPECT_EQ(kept.capable_api_key, stored.capable_api_key);
  EXPECT_EQ(kept.vision_api_key, stored.vision_api_key);
  EXPECT_EQ(kept.vision_api_key_masked, stored.vision_api_key_masked);
  EXPECT_TRUE(kept.vision_api_key_set);
  // A blank key must not be written over the entry as an empty secret, which a check of memory
  // alone would miss.
  EXPECT_EQ(store_->get(CredentialKind::AiFast), "sk-main-1111111111");
}

TEST_F(SettingsUpdate, TaskOverridesAreReplacedInOrderAndReadLoosely) {
  SettingsUpdateDto f = settings_update_form();
  // " ParseRule " becomes parse_rule, "Advanced" and "高级" become capable, and an empty task
  // becomes classify_importance. The two entries for the same task are both kept, in their order,
  // and not merged.
  f.ai_task_overrides = {{" ParseRule ", "Advanced", true, false},
                         {"parse_rule", "fast", false, true},
                         {"", "高级", false, false}};
  auto r = service_->settings().update_settings(f);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->ai_task_overrides,
            (std::vector<AiTaskOverrideDto>{{"parse_rule", "capable", true, false},
                                            {"parse_rule", "fast", false, true},
                                            {"classify_importance", "capable", false, false}}));
}

TEST_F(SettingsUpdate, RobotKindUrlAndSwitch) {
  SettingsUpdateDto f = settings_update_form();
  // The display label is accepted in place of the stored name and is saved as wecom_bot.
  f.webhook_kind = "企业微信";
  f.webhook_enabled = true;
  f.webhook_url = " https://robot.example/hook?key=abcdef123456 ";
  // Numbers are trimmed, and those left empty are dropped, so three entries become one.
  f.webhook_mention_mobiles = {" 13800000000 ", "", "  "};
  auto r = service_->settings().update_settings(f);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(enum_name(r->webhook_kind), "wecom_bot");
  EXPECT_TRUE(r->webhook_enabled);
  EXPECT_THAT(r->webhook_mention_mobiles, ElementsAre("13800000000"));
  EXPECT_EQ(store_->get(CredentialKind::WebhookUrl), "https://robot.example/hook?key=abcdef123456");
  // The whole JSON text is compared, so field names and their order matter. The URL does not
  // appear in it; it has an entry of its own.
  EXPECT_EQ(store_->get(CredentialKind::WebhookConfig),
            R"({"kind":"wecom_bot","mention_mobiles":["13800000000"],"enabled":true})");

  // Blank kind and no new URL: the stored kind and URL are kept, still enabled.
  SettingsUpdateDto keep = settings_update_form();
  // The check that refuses an enabled robot without a URL passes here, because the URL saved above
  // counts.
  keep.webhook_enabled = true;
  r = service_->settings().update_settings(keep);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(enum_name(r->webhook_kind), "wecom_bot");
  EXPECT_TRUE(r->webhook_enabled);
  EXPECT_TRUE(r->webhook_configured);
  const auto channels = service_->channels.copy();
  // Without this flag the loop would pass silently if the robot's row were absent.
  bool found = false;
  for (const auto& c : channels) {
    if (c.id != kLocalWebhookChannelId) continue;
    found = true;
    EXPECT_TRUE(c.on);
    EXPECT_EQ(enum_name(c.status), "已启用");
  }
  EXPECT_TRUE(found);
}

// The robot's channel row follows what a save applied of the webhook settings at once, even when
// the save fails after the URL: a read of the list changes nothing.
TEST_F(SettingsUpdate, TheRobotRowFollowsAPartlyAppliedSave) {
  // The URL is stored before the signing secret, so refusing the secret stops the save with the
  // kind and URL already applied.
  store_->refused = {CredentialKind::WebhookSecret};
  SettingsUpdateDto f = settings_update_form();
  f.webhook_kind = "企业微信";
  f.webhook_url = "https://robot.example/hook?key=abcdef123456";
  f.webhook_secret = "SECabcdef123456";
  auto r = service_->settings().update_settings(f);
  ASSERT_FALSE(r);
  // Points into the local copy of the list, which must outlive it.
  const ChannelEntry* row = nullptr;
  const auto channels = service_->channels.copy();
  for (const ChannelEntry& c : channels) {
    if (c.id == kLocalWebhookChannelId) row = &c;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->meta, "企业微信 群机器人 · 已保存 URL");
  EXPECT_EQ(enum_name(row->status), "已停用");
  EXPECT_FALSE(row->on);
  EXPECT_EQ(service_->notify().list_channels(), channels);
}

TEST_F(SettingsUpdate, PrivacyLevelIsSavedAsTheOfferedValue) {
  // Matching ignores case and outer blanks, and what is saved is the offered spelling, not the
  // typed one: " s4 " becomes "S4" and "STANDARD" becomes "standard".
  for (const auto& [entered, saved] : {std::pair{" s4 ", "S4"}, std::pair{"STANDARD", "standard"},
                                       std::pair{"S5", "S5"}, std::pair{"s3", "S3"}}) {
    SettingsUpdateDto f = settings_update_form();
    f.privacy_level = entered;
    auto r = service_->settings().update_settings(f);
    ASSERT_TRUE(r) << entered << ": " << r.error().to_string();
    EXPECT_EQ(enum_name(r->privacy_level), saved);
    EXPECT_EQ(service_->user_settings.copy().privacy_level, saved);
  }
}

TEST_F(SettingsUpdate, SavesMailboxPolicyCloudSwitchAndAuditNote) {
  // The account must exist before the save, which sets the policy on accounts already in the
  // store.
  add_mailbox_a();

  SettingsUpdateDto f = settings_update_form();
  f.body_cache_policy = "store_headers_only";
  f.cloud_on = true;
  auto r = service_->settings().update_settings(f);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->cloud_on);
  EXPECT_TRUE(service_->notify().cloud_on());
  auto saved = service_->core->store()->get_mailbox_account("mailbox_a");
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->body_cache_policy, BodyCachePolicy::StoreHeadersOnly);
  // The account is written back for its policy alone; its other data must survive.
  EXPECT_EQ((*saved)->email, "a@example.com");
  // Matches the full list, so a save leaves exactly one note.
  EXPECT_THAT(audit_notes(*service_), ElementsAre(Note{"保存系统设置", "设置", "settings"}));
  auto blob = service_->settings().read_settings_blob();
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->user.body_cache_policy, "store_headers_only");
}

TEST_F(SettingsUpdate, FailedSettingsBlobWriteRestoresUserSettingsAndAiRuntime) {
  const auto user = service_->user_settings.copy();
  const auto ai = service_->ai_runtime->copy();
  // Set after the service has opened, and for the blob alone: the key's own write succeeds, so the
  // save fails with its changes already in memory.
  store_->refused = {CredentialKind::AppSettings};
  SettingsUpdateDto f = settings_update_form();
  f.email = "new@example.com";
  f.text_model = "other-model";
  f.ai_api_key = "sk-main-4444444444";
  f.poll_seconds = 300;
  auto r = service_->settings().update_settings(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "core: adapter error: keychain write failed: refused");
  EXPECT_EQ(service_->user_settings.copy(), user);
  EXPECT_EQ(service_->ai_runtime->copy(), ai);
}

// Every part a save applied is taken back when the blob cannot be written: the robot's settings
// in memory, in their entries and in its row, the accounts' body cache policy, and the cloud
// switch is not set; so memory, the stored entries and the next start agree with the error the
// user sees.
TEST_F(SettingsUpdate, FailedBlobWriteTakesBackTheRobotTheMailboxPolicyAndTheCloudSwitch) {
  add_mailbox_a();
  // A first good save gives the roll-back real values to return to. From an empty state, merely
  // clearing the robot would look the same as restoring it.
  SettingsUpdateDto first = settings_update_form();
  first.webhook_url = "https://robot.example/hook?key=first000000";
  first.webhook_mention_mobiles = {"13800000000"};
  ASSERT_TRUE(service_->settings().update_settings(first));
  const Snapshot before = snapshot();
  const auto url = store_->get(CredentialKind::WebhookUrl);
  const auto config = store_->get(CredentialKind::WebhookConfig);

  store_->refused = {CredentialKind::AppSettings};
  SettingsUpdateDto f = settings_update_form();
  f.webhook_kind = "企业微信";
  f.webhook_url = "https://robot.example/hook?key=second00000";
  // No signing secret was stored before, so taking it back means removing the entry, not writing
  // an old or empty value.
  f.webhook_secret = "SECsecond000000";
  f.webhook_enabled = true;
  f.body_cache_policy = "store_headers_only";
  f.cloud_on = true;
  auto r = service_->settings().update_settings(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "core: adapter error: keychain write failed: refused");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(store_->get(CredentialKind::WebhookUrl), url);
  EXPECT_EQ(store_->get(CredentialKind::WebhookSecret), std::nullopt);
  EXPECT_EQ(store_->get(CredentialKind::WebhookConfig), config);
  auto stored = service_->core->store()->get_mailbox_account("mailbox_a");
  ASSERT_TRUE(stored && *stored);
  // The first save left this account at the form's default, store_full, so the headers-only policy
  // must have been undone on the account itself as well as in the settings.
  EXPECT_EQ((*stored)->body_cache_policy, BodyCachePolicy::StoreFull);
}

TEST_F(SettingsUpdate, FailedBlobWriteTakesBackOnlyWhatTheSaveChanged) {
  const auto user = service_->user_settings.copy();
  const auto ai = service_->ai_runtime->copy();
  store_->refused = {CredentialKind::AppSettings};
  // While the blob is written, a chat preference changes and model calls fail on the fast tier.
  store_->on_write = [&](const CredentialKey& key, std::string_view) {
    // The key is written during the same save; the changes must land only while the blob is being
    // written, after the save has applied its own values.
    if (key.kind != CredentialKind::AppSettings) return;
    service_->user_settings.write([](UserSettings& u) { u.language_preference = "fr-FR"; });
    service_->ai_runtime->write([](AiRuntime& r) {
      // Three failures in a row are enough to open the tier's circuit, as the checks below
      // confirm.
      for (int i = 0; i < 3; ++i) record_tier_failure(r, ModelTier::Fast, "timeout");
    });
  };
  SettingsUpdateDto f = settings_update_form();
  f.email = "new@example.com";
  // The save sets en-US and the hook then sets fr-FR. Going back blindly to the old language would
  // lose the newer choice, so a field that no longer holds the save's value must be left alone.
  f.language_preference = "en-US";
  f.text_model = "other-model";
  f.ai_api_key = "sk-main-4444444444";
  ASSERT_FALSE(service_->settings().update_settings(f));

  UserSettings want_user = user;
  want_user.language_preference = "fr-FR";
  EXPECT_EQ(service_->user_settings.copy(), want_user);
  AiRuntime after = service_->ai_runtime->copy();
  EXPECT_EQ(after.fast_health.consecutive_failures, 3u);
  EXPECT_TRUE(tier_circuit_open(after, ModelTier::Fast));
  // The failures are meant to stay. Putting the old health back into this copy lets one comparison
  // show that the rest of the runtime was restored.
  after.fast_health = ai.fast_health;
  EXPECT_EQ(after, ai);
}

TEST_F(SettingsUpdate, ATierMovedToAnotherEndpointStartsWithACleanRecord) {
  // Brings both tiers to an open circuit, so that a reset of one stands out against the other.
  const auto fail_both = [&] {
    service_->ai_runtime->write([](AiRuntime& r) {
      for (int i = 0; i < 3; ++i) {
        record_tier_failure(r, ModelTier::Fast, "adapter_error");
        record_tier_failure(r, ModelTier::Capable, "adapter_error");
      }
    });
  };
  SettingsUpdateDto f = settings_update_form();
  // Settles the endpoints first, so that the same form saved again is truly no change.
  ASSERT_TRUE(service_->settings().update_settings(f));
  fail_both();

  // The same endpoints saved again: their record stands.
  ASSERT_TRUE(service_->settings().update_settings(f));
  EXPECT_TRUE(tier_circuit_open(service_->ai_runtime->copy(), ModelTier::Fast));
  EXPECT_TRUE(tier_circuit_open(service_->ai_runtime->copy(), ModelTier::Capable));

  // A changed model, provider, address or key on one tier: only that tier starts afresh.
  const std::vector<std::function<void(SettingsUpdateDto&)>> moves = {
      [](SettingsUpdateDto& d) { d.fast_model = "other-model"; },
      [](SettingsUpdateDto& d) {
        d.fast_provider = "openai_compatible";
        d.fast_base_url = "https://api.example.test/v1";
        d.ai_fast_api_key = "sk-fast-5555555555";
      },
      [](SettingsUpdateDto& d) { d.fast_base_url = "https://other.example.test/v1"; },
      [](SettingsUpdateDto& d) { d.ai_fast_api_key = "sk-fast-6666666666"; },
  };
  for (size_t i = 0; i < moves.size(); ++i) {
    // The edits pile up on one form: the third and fourth start from the remote provider set by
    // the second, so each save differs from the last by its own edit alone.
    moves[i](f);
    ASSERT_TRUE(service_->settings().update_settings(f)) << i;
    const AiRuntime after = service_->ai_runtime->copy();
    EXPECT_EQ(after.fast_health, TierHealth{}) << i;
    EXPECT_TRUE(tier_circuit_open(after, ModelTier::Capable)) << i;
    // The tier just reset needs a new record of failures, or the next round would find it clean
    // whatever the save did.
    fail_both();
  }
}

TEST_F(SettingsUpdate, FormTooLargeForTheCredentialStoreChangesNothing) {
  const Snapshot before = snapshot();
  struct Case {
    const char* want;
    std::function<void(SettingsUpdateDto&)> edit;
  };
  // Each case is too large in a different entry. In the last, 100 numbers of 11 digits, quoted and
  // separated by commas, take 1399 characters in the JSON before the other fields are added.
  const std::vector<Case> cases = {
      // Fits the byte limit of the blob but not the store's entry.
      {"应用设置过大，无法写入钥匙串",
       [](auto& f) { f.self_introduction = std::string(1300, 'x'); }},
      {"应用设置过大，无法写入钥匙串",
       [](auto& f) {
         // Each of the 17 overrides is valid by itself; it is their total size that is refused.
         f.ai_task_overrides.assign(17, AiTaskOverrideDto{"parse_rule", "capable", true, true});
       }},
      {"快速模型 API 密钥过长，无法写入钥匙串",
       [](auto& f) { f.ai_api_key = std::string(1281, 'k'); }},
      {"机器人 URL过长，无法写入钥匙串",
       [](auto& f) { f.webhook_url = "https://r.example/" + std::string(1300, 'u'); }},
      {"Webhook 设置过大，无法写入钥匙串",
       [](auto& f) { f.webhook_mention_mobiles.assign(100, "13800000000"); }},
  };
  const int writes = store_->writes;
  for (const auto& c : cases) {
    SettingsUpdateDto f = settings_update_form();
    f.email = "new@example.com";
    // This key and the new email are fine in themselves. They are there to leave a trace in the
    // write count or the snapshot if sizes were checked one by one between writes.
    f.ai_capable_api_key = "sk-cap-5555555555";
    c.edit(f);
    auto r = service_->settings().update_settings(f);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().to_string(), std::string("validation: ") + c.want);
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(store_->writes, writes);
}

TEST_F(SettingsUpdate, NoSecretInTheViewOrTheAuditLog) {
  // Listed in the order in which they are put into the form: fast, capable and vision keys, robot
  // URL, signing secret.
  const std::vector<std::string> secrets = {
      "sk-PLANTEDfast9f8e7d6c", "sk-PLANTEDcapable1a2b3c", "sk-PLANTEDvision4d5e6f",
      "https://robot.example/PLANTEDurl7g8h9i", "SECPLANTEDsign0j1k2l"};
  SettingsUpdateDto f = settings_update_form();
  f.ai_enabled = true;
  f.image_recognition_enabled = true;
  f.provider = "openai_compatible";
  f.base_url = "https://api.example.test/v1";
  f.ai_fast_api_key = secrets[0];
  f.ai_capable_api_key = secrets[1];
  f.ai_vision_api_key = secrets[2];
  f.webhook_url = secrets[3];
  f.webhook_secret = secrets[4];
  f.webhook_enabled = true;
  auto r = service_->settings().update_settings(f);
  ASSERT_TRUE(r) << r.error().to_string();
  auto view = service_->settings().settings_view().to_json();
  ASSERT_TRUE(view);
  auto rows = service_->core->store()->list_audit_logs(1000);
  ASSERT_TRUE(rows);
  // An empty log would let the search for secrets pass without looking at anything.
  ASSERT_THAT(*rows, Not(IsEmpty()));
  std::string audit;
  for (const auto& row : *rows) audit += row.to_json().value_or("") + "\n";
  for (const auto& secret : secrets) {
    EXPECT_THAT(*view, Not(HasSubstr(secret)));
    EXPECT_THAT(audit, Not(HasSubstr(secret)));
    // Nor any long piece of it.
    EXPECT_THAT(*view, Not(HasSubstr(secret.substr(3, 10))));
  }
  // Shows that the view does carry the fast key in masked form, so the searches above did not pass
  // on a view without key data.
  EXPECT_THAT(*view, HasSubstr("sk-************************7d6c"));
}

TEST_F(SettingsUpdate, SecretsReachTheStoreBeforeTheFieldsAndWithoutALockHeld) {
  // A lock held across the write would keep these readers waiting; they are kept until the end
  // so that a held lock cannot deadlock the test itself.
  std::vector<std::future<void>> readers;
  // Problems are gathered as text during the save and judged after it, so one failure does not
  // hide the later ones.
  std::vector<std::string> problems;
  // A plain pointer, so the hook kept in the store does not hold the service alive. The fixture
  // owns the service for the whole test.
  TestApp* s = service_.get();
  store_->on_write = [&](const CredentialKey& key, std::string_view secret) {
    // Read on other threads because a lock held by the saving thread then shows as a timeout after
    // two seconds.
    auto ai = std::async(std::launch::async, [s] { (void)s->ai_runtime->copy(); });
    auto hook = std::async(std::launch::async, [s] { (void)s->webhook_settings.copy(); });
    if (ai.wait_for(std::chrono::seconds(2)) != std::future_status::ready ||
        hook.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      problems.push_back("lock held while writing " + key.user_name());
    }
    // The destructor of a future from std::async waits for its task. Moving the futures out lets
    // the hook return, and the save release its lock, before they are joined.
    readers.push_back(std::move(ai));
    readers.push_back(std::move(hook));
    const AiRuntime r = s->ai_runtime->copy();
    const WebhookSettings w = s->webhook_settings.copy();
    // The hook runs before the inner write, so a field already equal to the secret was set too
    // early. If the write then failed, memory would hold a secret that the store lacks.
    if (r.fast_api_key == secret || r.capable_api_key == secret || w.url == secret) {
      problems.push_back("field set before the store held " + key.user_name());
    }
  };
  SettingsUpdateDto f = settings_update_form();
  f.ai_api_key = "sk-main-6666666666";
  f.ai_capable_api_key = "sk-cap-7777777777";
  f.webhook_url = "https://robot.example/hook";
  ASSERT_TRUE(service_->settings().update_settings(f));
  // The hook refers to the vectors above, while the store outlives this test body, so it is taken
  // off before they are destroyed.
  store_->on_write = nullptr;
  for (auto& r : readers) r.wait();
  EXPECT_THAT(problems, IsEmpty());
  EXPECT_EQ(service_->ai_runtime->copy().capable_api_key, "sk-cap-7777777777");
}

TEST_F(SettingsUpdate, FailedKeyWriteKeepsWhatWasAppliedBeforeIt) {
  const auto webhook = service_->webhook_settings.copy();
  // The fast key is stored before the capable one, so the save stops between the two and shows
  // what comes before and after that point.
  store_->refused = {CredentialKind::AiCapable};
  SettingsUpdateDto f = settings_update_form();
  f.text_model = "new-model";
  f.ai_api_key = "sk-main-8888888888";
  f.ai_capable_api_key = "sk-cap-9999999999";
  f.ai_task_overrides = {{"parse_rule", "capable", false, false}};
  f.webhook_kind = "wecom";
  auto r = service_->settings().update_settings(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "core: adapter error: keychain write failed: refused");
  const AiRuntime ai = service_->ai_runtime->copy();
  // Unlike a failed blob write, a failed key write does not take back what was applied: the new
  // model and the fast key remain.
  EXPECT_EQ(ai.text_model, "new-model");
  EXPECT_EQ(ai.fast_api_key, "sk-main-8888888888");
  // The flag and the key must agree; a refused key must not show as set.
  EXPECT_FALSE(ai.capable_api_key_set);
  EXPECT_FALSE(ai.capable_api_key);
  // The overrides and the robot's settings come after the keys in a save, so neither has been
  // touched.
  EXPECT_THAT(ai.task_overrides, IsEmpty());
  EXPECT_EQ(service_->webhook_settings.copy(), webhook);
}

}  // namespace
}  // namespace tandrel
