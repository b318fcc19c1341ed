// Plain and tagged enums on the text path and the buffered path (a tagged object whose "value"
// comes before its "kind").
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/tests/json_samples.h"

namespace tandrel {
// A namespace of its own rather than an unnamed one: the samples' names must not reach the other
// tests compiled in the same unit, which use the real records of the same names, and must hide
// those records here.
namespace json_enum_test {

using samples::AskOrigin;
using samples::AssignmentTrigger;
using samples::DecisionUrgency;
using samples::EventTrigger;
using samples::FocusPriority;
using samples::UnmetAction;
using samples::WaitingOn;
using samples::WatchScope;

// Folds a whole read into one string, so good and bad inputs can share a table: "ok" on success,
// otherwise the full error text with its position. The tests that check columns go through this
// one.
template <class T>
std::string json_enum_read_error(std::string_view text) {
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

// The message alone: positions of buffered errors are checked separately.
template <class T>
std::string message(std::string_view text) {
  auto v = from_json_text<T>(text);
  if (v) return "ok";
  // Takes the bare message member rather than to_string(), which would add " at line L column C"
  // and tie a row to the layout of its input.
  std::string m = v.error().message;
  return m;
}

// One row of input text and the string that message or json_enum_read_error must give for it; "ok"
// stands for a successful read.
struct JsonEnumCase {
  std::string text;
  std::string expected;
};

TEST(JsonEnum, PlainNames) {
  // Columns count from 1 and name the last character taken in. The text "Normal" with its quotes
  // is 8 characters, so the refusal stands at column 8, its closing quote. In {"urgent": 1} the
  // digit is the 12th character. With a second key, the reader wants the closing brace right after
  // null, which ends at column 15, and stops there before it looks at "x".
  const JsonEnumCase cases[] = {
      {R"("normal")", "ok"},
      {R"("n\u006frmal")", "ok"},
      {R"({"urgent": null})", "ok"},
      {R"("Normal")",
       "unknown variant `Normal`, expected one of `low`, `normal`, `urgent` at line 1 column 8"},
      {R"(" normal")",
       "unknown variant ` normal`, expected one of `low`, `normal`, `urgent` at line 1 column 9"},
      {R"({"urgent": 1})", "invalid type: integer `1`, expected unit at line 1 column 12"},
      {R"({"urgent": null, "x": null})", "expected value at line 1 column 15"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({"Urgent": null})",
       "unknown variant `Urgent`, expected one of `low`, `normal`, `urgent` at line 1 column 9"},
      {"1", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // The input is streamed into the assertion so that a failure names its row; the loop goes on to
  // the remaining rows.
  for (const auto& c : cases)
    EXPECT_EQ(json_enum_read_error<DecisionUrgency>(c.text), c.expected) << c.text;
  // An enum with two names words its list as "`top` or `normal`"; "one of" appears with three. The
  // quoted input is 6 characters long, hence column 6.
  EXPECT_EQ(json_enum_read_error<FocusPriority>(R"("high")"),
            "unknown variant `high`, expected `top` or `normal` at line 1 column 6");
  // Writing uses the string form, although the object form is also accepted on reading.
  EXPECT_EQ(to_json_value(DecisionUrgency::Urgent).dump(), R"("urgent")");
}

// An enum under a table of names of its own: written, read and refused by that table, never by
// the enum's stored names.
struct CapitalisedUrgency {
  // A table passed to EnumCodec has the same two members as an EnumNames specialisation, a name
  // and the list of names.
  static constexpr std::string_view name = "CapitalisedUrgency";
  // Listed in the order of the enumerators, Low, Normal, Urgent; a swapped pair would read and
  // write the wrong values without any error.
  static constexpr std::array<std::string_view, 3> names = {"Low", "Normal", "Urgent"};
};

// Calls the codec directly with the table as its second argument, through all four directions: to
// text, to a value, from text and from a value. The stored names of DecisionUrgency stay lowercase
// in the other tests.
TEST(JsonEnum, NamesOfAFieldsOwn) {
  using C = EnumCodec<DecisionUrgency, CapitalisedUrgency>;
  JsonWriter w;
  C::write(w, DecisionUrgency::Urgent);
  EXPECT_EQ(w.take(), R"("Urgent")");
  EXPECT_EQ(C::to_value(DecisionUrgency::Low).dump(), R"("Low")");
  TextReader r(R"("Normal")");
  auto read = C::read(r);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, DecisionUrgency::Normal);
  // The object form, on the value path this time: the key is looked up in the same capitalised
  // table.
  auto parsed = parse_json_value(R"({"Low": null})");
  ASSERT_TRUE(parsed);
  // The fallback is Urgent, not Low, so a failed read cannot pass for the expected result.
  EXPECT_EQ(C::from_value(*parsed).value_or(DecisionUrgency::Urgent), DecisionUrgency::Low);
  // A lowercase name is valid for the enum's own table, so its refusal here shows that the codec
  // does not fall back to it.
  TextReader stored(R"("normal")");
  auto refused = C::read(stored);
  ASSERT_FALSE(refused);
  // C::read is called without from_json_text around it, so the test itself passes the error
  // through the reader's fix before comparing the position. It uses the reader that failed, since
  // that one knows where it stopped: column 8, the closing quote.
  EXPECT_EQ(
      stored.fix(refused.error()).to_string(),
      "unknown variant `normal`, expected one of `Low`, `Normal`, `Urgent` at line 1 column 8");
}

// The object form takes its keys in either order and skips unknown ones, even repeated, as the
// three "note" keys show. The array form is [kind, value] and needs both elements:
// {"kind":"self_"} is complete, but ["self_"] has length 1 and fails. The kind itself may be
// written {"nothing":null} in the object form, while the array form wants a plain string there. A
// unit kind takes null or no value at all.
TEST(JsonTagged, TextForms) {
  const JsonEnumCase cases[] = {
      {R"({"kind":"self_"})", "ok"},
      {R"({"kind":"self_","value":null})", "ok"},
      {R"({"kind":"self_","value":"x"})",
       "invalid type: string \"x\", expected unit variant WaitingOn::Self_"},
      {R"({"value":"ann","kind":"person"})", "ok"},
      {R"({"value":"ann"})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {R"({"note":1})", "missing field `kind`"},
      {R"({"kind":"person"})", "missing field `value`"},
      {R"({"kind":"self_","kind":"self_"})", "duplicate field `kind`"},
      {R"({"value":"a","value":"b"})", "duplicate field `value`"},
      {R"({"kind":"person","value":"a","value":"b"})", "duplicate field `value`"},
      {R"({"note":[1],"kind":"person","note":{},"value":"a","note":null})", "ok"},
      {R"({"kind":{"nothing":null}})", "ok"},
      {R"({"kind":"self"})",
       "unknown variant `self`, expected one of `self_`, `person`, `external`, `nothing`"},
      {R"(["person","ann"])", "ok"},
      {R"(["self_",null])", "ok"},
      {R"(["self_"])", "invalid length 1, expected adjacently tagged enum WaitingOn"},
      {R"([])", "invalid length 0, expected adjacently tagged enum WaitingOn"},
      {R"(["self_",null,null])", "trailing characters"},
      {R"([{"self_":null},null])", "invalid type: map, expected variant identifier"},
      {R"("self_")", "invalid type: string \"self_\", expected adjacently tagged enum WaitingOn"},
  };
  // WaitingOn has unit kinds and string kinds, so one table covers both a value that may be
  // missing and one that must be there.
  for (const auto& c : cases) EXPECT_EQ(message<WaitingOn>(c.text), c.expected) << c.text;

  // The same rules with the unit kind listed last instead of first: a kind with a payload needs
  // "value", and the array form of `manual` still needs its null.
  EXPECT_EQ(message<AskOrigin>(R"({"kind":"harness_run"})"), "missing field `value`");
  EXPECT_EQ(message<AskOrigin>(R"(["manual"])"),
            "invalid length 1, expected adjacently tagged enum AskOrigin");
  EXPECT_EQ(message<AskOrigin>(R"(["manual",null])"), "ok");
  EXPECT_EQ(message<AskOrigin>(R"(["manual",null,null])"), "trailing characters");
}

// Payloads that are records or further tagged objects. A record payload takes its keys in either
// order but refuses the array form, even with the elements in field order, because its table sets
// object_only. A payload such as that of `on_event` is read by its own type's rules, so there the
// array form is allowed. A date without a time runs out of text and gives "premature end of
// input".
TEST(JsonTagged, PayloadRecords) {
  const JsonEnumCase cases[] = {
      {R"({"kind":"before","value":{"lead_time_seconds":60,"deadline":"2024-05-01T08:00:00Z"}})",
       "ok"},
      {R"({"kind":"before","value":["2024-05-01T08:00:00Z",60]})",
       "invalid type: sequence, expected struct variant AssignmentTrigger::Before"},
      {R"({"kind":"before","value":{"deadline":"2024-05-01T08:00:00Z"}})",
       "missing field `lead_time_seconds`"},
      {R"({"kind":"at","value":"2024-05-01T08:00:00Z"})", "ok"},
      {R"({"kind":"at","value":"2024-05-01"})", "premature end of input"},
      {R"({"kind":"on_event","value":{"kind":"decision_item_resolved","value":"d1"}})", "ok"},
      {R"({"kind":"on_event","value":["focus_project_due_at","f1"]})", "ok"},
      {R"({"kind":"on_event","value":["focus_project_due_at"]})",
       "invalid length 1, expected adjacently tagged enum EventTrigger"},
      {R"({"kind":"never"})",
       "unknown variant `never`, expected one of `at`, `before`, `recurring_until`, `on_event`"},
  };
  for (const auto& c : cases) EXPECT_EQ(message<AssignmentTrigger>(c.text), c.expected) << c.text;

  // The two raw strings join into one text. The repeated key lies inside the payload, so the
  // payload's record finds it, not the tagged object around it.
  EXPECT_EQ(message<UnmetAction>(R"({"kind":"reschedule","value":{"lead_time_seconds":1,)"
                                 R"("lead_time_seconds":2}})"),
            "duplicate field `lead_time_seconds`");
  // Two `escalate` levels around a `notify_user`, read in one call, to check that a kind whose
  // payload is the same type recurses properly.
  auto nested = from_json_text<UnmetAction>(
      R"({"kind":"escalate","value":{"kind":"escalate","value":)"
      R"({"kind":"notify_user","value":{"urgency":"now","message":"hi"}}}})");
  ASSERT_TRUE(nested) << nested.error().to_string();
  // Each step takes the alternative out of the variant, then goes through the Box to the next
  // action. std::get throws if another kind was read, which fails the test instead of reading the
  // wrong member.
  const auto& inner = std::get<UnmetAction::Escalate>(nested->v).inner;
  const auto& innermost = std::get<UnmetAction::Escalate>(inner->v).inner;
  EXPECT_EQ(std::get<UnmetAction::NotifyUser>(innermost->v).message, "hi");
}

// With "value" first, the payload is held until the kind is known and then read from the held
// form. Nested scopes inside it accept more spellings than in streamed text: an array may name its
// kind by position, so [0,"x@y"] is `from_sender` and [6,[]] is `any`, and {"keyword_match":{}}
// serves as well as {"sender_domain":null}. Both members of a pair must give equal scopes.
TEST(JsonTagged, ValueFirstReadsAsKindFirst) {
  const std::pair<std::string, std::string> pairs[] = {
      {R"({"value":["a"],"kind":"keyword_match"})", R"({"kind":"keyword_match","value":["a"]})"},
      {R"({"value":[["keyword_match",["a"]]],"kind":"all"})",
       R"({"kind":"all","value":[{"kind":"keyword_match","value":["a"]}]})"},
      {R"({"value":[[0,"x@y"]],"kind":"any"})",
       R"({"kind":"any","value":[{"kind":"from_sender","value":"x@y"}]})"},
      {R"({"value":[[6,[]]],"kind":"all"})",
       R"({"kind":"all","value":[{"kind":"any","value":[]}]})"},
      {R"({"value":[{"kind":{"keyword_match":{}},"value":[]}],"kind":"all"})",
       R"({"kind":"all","value":[{"kind":"keyword_match","value":[]}]})"},
      {R"({"value":[{"value":"d","x":1,"kind":{"sender_domain":null}}],"kind":"all"})",
       R"({"kind":"all","value":[{"kind":"sender_domain","value":"d"}]})"},
  };
  for (const auto& [value_first, kind_first] : pairs) {
    auto a = from_json_text<WatchScope>(value_first);
    auto b = from_json_text<WatchScope>(kind_first);
    // ASSERT rather than EXPECT, because the lines below dereference both results; a failure here
    // ends the whole test, not just this pair.
    ASSERT_TRUE(a) << value_first << ": " << a.error().to_string();
    ASSERT_TRUE(b) << kind_first << ": " << b.error().to_string();
    EXPECT_EQ(*a, *b) << value_first;
    // The second text is also the canonical one: kind before value and kinds by name, whatever
    // spelling was read.
    EXPECT_EQ(*to_json_text(*a), kind_first);
  }
}

// Refusals on the held value, worded differently from those in streamed text. Positions run from 0
// to 6 for the seven kinds, so 7 is the first one refused as out of range, and -1 fails as a type
// rather than a range. Three elements are counted as a length instead of being called trailing
// characters. A number may name the kind in an array but not under a "kind" key. `bogus` is
// refused before the second "kind" is noticed, so that row gives an unknown variant, not a
// duplicate.
TEST(JsonTagged, BufferedErrors) {
  const JsonEnumCase cases[] = {
      {R"({"value":5,"kind":"from_sender"})", "invalid type: integer `5`, expected a string"},
      {R"({"value":[[9,"x"]],"kind":"any"})",
       "invalid value: integer `9`, expected variant index 0 <= i < 7"},
      {R"({"value":[[7,[]]],"kind":"all"})",
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"value":[[-1,[]]],"kind":"all"})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"value":[[]],"kind":"all"})",
       "invalid length 0, expected adjacently tagged enum WatchScope"},
      {R"({"value":[["any"]],"kind":"all"})",
       "invalid length 1, expected adjacently tagged enum WatchScope"},
      {R"({"value":[["any",[],1]],"kind":"all"})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"value":[5],"kind":"all"})",
       "invalid type: integer `5`, expected adjacently tagged enum WatchScope"},
      {R"({"value":[{"kind":{"keyword_match":1},"value":[]}],"kind":"all"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"value":[{"kind":{},"value":[]}],"kind":"all"})",
       "invalid value: map, expected map with a single key"},
      {R"({"value":[{"kind":2,"value":[]}],"kind":"all"})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"value":[{"kind":"all","kind":"any"}],"kind":"all"})", "duplicate field `kind`"},
      {R"({"value":[{"value":[],"value":[]}],"kind":"all"})", "duplicate field `value`"},
      {R"({"value":[{"kind":"all","value":[],"kind":"any"}],"kind":"all"})",
       "duplicate field `kind`"},
      {R"({"value":[{"kind":"bogus","kind":"all"}],"kind":"all"})",
       "unknown variant `bogus`, expected one of `from_sender`, `sender_domain`, "
       "`keyword_match`, `focus_project`, `thread_line`, `all`, `any`"},
      {R"({"value":[{"value":1}],"kind":"all"})", "missing field `kind`"},
      {R"({"value":[{"kind":"from_sender"}],"kind":"all"})", "missing field `value`"},
      {R"({"value":{"a":1},"kind":"keyword_match"})", "invalid type: map, expected a sequence"},
      // In text, a kind given by number is not a name at all.
      {R"({"kind":"any","value":[[0,"x"]]})",
       "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind":"any","value":[{"kind":0,"value":"x"}]})", "expected value"},
  };
  for (const auto& c : cases) EXPECT_EQ(message<WatchScope>(c.text), c.expected) << c.text;

  // A held payload for a unit kind must be null. An empty object or array is refused too, although
  // {} does pass as the unit inside an enum name's object form.
  const JsonEnumCase unit_cases[] = {
      {R"({"value":null,"kind":"self_"})", "ok"},
      {R"({"value":{},"kind":"nothing"})",
       "invalid type: map, expected unit variant WaitingOn::Nothing"},
      {R"({"value":[],"kind":"nothing"})",
       "invalid type: sequence, expected unit variant WaitingOn::Nothing"},
  };
  for (const auto& c : unit_cases) EXPECT_EQ(message<WaitingOn>(c.text), c.expected) << c.text;

  // The ranges of i64 and u32 at their edges: 9223372036854775808 is one above the largest i64 and
  // 4294967296 one above the largest u32. A number held as a float is refused by type even when it
  // is whole, as 1.0 is. The `notify_user` rows read an enum from a held value, where null gives a
  // type error instead of the "expected value" of streamed text.
  const JsonEnumCase numbers[] = {
      {R"({"value":{"lead_time_seconds":-9223372036854775808},"kind":"reschedule"})", "ok"},
      {R"({"value":{"lead_time_seconds":9223372036854775808},"kind":"reschedule"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"value":{"lead_time_seconds":2.5},"kind":"reschedule"})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"value":{"lead_time_seconds":1,"max_reschedule_count":4294967295},"kind":"reschedule"})",
       "ok"},
      {R"({"value":{"lead_time_seconds":1,"max_reschedule_count":4294967296},"kind":"reschedule"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"value":{"lead_time_seconds":1,"max_reschedule_count":-1},"kind":"reschedule"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"value":{"lead_time_seconds":1,"max_reschedule_count":1.0},"kind":"reschedule"})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"value":[1,null],"kind":"reschedule"})",
       "invalid type: sequence, expected struct variant UnmetAction::Reschedule"},
      {R"({"value":{"urgency":"soon"},"kind":"notify_user"})",
       "unknown variant `soon`, expected one of `now`, `today`, `whenever`"},
      {R"({"value":{"urgency":{"now":{}}},"kind":"notify_user"})", "ok"},
      {R"({"value":{"urgency":null},"kind":"notify_user"})",
       "invalid type: null, expected string or map"},
      {R"({"value":{"urgency":"now","message":5},"kind":"notify_user"})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : numbers) EXPECT_EQ(message<UnmetAction>(c.text), c.expected) << c.text;

  // A time wants a string on this path as well; a number is not taken as seconds.
  EXPECT_EQ(message<AssignmentTrigger>(R"({"value":5,"kind":"at"})"),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
}

TEST(JsonTagged, BufferedErrorStandsAfterTheKind) {
  // The held value is read once "kind" is known; its error is placed where the reader stands.
  EXPECT_EQ(json_enum_read_error<WatchScope>("{\"value\":5,\n \"kind\":\"from_sender\"}"),
            "invalid type: integer `5`, expected a string at line 2 column 21");
  // Syntax errors inside the held value keep their own place.
  EXPECT_EQ(json_enum_read_error<WatchScope>(R"({"value":[1,],"kind":"all"})"),
            "trailing comma at line 1 column 13");
}

// A unit kind is written without a "value" key, though null is accepted there on reading.
TEST(JsonTagged, WritesKindThenValue) {
  EXPECT_EQ(*to_json_text(WaitingOn{WaitingOn::Self_{}}), R"({"kind":"self_"})");
  EXPECT_EQ(*to_json_text(WaitingOn{WaitingOn::Person{"ann"}}),
            R"({"kind":"person","value":"ann"})");
  // UtcTime holds seconds since 1970 and then nanoseconds, so {0, 0} prints as the epoch, without
  // a fraction.
  const AssignmentTrigger before{AssignmentTrigger::Before{UtcTime{0, 0}, 60}};
  EXPECT_EQ(
      *to_json_text(before),
      R"({"kind":"before","value":{"deadline":"1970-01-01T00:00:00Z","lead_time_seconds":60}})");
  // The tree sorts its keys, yet the text is the same: "deadline" comes before "lead_time_seconds"
  // and "kind" before "value" in the alphabet as well as in the tables.
  EXPECT_EQ(
      to_json_value(before).dump(),
      R"({"kind":"before","value":{"deadline":"1970-01-01T00:00:00Z","lead_time_seconds":60}})");
}

}  // namespace json_enum_test
}  // namespace tandrel
