// The settings form read from a parsed JSON value, as cmd_update_settings reads its `input`: the
// 15 required keys, the 6 secrets that alone take null, the defaults of the other 20, numbers
// and flags never coerced, the member that sorts first reported first, and the array form whose
// shortest accepted length is 30 because the secrets have no default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/settings_dto.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

// The fifteen required members.
constexpr std::string_view kRequired =
    R"("email":"me@example.com","imapHost":"imap.example.com","imapPort":993,"pollSeconds":60,)"
    R"("aiProvider":"local","aiBaseUrl":"local","aiModel":"m","aiVisionProvider":"local",)"
    R"("aiVisionBaseUrl":"local","aiVisionModel":"v","aiEnabled":false,)"
    R"("imageRecognitionEnabled":false,"cloudOn":false,"scanWindowDays":30,)"
    R"("privacyLevel":"standard")";

// The form with `members` after the required ones; the parser keeps a repeated key's later
// value, so a member given here replaces a required one.
std::string settings_input_form(std::string_view members = "") {
  // kRequired ends without a comma, so one is added when members follow. With no members the
  // object closes right after privacyLevel.
  std::string out = "{" + std::string(kRequired);
  if (!members.empty()) out += "," + std::string(members);
  return out + "}";
}

// The elements of the array form, positions 0 to 40.
const std::vector<std::string>& elements() {
  // Built on the first call and shared afterwards. The values that the array test checks differ
  // from the defaults, such as false at 35 where the default is true, 80 at 39 against 600 and 9
  // at 40 against 30, so a position that was skipped or shifted would show.
  static const std::vector<std::string> all = {R"("me@example.com")",
                                               R"("imap.example.com")",
                                               "993",
                                               "60",
                                               R"("local")",
                                               R"("local")",
                                               R"("m")",
                                               R"("capable")",
                                               R"("cap-url")",
                                               R"("cap-model")",
                                               R"("cap-key")",
                                               R"("fast")",
                                               R"("fast-url")",
                                               R"("fast-model")",
                                               R"("fast-key")",
                                               R"("local")",
                                               R"("local")",
                                               R"("v")",
                                               R"("old-key")",
                                               R"("vision-key")",
                                               "true",
                                               "true",
                                               "true",
                                               "7",
                                               R"("strict")",
                                               R"("store_headers_only")",
                                               R"([["parse_rule","capable",false,true]])",
                                               R"("wecom")",
                                               R"("https://hook")",
                                               R"("sign")",
                                               R"(["138"])",
                                               "true",
                                               R"("en")",
                                               R"("me")",
                                               "true",
                                               "false",
                                               "5",
                                               "6",
                                               "70",
                                               "80",
                                               "9"};
  return all;
}

// Cuts the array form by length: n elements mean positions 0 to n - 1, so array_of(30) ends with
// the webhook secret "sign" at position 29 and leaves 30 to 40 to the defaults.
std::string array_of(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    // The list ends at position 40, so array_of(42) gets a null at 41. That element makes the
    // array one too long and stands for no member.
    out += i < elements().size() ? elements()[i] : "null";
  }
  return out + "]";
}

// Folds the outcome into one text so that a table row can compare it directly: "ok" for an
// accepted form, otherwise the error's own text. Text that is not JSON at all is a mistake in the
// test row and also fails the EXPECT.
std::string settings_input_read(std::string_view json) {
  auto v = parse_json_value(json);
  EXPECT_TRUE(v) << json;
  // EXPECT_TRUE records a failure and carries on, so without this return an empty v would be
  // dereferenced on the next line.
  if (!v) return "unparsed";
  auto r = SettingsUpdateDto::from_value(*v);
  return r ? "ok" : r.error().to_string();
}

// The counterpart of settings_input_read for forms that must be accepted: it hands back the read
// form itself, so a test can check single fields or compare whole forms.
SettingsUpdateDto settings_input_read_ok(std::string_view json) {
  auto v = parse_json_value(json);
  EXPECT_TRUE(v) << json;
  // A parse failure becomes an error of the same result type that from_value gives, so the check
  // and the return below need to handle just one kind of failure.
  auto r = v ? SettingsUpdateDto::from_value(*v) : json_error("unparsed");
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().to_string());
  // The failure is already recorded here. The default form lets a caller that reads a field
  // straight off the result go on without touching an error.
  return r ? *r : SettingsUpdateDto{};
}

TEST(SettingsInput, RequiredOnlyTakesTheDefaults) {
  // This form is also the reference for the comparisons further down, where an added member is
  // expected to make no difference.
  const SettingsUpdateDto dto = settings_input_read_ok(settings_input_form());
  // The secrets are optionals: an absent one reads as no value, which stays distinct from an empty
  // text. The plain text members below read as "" when absent.
  EXPECT_FALSE(dto.ai_capable_api_key);
  EXPECT_FALSE(dto.ai_fast_api_key);
  EXPECT_FALSE(dto.ai_api_key);
  EXPECT_FALSE(dto.ai_vision_api_key);
  EXPECT_FALSE(dto.webhook_url);
  EXPECT_FALSE(dto.webhook_secret);
  EXPECT_EQ(dto.capable_provider, "");
  EXPECT_EQ(dto.fast_model, "");
  EXPECT_EQ(dto.body_cache_policy, "store_full");
  EXPECT_TRUE(dto.ai_task_overrides.empty());
  EXPECT_TRUE(dto.webhook_mention_mobiles.empty());
  EXPECT_FALSE(dto.webhook_enabled);
  EXPECT_FALSE(dto.auto_generate_on_reply);
  // Unlike the two flags above, this one is on by default, so a missing member must not be read as
  // false.
  EXPECT_TRUE(dto.bubble_for_nudges);
  EXPECT_EQ(dto.nudge_lead_time_now_threshold_minutes, 60u);
  // 1440 minutes are 24 hours, against one hour for the threshold above.
  EXPECT_EQ(dto.nudge_lead_time_today_threshold_minutes, 1440u);
  EXPECT_EQ(dto.bubble_ttl_seconds_now, 120u);
  EXPECT_EQ(dto.bubble_ttl_seconds_today, 600u);
  EXPECT_EQ(dto.auto_archive_answered_after_days, 30u);

  // A secret given as null, empty or blank is read as sent; the update keeps the stored one.
  EXPECT_EQ(settings_input_read_ok(settings_input_form(R"("aiFastApiKey":null)")), dto);
  // The two spaces arrive unchanged: reading the form does not trim, so deciding that a blank
  // secret means no change is left to the update.
  EXPECT_EQ(settings_input_read_ok(settings_input_form(R"("aiFastApiKey":"  ")")).ai_fast_api_key,
            "  ");
  // The empty entry stays in the list as well. Reading checks that each element is a string and
  // does not filter on content.
  EXPECT_EQ(settings_input_read_ok(settings_input_form(R"("webhookMentionMobiles":["138",""])"))
                .webhook_mention_mobiles,
            (std::vector<std::string>{"138", ""}));
  // Unknown members are skipped whatever their value. "Email" counts as unknown because keys are
  // case-sensitive, so its number raises no type error and the required "email" keeps its value.
  EXPECT_EQ(settings_input_read_ok(settings_input_form(R"("unknown":{"a":[null]},"Email":5)")),
            dto);
}

// Most rows append a bad member to a complete form, where it replaces the good value, so the
// reported error can come from that member alone.
TEST(SettingsInput, FailureTexts) {
  // The numeric rows sit just past the ranges: 65536 is one more than a u16 holds, and 4294967296
  // is 2^32, one more than a u32 holds. A number written with a fraction or an exponent counts as
  // floating point even when its value is whole, so 6e1 is refused and shown as 60.0. For the
  // reading order, "aiTaskOverrides" sorts before "aiVisionApiKey" because T comes before V,
  // although that row writes it second.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"{}", "missing field `email`"},
      {R"({"email":"a"})", "missing field `imapHost`"},
      // A key that differs in case is another key.
      {R"({"Email":"a","imapHost":"h"})", "missing field `email`"},
      {"null", "invalid type: null, expected struct SettingsUpdateDto"},
      {R"("settings")", "invalid type: string \"settings\", expected struct SettingsUpdateDto"},
      {settings_input_form(R"("aiCapableModel":null)"), "invalid type: null, expected a string"},
      {settings_input_form(R"("imapPort":65536)"), "invalid value: integer `65536`, expected u16"},
      {settings_input_form(R"("imapPort":-1)"), "invalid value: integer `-1`, expected u16"},
      {settings_input_form(R"("imapPort":993.0)"),
       "invalid type: floating point `993.0`, expected u16"},
      {settings_input_form(R"("imapPort":"993")"), "invalid type: string \"993\", expected u16"},
      {settings_input_form(R"("pollSeconds":60.5)"),
       "invalid type: floating point `60.5`, expected u32"},
      {settings_input_form(R"("pollSeconds":6e1)"),
       "invalid type: floating point `60.0`, expected u32"},
      {settings_input_form(R"("pollSeconds":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {settings_input_form(R"("cloudOn":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {settings_input_form(R"("webhookEnabled":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {settings_input_form(R"("webhookMentionMobiles":["138",139])"),
       "invalid type: integer `139`, expected a string"},
      {settings_input_form(R"("webhookMentionMobiles":null)"),
       "invalid type: null, expected a sequence"},
      {settings_input_form(R"("aiTaskOverrides":null)"), "invalid type: null, expected a sequence"},
      {settings_input_form(R"("aiTaskOverrides":[5])"),
       "invalid type: integer `5`, expected struct AiTaskOverrideDto"},
      {settings_input_form(
           R"("aiTaskOverrides":[["parse_rule","fast",true,true],{"taskType":"x"}])"),
       "missing field `tier`"},
      // Members are read in byte order of their keys: the first wrong one by that order is
      // reported, before any missing key.
      {R"({"imapPort":70000,"email":null})", "invalid type: null, expected a string"},
      {settings_input_form(R"("aiVisionApiKey":5,"aiTaskOverrides":5)"),
       "invalid type: integer `5`, expected a sequence"},
      {settings_input_form(R"("aiEnabled":"no","aiApiKey":5)"),
       "invalid type: integer `5`, expected a string"},
      {R"({"webhookKind":1,"aiModel":[]})", "invalid type: sequence, expected a string"},
  };
  for (const auto& [json, expected] : rows) EXPECT_EQ(settings_input_read(json), expected) << json;
}

TEST(SettingsInput, ArrayForm) {
  // The number after "invalid length" is the first missing position that has no default, not the
  // count of elements given. The two agree just when the array stops right before such a position.
  const std::string expected = ", expected struct SettingsUpdateDto with 41 elements";
  EXPECT_EQ(settings_input_read("[]"), "invalid length 0" + expected);
  // Positions 7 to 9 have defaults; the capable key at 10 has none.
  EXPECT_EQ(settings_input_read(array_of(7)), "invalid length 10" + expected);
  // Positions 0 to 12 are given. The fast model at 13 falls back to its default, and the fast key
  // at 14 is the first that cannot.
  EXPECT_EQ(settings_input_read(array_of(13)), "invalid length 14" + expected);
  // The task overrides at 26 and the webhook kind at 27 have defaults, so the read gets as far as
  // the webhook URL at 28.
  EXPECT_EQ(settings_input_read(array_of(26)), "invalid length 28" + expected);
  // One short of the accepted minimum: the webhook secret at 29 is missing, and here length and
  // position coincide.
  EXPECT_EQ(settings_input_read(array_of(29)), "invalid length 29" + expected);
  // Too many elements gives a different text, without the struct's name.
  EXPECT_EQ(settings_input_read(array_of(42)),
            "invalid length 42, expected fewer elements in array");

  // The shortest accepted form. The checks that follow cover a secret in the middle, a nested
  // override given as an array, the last element present, and then members past the end that take
  // their defaults.
  const SettingsUpdateDto thirty = settings_input_read_ok(array_of(30));
  EXPECT_EQ(thirty.ai_capable_api_key, "cap-key");
  EXPECT_EQ(thirty.ai_task_overrides,
            (std::vector<AiTaskOverrideDto>{{"parse_rule", "capable", false, true}}));
  EXPECT_EQ(thirty.webhook_secret, "sign");
  EXPECT_TRUE(thirty.webhook_mention_mobiles.empty());
  EXPECT_EQ(thirty.auto_archive_answered_after_days, 30u);
  EXPECT_TRUE(thirty.bubble_for_nudges);

  // With every position given, the members that fell back to defaults in the shorter form must now
  // show the array's own values.
  const SettingsUpdateDto all = settings_input_read_ok(array_of(41));
  EXPECT_EQ(all.webhook_mention_mobiles, (std::vector<std::string>{"138"}));
  EXPECT_FALSE(all.bubble_for_nudges);
  EXPECT_EQ(all.bubble_ttl_seconds_today, 80u);
  EXPECT_EQ(all.auto_archive_answered_after_days, 9u);

  // The secrets take null in the array form as well.
  std::string with_null = array_of(30);
  // The nine characters replaced are cap-key and its two quotes, so the array gets a bare null and
  // keeps its 30 elements.
  with_null.replace(with_null.find(R"("cap-key")"), 9, "null");
  EXPECT_FALSE(settings_input_read_ok(with_null).ai_capable_api_key);
}

}  // namespace
}  // namespace tandrel
