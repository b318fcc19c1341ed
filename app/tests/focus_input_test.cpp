// The focus project form read from parsed JSON values: its array form with the defaulted
// positions in front, the due time converted to UTC, and the waiting-on and plain-enum values in
// every form the command arguments allow ("self" for self_ among them). Then one form read as
// cmd_save_focus_project reads it, saved, and written back as the result shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/focus/focus_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/command_args.h"
#include "app/wire/core_views.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

// Text that doesn't parse is recorded as a failure naming it, and a default JsonValue goes back so
// the caller can carry on. EXPECT is used because gtest's ASSERT macros can't stand in a function
// that returns a value.
JsonValue focus_input_value_of(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// Folds both outcomes into one string, so a table row can expect either "ok" or the exact error
// text. The value is already parsed, so these messages carry no line or column.
std::string focus_input_read(std::string_view json) {
  auto r = FocusProjectInputDto::from_value(focus_input_value_of(json));
  return r ? "ok" : r.error().to_string();
}

// For forms that must be accepted: a refusal is reported with its JSON and message, and a default
// form is returned, so the comparisons after it never dereference an empty result.
FocusProjectInputDto read_ok(std::string_view json) {
  auto r = FocusProjectInputDto::from_value(focus_input_value_of(json));
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().to_string());
  return r ? *r : FocusProjectInputDto{};
}

// A form whose `key` holds `json` (added after the four required members, so it replaces one of
// them when it names one).
std::string with(std::string_view key, std::string_view json) {
  // The first piece ends with the opening quote of the added key, so with("dueAt", "null") ends in
  // ,"dueAt":null}. Nothing is escaped: `json` must be one complete JSON value, and a string needs
  // its own quotes.
  return R"({"title":"交付","waitingOn":{"kind":"nothing"},"priority":"top","status":"active",")" +
         std::string(key) + R"(":)" + std::string(json) + "}";
}

TEST(FocusInput, ArrayFormAndDefaults) {
  const std::string nine = ", expected struct FocusProjectInputDto with 9 elements";
  // The reported length is the index of the first required position left unfilled, not the number
  // of elements given. Three elements fill positions 0 to 2, positions 3 and 4 are defaulted, and
  // priority at 5 is the one missing. A tenth element is refused, while an unknown object member
  // such as color is ignored.
  const std::vector<std::pair<std::string, std::string>> rows = {
      // id at position 0 is defaulted, so the first position missing is title's.
      {"[]", "invalid length 1" + nine},
      {R"([null,"Plan",{"kind":"nothing"}])", "invalid length 5" + nine},
      {R"([null,"Plan",{"kind":"nothing"},null,null,"top"])", "invalid length 6" + nine},
      {R"([null,"Plan",{"kind":"nothing"},null,null,"top","active",[],null,1])",
       "invalid length 10, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct FocusProjectInputDto"},
      {R"({"title":"x"})", "missing field `waitingOn`"},
      {R"({"title":"x","waitingOn":{"kind":"nothing"}})", "missing field `priority`"},
      {with("keywords", "null"), "invalid type: null, expected a sequence"},
      {with("dueAt", "5"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {with("dueAt", R"("tomorrow")"), "input contains invalid characters"},
      {with("dueAt", R"("2025-03-01")"), "premature end of input"},
      {with("color", R"({"r":1})"), "ok"},
  };
  for (const auto& [json, expected] : rows) EXPECT_EQ(focus_input_read(json), expected) << json;

  // Seven elements end at status, so the last two positions fall back to their defaults; the nulls
  // at 0, 3 and 4 are accepted as given.
  const FocusProjectInputDto seven =
      read_ok(R"([null,"Plan",{"kind":"nothing"},null,null,"top","paused"])");
  EXPECT_EQ(seven.title, "Plan");
  EXPECT_EQ(seven.status, FocusStatus::Paused);
  EXPECT_TRUE(seven.keywords.empty());
  EXPECT_FALSE(seven.mailbox_scope);
  EXPECT_FALSE(seven.due_at);

  // Eight hours east of UTC: 05:00 on the 1st is 21:00 on the last day of February.
  EXPECT_EQ(read_ok(with("dueAt", R"("2025-03-01T05:00:00+08:00")")).due_at,
            *parse_rfc3339("2025-02-28T21:00:00Z"));
  // The fraction is kept as nanoseconds beside the whole seconds: .250 becomes 250,000,000.
  EXPECT_EQ(read_ok(with("dueAt", R"("2025-03-01T05:00:00.250Z")")).due_at,
            (UtcTime{parse_rfc3339("2025-03-01T05:00:00Z")->seconds, 250'000'000}));
  // A null due time reads as no due time, whereas null keywords are refused in the table above.
  EXPECT_FALSE(read_ok(with("dueAt", "null")).due_at);
}

TEST(FocusInput, WaitingOnForms) {
  auto waiting_on = [](std::string_view json) {
    return read_ok(with("waitingOn", json)).waiting_on;
  };
  // Covers the object, the two-element array and a tag written as a single-key map. Both spellings
  // of the tag give the same value, a null content is allowed, and an extra member is skipped.
  for (const char* json :
       {R"({"kind":"self"})", R"({"kind":"self_"})", R"({"kind":"self_","value":null})",
        R"(["self_",null])", R"(["self",null])", R"({"kind":{"self":null}})",
        R"({"kind":"self","note":[1]})"}) {
    EXPECT_EQ(waiting_on(json), WaitingOn::self()) << json;
  }
  // The content may come before its tag, so the reader can't depend on seeing `kind` first.
  EXPECT_EQ(waiting_on(R"({"value":"Li","kind":"person"})"), WaitingOn::person("Li"));
  EXPECT_EQ(waiting_on(R"(["external","甲方"])"), WaitingOn::external("甲方"));
  EXPECT_EQ(waiting_on(R"({"kind":"nothing","note":5})"), WaitingOn::nothing());

  // The text path reads the same forms, and places its failures.
  auto text = FocusProjectInputDto::from_json(
      R"({ "title": "x", "waitingOn": { "kind": "self" }, "priority": "top", "status": "active" })");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->waiting_on, WaitingOn::self());
  // The 1 is at column 22 and the error is placed at 23, just after it. The missing title goes
  // unreported because reading stops at the first bad value.
  auto placed = FocusProjectInputDto::from_json(R"({"waitingOn":["self",1]})");
  ASSERT_FALSE(placed);
  EXPECT_EQ(
      placed.error().to_string(),
      "invalid type: integer `1`, expected unit variant WaitingOn::Self_ at line 1 column 23");

  const std::string tagged = "adjacently tagged enum WaitingOn";
  // The array form needs its content even for self_, while the object form may leave `value` out.
  // The tag is matched by exact case, and the list of known variants shows self_ without its
  // alias. A numeric tag gives different messages in the object and array forms.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"(["self_"])", "invalid length 1, expected " + tagged},
      {R"(["self"])", "invalid length 1, expected " + tagged},
      {"[]", "invalid length 0, expected " + tagged},
      {R"({"kind":"person"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({"kind":"person","value":null})", "invalid type: null, expected a string"},
      {R"({"kind":"nothing","value":"x"})",
       "invalid type: string \"x\", expected unit variant WaitingOn::Nothing"},
      {R"({"kind":"self","value":"x"})",
       "invalid type: string \"x\", expected unit variant WaitingOn::Self_"},
      {R"({"kind":{"self":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"kind":3})", "invalid type: integer `3`, expected string or map"},
      {R"([3,null])", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"Self"})",
       "unknown variant `Self`, expected one of `self_`, `person`, `external`, `nothing`"},
      {R"("person")", "invalid type: string \"person\", expected " + tagged},
      {"null", "invalid type: null, expected " + tagged},
      {R"(["person","Li","x"])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [json, expected] : rows) {
    // Each row is read inside a whole form, and the inner error comes out unchanged, without the
    // name of the field.
    EXPECT_EQ(focus_input_read(with("waitingOn", json)), expected) << json;
  }
}

TEST(FocusInput, PlainEnumForms) {
  // A map with one key and a null value means the same as the plain string.
  EXPECT_EQ(read_ok(with("priority", R"({"top":null})")).priority, FocusPriority::Top);
  EXPECT_EQ(read_ok(with("status", R"("archived")")).status, FocusStatus::Archived);
  // A map must have exactly one key, so the empty map and the two-key map fail with the same
  // message. Names are matched by exact case.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("low")", "unknown variant `low`, expected `top` or `normal`"},
      {R"("Top")", "unknown variant `Top`, expected `top` or `normal`"},
      {R"("TOP")", "unknown variant `TOP`, expected `top` or `normal`"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["top"])", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"top":null,"normal":null})", "invalid value: map, expected map with a single key"},
      {R"({"top":1})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& [json, expected] : rows) {
    EXPECT_EQ(focus_input_read(with("priority", json)), expected) << json;
  }
  EXPECT_EQ(focus_input_read(with("status", R"("done")")),
            "unknown variant `done`, expected one of `active`, `paused`, `archived`");
}

TEST(FocusInput, SavedFromArgumentsAndWrittenBack) {
  testing_support::clear_ai_env();
  auto service = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
  ASSERT_TRUE(service);
  // Takes the arguments through reading, saving and writing. A later step is called only if the
  // one before it succeeded; otherwise a default result takes its place.
  auto save = [&](std::string_view args) {
    auto input = read_argument<FocusProjectInputDto>(focus_input_value_of(args),
                                                     "cmd_save_focus_project", "input");
    EXPECT_TRUE(input) << (input ? "" : input.error());
    auto saved = input ? service->focus().save_focus_project(*input) : AppResult<FocusProjectDto>{};
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().to_string());
    auto text = saved ? saved->to_json() : CoreResult<std::string>{};
    EXPECT_TRUE(text);
    return text ? *text : std::string();
  };

  const std::string self =
      save(R"({"input":{"title":"周报","waitingOn":{"kind":"self"},"priority":"normal",)"
           R"("status":"archived"}})");
  // The brace right after "self_" shows that the alias is written back under its main name and
  // without a `value` member.
  EXPECT_NE(self.find(R"("waitingOn":{"kind":"self_"},)"), std::string::npos) << self;
  EXPECT_NE(self.find(R"("priority":"normal","status":"archived",)"), std::string::npos) << self;

  const std::string person =
      save(R"({"input":{"title":"合同","waitingOn":["person","李伟"],"priority":{"top":null},)"
           R"("status":"active"}})");
  // The array form that went in comes back as an object with `kind` and `value`.
  EXPECT_NE(person.find(R"("waitingOn":{"kind":"person","value":"李伟"},)"), std::string::npos)
      << person;
}

}  // namespace
}  // namespace tandrel
