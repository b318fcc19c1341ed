// The stored settings record and its parts: the user settings with their defaults and policy
// normalisation, the AI settings with their task overrides, the tier forms and token counts
// around them, and the webhook configuration.
#include "app/settings/settings_blob.h"

#include <gtest/gtest.h>

#include <string>

#include "app/stored/ai_settings_blob.h"
#include "app/stored/webhook_config.h"
#include "core/records/model_tier.h"

namespace tandrel {
namespace {

using HT = HarnessTaskType;

// What reading a whole text gives: the record written back as its stored text, or the error.
template <class T>
std::string settings_blob_read_back(std::string_view text) {
  // Success and failure both come out as one string, so a table row can expect either. Writing the
  // record back also makes defaults visible and drops whatever the reader ignored, which a
  // comparison of the input alone would not show.
  auto r = T::from_json(text);
  if (!r) return r.error().to_string();
  return *r->to_json();
}

// The expected side is either the full stored text or the full error with its position.
struct SettingsBlobCase {
  std::string input;
  std::string expected;
};

// The seven members that have no default when read; leaving one out is an error. The text is 152
// characters long, and error columns further down count on that length.
constexpr std::string_view kSevenUser =
    R"({"email":"a@x.cn","imap_host":"imap.x.cn","imap_port":993,"poll_seconds":60,)"
    R"("scan_window_days":30,"privacy_level":"S4","body_cache_policy":"store_full"})";
// The same seven values followed by the nine that reading fills in, 16 in all, which is the
// element count the error messages name.
constexpr std::string_view kSevenUserWithDefaults =
    R"({"email":"a@x.cn","imap_host":"imap.x.cn","imap_port":993,"poll_seconds":60,)"
    R"("scan_window_days":30,"privacy_level":"S4","body_cache_policy":"store_full",)"
    R"("language_preference":"zh-CN","self_introduction":"","auto_generate_on_reply":false,)"
    R"("bubble_for_nudges":true,"nudge_lead_time_now_threshold_minutes":60,)"
    R"("nudge_lead_time_today_threshold_minutes":1440,"bubble_ttl_seconds_now":120,)"
    R"("bubble_ttl_seconds_today":600,"auto_archive_answered_after_days":30})";

// Pins how the stored user settings are read: as an object in any member order or as an array in
// declaration order, with unknown members skipped. Numbers are strict: 1.0 and "993" are refused
// for a port, 65535 and 4294967295 are the largest values that fit their fields, and 65536 and -1
// fall outside. Empty strings and zeros are accepted, as reading checks types and not meaning.
TEST(UserSettingsBlob, Reading) {
  // Columns count from 1 and point at the character where the problem became certain. A missing
  // member shows at the closing brace: {"imap_port":1} has 15 characters, hence column 15, and the
  // first absent member in declaration order is named. A repeated member shows at the end of its
  // second name, column 20, before its value is read. A wrong value shows at its last character.
  const SettingsBlobCase cases[] = {
      {std::string(kSevenUser), std::string(kSevenUserWithDefaults)},
      // The array form with the seven required values only.
      {R"(["a@x.cn","imap.x.cn",993,60,30,"S4","store_full"])",
       std::string(kSevenUserWithDefaults)},
      // Alphabetical order, as a blob pulled from the cloud lists its members; extras ignored.
      {R"({"body_cache_policy":"store_full","email":"a@x.cn","imap_host":"imap.x.cn",)"
       R"("imap_port":993,"poll_seconds":60,"privacy_level":"S4","scan_window_days":30,)"
       R"("theme":{"dark":[1,2]}})",
       std::string(kSevenUserWithDefaults)},
      {R"({"email":"","imap_host":"","imap_port":65535,"poll_seconds":0,"scan_window_days":0,)"
       R"("privacy_level":"","body_cache_policy":"","bubble_for_nudges":false,)"
       R"("auto_archive_answered_after_days":4294967295})",
       R"({"email":"","imap_host":"","imap_port":65535,"poll_seconds":0,"scan_window_days":0,)"
       R"("privacy_level":"","body_cache_policy":"","language_preference":"zh-CN",)"
       R"("self_introduction":"","auto_generate_on_reply":false,"bubble_for_nudges":false,)"
       R"("nudge_lead_time_now_threshold_minutes":60,)"
       R"("nudge_lead_time_today_threshold_minutes":1440,"bubble_ttl_seconds_now":120,)"
       R"("bubble_ttl_seconds_today":600,"auto_archive_answered_after_days":4294967295})"},
      {R"({"email":"a","imap_host":"h","imap_port":1,"poll_seconds":1,"scan_window_days":1,)"
       R"("privacy_level":"S3"})",
       "missing field `body_cache_policy` at line 1 column 102"},
      {R"({"imap_port":1})", "missing field `email` at line 1 column 15"},
      {R"({"email":"a","email":"b"})", "duplicate field `email` at line 1 column 20"},
      {R"({"email":"a","imap_host":"h","imap_port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 46"},
      {R"({"email":"a","imap_host":"h","imap_port":1,"poll_seconds":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 60"},
      {R"({"email":"a","imap_host":"h","imap_port":1.0})",
       "invalid type: floating point `1.0`, expected u16 at line 1 column 44"},
      {R"({"email":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"email":"a","imap_host":"h","imap_port":"993"})",
       R"(invalid type: string "993", expected u16 at line 1 column 46)"},
      {R"(["a","h",993])",
       "invalid length 3, expected struct UserSettingsBlob with 16 elements at line 1 column 13"},
      {R"("a")",
       R"(invalid type: string "a", expected struct UserSettingsBlob at line 1 column 3)"},
  };
  // The input is printed with a mismatch, since the cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(settings_blob_read_back<UserSettingsBlob>(c.input), c.expected) << c.input;
}

// The body cache policy is free text in the blob and an enum in memory; writing back gives one
// of the two names.
TEST(UserSettings, PolicyIsNormalisedThroughTheBlob) {
  // Matching ignores case and surrounding white space, the ideographic space U+3000 included, and
  // knows four spellings of the headers policy. Anything else means full bodies, even
  // "headers-only" with a hyphen and the empty text, so an unknown policy is never an error.
  const struct {
    std::string stored;
    BodyCachePolicy policy;
  } cases[] = {
      {" \tHEADERS\n", BodyCachePolicy::StoreHeadersOnly},
      {"Header", BodyCachePolicy::StoreHeadersOnly},
      {"headers_only", BodyCachePolicy::StoreHeadersOnly},
      {"store_headers_only", BodyCachePolicy::StoreHeadersOnly},
      {"\u3000headers\u3000", BodyCachePolicy::StoreHeadersOnly},
      {"headers-only", BodyCachePolicy::StoreFull},
      {"store_full", BodyCachePolicy::StoreFull},
      {"anything", BodyCachePolicy::StoreFull},
      {"", BodyCachePolicy::StoreFull},
  };
  for (const auto& c : cases) {
    UserSettingsBlob blob;
    blob.body_cache_policy = c.stored;
    const auto settings = UserSettings::from_blob(blob);
    EXPECT_EQ(settings.body_cache_policy, c.policy) << c.stored;
    // The stored spelling does not survive the trip: "anything" is read as the full policy and
    // written back as "store_full".
    EXPECT_EQ(settings.to_blob().body_cache_policy, enum_name(c.policy)) << c.stored;
  }
}

TEST(UserSettings, DefaultsAndRoundTrip) {
  // These defaults are what a user without stored settings gets, and their text is the stored
  // format, so a changed default or a reordered member shows up here.
  EXPECT_EQ(
      *UserSettings{}.to_blob().to_json(),
      R"({"email":"","imap_host":"","imap_port":993,"poll_seconds":60,)"
      R"("scan_window_days":30,"privacy_level":"standard","body_cache_policy":"store_full",)"
      R"("language_preference":"zh-CN","self_introduction":"","auto_generate_on_reply":false,)"
      R"("bubble_for_nudges":true,"nudge_lead_time_now_threshold_minutes":60,)"
      R"("nudge_lead_time_today_threshold_minutes":1440,"bubble_ttl_seconds_now":120,)"
      R"("bubble_ttl_seconds_today":600,"auto_archive_answered_after_days":30})");

  // Most fields get a value unlike their default, for example port 143 instead of 993 and 7
  // seconds instead of 600, so one lost on the way cannot be hidden by its default. The Chinese
  // name, the line break and the quotes exercise the escaping.
  UserSettings s;
  s.email = "李雷 <li@x.cn>";
  s.imap_host = "imap.x.cn";
  s.imap_port = 143;
  s.poll_seconds = 15;
  s.body_cache_policy = BodyCachePolicy::StoreHeadersOnly;
  s.self_introduction = "line 1\n\"quoted\"";
  s.auto_generate_on_reply = true;
  s.bubble_ttl_seconds_today = 7;
  auto text = s.to_blob().to_json();
  ASSERT_TRUE(text);
  // The trip goes through text and not just from struct to struct, so writer and reader are
  // checked against each other.
  auto back = UserSettingsBlob::from_json(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(UserSettings::from_blob(*back), s);
}

// The capable and fast tiers get different hosts and models so that a mix-up between them would
// show, while the first three members repeat the fast tier's values. The override allows degrading
// but not escalating, which would reveal swapped flags. The result must stay equal to
// kSampleAiText, which is compared with it as text.
AiSettingsBlob sample_ai() {
  AiSettingsBlob ai;
  ai.provider = "openai_compatible";
  ai.base_url = "https://fast.example/v1";
  ai.text_model = "m-fast";
  ai.capable_provider = "openai_compatible";
  ai.capable_base_url = "https://capable.example/v1";
  ai.capable_model = "m-big";
  ai.fast_provider = "openai_compatible";
  ai.fast_base_url = "https://fast.example/v1";
  ai.fast_model = "m-fast";
  ai.vision_provider = "";
  ai.vision_base_url = "";
  ai.vision_model = "";
  ai.enabled = true;
  ai.image_recognition_enabled = false;
  ai.task_overrides = {{HT::ClassifyImportance, ModelTier::Fast, true, false}};
  return ai;
}

// One override as written to text, with its members in declaration order; the value form sorts
// them instead.
constexpr std::string_view kOverrideText =
    R"({"task_type":"classify_importance","tier":"fast","allow_degrade":true,"allow_escalate":false})";

// The exact text that sample_ai() writes, 15 members in declaration order. It is 524 characters
// long, and many expected error columns include that length, so an edit here moves them all.
constexpr std::string_view kSampleAiText =
    R"({"provider":"openai_compatible","base_url":"https://fast.example/v1","text_model":"m-fast",)"
    R"("capable_provider":"openai_compatible","capable_base_url":"https://capable.example/v1",)"
    R"("capable_model":"m-big","fast_provider":"openai_compatible",)"
    R"("fast_base_url":"https://fast.example/v1","fast_model":"m-fast","vision_provider":"",)"
    R"("vision_base_url":"","vision_model":"","enabled":true,"image_recognition_enabled":false,)"
    R"("task_overrides":[{"task_type":"classify_importance","tier":"fast","allow_degrade":true,)"
    R"("allow_escalate":false}]})";

// The record has two written forms. The stored text follows declaration order, while the value
// form sorts the keys at every level. A change to a member has to be made in both expectations.
TEST(AppSettingsBlob, StoredTextAndSyncValue) {
  AppSettingsBlob blob;
  blob.user.email = "a@x.cn";
  blob.ai = sample_ai();
  blob.updated_at_ms = 1709280000250;
  // No channel list was set, and the member is written as null instead of being left out.
  EXPECT_EQ(*blob.to_json(),
            R"({"version":1,"user":{"email":"a@x.cn","imap_host":"","imap_port":993,)"
            R"("poll_seconds":60,"scan_window_days":30,"privacy_level":"standard",)"
            R"("body_cache_policy":"store_full","language_preference":"zh-CN",)"
            R"("self_introduction":"","auto_generate_on_reply":false,"bubble_for_nudges":true,)"
            R"("nudge_lead_time_now_threshold_minutes":60,)"
            R"("nudge_lead_time_today_threshold_minutes":1440,"bubble_ttl_seconds_now":120,)"
            R"("bubble_ttl_seconds_today":600,"auto_archive_answered_after_days":30},"ai":)" +
                std::string(kSampleAiText) +
                R"(,"updated_at_ms":1709280000250,"channels_off":null})");

  // The value form lists every object's keys alphabetically, the overrides' included.
  EXPECT_EQ(blob.to_json_value().dump(),
            R"({"ai":{"base_url":"https://fast.example/v1","capable_base_url":)"
            R"("https://capable.example/v1","capable_model":"m-big","capable_provider":)"
            R"("openai_compatible","enabled":true,"fast_base_url":"https://fast.example/v1",)"
            R"("fast_model":"m-fast","fast_provider":"openai_compatible",)"
            R"("image_recognition_enabled":false,"provider":"openai_compatible",)"
            R"("task_overrides":[{"allow_degrade":true,"allow_escalate":false,)"
            R"("task_type":"classify_importance","tier":"fast"}],"text_model":"m-fast",)"
            R"("vision_base_url":"","vision_model":"","vision_provider":""},"channels_off":null,)"
            R"("updated_at_ms":1709280000250,"user":{"auto_archive_answered_after_days":30,)"
            R"("auto_generate_on_reply":false,"body_cache_policy":"store_full",)"
            R"("bubble_for_nudges":true,"bubble_ttl_seconds_now":120,)"
            R"("bubble_ttl_seconds_today":600,"email":"a@x.cn","imap_host":"","imap_port":993,)"
            R"("language_preference":"zh-CN","nudge_lead_time_now_threshold_minutes":60,)"
            R"("nudge_lead_time_today_threshold_minutes":1440,"poll_seconds":60,)"
            R"("privacy_level":"standard","scan_window_days":30,"self_introduction":""},)"
            R"("version":1})");

  // Both forms read back to the same blob (the value's text in alphabetical order).
  auto from_text = AppSettingsBlob::from_json(*blob.to_json());
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(*from_text, blob);
  // The reader must not depend on member order, because a record that went through the value form
  // comes back sorted.
  auto from_value_text = AppSettingsBlob::from_json(blob.to_json_value().dump());
  ASSERT_TRUE(from_value_text) << from_value_text.error().to_string();
  EXPECT_EQ(*from_value_text, blob);
}

// The version, the user settings and the AI settings are required, whereas the time falls back to
// 0 and the channel list to none. The version is carried along without a check, so 7 reads as well
// as 1, and a negative time is kept too.
TEST(AppSettingsBlob, Reading) {
  const std::string user(kSevenUser);
  const std::string ai(kSampleAiText);
  // Builds the expected text through the writer, so a row states just what differs. The user part
  // is read from the seven-member text and thereby gets its nine defaults, as the record under
  // test does.
  auto blob_text = [](uint32_t version, int64_t ms,
                      std::optional<std::vector<std::string>> channels_off = std::nullopt) {
    AppSettingsBlob b;
    b.version = version;
    b.user = *UserSettingsBlob::from_json(kSevenUser);
    b.ai = sample_ai();
    b.updated_at_ms = ms;
    b.channels_off = std::move(channels_off);
    return *b.to_json();
  };
  // The columns follow from the lengths of the two parts. Without a version the text is 8
  // characters of opening, 152 of user, 6 for the next name, 524 of AI settings and the closing
  // brace: 8 + 152 + 6 + 524 + 1 = 691. An empty channel list is not the same as none: [] is
  // written back as [] and an absent list as null. Errors inside a nested record surface as they
  // are, so "user":[] complains about the user settings and not about the absent AI part.
  const SettingsBlobCase cases[] = {
      {R"({"version":1,"user":)" + user + R"(,"ai":)" + ai + "}", blob_text(1, 0)},
      {"[7," + user + "," + ai + "]", blob_text(7, 0)},
      {"[1," + user + "," + ai + ",-5]", blob_text(1, -5)},
      {R"({"user":)" + user + R"(,"ai":)" + ai + "}",
       "missing field `version` at line 1 column 691"},
      {R"({"version":1,"user":)" + user + "}", "missing field `ai` at line 1 column 173"},
      {"[1," + user + "]",
       "invalid length 2, expected struct AppSettingsBlob with 5 elements at line 1 column 156"},
      {"[1," + user + "," + ai + ",0,null,0]", "trailing characters at line 1 column 689"},
      // The channels switched off, kept since blobs without them were written.
      {R"({"version":1,"user":)" + user + R"(,"ai":)" + ai + R"(,"channels_off":["desktop"]})",
       blob_text(1, 0, std::vector<std::string>{"desktop"})},
      {"[1," + user + "," + ai + ",0,[]]", blob_text(1, 0, std::vector<std::string>{})},
      {R"({"version":1,"user":)" + user + R"(,"ai":)" + ai + R"(,"channels_off":"desktop"})",
       "invalid type: string \"desktop\", expected a sequence at line 1 column 727"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1,"user":[]})",
       "invalid length 0, expected struct UserSettingsBlob with 16 elements at line 1 column 22"},
      {R"({"version":1,"user":)" + user + R"(,"ai":)" + ai + "} x",
       "trailing characters at line 1 column 705"},
      {"null", "invalid type: null, expected struct AppSettingsBlob at line 1 column 4"},
  };
  // Each row is read as a whole text, so characters after the record count as an error too.
  for (const auto& c : cases)
    EXPECT_EQ(settings_blob_read_back<AppSettingsBlob>(c.input), c.expected) << c.input;
}

// Fourteen members of the AI settings in declaration order, the list left for the case to add.
std::string ai_members() {
  // Cuts from after the opening brace up to the comma before the list. That comma sits at offset
  // 410, so the piece is 409 characters long and ends without a comma.
  std::string t(kSampleAiText);
  return t.substr(1, t.find(R"(,"task_overrides")") - 1);
}

// The AI settings have no defaults on reading: all 15 members must be there, and a null list of
// overrides is refused, unlike the channel list of the enclosing record.
TEST(AiSettingsBlob, Reading) {
  // An object left open, 410 characters long. A case either closes it at once, which puts the
  // missing list at column 411, or appends the list first.
  const std::string head = "{" + ai_members();
  const std::string sample(kSampleAiText);
  // The same 14 values in array form, also left open, so the cases can end the array early, add
  // the list or go past it.
  const std::string values14 =
      R"(["openai_compatible","https://fast.example/v1","m-fast","openai_compatible",)"
      R"("https://capable.example/v1","m-big","openai_compatible","https://fast.example/v1",)"
      R"("m-fast","","","",true,false)";
  // A tier may be a plain name or an object with that name as its one key and null as its value;
  // {}, a second key or a non-null value is refused. Names are case-sensitive, so "Capable" fails.
  // An API key placed among the members is skipped like any unknown one, and the text written back
  // does not contain it. An override needs its four members, and an array of three or five values
  // fails.
  const SettingsBlobCase cases[] = {
      {sample, sample},
      // Array forms, of the record and of an override.
      {values14 + R"(,[["classify_importance","fast",true,false]]])", sample},
      {values14 + "]",
       "invalid length 14, expected struct AiSettingsBlob with 15 elements at line 1 column 188"},
      {values14 + ",[],1]", "trailing characters at line 1 column 192"},
      {values14 + ",[],]", "trailing comma at line 1 column 192"},
      // Unknown members (a key among them) are skipped; the tier may be a one-key object.
      {head + R"(,"capable_api_key":"sk-secret","task_overrides":[{"tier":{"fast":null},)"
              R"("allow_escalate":false,"x":[{}],"allow_degrade":true,)"
              R"("task_type":"classify_importance"}]})",
       sample},
      {head + "}", "missing field `task_overrides` at line 1 column 411"},
      {head + R"(,"task_overrides":null})",
       "invalid type: null, expected a sequence at line 1 column 432"},
      {head + R"(,"task_overrides":[{"task_type":"compose_reply","tier":"fast",)"
              R"("allow_degrade":true}]})",
       "missing field `allow_escalate` at line 1 column 493"},
      {head + R"(,"task_overrides":[{"task_type":"compose_reply","tier":"Capable",)"
              R"("allow_degrade":true,"allow_escalate":true}]})",
       "unknown variant `Capable`, expected `capable` or `fast` at line 1 column 474"},
      {head + R"(,"task_overrides":[{"task_type":"compose_reply","tier":"advanced",)"
              R"("allow_degrade":true,"allow_escalate":true}]})",
       "unknown variant `advanced`, expected `capable` or `fast` at line 1 column 475"},
      {head + R"(,"task_overrides":[{"task_type":"compose","tier":"fast"}]})",
       "unknown variant `compose`, expected one of `retrieve_memory`, `classify_importance`, "
       "`extract_action`, `create_reminder`, `propose_memory`, `parse_rule`, "
       "`send_notification`, `extract_decision_item`, `synthesize_thread_line`, "
       "`compose_reply`, `review_active_items`, `review_sender_pattern`, "
       "`review_focus_project`, `parse_assignment`, `review_assignment`, `chat_plan_turn`, "
       "`chat_tool_call` at line 1 column 451"},
      {head + R"(,"task_overrides":[{"tier":{"fast":{}}}]})",
       "invalid type: map, expected unit at line 1 column 445"},
      {head + R"(,"task_overrides":[{"tier":{"fast":null,"capable":null}}]})",
       "expected value at line 1 column 449"},
      {head + R"(,"task_overrides":[{"tier":{}}]})", "expected value at line 1 column 439"},
      {head + R"(,"task_overrides":[["compose_reply","fast",true]]})",
       "invalid length 3, expected struct AiTaskOverride with 4 elements at line 1 column 458"},
      {head + R"(,"task_overrides":[["compose_reply","fast",true,true,1]]})",
       "trailing characters at line 1 column 464"},
      {head + R"(,"task_overrides":["compose_reply"]})",
       R"(invalid type: string "compose_reply", expected struct AiTaskOverride at line 1 column 444)"},
      {head + R"(,"task_overrides":[],"provider":"openai_compatible"})",
       "duplicate field `provider` at line 1 column 441"},
  };
  // Accepted inputs must come out as kSampleAiText itself, whichever form they had.
  for (const auto& c : cases)
    EXPECT_EQ(settings_blob_read_back<AiSettingsBlob>(c.input), c.expected) << c.input;

  // A boolean has to be a real one; null, 1 and the string "true" are not converted.
  for (const std::string bad : {"null", "1", R"("true")"}) {
    std::string text = sample;
    // The replaced piece is 14 characters long. The search cannot hit image_recognition_enabled,
    // because the quote in front of the name is part of the pattern.
    text.replace(text.find(R"("enabled":true)"), 14, R"("enabled":)" + bad);
    auto r = AiSettingsBlob::from_json(text);
    ASSERT_FALSE(r) << bad;
    // The start of the message differs with the kind of value found, so just its ending is
    // compared. It is taken from the message field, as the position would follow in the printed
    // form.
    EXPECT_TRUE(r.error().message.ends_with(", expected a boolean")) << r.error().to_string();
  }
}

// Reading neither merges nor refuses two overrides of the same task. Lookup takes the first, so
// their order in the list has a meaning and must survive writing and reading.
TEST(AiSettingsBlob, RepeatedTaskTypesStayAndTheFirstRoutes) {
  AiSettingsBlob ai = sample_ai();
  // The two entries differ in tier and in both flags, so it is plain which one the lookup
  // returned: Capable comes from the first.
  ai.task_overrides = {{HT::ComposeReply, ModelTier::Capable, false, false},
                       {HT::ComposeReply, ModelTier::Fast, true, true}};
  auto back = AiSettingsBlob::from_json(*ai.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, ai);
  EXPECT_EQ(effective_task_override(HT::ComposeReply, back->task_overrides).tier,
            ModelTier::Capable);

  // An empty list must still be written out, since a text without the member could not be read
  // again.
  ai.task_overrides.clear();
  EXPECT_TRUE(ai.to_json()->ends_with(R"(,"task_overrides":[]})"));
}

TEST(AiTaskOverride, TextAndValueForms) {
  const AiTaskOverride o{HT::ClassifyImportance, ModelTier::Fast, true, false};
  EXPECT_EQ(*o.to_json(), kOverrideText);
  EXPECT_EQ(o.to_json_value().dump(),
            R"({"allow_degrade":true,"allow_escalate":false,"task_type":"classify_importance",)"
            R"("tier":"fast"})");
  // The array form follows the order of the members, and the task type, like the tier, may be
  // given as a one-key object holding null.
  EXPECT_EQ(*AiTaskOverride::from_json(R"([{"classify_importance":null},"fast",true,false])"), o);
}

// The tier as the chat tools read it from a tool result's cost record, and the token counts
// written there.
TEST(ModelTierAndUsage, ValueForms) {
  auto tier = [](std::string_view text) -> std::string {
    auto r = from_json_value<ModelTier>(*parse_json_value(text));
    return r ? std::string(enum_name(*r)) : r.error().to_string();
  };
  EXPECT_EQ(tier(R"("capable")"), "capable");
  EXPECT_EQ(tier(R"({"fast":null})"), "fast");
  EXPECT_EQ(tier(R"("Fast")"), "unknown variant `Fast`, expected `capable` or `fast`");
  EXPECT_EQ(tier(R"({"fast":null,"capable":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(tier("1"), "invalid type: integer `1`, expected string or map");

  // A stricter reader of the tier that takes the plain name alone; the object form accepted just
  // above is refused here.
  auto unit = [](std::string_view text) -> std::string {
    auto r = model_tier_unit_from_value(*parse_json_value(text));
    return r ? std::string(enum_name(*r)) : r.error().to_string();
  };
  EXPECT_EQ(unit(R"("fast")"), "fast");
  EXPECT_EQ(unit(R"("advanced")"), "unknown variant `advanced`, expected `capable` or `fast`");
  EXPECT_EQ(unit(R"({"fast":null})"), "invalid type: map, expected variant identifier");

  // A successful read is shown by dumping it again, which sorts the members by name and so makes
  // the assignment of array positions visible.
  auto usage = [](std::string_view text) -> std::string {
    auto r = from_json_value<UsageFields>(*parse_json_value(text));
    return r ? r->to_json_value().dump() : r.error().to_string();
  };
  // The array order is uncached_input, cache_read, cache_write, output. The 1 therefore lands in
  // uncached_input, although that name comes last in the sorted output.
  EXPECT_EQ(usage("[1,2,3,4]"),
            R"({"cache_read":2,"cache_write":3,"output":4,"uncached_input":1})");
  EXPECT_EQ(usage(R"({"uncached_input":1,"cache_read":2,"cache_write":3})"),
            "missing field `output`");
  // The bad value is reported although three members are absent as well: values are checked as
  // they are met, absent members at the end.
  EXPECT_EQ(usage(R"({"uncached_input":-1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(usage(R"({"uncached_input":1.0})"), "invalid type: floating point `1.0`, expected u64");
  // Too few and too many values give different messages; the first names the record and its size,
  // the second does not.
  EXPECT_EQ(usage("[1,2,3]"), "invalid length 3, expected struct UsageFields with 4 elements");
  EXPECT_EQ(usage("[1,2,3,4,5]"), "invalid length 5, expected fewer elements in array");
  // The largest unsigned 64-bit number must come through unchanged. A detour through a double
  // would round it up to 18446744073709551616, which no longer fits.
  EXPECT_EQ(usage(R"({"output":18446744073709551615,"cache_write":0,"cache_read":0,)"
                  R"("uncached_input":0})"),
            R"({"cache_read":0,"cache_write":0,"output":18446744073709551615,"uncached_input":0})");
}

// The record has defaults for a new object, but reading does not use them: all three members must
// be present in the text.
TEST(WebhookPersistedConfig, Forms) {
  EXPECT_EQ(*WebhookPersistedConfig{}.to_json(),
            R"({"kind":"dingtalk","mention_mobiles":[],"enabled":false})");
  // Expected by two cases, one with the members in another order and one with an extra address.
  // That both give this text shows that neither order nor extras are kept.
  const std::string wecom = R"({"kind":"wecom_bot","mention_mobiles":[],"enabled":true})";
  // The kind is free text, so "slack" passes here and any check of it has to happen elsewhere. An
  // address in the input is dropped and does not come back when the record is written. Blanks
  // around the record are fine, but any other character after it is an error. List elements are
  // checked one by one: in {"mention_mobiles":[138]} the number is refused at its last digit,
  // column 23, before the absent members are noticed.
  const SettingsBlobCase cases[] = {
      {R"({"enabled":true,"kind":"wecom_bot","mention_mobiles":[]})", wecom},
      {R"({"kind":"wecom_bot","url":"https://x","mention_mobiles":[],"enabled":true})", wecom},
      {R"(["dingtalk",["13800000000"],true])",
       R"({"kind":"dingtalk","mention_mobiles":["13800000000"],"enabled":true})"},
      {R"(  {"kind":"slack","mention_mobiles":[],"enabled":false}  )",
       R"({"kind":"slack","mention_mobiles":[],"enabled":false})"},
      {R"({"kind":"dingtalk","mention_mobiles":[]})",
       "missing field `enabled` at line 1 column 40"},
      {R"({"kind":"dingtalk","kind":"wecom_bot"})", "duplicate field `kind` at line 1 column 25"},
      {R"(["dingtalk",[]])",
       "invalid length 2, expected struct WebhookPersistedConfig with 3 elements at line 1 "
       "column 15"},
      {R"(["dingtalk",[],true,1])", "trailing characters at line 1 column 21"},
      {R"({"enabled":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 16)"},
      {R"({"mention_mobiles":"138"})",
       R"(invalid type: string "138", expected a sequence at line 1 column 24)"},
      {R"({"mention_mobiles":[138]})",
       "invalid type: integer `138`, expected a string at line 1 column 23"},
      {"null", "invalid type: null, expected struct WebhookPersistedConfig at line 1 column 4"},
      {R"({"kind":"dingtalk","mention_mobiles":[],"enabled":false}x)",
       "trailing characters at line 1 column 57"},
  };
  for (const auto& c : cases) {
    // Compares the whole text, so an error must match in both wording and position.
    EXPECT_EQ(settings_blob_read_back<WebhookPersistedConfig>(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tandrel
