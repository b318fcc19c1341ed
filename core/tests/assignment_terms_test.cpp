// The five tagged enumerations of an assignment's terms: their stored form for every kind, the
// object form in either key order, the array form, the parsed-value path, the reading errors on
// text and inside a held (buffered) value, and the success-condition validation.
#include "core/records/assignment_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tandrel {
namespace {

// Dereferences the parse result unchecked, so it is only for literals known to be valid RFC 3339.
// Timestamps that must fail to parse belong in the JSON text of the reading-error tables instead.
UtcTime t(std::string_view text) { return *parse_rfc3339(text); }

// Flattens a read into one string, so that success and failure fit the same table column. The
// value itself is dropped: an "ok" row shows that the text was accepted, not what it was read as.
// Tests that care about content compare values through expect_all_forms or EXPECT_EQ.
template <class T>
std::string read_result(std::string_view text) {
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

// Writes `v`, compares the text, and reads it back in every form a reader accepts: kind first,
// value first (payload held), the array form, and the parsed-value path.
template <class T>
void expect_all_forms(const T& v, const std::string& expected) {
  // The assertions below sit on the same source lines for every call, so the trace with the
  // expected JSON is what tells which kind failed.
  SCOPED_TRACE(expected);
  auto text = to_json_text(v);
  // ASSERT_TRUE returns from this helper only, which therefore has to stay void. It guards the
  // dereference on the next line; after a failure the calling test still goes on to its next kind.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);

  // Reads the expected literal rather than the text just written, so a mistake made alike by
  // writer and reader cannot cancel itself out.
  auto kind_first = from_json_text<T>(expected);
  ASSERT_TRUE(kind_first) << kind_first.error().to_string();
  EXPECT_EQ(*kind_first, v);

  // The other spellings are assembled from the value's own tree, so a new kind needs only its
  // canonical text. The kind is dumped as JSON and keeps its quotes, ready to be spliced in;
  // find("kind") is dereferenced directly because each term is expected to write that key.
  const JsonValue tree = to_json_value(v);
  const std::string kind = tree.find("kind")->dump();
  const JsonValue* value = tree.find("value");
  // Kinds without payload have no "value" in the tree, and null takes its place. The array form
  // needs it, since ["manual_mark"] is refused with "invalid length 1" while ["manual_mark",null]
  // reads. The value-first form becomes {"value":null,"kind":"manual_mark"}.
  const std::string payload = value ? value->dump() : "null";

  // With the payload first, the reader does not yet know which type to read it as, and has to hold
  // it until the kind arrives. Only the outermost object is turned round here; nested terms stay
  // as dump() wrote them.
  const std::string value_first = R"({"value":)" + payload + R"(,"kind":)" + kind + "}";
  auto held = from_json_text<T>(value_first);
  ASSERT_TRUE(held) << value_first << ": " << held.error().to_string();
  EXPECT_EQ(*held, v) << value_first;

  // The array form carries the kind as a name, never as an index, because straight from text an
  // index is refused as a variant identifier. Index tags are tested separately, inside held
  // values.
  const std::string array = "[" + kind + "," + payload + "]";
  auto seq = from_json_text<T>(array);
  ASSERT_TRUE(seq) << array << ": " << seq.error().to_string();
  EXPECT_EQ(*seq, v) << array;

  // Takes the tree as it stands, so for kinds without payload this path sees an absent "value",
  // whereas the two spliced forms above give an explicit null.
  auto parsed = from_json_value<T>(tree);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, v);
}

// Builds the action reused as a leaf in the escalation cases. Leaving out the message gives an
// empty optional, which is written as "message":null and not omitted.
UnmetAction notify(AskUrgency u, std::optional<std::string> message = std::nullopt) {
  return UnmetAction{UnmetAction::NotifyUser{u, std::move(message)}};
}

TEST(AssignmentTerms, EventTriggerEveryKind) {
  // These payloads are bare strings directly under "value", with no inner object, unlike the
  // struct kinds of the other enumerations.
  expect_all_forms(EventTrigger{EventTrigger::EmailReceivedFromSender{"li@example.com"}},
                   R"({"kind":"email_received_from_sender","value":"li@example.com"})");
  expect_all_forms(EventTrigger{EventTrigger::DecisionItemResolved{"decision_1"}},
                   R"({"kind":"decision_item_resolved","value":"decision_1"})");
  expect_all_forms(EventTrigger{EventTrigger::FocusProjectDueAt{"focus_1"}},
                   R"({"kind":"focus_project_due_at","value":"focus_1"})");
}

TEST(AssignmentTerms, AssignmentTriggerEveryKind) {
  // A whole second is written without a fraction. The next case starts from .5 and comes out as
  // .500, so a fraction that is present is padded to three digits.
  expect_all_forms(AssignmentTrigger{AssignmentTrigger::At{t("2025-03-01T09:00:00Z")}},
                   R"({"kind":"at","value":"2025-03-01T09:00:00Z"})");
  // A negative lead is written as given; only scheduling treats it as zero.
  expect_all_forms(
      AssignmentTrigger{AssignmentTrigger::Before{t("2025-03-10T18:00:00.5Z"), -300}},
      R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00.500Z","lead_time_seconds":-300}})");
  expect_all_forms(
      AssignmentTrigger{AssignmentTrigger::RecurringUntil{3600, t("2025-04-01T00:00:00Z")}},
      R"({"kind":"recurring_until","value":{"interval_seconds":3600,"until":"2025-04-01T00:00:00Z"}})");
  // The payload is itself a tagged value, so "kind" and "value" appear at two levels. In the
  // value-first form the whole inner event is held and then read from the buffer by its own tag.
  expect_all_forms(AssignmentTrigger{AssignmentTrigger::OnEvent{
                       EventTrigger{EventTrigger::DecisionItemResolved{"d1"}}}},
                   R"({"kind":"on_event","value":{"kind":"decision_item_resolved","value":"d1"}})");
}

TEST(AssignmentTerms, WatchScopeEveryKind) {
  expect_all_forms(WatchScope{WatchScope::FromSender{"li@example.com"}},
                   R"({"kind":"from_sender","value":"li@example.com"})");
  expect_all_forms(WatchScope{WatchScope::SenderDomain{"example.com"}},
                   R"({"kind":"sender_domain","value":"example.com"})");
  expect_all_forms(WatchScope{WatchScope::KeywordMatch{{"发票", "invoice"}}},
                   R"({"kind":"keyword_match","value":["发票","invoice"]})");
  // An empty list is still a payload: it is written as [] and not left out, as "value" is for
  // kinds that carry none. Without the key the text could not be read back, because a payload kind
  // needs its "value".
  expect_all_forms(WatchScope{WatchScope::KeywordMatch{}},
                   R"({"kind":"keyword_match","value":[]})");
  expect_all_forms(WatchScope{WatchScope::FocusProject{"focus_1"}},
                   R"({"kind":"focus_project","value":"focus_1"})");
  expect_all_forms(WatchScope{WatchScope::ThreadLine{"thread_1"}},
                   R"({"kind":"thread_line","value":"thread_1"})");
  expect_all_forms(WatchScope{WatchScope::All{}}, R"({"kind":"all","value":[]})");
  // The braces go in layers: the outer pair builds the scope, the next the Any or All alternative,
  // and the innermost its list of children. The value mixes an any around an all, so the reader
  // has to recurse through two different list kinds.
  const WatchScope nested{WatchScope::Any{{
      WatchScope{WatchScope::FromSender{"a@x.com"}},
      WatchScope{WatchScope::All{{WatchScope{WatchScope::SenderDomain{"y.com"}},
                                  WatchScope{WatchScope::KeywordMatch{{"q"}}}}}},
  }}};
  // Each child is written as a complete tagged object, and list order is kept. Reordering the
  // children would change the text and fail the comparison.
  expect_all_forms(nested, R"({"kind":"any","value":[{"kind":"from_sender","value":"a@x.com"},)"
                           R"({"kind":"all","value":[{"kind":"sender_domain","value":"y.com"},)"
                           R"({"kind":"keyword_match","value":["q"]}]}]})");
}

TEST(AssignmentTerms, SuccessConditionEveryKind) {
  // Kinds without payload write "kind" alone: no "value", not even null.
  expect_all_forms(SuccessCondition{SuccessCondition::ReplyReceived{}},
                   R"({"kind":"reply_received"})");
  expect_all_forms(SuccessCondition{SuccessCondition::ManualMark{}}, R"({"kind":"manual_mark"})");
  expect_all_forms(SuccessCondition{SuccessCondition::DeadlinePassed{}},
                   R"({"kind":"deadline_passed"})");
  // This description has 7 characters, fewer than the 10 that validate() asks for, and still makes
  // the round trip. Reading and writing do not apply that rule; whoever needs it has to call
  // validate() as a separate step.
  expect_all_forms(
      SuccessCondition{SuccessCondition::AiJudgedSatisfied{"供应商确认交期"}},
      R"({"kind":"ai_judged_satisfied","value":{"user_description":"供应商确认交期"}})");
  expect_all_forms(SuccessCondition{SuccessCondition::All{}}, R"({"kind":"all","value":[]})");
  // Puts kinds without payload inside lists, where they must again appear as an object holding
  // "kind" alone, next to a sibling that does have a payload.
  const SuccessCondition nested{SuccessCondition::Any{{
      SuccessCondition{SuccessCondition::ManualMark{}},
      SuccessCondition{SuccessCondition::All{{
          SuccessCondition{SuccessCondition::ReplyReceived{}},
          SuccessCondition{SuccessCondition::AiJudgedSatisfied{"the supplier confirms"}},
      }}},
  }}};
  expect_all_forms(
      nested,
      R"({"kind":"any","value":[{"kind":"manual_mark"},{"kind":"all","value":[)"
      R"({"kind":"reply_received"},)"
      R"({"kind":"ai_judged_satisfied","value":{"user_description":"the supplier confirms"}}]}]})");
}

TEST(AssignmentTerms, UnmetActionEveryKind) {
  expect_all_forms(notify(AskUrgency::Today, "ping"),
                   R"({"kind":"notify_user","value":{"urgency":"today","message":"ping"}})");
  // An empty optional is written as an explicit null. The reader accepts both null and a missing
  // key for it, as the equivalent spellings below show.
  expect_all_forms(notify(AskUrgency::Now),
                   R"({"kind":"notify_user","value":{"urgency":"now","message":null}})");
  // The two address lists are both written even when empty. They are not optional on reading:
  // leaving out "to" or "cc" is a missing-field error, while an empty array is fine.
  expect_all_forms(
      UnmetAction{UnmetAction::DraftFollowUp{{"a@x.com", "b@x.com"}, {}, "提醒对方回复"}},
      R"({"kind":"draft_follow_up","value":{"to":["a@x.com","b@x.com"],"cc":[],"context_hint":"提醒对方回复"}})");
  expect_all_forms(
      UnmetAction{UnmetAction::DraftFollowUp{{}, {"c@x.com"}, std::nullopt}},
      R"({"kind":"draft_follow_up","value":{"to":[],"cc":["c@x.com"],"context_hint":null}})");
  // 4294967295 is the largest 32-bit unsigned value, so this is the last count accepted;
  // 4294967296 is refused in the error tables. The lead is signed, and a negative one is kept as
  // given.
  expect_all_forms(
      UnmetAction{UnmetAction::Reschedule{-3600, 4294967295u}},
      R"({"kind":"reschedule","value":{"lead_time_seconds":-3600,"max_reschedule_count":4294967295}})");
  // The smallest 64-bit value has to come from numeric_limits, since in C++ the minus sign is
  // applied to 9223372036854775808, which does not fit int64_t. In JSON it is one number, and the
  // reader must take it whole on both the direct and the held path.
  expect_all_forms(
      UnmetAction{UnmetAction::Reschedule{std::numeric_limits<int64_t>::min(), std::nullopt}},
      R"({"kind":"reschedule","value":{"lead_time_seconds":-9223372036854775808,"max_reschedule_count":null}})");
  // An escalation holds a complete action, to any depth.
  const UnmetAction twice{
      UnmetAction::Escalate{UnmetAction{UnmetAction::Escalate{notify(AskUrgency::Whenever)}}}};
  // The inner escalation is the payload itself, with no wrapping member, so each level adds
  // exactly one object around the action it holds.
  expect_all_forms(twice,
                   R"({"kind":"escalate","value":{"kind":"escalate","value":)"
                   R"({"kind":"notify_user","value":{"urgency":"whenever","message":null}}}})");
}

TEST(AssignmentTerms, EquivalentSpellingsReadTheSame) {
  // Both texts must read to equal values; `a` is the plain spelling and `b` the variation on it.
  // Neither is compared with written output.
  struct Same {
    std::string a, b;
  };
  // The variations are, in order: the kind as a one-key map with null, reordered members with an
  // unknown key to be ignored, the same with the payload held, and a nested array tagged by name
  // and then by index. In the last row 2 stands for focus_project_due_at, counting from 0 in
  // declaration order. It is accepted only because the outer "value" comes first, so the inner
  // array is read from the held buffer.
  const Same triggers[] = {
      {R"({"kind":"at","value":"2025-03-01T09:00:00Z"})",
       R"({"kind":{"at":null},"value":"2025-03-01T09:00:00Z"})"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":86400}})",
       R"({"kind":"before","value":{"lead_time_seconds":86400,"note":"x","deadline":"2025-03-10T18:00:00Z"}})"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":86400}})",
       R"({"value":{"lead_time_seconds":86400,"note":"x","deadline":"2025-03-10T18:00:00Z"},"kind":"before"})"},
      {R"({"kind":"on_event","value":{"kind":"focus_project_due_at","value":"f"}})",
       R"({"value":["focus_project_due_at","f"],"kind":"on_event"})"},
      {R"({"kind":"on_event","value":{"kind":"focus_project_due_at","value":"f"}})",
       R"({"value":[2,"f"],"kind":"on_event"})"},
  };
  // Both reads must succeed before either is dereferenced. A failed ASSERT_TRUE leaves the whole
  // test, so later rows are not tried, unlike in run_cases.
  for (const auto& s : triggers) {
    auto a = from_json_text<AssignmentTrigger>(s.a);
    auto b = from_json_text<AssignmentTrigger>(s.b);
    ASSERT_TRUE(a && b) << s.b;
    EXPECT_EQ(*a, *b) << s.b;
  }
  // A missing message equals a null one, and unknown keys are skipped at both the outer and the
  // payload level. The last row relies on being held: it uses index 0 for notify_user and {} as
  // the empty content of the one-key urgency map.
  const Same actions[] = {
      {R"({"kind":"notify_user","value":{"urgency":"now"}})",
       R"({"note":1,"kind":{"notify_user":null},"value":{"urgency":"now","message":null,"note":1}})"},
      {R"({"kind":"escalate","value":{"kind":"notify_user","value":{"urgency":"now"}}})",
       R"({"kind":"escalate","value":["notify_user",{"urgency":"now"}]})"},
      {R"({"kind":"escalate","value":{"kind":"notify_user","value":{"urgency":"now"}}})",
       R"({"value":[0,{"urgency":{"now":{}}}],"kind":"escalate"})"},
  };
  for (const auto& s : actions) {
    auto a = from_json_text<UnmetAction>(s.a);
    auto b = from_json_text<UnmetAction>(s.b);
    ASSERT_TRUE(a && b) << s.b;
    EXPECT_EQ(*a, *b) << s.b;
  }
  // Index 6 of WatchScope is any; index 4 of SuccessCondition is any (the orders differ).
  auto scope = from_json_text<WatchScope>(R"({"value":[[6,[]],[0,"a@x.com"]],"kind":"all"})");
  ASSERT_TRUE(scope) << scope.error().to_string();
  // The parentheses around the expected value are required. The preprocessor does not treat braces
  // as grouping, so the commas inside the initializer would otherwise split it into extra macro
  // arguments.
  EXPECT_EQ(*scope, (WatchScope{WatchScope::All{{WatchScope{WatchScope::Any{}},
                                                 WatchScope{WatchScope::FromSender{"a@x.com"}}}}}));
  // Index 1 is manual_mark, and its null is needed to bring the array to two elements. Indexes
  // follow the order in which the kinds are declared, so inserting or moving a kind changes what
  // such input means and breaks these cases.
  auto cond = from_json_text<SuccessCondition>(R"({"value":[[4,[]],[1,null]],"kind":"any"})");
  ASSERT_TRUE(cond) << cond.error().to_string();
  EXPECT_EQ(*cond, (SuccessCondition{
                       SuccessCondition::Any{{SuccessCondition{SuccessCondition::Any{}},
                                              SuccessCondition{SuccessCondition::ManualMark{}}}}}));
}

// One row of an error table. The function pointer hides which type is read, so rows for all five
// enumerations can share one vector.
struct ReadCase {
  std::string (*read)(std::string_view);
  std::string text;
  std::string expected;  // "ok" or the exact error text
};

// The type parameter of read_result does not appear in its signature, so each instantiation has
// the same pointer type and fits ReadCase::read. A further enumeration needs only one more
// constant like these.
constexpr auto kTrigger = &read_result<AssignmentTrigger>;
constexpr auto kEvent = &read_result<EventTrigger>;
constexpr auto kScope = &read_result<WatchScope>;
constexpr auto kCondition = &read_result<SuccessCondition>;
constexpr auto kAction = &read_result<UnmetAction>;

// EXPECT_EQ lets the remaining rows run after a mismatch. The input is added to the message
// because all rows fail on this same line.
void run_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// Reading straight from text (kind first, or the array form).
TEST(AssignmentTerms, TextReadingErrors) {
  // A column counts the characters taken when the error was found. In {"kind":"before"} the
  // missing value is noticed at the closing brace, column 17; for a repeated key it is the key's
  // closing quote, column 20 in {"kind":"all","kind":"all"}. Scalars of the wrong type are
  // consumed first, but an object or array is refused before its bracket: in
  // {"kind":"deadline_passed","value":{}} the brace is character 35 and the error says 34.
  // Changing the length of an input therefore moves its expected column.
  run_cases({
      // The tag protocol.
      {kTrigger, R"({})", "missing field `kind` at line 1 column 2"},
      {kTrigger, R"({"note":[1]})", "missing field `kind` at line 1 column 12"},
      {kTrigger, R"({"kind":"before"})", "missing field `value` at line 1 column 17"},
      {kEvent, R"({"kind":"decision_item_resolved"})", "missing field `value` at line 1 column 33"},
      {kAction, R"({"kind":"notify_user"})", "missing field `value` at line 1 column 22"},
      {kCondition, R"({"kind":"manual_mark"})", "ok"},
      {kCondition, R"({"kind":"manual_mark","value":null})", "ok"},
      {kCondition, R"({"kind":"reply_received","value":"x"})",
       "invalid type: string \"x\", expected unit variant SuccessCondition::ReplyReceived at line "
       "1 column 36"},
      {kCondition, R"({"kind":"deadline_passed","value":{}})",
       "invalid type: map, expected unit variant SuccessCondition::DeadlinePassed at line 1 "
       "column 34"},
      {kScope, R"({"kind":"all","kind":"all"})", "duplicate field `kind` at line 1 column 20"},
      {kAction, R"({"kind":"notify_user","value":{"urgency":"now"},"kind":"reschedule"})",
       "duplicate field `kind` at line 1 column 54"},
      {kScope, R"({"kind":"all","value":[],"value":[]})",
       "duplicate field `value` at line 1 column 32"},
      {kTrigger, R"({"kind":"at","value":"2025-03-01T09:00:00Z","Kind":1})", "ok"},
      // Kind names are exact.
      {kTrigger, R"({"kind":"At","value":"2025-03-01T09:00:00Z"})",
       "unknown variant `At`, expected one of `at`, `before`, `recurring_until`, `on_event` at "
       "line 1 column 12"},
      {kAction, R"({"kind":"draft_followup","value":{"to":[],"cc":[]}})",
       "unknown variant `draft_followup`, expected one of `notify_user`, `draft_follow_up`, "
       "`reschedule`, `escalate` at line 1 column 24"},
      {kEvent, R"({"kind":"email_received","value":"a"})",
       "unknown variant `email_received`, expected one of `email_received_from_sender`, "
       "`decision_item_resolved`, `focus_project_due_at` at line 1 column 24"},
      {kScope, R"({"kind":1,"value":"a"})", "expected value at line 1 column 9"},
      // On text the one-key form of a kind takes null only.
      {kTrigger, R"({"kind":{"at":{}},"value":"2025-03-01T09:00:00Z"})",
       "invalid type: map, expected unit at line 1 column 14"},
      {kScope, R"({"kind":null,"value":"a"})", "expected value at line 1 column 9"},
      // The array form.
      {kTrigger, R"(["at","2025-03-01T09:00:00Z"])", "ok"},
      {kTrigger, R"([])",
       "invalid length 0, expected adjacently tagged enum AssignmentTrigger at line 1 column 2"},
      {kTrigger, R"(["before"])",
       "invalid length 1, expected adjacently tagged enum AssignmentTrigger at line 1 column 10"},
      {kEvent, R"(["focus_project_due_at"])",
       "invalid length 1, expected adjacently tagged enum EventTrigger at line 1 column 24"},
      {kCondition, R"(["manual_mark"])",
       "invalid length 1, expected adjacently tagged enum SuccessCondition at line 1 column 15"},
      {kCondition, R"(["manual_mark",null])", "ok"},
      {kCondition, R"(["manual_mark",null,null])", "trailing characters at line 1 column 21"},
      {kAction, R"(["notify_user",{"urgency":"now"},])", "trailing comma at line 1 column 34"},
      {kAction, R"([0,{"urgency":"now"}])",
       "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
      {kCondition, R"([{"manual_mark":null},null])",
       "invalid type: map, expected variant identifier at line 1 column 1"},
      // Neither object nor array.
      {kTrigger, R"("at")",
       "invalid type: string \"at\", expected adjacently tagged enum AssignmentTrigger at line 1 "
       "column 4"},
      {kAction, R"("notify_user")",
       "invalid type: string \"notify_user\", expected adjacently tagged enum UnmetAction at "
       "line 1 column 13"},
      {kScope, "", "EOF while parsing a value at line 1 column 0"},
      // Payloads.
      {kTrigger, R"({"kind":"before","value":["2025-03-10T18:00:00Z",86400]})",
       "invalid type: sequence, expected struct variant AssignmentTrigger::Before at line 1 "
       "column 25"},
      {kTrigger, R"({"kind":"before","value":{}})", "missing field `deadline` at line 1 column 27"},
      {kTrigger, R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z"}})",
       "missing field `lead_time_seconds` at line 1 column 60"},
      {kTrigger, R"({"kind":"recurring_until","value":{"until":"2025-03-10T18:00:00Z"}})",
       "missing field `interval_seconds` at line 1 column 66"},
      {kTrigger,
       R"({"kind":"recurring_until","value":{"interval_seconds":1,"interval_seconds":2}})",
       "duplicate field `interval_seconds` at line 1 column 74"},
      {kTrigger, R"({"kind":"recurring_until","value":{"interval_seconds":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 73"},
      {kTrigger, R"({"kind":"recurring_until","value":{"interval_seconds":3600.0}})",
       "invalid type: floating point `3600.0`, expected i64 at line 1 column 60"},
      {kTrigger, R"({"kind":"recurring_until","value":{"interval_seconds":"3600"}})",
       "invalid type: string \"3600\", expected i64 at line 1 column 60"},
      {kTrigger, R"({"kind":"before","value":{"deadline":1741629600}})",
       "invalid type: integer `1741629600`, expected an RFC 3339 formatted date and time string "
       "at line 1 column 47"},
      {kTrigger, R"({"kind":"at","value":"2025-02-30T00:00:00Z"})",
       "no possible date and time matching input at line 1 column 43"},
      {kTrigger, R"({"kind":"on_event","value":"focus_project_due_at"})",
       "invalid type: string \"focus_project_due_at\", expected adjacently tagged enum "
       "EventTrigger at line 1 column 49"},
      {kCondition, R"({"kind":"ai_judged_satisfied","value":null})",
       "invalid type: null, expected struct variant SuccessCondition::AiJudgedSatisfied at line "
       "1 column 42"},
      {kCondition, R"({"kind":"ai_judged_satisfied","value":{"user_description":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 59"},
      {kCondition, R"({"kind":"ai_judged_satisfied","value":{"user_description":""}})", "ok"},
      {kScope, R"({"kind":"keyword_match","value":null})",
       "invalid type: null, expected a sequence at line 1 column 36"},
      {kScope, R"({"kind":"any","value":[0]})",
       "invalid type: integer `0`, expected adjacently tagged enum WatchScope at line 1 column 24"},
      {kScope, R"({"kind":"any","value":[[0,"a@x.com"]]})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 25"},
      {kAction, R"({"kind":"notify_user","value":{"urgency":"later"}})",
       "unknown variant `later`, expected one of `now`, `today`, `whenever` at line 1 column 48"},
      {kAction, R"({"kind":"notify_user","value":{}})",
       "missing field `urgency` at line 1 column 32"},
      {kAction, R"({"kind":"notify_user","value":{"urgency":null}})",
       "expected value at line 1 column 42"},
      {kAction, R"({"kind":"draft_follow_up","value":{"to":["x"]}})",
       "missing field `cc` at line 1 column 46"},
      {kAction, R"({"kind":"draft_follow_up","value":{"cc":[]}})",
       "missing field `to` at line 1 column 43"},
      {kAction, R"({"kind":"draft_follow_up","value":{"to":null,"cc":[]}})",
       "invalid type: null, expected a sequence at line 1 column 44"},
      {kAction, R"({"kind":"reschedule","value":{"lead_time_seconds":1,"lead_time_seconds":2}})",
       "duplicate field `lead_time_seconds` at line 1 column 71"},
      {kAction, R"({"kind":"reschedule","value":{"lead_time_seconds":3600.5}})",
       "invalid type: floating point `3600.5`, expected i64 at line 1 column 56"},
      {kAction,
       R"({"kind":"reschedule","value":{"lead_time_seconds":0,"max_reschedule_count":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 77"},
      {kAction,
       R"({"kind":"reschedule","value":{"lead_time_seconds":0,"max_reschedule_count":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 85"},
      {kAction, R"({"kind":"reschedule","value":[3600,2]})",
       "invalid type: sequence, expected struct variant UnmetAction::Reschedule at line 1 "
       "column 29"},
      {kAction, R"({"kind":"escalate","value":null})",
       "invalid type: null, expected adjacently tagged enum UnmetAction at line 1 column 31"},
  });
}

// When "value" comes before "kind", the payload is held and read once the kind is known; its
// errors stand just after the kind's value. Everything nested in a held value is held too.
TEST(AssignmentTerms, HeldValueReadingErrors) {
  // For {"value":5,"kind":"from_sender"} the 5 is character 10, but it is judged only after
  // "from_sender" ends at character 31, so the error says column 31. Faults that do not depend on
  // the kind are reported where they occur: a repeated "value" or a trailing comma stops the read
  // at once. Some rows differ from their text counterparts on purpose: held tags also accept an
  // index in the array form and {} in the one-key form, and a null urgency gives another message.
  run_cases({
      {kTrigger, R"({"value":"2025-03-01T09:00:00Z"})", "missing field `kind` at line 1 column 32"},
      {kScope, R"({"value":[],"value":[]})", "duplicate field `value` at line 1 column 19"},
      {kScope, R"({"value":5,"kind":"from_sender"})",
       "invalid type: integer `5`, expected a string at line 1 column 31"},
      {kScope, R"({"value":{"a":1},"kind":"keyword_match"})",
       "invalid type: map, expected a sequence at line 1 column 39"},
      {kCondition, R"({"value":null,"kind":"manual_mark"})", "ok"},
      {kCondition, R"({"value":{},"kind":"manual_mark"})",
       "invalid type: map, expected unit variant SuccessCondition::ManualMark at line 1 column 32"},
      {kScope, R"({"value":[],"kind":"bogus","kind":"all"})",
       "unknown variant `bogus`, expected one of `from_sender`, `sender_domain`, "
       "`keyword_match`, `focus_project`, `thread_line`, `all`, `any` at line 1 column 26"},
      // The payload's own error comes before a later repeated key.
      {kScope, R"({"value":5,"kind":"from_sender","kind":"all"})",
       "invalid type: integer `5`, expected a string at line 1 column 31"},
      {kScope, R"({"value":[],"kind":"all","kind":"any"})",
       "duplicate field `kind` at line 1 column 31"},
      {kTrigger, R"({"value":["2025-03-10T18:00:00Z",86400],"kind":"before"})",
       "invalid type: sequence, expected struct variant AssignmentTrigger::Before at line 1 "
       "column 55"},
      {kTrigger, R"({"value":{"deadline":5,"lead_time_seconds":1},"kind":"before"})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 61"},
      {kCondition, R"({"value":null,"kind":"ai_judged_satisfied"})",
       "invalid type: null, expected struct variant SuccessCondition::AiJudgedSatisfied at line "
       "1 column 42"},
      // Nested tags inside a held list: a name, a one-key map (null or {}), or, in the array
      // form, an index.
      {kScope, R"({"value":[{"kind":{"keyword_match":null},"value":["a"]}],"kind":"all"})", "ok"},
      {kScope, R"({"value":[{"kind":{"keyword_match":{}},"value":["a"]}],"kind":"all"})", "ok"},
      {kScope, R"({"value":[{"kind":{"keyword_match":1},"value":["a"]}],"kind":"all"})",
       "invalid type: integer `1`, expected unit at line 1 column 66"},
      {kScope, R"({"value":[{"kind":{},"value":["a"]}],"kind":"all"})",
       "invalid value: map, expected map with a single key at line 1 column 49"},
      {kScope, R"({"value":[{"kind":2,"value":["a"]}],"kind":"all"})",
       "invalid type: integer `2`, expected string or map at line 1 column 48"},
      {kScope, R"({"value":[{"kind":"from_sender"}],"kind":"any"})",
       "missing field `value` at line 1 column 46"},
      {kScope, R"({"value":[{"value":1}],"kind":"any"})",
       "missing field `kind` at line 1 column 35"},
      {kScope, R"({"value":[[9,"a@x.com"]],"kind":"any"})",
       "invalid value: integer `9`, expected variant index 0 <= i < 7 at line 1 column 37"},
      {kScope, R"({"value":[[7,[]]],"kind":"any"})",
       "invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 30"},
      {kScope, R"({"value":[[-1,[]]],"kind":"any"})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 31"},
      {kScope, R"({"value":[[]],"kind":"any"})",
       "invalid length 0, expected adjacently tagged enum WatchScope at line 1 column 26"},
      {kScope, R"({"value":[["any"]],"kind":"any"})",
       "invalid length 1, expected adjacently tagged enum WatchScope at line 1 column 31"},
      {kScope, R"({"value":[["any",[],1]],"kind":"any"})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 36"},
      {kScope, R"({"value":[5],"kind":"any"})",
       "invalid type: integer `5`, expected adjacently tagged enum WatchScope at line 1 column 25"},
      {kScope, R"({"value":[{"kind":"all","kind":"any"}],"kind":"any"})",
       "duplicate field `kind` at line 1 column 51"},
      {kCondition, R"({"value":[["manual_mark"]],"kind":"all"})",
       "invalid length 1, expected adjacently tagged enum SuccessCondition at line 1 column 39"},
      {kCondition, R"({"value":[["manual_mark",null]],"kind":"all"})", "ok"},
      {kCondition, R"({"value":[{"kind":"manual_mark","value":[]}],"kind":"all"})",
       "invalid type: sequence, expected unit variant SuccessCondition::ManualMark at line 1 "
       "column 57"},
      {kEvent, R"({"value":"x","kind":"decision_item_resolved"})", "ok"},
      {kTrigger, R"({"value":{"kind":"decision_item_resolved"},"kind":"on_event"})",
       "missing field `value` at line 1 column 60"},
      {kTrigger, R"({"value":["decision_item_resolved"],"kind":"on_event"})",
       "invalid length 1, expected adjacently tagged enum EventTrigger at line 1 column 53"},
      {kTrigger, R"({"value":[3,"x"],"kind":"on_event"})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 34"},
      // Member readers over held values.
      {kAction, R"({"value":{"urgency":"later"},"kind":"notify_user"})",
       "unknown variant `later`, expected one of `now`, `today`, `whenever` at line 1 column 49"},
      {kAction, R"({"value":{"urgency":null},"kind":"notify_user"})",
       "invalid type: null, expected string or map at line 1 column 46"},
      {kAction, R"({"value":{"urgency":"now","message":5},"kind":"notify_user"})",
       "invalid type: integer `5`, expected a string at line 1 column 59"},
      {kAction, R"({"value":{"to":["x"]},"kind":"draft_follow_up"})",
       "missing field `cc` at line 1 column 46"},
      {kAction, R"({"value":{"lead_time_seconds":-9223372036854775808},"kind":"reschedule"})",
       "ok"},
      {kAction, R"({"value":{"lead_time_seconds":9223372036854775808},"kind":"reschedule"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 70"},
      {kAction, R"({"value":{"lead_time_seconds":2.5},"kind":"reschedule"})",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 54"},
      {kAction,
       R"({"value":{"lead_time_seconds":0,"max_reschedule_count":4294967295},"kind":"reschedule"})",
       "ok"},
      {kAction,
       R"({"value":{"lead_time_seconds":0,"max_reschedule_count":4294967296},"kind":"reschedule"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 86"},
      {kAction,
       R"({"value":{"lead_time_seconds":0,"max_reschedule_count":-1},"kind":"reschedule"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 78"},
      {kAction,
       R"({"value":{"lead_time_seconds":0,"max_reschedule_count":1.0},"kind":"reschedule"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 79"},
      {kAction, R"({"value":{"lead_time_seconds":0,"lead_time_seconds":0},"kind":"reschedule"})",
       "duplicate field `lead_time_seconds` at line 1 column 74"},
      {kAction, R"({"value":[3600,2],"kind":"reschedule"})",
       "invalid type: sequence, expected struct variant UnmetAction::Reschedule at line 1 "
       "column 37"},
      {kAction, R"({"value":{"kind":"draft_followup","value":{}},"kind":"escalate"})",
       "unknown variant `draft_followup`, expected one of `notify_user`, `draft_follow_up`, "
       "`reschedule`, `escalate` at line 1 column 63"},
      {kAction, R"({"value":null,"kind":"escalate"})",
       "invalid type: null, expected adjacently tagged enum UnmetAction at line 1 column 31"},
      // A syntax error met while the value is held keeps its own position.
      {kScope, R"({"value":[1,],"kind":"all"})", "trailing comma at line 1 column 13"},
  });
}

// Builds `depth` all-scopes, one inside the other, the innermost with an empty list. With
// value_first each payload precedes its kind, so the reader must hold everything inside the
// outermost "value".
std::string nested_scopes(int depth, bool value_first) {
  std::string open, close;
  // The closers are identical at every depth, so appending them in the same loop still gives
  // balanced text. The openers are 23 characters long, or 10 with the value first; the expected
  // columns below are worked out from these lengths.
  for (int i = 0; i < depth; ++i) {
    open += value_first ? R"({"value":[)" : R"({"kind":"all","value":[)";
    close += value_first ? R"(],"kind":"all"})" : "]}";
  }
  return open + close;
}

TEST(AssignmentTerms, NestingIsBoundedByTheBudget) {
  // Each scope costs two levels (its object and its list); 128 levels are the whole budget.
  EXPECT_EQ(read_result<WatchScope>(nested_scopes(63, false)), "ok");
  // 63 scopes use 126 levels. Holding the payload and then reading it from the buffer must not use
  // up more of the budget than reading it directly, or this case would fail.
  EXPECT_EQ(read_result<WatchScope>(nested_scopes(63, true)), "ok");
  // The 64th scope's list is the 128th opening bracket, and that one is refused. It is the last
  // character of the 64th opener: 64 * 23 = 1472.
  EXPECT_EQ(read_result<WatchScope>(nested_scopes(64, false)),
            "recursion limit exceeded at line 1 column 1472");
  // The same bracket is refused at 64 * 10 = 640, so the limit applies while the payload is being
  // held and not only when it is read again later.
  EXPECT_EQ(read_result<WatchScope>(nested_scopes(64, true)),
            "recursion limit exceeded at line 1 column 640");
  // An escalation costs one level, not two, because its payload is the next object with no list
  // between. The opener has 27 characters, so 127 of them fill 3429 and the 128th brace stands at
  // column 3430. The text is balanced to its end, which leaves depth as the only reason for
  // refusal.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += R"({"kind":"escalate","value":)";
  deep += R"({"kind":"notify_user","value":{"urgency":"now"}})" + std::string(200, '}');
  EXPECT_EQ(read_result<UnmetAction>(deep), "recursion limit exceeded at line 1 column 3430");
}

TEST(AssignmentTerms, SuccessConditionValidation) {
  using SC = SuccessCondition;
  // The full text from to_string(), including the prefix it puts before the message. Failing cases
  // at any nesting depth expect this same string, with no path to the offending child.
  const std::string kShort =
      "validation error: ai judged success condition requires user description >= 10 chars";
  // Wraps a description without going through JSON, so the cases exercise validate() alone.
  auto ai = [](std::string d) { return SC{SC::AiJudgedSatisfied{std::move(d)}}; };
  struct Case {
    SC condition;
    std::string expected;
  };
  // The minimum is inclusive: 10 characters pass and 9 fail. Surrounding white space does not
  // count, including the wide space U+3000, and length is in characters: the 9-character Chinese
  // text would pass if its 27 bytes were counted. Empty lists are valid. Lists are checked right
  // through, so "short" fails the whole condition even though it sits in an any beside a valid
  // reply_received; satisfying one alternative is not enough.
  const Case cases[] = {
      {SC{SC::ReplyReceived{}}, "ok"},
      {SC{SC::ManualMark{}}, "ok"},
      {SC{SC::DeadlinePassed{}}, "ok"},
      {ai("0123456789"), "ok"},
      {ai("012345678"), kShort},
      {ai("   012345678   "), kShort},  // trimmed first: 9 characters
      {ai("\u3000\t012345678\n"), kShort},
      {ai("供应商确认了交货日期啊"), "ok"},  // 10 characters, 30 bytes
      {ai("供应商确认交货日期"), kShort},    // 9 characters, 27 bytes
      {ai(""), kShort},
      {SC{SC::Any{}}, "ok"},
      {SC{SC::All{}}, "ok"},
      {SC{SC::All{{SC{SC::ManualMark{}}, SC{SC::Any{{SC{SC::ReplyReceived{}}, ai("short")}}}}}},
       kShort},
      {SC{SC::Any{{ai("long enough text"), SC{SC::All{{ai("0123456789")}}}}}}, "ok"},
  };
  for (const auto& c : cases) {
    auto r = c.condition.validate();
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << *to_json_text(c.condition);
    // error() is read only on failure. The kind is checked apart from the text because callers can
    // branch on it, and the matching message alone would not show that it is Validation.
    if (!r) {
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation);
    }
  }
}

}  // namespace
}  // namespace tandrel
