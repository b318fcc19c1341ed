// The assignment model on the parsed-value path: the five tagged enumerations and their payload
// records read from JSON values (every accepted shape and every error text), their value and
// text writers, and the constructors of assignments and candidates with their history.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/records/assignment.h"
#include "core/records/assignment_terms.h"

namespace tandrel {
namespace {

// Most reader checks here run as tables: JSON text is parsed to a JsonValue, handed to a type's
// from_value, and reduced to "ok" or the full error string, so a change of wording fails a row
// just as a change of behaviour does. Accepted shapes are then compared with hand-built values,
// and writers with literal text and by reading their output back. The construction tests put a
// manual clock in place before creating an assignment, so timestamps can be compared exactly
// through create, push_history and mark_completed. The model answer is read straight from text
// instead, and its errors carry a line and column.
UtcTime assignment_value_forms_t(std::string_view text) { return *parse_rfc3339(text); }

// The parse check is non-fatal: on malformed test text the failure is recorded with that text, and
// a null value is returned so the remaining rows still run.
JsonValue value_of(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// "ok" or the error text of reading `text` as a parsed value.
template <class T>
std::string value_result(std::string_view text) {
  // Success is reduced to "ok" without looking at what was read, so a row proves that a shape is
  // accepted, not what it means. The tests that care about the content compare the value
  // separately.
  auto v = T::from_value(value_of(text));
  return v ? "ok" : v.error().to_string();
}

// One table row. A successful read and a failed one share the same string field, so a single
// comparison covers both outcomes.
struct AssignmentValueFormsCase {
  std::string json;
  std::string expected;  // "ok" or the exact error
};

// T cannot be deduced from the rows, so callers name it. EXPECT_EQ lets the loop go on after a
// mismatch, and the JSON is streamed because every row fails at this same source line.
template <class T>
void expect_cases(const std::vector<AssignmentValueFormsCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(value_result<T>(c.json), c.expected) << c.json;
}

// A variant without payload accepts an absent or null value in object form, yet its array form
// still needs both elements: ["manual_mark"] has length 1 and fails, while ["manual_mark",null]
// passes. The kind may also be a one-key map, whose inner value must then be null.
TEST(AssignmentValueForms, SuccessConditionShapes) {
  // An ai_judged_satisfied payload must be a map. An array holding the one right string is
  // refused, although the outer tag and value pair may be an array.
  expect_cases<SuccessCondition>({
      {R"({"kind":"reply_received"})", "ok"},
      {R"({"kind":"reply_received","value":null})", "ok"},
      {R"({"kind":"reply_received","value":{}})",
       "invalid type: map, expected unit variant SuccessCondition::ReplyReceived"},
      {R"({"kind":"manual_mark","value":[]})",
       "invalid type: sequence, expected unit variant SuccessCondition::ManualMark"},
      {R"(["manual_mark"])", "invalid length 1, expected adjacently tagged enum SuccessCondition"},
      {R"(["manual_mark",null])", "ok"},
      {R"({"kind":{"deadline_passed":null}})", "ok"},
      {R"({"kind":{"deadline_passed":true}})", "invalid type: boolean `true`, expected unit"},
      // The held-value reader takes {} for null; a parsed value does not.
      {R"({"kind":{"deadline_passed":{}}})", "invalid type: map, expected unit"},
      {R"({"kind":{"deadline_passed":null,"manual_mark":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"kind":"Reply_received"})",
       "unknown variant `Reply_received`, expected one of `reply_received`, `manual_mark`, "
       "`ai_judged_satisfied`, `deadline_passed`, `any`, `all`"},
      // Keys differing only in case are other members: skipped.
      {R"({"Kind":"reply_received","VALUE":null})", "missing field `kind`"},
      {R"({"kind":"ai_judged_satisfied","value":{"user_description":"已回复并确认方案"}})", "ok"},
      {R"({"kind":"ai_judged_satisfied","value":["已回复并确认方案"]})",
       "invalid type: sequence, expected struct variant SuccessCondition::AiJudgedSatisfied"},
      {R"({"kind":"ai_judged_satisfied"})", "missing field `value`"},
      {R"({"kind":"any","value":{}})", "invalid type: map, expected a sequence"},
  });
  // any reads variant 4 and all variant 5 (the reverse of WatchScope).
  auto any = SuccessCondition::from_value(value_of(R"({"kind":"any","value":[]})"));
  // A fatal check, because the next line dereferences the result.
  ASSERT_TRUE(any);
  // The index counts from zero in the order the unknown-variant message lists the names:
  // reply_received is 0, deadline_passed is 3, any is 4 and all is 5. Reordering the alternatives
  // would break this line even if reading by name still worked.
  EXPECT_EQ(any->v.index(), 4u);
}

// In object form the members may come in either order and unknown ones are skipped. In array form
// position decides, the length must be exactly two, and the kind must be a plain string, so the
// {"from_sender":null} spelling passes as a member but not as a first element.
TEST(AssignmentValueForms, WatchScopeShapes) {
  // Each payload has its own type rule: from_sender needs a string and refuses null, while
  // keyword_match needs a sequence, may be empty, and has its elements checked one by one.
  expect_cases<WatchScope>({
      {R"({"kind":"from_sender","value":"a","note":1})", "ok"},
      {R"({"zz":[1,{}],"value":"a","kind":"from_sender"})", "ok"},
      {R"({"value":"x"})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {R"(["from_sender","x"])", "ok"},
      {R"([])", "invalid length 0, expected adjacently tagged enum WatchScope"},
      {R"(["from_sender"])", "invalid length 1, expected adjacently tagged enum WatchScope"},
      {R"(["from_sender","x","y"])", "invalid length 3, expected fewer elements in array"},
      // Only a held value names the kind by its index.
      {R"([0,"x"])", "invalid type: integer `0`, expected variant identifier"},
      {R"([{"from_sender":null},"x"])", "invalid type: map, expected variant identifier"},
      {R"({"kind":{"from_sender":null},"value":"x"})", "ok"},
      {R"({"kind":{"from_sender":1},"value":"x"})", "invalid type: integer `1`, expected unit"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum WatchScope"},
      {"null", "invalid type: null, expected adjacently tagged enum WatchScope"},
      {R"("from_sender")",
       "invalid type: string \"from_sender\", expected adjacently tagged enum WatchScope"},
      {R"({"kind":"From_sender","value":"x"})",
       "unknown variant `From_sender`, expected one of `from_sender`, `sender_domain`, "
       "`keyword_match`, `focus_project`, `thread_line`, `all`, `any`"},
      {R"({"kind":"from_sender","value":null})", "invalid type: null, expected a string"},
      {R"({"kind":"keyword_match","value":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"keyword_match","value":[]})", "ok"},
      {R"({"kind":"keyword_match","value":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      // A bad element three levels down fails the whole value with its own error.
      {R"({"kind":"any","value":[{"kind":"all","value":[["any",[["thread_line",7]]]]}]})",
       "invalid type: integer `7`, expected a string"},
  });

  // Object and array forms are mixed at different depths on purpose, since each nested scope is
  // free to use either form whatever its parent used.
  auto nested = WatchScope::from_value(value_of(
      R"({"kind":"all","value":[{"kind":"from_sender","value":"a"},["any",[["thread_line","t1"]]]]})"));
  ASSERT_TRUE(nested) << nested.error().to_string();
  // The expected tree is built by hand rather than through a reader, so a mistake in reading
  // cannot cancel itself out. The two children must also stay in input order for the comparison to
  // hold.
  const WatchScope expected{WatchScope::All{{
      WatchScope{WatchScope::FromSender{"a"}},
      WatchScope{WatchScope::Any{{WatchScope{WatchScope::ThreadLine{"t1"}}}}},
  }}};
  // Equality goes down through the nested scopes, so this checks the innermost "t1" as well as the
  // outer kind.
  EXPECT_EQ(*nested, expected);
  // any is variant 6 here.
  EXPECT_EQ(WatchScope::from_value(value_of(R"(["any",[]])"))->v.index(), 6u);

  // One bad element fails the whole list, even after a good one. That second element has neither a
  // known kind nor a value, and the expected error is about the kind.
  auto list = watch_scope_list_from_value(value_of(R"([["from_sender","a"],{"kind":"x"}])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().to_string(),
            "unknown variant `x`, expected one of `from_sender`, `sender_domain`, "
            "`keyword_match`, `focus_project`, `thread_line`, `all`, `any`");
  // Null is an error here and is not read as an empty list.
  EXPECT_EQ(watch_scope_list_from_value(JsonValue()).error().to_string(),
            "invalid type: null, expected a sequence");
}

TEST(AssignmentValueForms, RepeatedKeys) {
  // A parsed object has kept the later of two equal keys; text refuses the repeat.
  const std::string text = R"({"kind":"from_sender","kind":"thread_line","value":"t"})";
  // The repeat is gone before from_value runs: value_of has already reduced the object to one
  // kind, thread_line, so the scope reader has nothing to object to.
  auto parsed = WatchScope::from_value(value_of(text));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, WatchScope{WatchScope::ThreadLine{"t"}});
  // Column 28 is the closing quote of the second "kind": the first member with its comma ends at
  // column 22, and the repeated key takes columns 23 to 28. Errors on the text path carry such a
  // position, those on the value path do not.
  EXPECT_EQ(WatchScope::from_json(text).error().to_string(),
            "duplicate field `kind` at line 1 column 28");
}

// lead_time_seconds is a signed 64-bit integer. -60 is accepted, 86400.0 is refused for its type
// although it is whole, and 9223372036854775808, one past the largest i64, is refused as an
// out-of-range value.
TEST(AssignmentValueForms, TriggerShapes) {
  // Where several members are missing, the first in declaration order is named: an empty before
  // payload reports deadline, and recurring_until reports interval_seconds and then, once that is
  // given, until.
  expect_cases<AssignmentTrigger>({
      {R"({"kind":"at"})", "missing field `value`"},
      {R"({"kind":"at","value":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":86400,"note":"x"}})",
       "ok"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":-60}})",
       "ok"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":86400.0}})",
       "invalid type: floating point `86400.0`, expected i64"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":"60"}})",
       "invalid type: string \"60\", expected i64"},
      {R"({"kind":"before","value":{"deadline":"2025-03-10T18:00:00Z"}})",
       "missing field `lead_time_seconds`"},
      {R"({"kind":"before","value":{}})", "missing field `deadline`"},
      {R"({"kind":"before","value":["2025-03-10T18:00:00Z",60]})",
       "invalid type: sequence, expected struct variant AssignmentTrigger::Before"},
      {R"({"kind":"before","value":"x","zz":1})",
       "invalid type: string \"x\", expected struct variant AssignmentTrigger::Before"},
      {R"({"kind":"later","value":"x"})",
       "unknown variant `later`, expected one of `at`, `before`, `recurring_until`, `on_event`"},
      {R"({"kind":"recurring_until","value":{}})", "missing field `interval_seconds`"},
      {R"({"kind":"recurring_until","value":{"interval_seconds":3600}})", "missing field `until`"},
      {R"({"kind":"on_event","value":["decision_item_resolved"]})",
       "invalid length 1, expected adjacently tagged enum EventTrigger"},
  });

  // The offset is applied: +08:00 is the same instant as eight hours earlier in UTC.
  auto at = AssignmentTrigger::from_value(value_of(R"(["at","2025-03-01T17:00:00+08:00"])"));
  // The shorthand array form is used here, so this also covers reading a time from the second
  // element.
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, AssignmentTrigger{
                     AssignmentTrigger::At{assignment_value_forms_t("2025-03-01T09:00:00Z")}});
  // Without an offset, or a date alone, the time parser's own message comes back.
  for (const char* bad : {"2025-03-01T17:00:00", "2025-03-01"}) {
    // The value is assembled member by member, so the loop's text goes in as a string without
    // being spliced into JSON.
    JsonValue v = JsonValue::object();
    v.set("kind", "at");
    v.set("value", bad);
    auto r = AssignmentTrigger::from_value(v);
    ASSERT_FALSE(r) << bad;
    // The expected text is taken from parse_rfc3339 itself instead of being spelled out. The test
    // therefore holds that the message is passed on unchanged, and rewording it in the time parser
    // does not break this line.
    EXPECT_EQ(r.error().to_string(), parse_rfc3339(bad).error()) << bad;
  }

  // A tagged value inside a tagged value. Both spellings of the inner event below must give this
  // same trigger.
  const AssignmentTrigger on_event{
      AssignmentTrigger::OnEvent{EventTrigger{EventTrigger::DecisionItemResolved{"d1"}}}};
  // Outer object, inner array: the event's form does not depend on the form of the trigger around
  // it.
  EXPECT_EQ(*AssignmentTrigger::from_value(
                value_of(R"({"kind":"on_event","value":["decision_item_resolved","d1"]})")),
            on_event);
  EXPECT_EQ(*AssignmentTrigger::from_value(value_of(
                R"({"kind":"on_event","value":{"kind":"decision_item_resolved","value":"d1"}})")),
            on_event);
}

// Required and optional members are told apart here: to and cc must be present even when empty,
// whereas context_hint, message and max_reschedule_count may be left out.
TEST(AssignmentValueForms, UnmetActionShapes) {
  // max_reschedule_count is an unsigned 32-bit integer, so -1 and 4294967296, one past the maximum
  // of 4294967295, are invalid values. 2.0 is an invalid type, because a floating-point number is
  // not converted even when whole.
  expect_cases<UnmetAction>({
      {R"({"kind":"draft_followup","value":{"to":[],"cc":[]}})",
       "unknown variant `draft_followup`, expected one of `notify_user`, `draft_follow_up`, "
       "`reschedule`, `escalate`"},
      {R"({"kind":"draft_follow_up","value":{"to":["li@example.com"],"cc":[]}})", "ok"},
      {R"({"kind":"draft_follow_up","value":{"to":["li@example.com"]}})", "missing field `cc`"},
      {R"({"kind":"draft_follow_up","value":[["a"],[],null]})",
       "invalid type: sequence, expected struct variant UnmetAction::DraftFollowUp"},
      {R"({"kind":"draft_follow_up","value":{"to":null,"cc":[]}})",
       "invalid type: null, expected a sequence"},
      {R"({"kind":"notify_user","value":{"urgency":"today","message":null}})", "ok"},
      {R"({"kind":"notify_user","value":{"urgency":{"today":null}}})", "ok"},
      {R"({"kind":"notify_user","value":{"message":"x"}})", "missing field `urgency`"},
      {R"({"kind":"notify_user","value":{"urgency":"Today"}})",
       "unknown variant `Today`, expected one of `now`, `today`, `whenever`"},
      {R"({"kind":"notify_user","value":{"urgency":"now","message":3}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"kind":"reschedule","value":{"lead_time_seconds":3600}})", "ok"},
      {R"({"kind":"reschedule","value":{"lead_time_seconds":60,"max_reschedule_count":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"reschedule","value":{"lead_time_seconds":60,"max_reschedule_count":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"reschedule","value":{"lead_time_seconds":60,"max_reschedule_count":2.0}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"kind":"reschedule","value":{"lead_time_seconds":1.5}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"kind":"escalate"})", "missing field `value`"},
      {R"(["notify_user"])", "invalid length 1, expected adjacently tagged enum UnmetAction"},
  });

  // Escalate carries another action of the same type, so reading recurses. Two levels around a
  // reschedule show that the recursion is not limited to a single step.
  auto nested = UnmetAction::from_value(value_of(
      R"({"kind":"escalate","value":{"kind":"escalate","value":{"kind":"reschedule","value":{"lead_time_seconds":3600}}}})"));
  ASSERT_TRUE(nested) << nested.error().to_string();
  // The expected value is built from the inside out: reschedule, then one escalation around it,
  // then a second one in the comparison. The absent count must come back as nullopt and not as
  // zero.
  const UnmetAction reschedule{UnmetAction::Reschedule{3600, std::nullopt}};
  const UnmetAction once{UnmetAction::Escalate{reschedule}};
  EXPECT_EQ(*nested, UnmetAction{UnmetAction::Escalate{once}});

  // A payload record can be read by itself, without the kind and value wrapper, through its own
  // from_value.
  auto count = UnmetAction::Reschedule::from_value(
      value_of(R"({"lead_time_seconds":60,"max_reschedule_count":2})"));
  ASSERT_TRUE(count);
  // The other Reschedule reads here leave the count out, so this is the one that proves a given
  // number is kept.
  EXPECT_EQ(count->max_reschedule_count, 2u);

  // The list mixes both forms and puts the unknown kind in the middle. The expected error belongs
  // to that second element, so the escalate with a null value after it does not replace the
  // message.
  auto list = unmet_action_list_from_value(value_of(
      R"([["reschedule",{"lead_time_seconds":1}],{"kind":"nope","value":1},["escalate",null]])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().to_string(),
            "unknown variant `nope`, expected one of `notify_user`, `draft_follow_up`, "
            "`reschedule`, `escalate`");
}

// Each payload record on its own: its members, optional ones written as null, and the first
// missing required member named in declaration order.
TEST(AssignmentValueForms, PayloadRecords) {
  // The count is missing from the input yet appears as null in the output, so reading and writing
  // again does not reproduce the original text, though it keeps the meaning.
  auto reschedule = UnmetAction::Reschedule::from_value(value_of(R"({"lead_time_seconds":3600})"));
  ASSERT_TRUE(reschedule);
  EXPECT_EQ(*reschedule->to_json(), R"({"lead_time_seconds":3600,"max_reschedule_count":null})");
  // Negative lead times survive as they are, with no clamping to zero.
  EXPECT_EQ(UnmetAction::Reschedule::from_value(value_of(R"({"lead_time_seconds":-60})"))
                ->lead_time_seconds,
            -60);

  // An absent message is read as no message and written as null, which the reader accepts in turn.
  auto notify = UnmetAction::NotifyUser::from_value(value_of(R"({"urgency":"now"})"));
  ASSERT_TRUE(notify);
  EXPECT_EQ(*notify->to_json(), R"({"urgency":"now","message":null})");
  // Same record, other order: urgency is declared first and so leads in the text, but "message"
  // sorts before "urgency" in the value.
  EXPECT_EQ(notify->to_json_value().dump(), R"({"message":null,"urgency":"now"})");

  // Both {} and {"cc":[]} must name to, which shows that the report follows declaration order and
  // not the order or presence of the other members.
  const std::vector<AssignmentValueFormsCase> draft_cases = {
      {R"({})", "missing field `to`"},
      {R"({"cc":[]})", "missing field `to`"},
      {R"({"to":[]})", "missing field `cc`"},
      {R"({"to":[],"cc":[]})", "ok"},
  };
  expect_cases<UnmetAction::DraftFollowUp>(draft_cases);
  // The one member supplied is valid, so the error has to come from the check for missing members.
  EXPECT_EQ(value_result<AssignmentTrigger::Before>(R"({"lead_time_seconds":60})"),
            "missing field `deadline`");
  // A member of the wrong type is reported by type alone; the message on this path does not say
  // which member it was.
  EXPECT_EQ(value_result<SuccessCondition::AiJudgedSatisfied>(R"({"user_description":1})"),
            "invalid type: integer `1`, expected a string");

  // The negative lead time is written with its sign, and the deadline goes back to text in UTC
  // with a Z and no fraction.
  const AssignmentTrigger::Before before{assignment_value_forms_t("2025-03-10T18:00:00Z"), -60};
  EXPECT_EQ(*before.to_json(), R"({"deadline":"2025-03-10T18:00:00Z","lead_time_seconds":-60})");
  // An empty list and an absent optional are written differently: cc becomes [] and context_hint
  // becomes null. The distinction matters because the reader refuses null for to and needs cc to
  // be present.
  const UnmetAction::DraftFollowUp draft{{"li@example.com"}, {}, std::nullopt};
  EXPECT_EQ(draft.to_json_value().dump(),
            R"({"cc":[],"context_hint":null,"to":["li@example.com"]})");
}

TEST(AssignmentValueForms, TaggedWriters) {
  // A variant without payload is written with no value member at all, although the reader would
  // also take "value":null. Both writers must agree on this.
  const SuccessCondition reply{SuccessCondition::ReplyReceived{}};
  EXPECT_EQ(*reply.to_json(), R"({"kind":"reply_received"})");
  EXPECT_EQ(reply.to_json_value().dump(), R"({"kind":"reply_received"})");

  const SuccessCondition all{SuccessCondition::All{
      {SuccessCondition{SuccessCondition::AiJudgedSatisfied{"对方确认了报价单"}}}}};
  EXPECT_EQ(
      *all.to_json(),
      R"({"kind":"all","value":[{"kind":"ai_judged_satisfied","value":{"user_description":"对方确认了报价单"}}]})");

  // An escalation is written by writing the inner action as its value, so the kind and value
  // wrapper appears twice.
  const UnmetAction escalate{UnmetAction::Escalate{
      UnmetAction{UnmetAction::NotifyUser{AskUrgency::Whenever, std::nullopt}}}};
  EXPECT_EQ(
      escalate.to_json_value().dump(),
      R"({"kind":"escalate","value":{"kind":"notify_user","value":{"message":null,"urgency":"whenever"}}})");

  // A tagged payload keeps the null for its absent count; only the variants that have no payload
  // drop the value member.
  const UnmetAction reschedule{UnmetAction::Reschedule{-60, std::nullopt}};
  EXPECT_EQ(
      *reschedule.to_json(),
      R"({"kind":"reschedule","value":{"lead_time_seconds":-60,"max_reschedule_count":null}})");

  // Every writer's value reads back equal on the value path.
  const WatchScope scope{WatchScope::Any{
      {WatchScope{WatchScope::KeywordMatch{{"报价", "quote"}}},
       WatchScope{WatchScope::All{{WatchScope{WatchScope::SenderDomain{"example.com"}}}}}}}};
  // The comparison is with the original object and not with its text, so it holds whatever order
  // the value keeps its keys in.
  EXPECT_EQ(*WatchScope::from_value(scope.to_json_value()), scope);
  // The inner notify_user has no message, so this also checks that the null written for it is read
  // back as nullopt.
  EXPECT_EQ(*UnmetAction::from_value(escalate.to_json_value()), escalate);
  EXPECT_EQ(*SuccessCondition::from_value(all.to_json_value()), all);

  // Plain enumerations are written as bare strings with no wrapper, through free to_json_value
  // overloads instead of a member function.
  EXPECT_EQ(to_json_value(AssignmentPriority::Low).dump(), R"("low")");
  // Names of several words are written in lower case with underscores. These strings are the
  // stored form, so renaming an enumerator must not change them.
  EXPECT_EQ(to_json_value(AssignmentStatus::AwaitingUserResponse).dump(),
            R"("awaiting_user_response")");
  EXPECT_EQ(to_json_value(AssignmentEventKind::ActionExecuted).dump(), R"("action_executed")");
  EXPECT_EQ(to_json_value(AssignmentCandidateStatus::Expired).dump(), R"("expired")");
}

// An enumerator is given as its exact name or as a map with one key whose value is null. Case and
// spaces count: "Normal" and "low " are both unknown.
TEST(AssignmentValueForms, PriorityReader) {
  // The order of the checks shows in the errors. {"nothing":null,"low":null} is refused for having
  // two keys before its unknown name matters, and {"lowest":1} for its name before its non-null
  // value does.
  const std::vector<AssignmentValueFormsCase> cases = {
      {R"("normal")", "ok"},
      {R"({"normal":null})", "ok"},
      {R"("Normal")", "unknown variant `Normal`, expected one of `top`, `normal`, `low`"},
      {R"("low ")", "unknown variant `low `, expected one of `top`, `normal`, `low`"},
      {R"({"normal":1})", "invalid type: integer `1`, expected unit"},
      {R"({"low":{}})", "invalid type: map, expected unit"},
      {R"({"low":[]})", "invalid type: sequence, expected unit"},
      {R"({"low":false})", "invalid type: boolean `false`, expected unit"},
      {R"({"low":""})", "invalid type: string \"\", expected unit"},
      {R"({"top":null,"low":null})", "invalid value: map, expected map with a single key"},
      {R"({"nothing":null,"low":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      // The name is looked at before its value.
      {R"({"lowest":1})", "unknown variant `lowest`, expected one of `top`, `normal`, `low`"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {R"(["top"])", "invalid type: sequence, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  // expect_cases does not fit here, because it calls T::from_value and an enumeration has no
  // members. The free from_json_value template is called directly.
  for (const auto& c : cases) {
    auto v = from_json_value<AssignmentPriority>(value_of(c.json));
    EXPECT_EQ(v ? "ok" : v.error().to_string(), c.expected) << c.json;
  }
  // The map form has to yield the named enumerator, which an "ok" alone would not show.
  EXPECT_EQ(*from_json_value<AssignmentPriority>(value_of(R"({"low":null})")),
            AssignmentPriority::Low);
}

// Builds the one condition whose text is subject to a minimum length, for the validation rows
// below.
SuccessCondition ai_judged(std::string description) {
  return SuccessCondition{SuccessCondition::AiJudgedSatisfied{std::move(description)}};
}

// Fixes everything except the title and the condition, the two inputs the validation rows vary.
// The result is returned unopened so a caller can look at the error as well as the assignment.
CoreResult<UserAssignment> make_assignment(std::string title, SuccessCondition condition) {
  return UserAssignment::create(
      std::move(title), "盯住报价回复",
      AssignmentTrigger{AssignmentTrigger::At{assignment_value_forms_t("2025-03-01T09:00:00Z")}},
      WatchScope{WatchScope::FromSender{"li@example.com"}}, std::move(condition),
      {UnmetAction{UnmetAction::NotifyUser{AskUrgency::Today, std::nullopt}}},
      AssignmentPriority::Top);
}

TEST(AssignmentConstruction, NewAssignmentHasOneCreatedEntry) {
  // The clock must be in place before create runs, since the timestamps below are compared with
  // this exact instant. It is declared before the guard built from it and is therefore destroyed
  // after it.
  ManualClock clock(assignment_value_forms_t("2025-02-20T08:30:00Z"));
  ScopedClock scoped(clock);
  auto a = make_assignment("跟进报价", SuccessCondition{SuccessCondition::ReplyReceived{}});
  ASSERT_TRUE(a) << a.error().to_string();
  // The prefix alone is compared, because the rest of the id differs from one assignment to the
  // next.
  EXPECT_TRUE(a->id.starts_with("assignment_"));
  EXPECT_EQ(a->status, AssignmentStatus::Active);
  EXPECT_EQ(a->priority, AssignmentPriority::Top);
  EXPECT_EQ(a->created_at, assignment_value_forms_t("2025-02-20T08:30:00Z"));
  // This asks only that the update time is not earlier than the creation time; it does not insist
  // that they are equal.
  EXPECT_GE(a->updated_at, a->created_at);
  // Fatal, because the next check indexes the first entry.
  ASSERT_EQ(a->history.size(), 1u);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would otherwise split the macro's arguments.
  EXPECT_EQ(a->history[0],
            (AssignmentHistoryEntry{assignment_value_forms_t("2025-02-20T08:30:00Z"),
                                    AssignmentEventKind::Created, std::nullopt, "created"}));

  const JsonValue v = a->to_json_value();
  // Unset optional members must be present and null, not left out. find returns a pointer that is
  // null for an absent key, so the first check tells absent from null and guards the dereference
  // in the second.
  for (const char* key : {"linked_focus_id", "linked_mailbox_id", "last_check_at",
                          "last_check_run_id", "completed_at"}) {
    ASSERT_NE(v.find(key), nullptr) << key;
    EXPECT_TRUE(v.find(key)->is_null()) << key;
  }
  EXPECT_EQ(v.find("history")->dump(),
            R"([{"at":"2025-02-20T08:30:00Z","kind":"created","note":"created","run_id":null}])");
  // The value lists its keys in byte order; the text keeps the declaration order.
  EXPECT_TRUE(v.dump().starts_with(R"({"completed_at":null,"created_at":)"));
  // The text begins with id, whereas the value just above begins with completed_at.
  EXPECT_TRUE(a->to_json()->starts_with(R"({"id":")"));
  EXPECT_EQ(*UserAssignment::from_value(v), *a);

  // Two assignments made alike differ in their ids.
  auto b = make_assignment("跟进报价", SuccessCondition{SuccessCondition::ReplyReceived{}});
  // The manual clock has not moved between the two calls, so the time alone cannot be what tells
  // the ids apart.
  EXPECT_NE(a->id, b->id);
}

// The title limit applies to the trimmed title, counted in characters and not bytes. Descriptions
// are checked inside nested conditions too: within All, nine characters fail and ten pass.
TEST(AssignmentConstruction, Validation) {
  const std::string title_error = "validation error: assignment title must be 1..=80 chars";
  const std::string description_error =
      "validation error: ai judged success condition requires user description >= 10 chars";
  const SuccessCondition reply{SuccessCondition::ReplyReceived{}};
  // A lambda called on the spot lets the string be filled in a loop and still be const. Each of
  // these characters takes three bytes in UTF-8, so a limit on bytes would refuse the title.
  const std::string cjk80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "报";
    return s;
  }();
  // The shared row type holds JSON text, while these rows need a built condition, hence a local
  // one.
  struct Row {
    std::string title;
    SuccessCondition condition;
    std::string expected;
  };
  // Each limit is tested on both sides, 80 against 81 and 9 against 10. The padded title has 2 +
  // 80 + 2 = 84 characters and passes because the ends are trimmed for the check; the blank one,
  // with a tab and a U+3000 space, trims to nothing and fails.
  const std::vector<Row> rows = {
      {std::string(80, 'a'), reply, "ok"},
      {std::string(81, 'a'), reply, title_error},
      {"  \t\u3000 ", reply, title_error},
      {"  " + std::string(80, 'a') + "  ", reply, "ok"},
      {cjk80, reply, "ok"},  // 240 bytes
      {cjk80 + "价", reply, title_error},
      {"", ai_judged("短"), title_error},  // the title is checked first
      {"跟进", SuccessCondition{SuccessCondition::All{{reply, ai_judged("123456789")}}},
       description_error},
      {"跟进", SuccessCondition{SuccessCondition::All{{reply, ai_judged("1234567890")}}}, "ok"},
  };
  for (const auto& row : rows) {
    auto a = make_assignment(row.title, row.condition);
    EXPECT_EQ(a ? "ok" : a.error().to_string(), row.expected) << row.title;
    if (a) {
      EXPECT_EQ(a->title, row.title);  // stored untrimmed
    }
  }
}

TEST(AssignmentConstruction, HistoryAndCompletion) {
  ManualClock clock(assignment_value_forms_t("2025-02-20T08:30:00Z"));
  ScopedClock scoped(clock);
  auto a = make_assignment("跟进报价", SuccessCondition{SuccessCondition::ManualMark{}});
  ASSERT_TRUE(a);

  // The clock moves before each step, so every entry has its own time and a stale timestamp would
  // show.
  clock.set(assignment_value_forms_t("2025-02-21T10:00:00Z"));
  a->push_history(AssignmentEventKind::Checked, "run_1", std::string("checked: no reply yet"));
  EXPECT_EQ(
      a->history.back(),
      (AssignmentHistoryEntry{assignment_value_forms_t("2025-02-21T10:00:00Z"),
                              AssignmentEventKind::Checked, "run_1", "checked: no reply yet"}));
  // push_history also moves updated_at to the time of the entry, so callers need not set it
  // themselves.
  EXPECT_EQ(a->updated_at, assignment_value_forms_t("2025-02-21T10:00:00Z"));

  clock.set(assignment_value_forms_t("2025-02-22T10:00:00Z"));
  // One call does several things: it sets the status, records the completion time and adds a
  // StatusChanged entry with the given run id and note.
  a->mark_completed("run_2", "achieved");
  EXPECT_EQ(a->status, AssignmentStatus::Completed);
  EXPECT_EQ(a->completed_at, assignment_value_forms_t("2025-02-22T10:00:00Z"));
  EXPECT_EQ(a->history.back(),
            (AssignmentHistoryEntry{assignment_value_forms_t("2025-02-22T10:00:00Z"),
                                    AssignmentEventKind::StatusChanged, "run_2", "achieved"}));

  // Completing again is allowed: a second entry, and the completion time moves on.
  clock.set(assignment_value_forms_t("2025-02-23T10:00:00Z"));
  // Completion without a run is allowed, and the entry then has no run id.
  a->mark_completed(std::nullopt, "by hand");
  // The four entries are created, checked and one for each of the two completions; nothing is
  // merged or replaced.
  EXPECT_EQ(a->history.size(), 4u);
  EXPECT_EQ(a->completed_at, assignment_value_forms_t("2025-02-23T10:00:00Z"));
  EXPECT_EQ(a->updated_at, assignment_value_forms_t("2025-02-23T10:00:00Z"));
}

// Varies the two inputs that candidate creation validates. Two calls with equal arguments give
// equal drafts, which the comparison with the stored draft relies on.
AssignmentCandidateDraft draft_with(std::string utterance, float confidence) {
  AssignmentCandidateDraft d;
  d.title = "跟进报价";
  d.instruction = "三天内没有回复就提醒我";
  d.trigger =
      AssignmentTrigger{AssignmentTrigger::At{assignment_value_forms_t("2025-03-01T09:00:00Z")}};
  d.watch_scope = WatchScope{WatchScope::FromSender{"li@example.com"}};
  d.success_condition = SuccessCondition{SuccessCondition::ReplyReceived{}};
  d.priority = AssignmentPriority::Normal;
  d.rationale = "用户要求跟进";
  d.source_utterance = std::move(utterance);
  d.parser_confidence = confidence;
  return d;
}

TEST(AssignmentConstruction, Candidate) {
  const std::string utterance_error =
      "validation error: assignment candidate source utterance is required";
  const std::string confidence_error =
      "validation error: assignment candidate confidence must be 0..=1";
  struct Row {
    std::string utterance;
    float confidence;
    std::string expected;
  };
  // Both ends of the range are allowed. NaN is neither below 0 nor above 1, so a check built from
  // those two comparisons alone would let it through; this row requires that it is refused. A
  // blank utterance may consist of wide U+3000 spaces.
  const std::vector<Row> rows = {
      {"盯一下", 0.0f, "ok"},
      {"盯一下", 1.0f, "ok"},
      {"盯一下", 1.01f, confidence_error},
      {"盯一下", -0.1f, confidence_error},
      {"盯一下", std::numeric_limits<float>::quiet_NaN(), confidence_error},
      {" \u3000 ", 2.0f, utterance_error},  // the utterance is checked first
  };
  for (const auto& row : rows) {
    // The draft is built anew for each row, and the values are streamed because the error text
    // alone would not identify the row.
    auto c = AssignmentCandidate::create("run_7", draft_with(row.utterance, row.confidence));
    EXPECT_EQ(c ? "ok" : c.error().to_string(), row.expected)
        << row.utterance << " " << row.confidence;
  }

  // The creator is a plain string here and need not look like a run id; it is stored as given.
  auto c = AssignmentCandidate::create("assignment_candidate:manual", draft_with("盯一下", 0.85f));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->id.starts_with("assignment_candidate_"));
  // A new candidate starts as pending with no review time.
  EXPECT_EQ(c->status, AssignmentCandidateStatus::Pending);
  EXPECT_EQ(c->created_by_run_id, "assignment_candidate:manual");
  EXPECT_FALSE(c->reviewed_at);
  // The confidence comes from the same float literal on both sides, so comparing it exactly is
  // sound.
  EXPECT_EQ(c->draft, draft_with("盯一下", 0.85f));

  // The draft's text keeps the declaration order and the float's shortest form; its value is
  // widened to 64 bits.
  const auto text = *c->draft.to_json();
  EXPECT_TRUE(text.starts_with(R"({"title":"跟进报价",)"));
  // parser_confidence is declared last, so it ends the text, printed with just enough digits to
  // identify the float.
  EXPECT_TRUE(text.ends_with(R"(,"parser_confidence":0.85})"));
  // 0.85 has no exact binary form. The nearest float is slightly above it, and once widened to a
  // double it takes sixteen digits to write, which is why text and value show different numbers
  // for one confidence.
  EXPECT_EQ(c->draft.to_json_value().find("parser_confidence")->dump(), "0.8500000238418579");
}

// The object may carry its members in either order and with extra ones, and a two-element array is
// accepted as well. For {"satisfied":true} the missing rationale is reported at column 18, the
// closing brace, where the reader knows that no more members follow.
TEST(AssignmentReview, ModelAnswer) {
  // Types are not converted: "true" and 1 are both refused as booleans. Text after the value is an
  // error too, at the first character that is not a space: the object ends at column 34 and "tail"
  // starts at 36.
  const std::vector<AssignmentValueFormsCase> cases = {
      {R"({"satisfied":true,"rationale":"对方已回复"})", "ok"},
      {R"({"rationale":"x","satisfied":false})", "ok"},
      {R"({"satisfied":true,"rationale":"x","confidence":0.9})", "ok"},
      {R"({"satisfied":true,"rationale":"   "})", "ok"},  // the review itself refuses it
      {R"([true,"x"])", "ok"},
      {R"({"satisfied":true})", "missing field `rationale` at line 1 column 18"},
      {R"({"rationale":"x"})", "missing field `satisfied` at line 1 column 17"},
      {R"({})", "missing field `satisfied` at line 1 column 2"},
      {R"({"satisfied":"true","rationale":"x"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"({"satisfied":1,"rationale":"x"})",
       "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {R"({"satisfied":true,"rationale":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"satisfied":true,"satisfied":false,"rationale":"x"})",
       "duplicate field `satisfied` at line 1 column 29"},
      {R"([true])",
       "invalid length 1, expected struct ModelAssignmentReview with 2 elements at line 1 column "
       "6"},
      {R"({"satisfied":true,"rationale":"x"} tail)", "trailing characters at line 1 column 36"},
      {R"("yes")",
       "invalid type: string \"yes\", expected struct ModelAssignmentReview at line 1 column 5"},
  };
  // This loop calls from_json on the raw text, since value_result would parse it first and lose
  // both the positions and the repeated keys.
  for (const auto& c : cases) {
    auto r = ModelAssignmentReview::from_json(c.json);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.expected) << c.json;
  }
  // The members come in the reverse of their declaration order, so the fields must be filled by
  // name and not by position.
  auto r = ModelAssignmentReview::from_json(R"({"rationale":"对方已回复","satisfied":true})");
  EXPECT_EQ(*r, (ModelAssignmentReview{true, "对方已回复"}));
}

}  // namespace
}  // namespace tandrel
