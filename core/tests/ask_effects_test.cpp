// Ask options, their side effects and channel plans: the written form of every variant, reading
// it back on the text, buffered and parsed-value paths in both member orders, and the errors of
// the payload readers.
#include "core/records/ask_effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"

namespace tandrel {
namespace {

// The parse result is dereferenced without a check, so the argument has to be a valid RFC 3339
// time; the call in this file passes a constant.
UtcTime ask_effects_at(std::string_view text) { return *parse_rfc3339(text); }

// Folds success and failure into one string: a value that reads is dropped and becomes "ok", an
// error becomes its full text with the position. That lets the tables below hold accepted and
// refused inputs side by side.
template <class T>
std::string ask_effects_read_error(std::string_view text) {
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

// The buffered reading of a whole text: the tree is taken first, then read.
template <class T>
JsonResult<T> ask_effects_read_buffered(std::string_view text) {
  TextReader r(text);
  // Reads one value and does not look at what follows it. A syntax error surfaces here, before the
  // type T is involved.
  auto held = BufferedValue::read(r);
  if (!held) return unexpected(std::move(held).error());
  // Errors raised from the tree carry no line and column, since the position in the text is gone
  // by then; the expectations in BufferedArrayForms show this.
  return Codec<T>::from_content(*held);
}

// A tagged value is written as `expected`, and that text, the same members with "value" before
// "kind", and the array form all read back equal, from text and from buffered trees; so does
// its value tree, which holds the same members.
template <class T>
void expect_tagged_round_trip(const T& value, const std::string& expected) {
  // The writer returns a result that can hold an error, so it is asserted before use. A failed
  // ASSERT leaves this helper but not the test that called it, so the caller's loop still goes on
  // to its next case.
  auto text = value.to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);
  auto tree = parse_json_value(*text);
  ASSERT_TRUE(tree) << *text;
  // The tree built straight from the value must equal the tree parsed from its text, so the two
  // writers have to agree on member names and on leaving out "value" for a variant without a
  // payload.
  EXPECT_EQ(value.to_json_value(), *tree);
  // Dereferenced unchecked: this needs the written form to be an object with a string "kind". The
  // text comparison above is an EXPECT, so a mismatch there does not stop the run from reaching
  // this line.
  const std::string kind = *tree->find("kind")->as_string();
  const JsonValue* payload = tree->find("value");
  // A variant without a payload writes no "value" member, so null stands in for it. For
  // {"kind":"none"} the other two forms become {"value":null,"kind":"none"} and ["none",null], and
  // both must read as the same value.
  const std::string p = payload ? payload->dump() : "null";
  // The kind is pasted between quotes without escaping, which works because the tags are plain
  // lower-case words with underscores. The payload goes in as dumped JSON, so it needs no quotes.
  const std::string forms[] = {
      *text,
      R"({"value":)" + p + R"(,"kind":")" + kind + R"("})",
      R"([")" + kind + R"(",)" + p + "]",
  };
  for (const auto& form : forms) {
    // Direct path from the text. With "value" first the reader meets the payload before it knows
    // the variant, so it has to keep the payload until "kind" arrives.
    auto back = T::from_json(form);
    ASSERT_TRUE(back) << form << ": " << back.error().to_string();
    EXPECT_EQ(*back, value) << form;
    // Same form through a tree of the whole text, so that the payload readers are exercised on
    // held content in either member order.
    auto buffered = ask_effects_read_buffered<T>(form);
    ASSERT_TRUE(buffered) << form << ": " << buffered.error().to_string();
    EXPECT_EQ(*buffered, value) << form;
  }
  // Third path, from a parsed JsonValue. It runs once, on the tree of the written text, not on the
  // two rearranged forms.
  auto from_tree = from_json_value<T>(*tree);
  ASSERT_TRUE(from_tree) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, value);
}

struct Written {
  SideEffect value;
  std::string text;
};

TEST(AskEffects, SideEffectEveryVariantRoundTrips) {
  // The fraction ends in a zero on purpose of the comparison: the expected texts keep all three
  // digits, .120Z, so a writer that trimmed it to .12Z would fail.
  const UtcTime until = ask_effects_at("2024-05-01T09:30:00.120Z");
  const Written cases[] = {
      {{SideEffect::None{}}, R"({"kind":"none"})"},
      {{SideEffect::ApproveCandidate{"c1"}},
       R"({"kind":"approve_candidate","value":{"candidate_id":"c1"}})"},
      {{SideEffect::DismissCandidate{"c2"}},
       R"({"kind":"dismiss_candidate","value":{"candidate_id":"c2"}})"},
      {{SideEffect::ResolveDecisionItem{"d1"}},
       R"({"kind":"resolve_decision_item","value":{"decision_id":"d1"}})"},
      {{SideEffect::DismissDecisionItem{"d2", DismissScope::Single}},
       R"({"kind":"dismiss_decision_item","value":{"decision_id":"d2","scope":"single"}})"},
      {{SideEffect::DismissDecisionItem{"d3", DismissScope::Sender}},
       R"({"kind":"dismiss_decision_item","value":{"decision_id":"d3","scope":"sender"}})"},
      {{SideEffect::SnoozeWakeup{"w1", until}},
       R"({"kind":"snooze_wakeup","value":{"wakeup_id":"w1","until":"2024-05-01T09:30:00.120Z"}})"},
      {{SideEffect::OpenDeepLink{"/compose/out_1"}},
       R"({"kind":"open_deep_link","value":{"route":"/compose/out_1"}})"},
      {{SideEffect::CompleteAssignment{"a1"}},
       R"({"kind":"complete_assignment","value":{"id":"a1"}})"},
      {{SideEffect::RescheduleAssignment{"a2", until}},
       R"({"kind":"reschedule_assignment","value":{"id":"a2","until":"2024-05-01T09:30:00.120Z"}})"},
      {{SideEffect::DismissAssignment{"a3"}},
       R"({"kind":"dismiss_assignment","value":{"id":"a3"}})"},
      {{SideEffect::GrantBodyAccessOnce{"chat_1", "event", "event_1"}},
       R"({"kind":"grant_body_access_once","value":{"session_id":"chat_1","scope":"event","target":"event_1"}})"},
      {{SideEffect::GrantBodyAccessAlways{"chat_1", "event", "event_1"}},
       R"({"kind":"grant_body_access_always","value":{"session_id":"chat_1","scope":"event","target":"event_1"}})"},
  };
  // Guards the table against a new alternative without a row. There are 12 alternatives and 13
  // rows, because DismissDecisionItem appears once for each scope, hence the + 1. It compares
  // counts only, so a second extra row for one variant needs this number changed too.
  ASSERT_EQ(std::size(cases), std::variant_size_v<decltype(SideEffect::v)> + 1);
  for (const auto& c : cases) {
    // The checks sit in a shared helper, so a failure would report the helper's line; the trace
    // adds which case was running.
    SCOPED_TRACE(c.text);
    expect_tagged_round_trip(c.value, c.text);
  }
}

// The lifetimes 0 and 4294967295 are the two ends of an unsigned 32-bit integer. Both must survive
// writing and reading, and zero must be written out, not dropped as a default.
TEST(AskEffects, ChannelPlanEveryVariantRoundTrips) {
  const std::pair<ChannelPlan, std::string> cases[] = {
      {{ChannelPlan::BubbleThenSentinel{300}},
       R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":300}})"},
      {{ChannelPlan::BubbleThenSentinel{0}},
       R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":0}})"},
      {{ChannelPlan::BubbleThenSentinel{4294967295u}},
       R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":4294967295}})"},
      {{ChannelPlan::SentinelOnly{}}, R"({"kind":"sentinel_only"})"},
      {{ChannelPlan::InlineOnly{}}, R"({"kind":"inline_only"})"},
  };
  for (const auto& [plan, text] : cases) {
    SCOPED_TRACE(text);
    expect_tagged_round_trip(plan, text);
  }
}

TEST(AskEffects, AskOptionFormsAndErrors) {
  // The empty label is deliberate: it must be written as "" and not left out, and it must read
  // back as empty.
  const AskOption option{"yes", "", {SideEffect::ApproveCandidate{"c1"}}};
  const std::string written =
      R"({"key":"yes","label":"","side_effect":{"kind":"approve_candidate","value":{"candidate_id":"c1"}}})";
  EXPECT_EQ(*option.to_json(), written);
  // The second text reverses the members at both levels and adds an unknown member "x", which is
  // skipped with its array. The third gives the option and its side effect as arrays in written
  // order, while the payload itself stays an object.
  const std::string same[] = {
      written,
      R"({"side_effect":{"value":{"candidate_id":"c1"},"kind":"approve_candidate"},"label":"","key":"yes","x":[1]})",
      R"(["yes","",["approve_candidate",{"candidate_id":"c1"}]])",
  };
  for (const auto& text : same) {
    auto back = AskOption::from_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, option) << text;
  }
  // The column tells how far the reader got. A missing field is found at the closing brace, column
  // 26 of the first text; a short array at its closing bracket, column 12; a wrong scalar at its
  // own last character, such as column 11 for the null key.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"key":"yes","label":"ok"})", "missing field `side_effect` at line 1 column 26"},
      {R"(["yes","ok"])",
       "invalid length 2, expected struct AskOption with 3 elements at line 1 column 12"},
      {R"({"key":"yes","label":"ok","side_effect":"none"})",
       "invalid type: string \"none\", expected adjacently tagged enum SideEffect at line 1 "
       "column 46"},
      {R"({"key":null,"label":"ok","side_effect":{"kind":"none"}})",
       "invalid type: null, expected a string at line 1 column 11"},
  };
  for (const auto& [text, expected] : errors) {
    EXPECT_EQ(ask_effects_read_error<AskOption>(text), expected) << text;
  }
}

struct AskEffectsCase {
  std::string text;
  std::string expected;  // "ok" or the exact error text
};

// Payload errors, with "kind" first (read straight from the text) and with "value" first (read
// from the buffered payload, the error placed after the "kind" value).
TEST(AskEffects, SideEffectPayloadErrors) {
  // The column depends on the path. For an empty approve_candidate payload both orders say 38, but
  // with "kind" first that is the payload's closing brace, and with "value" first it is the end of
  // the "kind" string. A sequence read directly is refused at 36, just before its bracket. A
  // repeated key is refused at the end of the second key, and it is still seen after buffering, so
  // the held payload must keep duplicates.
  const AskEffectsCase cases[] = {
      {R"({"kind":"approve_candidate","value":{}})",
       "missing field `candidate_id` at line 1 column 38"},
      {R"({"value":{},"kind":"approve_candidate"})",
       "missing field `candidate_id` at line 1 column 38"},
      {R"({"value":{"Candidate_id":"c1"},"kind":"approve_candidate"})",
       "missing field `candidate_id` at line 1 column 57"},
      {R"({"value":{"candidate_id":"c1","note":3},"kind":"approve_candidate"})", "ok"},
      {R"({"kind":"approve_candidate","value":{"candidate_id":"c1","note":[{"a":1}]}})", "ok"},
      {R"({"kind":"approve_candidate","value":["c1"]})",
       "invalid type: sequence, expected struct variant SideEffect::ApproveCandidate at line 1 "
       "column 36"},
      {R"({"value":["c1"],"kind":"approve_candidate"})",
       "invalid type: sequence, expected struct variant SideEffect::ApproveCandidate at line 1 "
       "column 42"},
      {R"({"value":null,"kind":"approve_candidate"})",
       "invalid type: null, expected struct variant SideEffect::ApproveCandidate at line 1 "
       "column 40"},
      {R"({"kind":"approve_candidate","value":{"candidate_id":"a","candidate_id":"b"}})",
       "duplicate field `candidate_id` at line 1 column 70"},
      {R"({"value":{"candidate_id":"a","candidate_id":"b"},"kind":"approve_candidate"})",
       "duplicate field `candidate_id` at line 1 column 75"},
      {R"({"value":{"candidate_id":5},"kind":"approve_candidate"})",
       "invalid type: integer `5`, expected a string at line 1 column 54"},
      {R"({"value":{"target":"t","session_id":"s"},"kind":"grant_body_access_once"})",
       "missing field `scope` at line 1 column 72"},
      {R"({"kind":"grant_body_access_always","value":{}})",
       "missing field `session_id` at line 1 column 45"},
      {R"({"value":{"decision_id":"d","scope":"thread"},"kind":"dismiss_decision_item"})",
       "unknown variant `thread`, expected `single` or `sender` at line 1 column 76"},
      {R"({"kind":"dismiss_decision_item","value":{"decision_id":"d","scope":"thread"}})",
       "unknown variant `thread`, expected `single` or `sender` at line 1 column 75"},
      {R"({"value":{"decision_id":"d","scope":{"single":{}}},"kind":"dismiss_decision_item"})",
       "ok"},
      {R"({"value":{"decision_id":"d","scope":null},"kind":"dismiss_decision_item"})",
       "invalid type: null, expected string or map at line 1 column 72"},
      {R"({"value":{"wakeup_id":"w1"},"kind":"snooze_wakeup"})",
       "missing field `until` at line 1 column 50"},
      {R"({"kind":"snooze_wakeup","value":{"wakeup_id":"w1","until":"2024-05-01T09:30:00Z","x":1}})",
       "ok"},
      {R"({"value":{"id":"a","until":5},"kind":"reschedule_assignment"})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 60"},
      {R"({"value":null,"kind":"none"})", "ok"},
      {R"({"kind":"none","value":null})", "ok"},
      {R"({"value":{},"kind":"none"})",
       "invalid type: map, expected unit variant SideEffect::None at line 1 column 25"},
      {R"({"kind":"none","value":{}})",
       "invalid type: map, expected unit variant SideEffect::None at line 1 column 23"},
      {R"({"kind":"approve","value":{}})",
       "unknown variant `approve`, expected one of `none`, `approve_candidate`, "
       "`dismiss_candidate`, `resolve_decision_item`, `dismiss_decision_item`, "
       "`snooze_wakeup`, `open_deep_link`, `complete_assignment`, `reschedule_assignment`, "
       "`dismiss_assignment`, `grant_body_access_once`, `grant_body_access_always` at line 1 "
       "column 17"},
  };
  // Rules the rows pin down: names match by exact case, so "Candidate_id" counts as unknown and
  // the real field as missing; unknown members are skipped whatever their type; an empty grant
  // payload reports only session_id, the first field; and the none variant takes null but refuses
  // an empty object.
  for (const auto& c : cases) {
    EXPECT_EQ(ask_effects_read_error<SideEffect>(c.text), c.expected) << c.text;
  }
}

TEST(AskEffects, ChannelPlanErrors) {
  // 4294967296 is one above the largest u32 and is refused as a value, as is -1, while 60.0 is
  // refused as a type although it is a whole number. Only bubble_then_sentinel needs "value"; the
  // other two kinds accept it absent or null.
  const AskEffectsCase cases[] = {
      {R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":4294967295}})", "ok"},
      {R"({"value":{"bubble_ttl_seconds":4294967296},"kind":"bubble_then_sentinel"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 72"},
      {R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 71"},
      {R"({"value":{"bubble_ttl_seconds":-1},"kind":"bubble_then_sentinel"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 64"},
      {R"({"value":{"bubble_ttl_seconds":60.0},"kind":"bubble_then_sentinel"})",
       "invalid type: floating point `60.0`, expected u32 at line 1 column 66"},
      {R"({"value":{"bubble_ttl_seconds":null},"kind":"bubble_then_sentinel"})",
       "invalid type: null, expected u32 at line 1 column 66"},
      {R"({"kind":"sentinel_only"})", "ok"},
      {R"({"kind":"bubble_then_sentinel"})", "missing field `value` at line 1 column 31"},
      {R"({"value":5})", "missing field `kind` at line 1 column 11"},
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"inline_only","kind":"inline_only"})",
       "duplicate field `kind` at line 1 column 28"},
      {R"({"kind":"inline_only","value":[]})",
       "invalid type: sequence, expected unit variant ChannelPlan::InlineOnly at line 1 "
       "column 30"},
      {R"({"value":0,"kind":"sentinel_only"})",
       "invalid type: integer `0`, expected unit variant ChannelPlan::SentinelOnly at line 1 "
       "column 33"},
      {"null",
       "invalid type: null, expected adjacently tagged enum ChannelPlan at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("sentinel_only")",
       "invalid type: string \"sentinel_only\", expected adjacently tagged enum ChannelPlan at "
       "line 1 column 15"},
      {"[]", "invalid length 0, expected adjacently tagged enum ChannelPlan at line 1 column 2"},
      {R"(["sentinel_only"])",
       "invalid length 1, expected adjacently tagged enum ChannelPlan at line 1 column 17"},
      {R"(["sentinel_only", null])", "ok"},
      {R"(["sentinel_only", null, 1])", "trailing characters at line 1 column 25"},
      {R"(["sentinel_only", null,])", "trailing comma at line 1 column 24"},
      {R"([1, null])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
  };
  // In the array form on text, a third element is met where the closing bracket should be, so it
  // reads as trailing characters at column 25, and a comma before the bracket has its own error. A
  // numeric kind such as 1 is refused here.
  for (const auto& c : cases) {
    EXPECT_EQ(ask_effects_read_error<ChannelPlan>(c.text), c.expected) << c.text;
  }
}

// On a buffered tree the array form also takes a variant index, and a surplus element is
// counted rather than met as trailing text.
TEST(AskEffects, BufferedArrayForms) {
  // Three variants give the indexes 0 to 2, so 3 is out of range, and -1 fails as a type because
  // it cannot be an index. The index works in the array form only: as the "kind" member of an
  // object, 2 is refused, while a map with a single key naming the variant is accepted.
  const AskEffectsCase cases[] = {
      {R"([1, null])", "ok"},
      {R"([3, null])", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"([-1, null])", "invalid type: integer `-1`, expected variant identifier"},
      {R"(["sentinel_only", null, 1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["inline_only"])", "invalid length 1, expected adjacently tagged enum ChannelPlan"},
      {R"(["inline_only", {}])",
       "invalid type: map, expected unit variant ChannelPlan::InlineOnly"},
      {R"({"kind":{"sentinel_only":{}}})", "ok"},
      {R"({"kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":2})", "invalid type: integer `2`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto v = ask_effects_read_buffered<ChannelPlan>(c.text);
    EXPECT_EQ(v ? "ok" : v.error().to_string(), c.expected) << c.text;
  }
  // The table shows only that index 1 is accepted. This checks which variant it selects: counting
  // from zero, the second one, SentinelOnly. Reordering the variants would change what such input
  // means.
  auto plan = ask_effects_read_buffered<ChannelPlan>(R"([1, null])");
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, ChannelPlan{ChannelPlan::SentinelOnly{}});
}

}  // namespace
}  // namespace tandrel
