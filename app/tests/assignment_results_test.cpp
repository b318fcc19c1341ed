// The assignment and ask types as command results write them: the exact text of each kind of
// value, the views carrying the same text as the stored payload, and every assignment term
// written here reading back equal through the command-argument reader.
#include "app/commands/assignment_results.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/commands/assignment_args.h"
#include "app/views/core_views.h"
#include "core/json/json.h"

namespace tandrel {
namespace {

// Dereferences the parse result unchecked, so pass only text that is valid RFC 3339. A test
// literal with a typo would fail here rather than in an expectation.
UtcTime assignment_results_t(std::string_view text) { return *parse_rfc3339(text); }

// Starts from an empty string, so the result is exactly the text of one value with nothing around
// it. Overload resolution on T picks the writer, which is why the same helper serves terms, lists
// and plain enums.
template <class T>
std::string written(const T& value) {
  std::string out;
  append_result_json(out, value);
  return out;
}

TEST(AssignmentResults, WrittenTexts) {
  using S = SuccessCondition;
  using U = UnmetAction;
  // Shared whole-second base for the rows below. Its zero nanoseconds give the form without a
  // fraction.
  const UtcTime second = assignment_results_t("2025-03-01T09:00:00Z");
  // Replaces just the nanoseconds, so the four timestamp rows differ in nothing but the fraction:
  // 120'000'000 gives ".120", 1'000 gives ".000001" and 1 gives ".000000001".
  auto at = [&](uint32_t nanos) {
    return AssignmentTrigger{AssignmentTrigger::At{UtcTime{second.seconds, nanos}}};
  };
  // Both sides are finished strings: the writers run while the table is being built, and the loop
  // afterwards does nothing but compare.
  struct Row {
    std::string text;
    std::string expected;
  };
  // Expected texts are compared as whole strings, so key order and the lack of whitespace are part
  // of the contract. Reordering two members in a writer breaks a row even though the JSON would
  // still mean the same.
  const std::vector<Row> rows = {
      // Kinds without payload have no "value" key.
      {written(S{S::ManualMark{}}), R"({"kind":"manual_mark"})"},
      {written(S{S::ReplyReceived{}}), R"({"kind":"reply_received"})"},
      {written(S{S::DeadlinePassed{}}), R"({"kind":"deadline_passed"})"},
      {written(AskOrigin{AskOrigin::Manual{}}), R"({"kind":"manual"})"},
      {written(ChannelPlan{ChannelPlan::SentinelOnly{}}), R"({"kind":"sentinel_only"})"},
      {written(ChannelPlan{ChannelPlan::InlineOnly{}}), R"({"kind":"inline_only"})"},
      {written(SideEffect{SideEffect::None{}}), R"({"kind":"none"})"},
      // Empty optionals are null, never left out.
      {written(U{U::NotifyUser{AskUrgency::Today, std::nullopt}}),
       R"({"kind":"notify_user","value":{"urgency":"today","message":null}})"},
      {written(U{U::DraftFollowUp{{"li@example.com"}, {}, std::nullopt}}),
       R"({"kind":"draft_follow_up","value":{"to":["li@example.com"],"cc":[],"context_hint":null}})"},
      {written(U{U::Reschedule{-3600, std::nullopt}}),
       R"({"kind":"reschedule","value":{"lead_time_seconds":-3600,"max_reschedule_count":null}})"},
      {written(ContextRef{ContextKind::OutgoingMessage, "outgoing_1", std::nullopt}),
       R"({"kind":"outgoing_message","id":"outgoing_1","label":null})"},
      // Nesting: each level "kind" before "value"; an empty list stays an array.
      {written(U{U::Escalate{U{U::Escalate{U{U::NotifyUser{AskUrgency::Now, "催一下"}}}}}}),
       R"({"kind":"escalate","value":{"kind":"escalate","value":{"kind":"notify_user","value":{"urgency":"now","message":"催一下"}}}})"},
      {written(WatchScope{WatchScope::All{}}), R"({"kind":"all","value":[]})"},
      {written(S{S::Any{{S{S::AiJudgedSatisfied{"对方确认了报价单"}}, S{S::All{}}}}}),
       R"({"kind":"any","value":[{"kind":"ai_judged_satisfied","value":{"user_description":"对方确认了报价单"}},{"kind":"all","value":[]}]})"},
      // Timestamps: no fraction on a whole second, else 3, 6 or 9 digits; always "Z".
      {written(at(0)), R"({"kind":"at","value":"2025-03-01T09:00:00Z"})"},
      {written(at(120'000'000)), R"({"kind":"at","value":"2025-03-01T09:00:00.120Z"})"},
      {written(at(1'000)), R"({"kind":"at","value":"2025-03-01T09:00:00.000001Z"})"},
      {written(at(1)), R"({"kind":"at","value":"2025-03-01T09:00:00.000000001Z"})"},
      {written(AssignmentTrigger{AssignmentTrigger::Before{second, -60}}),
       R"({"kind":"before","value":{"deadline":"2025-03-01T09:00:00Z","lead_time_seconds":-60}})"},
      {written(AssignmentTrigger{AssignmentTrigger::RecurringUntil{86400, second}}),
       R"({"kind":"recurring_until","value":{"interval_seconds":86400,"until":"2025-03-01T09:00:00Z"}})"},
      {written(EventTrigger{EventTrigger::EmailReceivedFromSender{"li@example.com"}}),
       R"({"kind":"email_received_from_sender","value":"li@example.com"})"},
      // Only the quote, the backslash and control characters are escaped.
      {written(WatchScope{WatchScope::FromSender{"李\"a\\b\n\x01/é"}}),
       R"({"kind":"from_sender","value":"李\"a\\b\n\u0001/é"})"},
      // The ask types.
      {written(AskOrigin{AskOrigin::Assignment{"assignment_1"}}),
       R"({"kind":"assignment","value":"assignment_1"})"},
      {written(ChannelPlan{ChannelPlan::BubbleThenSentinel{300}}),
       R"({"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":300}})"},
      {written(SideEffect{SideEffect::DismissDecisionItem{"decision_1", DismissScope::Sender}}),
       R"({"kind":"dismiss_decision_item","value":{"decision_id":"decision_1","scope":"sender"}})"},
      {written(
           SideEffect{SideEffect::SnoozeWakeup{"wakeup_1", UtcTime{second.seconds, 5'000'000}}}),
       R"({"kind":"snooze_wakeup","value":{"wakeup_id":"wakeup_1","until":"2025-03-01T09:00:00.005Z"}})"},
      {written(
           AskOption{"grant", "允许一次",
                     SideEffect{SideEffect::GrantBodyAccessOnce{"chat_1", "event", "event_1"}}}),
       R"({"key":"grant","label":"允许一次","side_effect":{"kind":"grant_body_access_once","value":{"session_id":"chat_1","scope":"event","target":"event_1"}}})"},
      {written(std::vector<ContextRef>{{ContextKind::Assignment, "assignment_1", "跟进报价"}}),
       R"([{"kind":"assignment","id":"assignment_1","label":"跟进报价"}])"},
      // Plain enums.
      {written(AssignmentPriority::Low), R"("low")"},
      {written(AssignmentStatus::AwaitingUserResponse), R"("awaiting_user_response")"},
      {written(AssignmentCandidateStatus::Edited), R"("edited")"},
      {written(AskKind::BlockingClarification), R"("blocking_clarification")"},
      {written(AskStatus::BubbleShown), R"("bubble_shown")"},
      {written(AskUrgency::Whenever), R"("whenever")"},
      {written(ContextKind::OutgoingMessage), R"("outgoing_message")"},
      {written(DismissScope::Single), R"("single")"},
  };
  // EXPECT rather than ASSERT, so one run reports all the rows that differ, not just the first.
  for (const Row& row : rows) EXPECT_EQ(row.text, row.expected);

  // The writers append to what the view has written so far.
  std::string out = R"({"priority":)";
  // The string already holds an opened object. A writer that assigned to its output instead of
  // appending would lose the prefix and still pass all the rows above, because those start from an
  // empty string.
  append_result_json(out, AssignmentPriority::Top);
  // The closing brace is missing on purpose: a writer adds its own value and leaves the
  // surrounding object to the caller.
  EXPECT_EQ(out, R"({"priority":"top")");
}

TEST(AssignmentResults, AssignmentTermsReadBackThroughTheArgumentReader) {
  using S = SuccessCondition;
  using U = UnmetAction;
  using W = WatchScope;
  // All nine fraction digits are in use, so a round trip that kept only milliseconds or
  // microseconds would come back unequal.
  const UtcTime when{assignment_results_t("2025-03-01T09:00:00Z").seconds, 123'456'789};
  // Edge values for the reader: a lead time of -1, an empty sender, and INT64_MAX as the interval.
  // That last number has to stay an integer on the way through, since a double would round
  // 9223372036854775807 up to 9223372036854775808.
  const std::vector<AssignmentTrigger> triggers = {
      {AssignmentTrigger::At{when}},
      {AssignmentTrigger::Before{when, -1}},
      {AssignmentTrigger::RecurringUntil{INT64_MAX, when}},
      {AssignmentTrigger::OnEvent{EventTrigger{EventTrigger::EmailReceivedFromSender{""}}}},
      {AssignmentTrigger::OnEvent{EventTrigger{EventTrigger::DecisionItemResolved{"d1"}}}},
      {AssignmentTrigger::OnEvent{EventTrigger{EventTrigger::FocusProjectDueAt{"f1"}}}},
  };
  // One tree carries the different scope kinds, with an all inside an any, an empty any as a leaf
  // and an empty keyword next to a real one. The loop uses only element 0, so extend this tree
  // rather than adding a second one.
  const std::vector<W> scopes = {
      {W::Any{{W{W::FromSender{"li@example.com"}}, W{W::SenderDomain{"example.com"}},
               W{W::All{{W{W::KeywordMatch{{"报价", ""}}}, W{W::FocusProject{"focus_1"}}}}},
               W{W::ThreadLine{"thread_1"}}, W{W::Any{}}}}},
  };
  // Again a single tree read through element 0. The quotes inside the description must be escaped
  // on writing and restored on reading for the comparison to hold.
  const std::vector<S> conditions = {
      {S::All{{S{S::ReplyReceived{}}, S{S::ManualMark{}}, S{S::DeadlinePassed{}},
               S{S::Any{{S{S::AiJudgedSatisfied{"对方确认了报价单\"ok\""}}}}}}}},
  };
  // Unlike the scopes and conditions, this list is written and compared whole, so both its length
  // and its order have to survive. It covers a newline in a message, UINT32_MAX as a count, and
  // two escalate levels around a notification without a message.
  const std::vector<U> actions = {
      U{U::NotifyUser{AskUrgency::Whenever, "换行\n也行"}},
      U{U::DraftFollowUp{{"a@example.com"}, {"b@example.com"}, "语气客气"}},
      U{U::Reschedule{-60, UINT32_MAX}},
      U{U::Escalate{U{U::Escalate{U{U::NotifyUser{AskUrgency::Now, std::nullopt}}}}}},
  };
  // Six triggers times three priorities make 18 argument documents, each also carrying the same
  // scope, condition and actions.
  for (const auto& trigger : triggers) {
    for (AssignmentPriority priority :
         {AssignmentPriority::Top, AssignmentPriority::Normal, AssignmentPriority::Low}) {
      // The envelope is put together by hand with the camelCase keys of the command arguments. The
      // writers supply only the values, so each comma, key and colon has to be added here.
      std::string args = R"({"input":{"title":"跟进","instruction":"","trigger":)";
      append_result_json(args, trigger);
      args += R"(,"watchScope":)";
      append_result_json(args, scopes[0]);
      args += R"(,"successCondition":)";
      append_result_json(args, conditions[0]);
      args += R"(,"onUnmetActions":)";
      append_result_json(args, actions);
      args += R"(,"priority":)";
      append_result_json(args, priority);
      // Closes "input" and then the outer object.
      args += "}}";
      auto value = parse_json_value(args);
      // Stops at text that is not valid JSON, because the next step dereferences the value. The
      // message shows the document that failed to parse.
      ASSERT_TRUE(value) << args;
      // This is the reader for real command arguments, so a kind name or payload key that a writer
      // spells differently from the reader shows up as a read error or an unequal term.
      auto read = read_save_user_assignment_args(*value);
      ASSERT_TRUE(read) << read.error();
      // Compares terms rather than text, so a value that was rounded, dropped or reordered between
      // writer and reader is caught even when the JSON itself was well formed.
      EXPECT_EQ(read->input.trigger, trigger) << args;
      EXPECT_EQ(read->input.watch_scope, scopes[0]);
      EXPECT_EQ(read->input.success_condition, conditions[0]);
      EXPECT_EQ(read->input.on_unmet_actions, actions);
      EXPECT_EQ(read->input.priority, priority);
    }
  }

  // The ask types read back through their records' readers.
  const AskOption option{"snooze", "明天再说",
                         SideEffect{SideEffect::RescheduleAssignment{"assignment_1", when}}};
  // These readers take the JSON text itself, so no separate parsing step is needed as it was for
  // the arguments above.
  EXPECT_EQ(*AskOption::from_json(written(option)), option);
  // 4294967295 does not fit a signed 32-bit integer, so a reader that went through one could not
  // return an equal plan.
  const ChannelPlan plan{ChannelPlan::BubbleThenSentinel{UINT32_MAX}};
  EXPECT_EQ(*ChannelPlan::from_json(written(plan)), plan);
  const AskOrigin origin{AskOrigin::Manual{}};
  EXPECT_EQ(*AskOrigin::from_json(written(origin)), origin);
}

// A view shows under its camelCase keys the very text the stored payload holds.
TEST(AssignmentResults, ViewsCarryThePayloadText) {
  // The half second in the deadline matters: by the three-digit rule it must appear as
  // "18:00:00.500Z" in both texts, not as the ".5Z" it was parsed from.
  auto assignment = UserAssignment::create(
      "跟进报价", "盯住回复",
      AssignmentTrigger{
          AssignmentTrigger::Before{assignment_results_t("2025-03-10T18:00:00.5Z"), 86400}},
      WatchScope{WatchScope::Any{{WatchScope{WatchScope::SenderDomain{"example.com"}}}}},
      SuccessCondition{SuccessCondition::ManualMark{}},
      {UnmetAction{UnmetAction::Reschedule{3600, std::nullopt}}}, AssignmentPriority::Low);
  ASSERT_TRUE(assignment) << assignment.error().to_string();
  // Payload and view both come from this one record, so a difference between them can only come
  // from how each is written.
  const std::string payload = *assignment->to_json();
  const std::string view = *UserAssignmentDto::from_record(*assignment).to_json();
  // The expected texts come from the writers, whose exact output is pinned by the first test. This
  // test therefore only has to show that both documents embed that output.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"trigger", written(assignment->trigger)},
      {"watch_scope", written(assignment->watch_scope)},
      {"success_condition", written(assignment->success_condition)},
      {"on_unmet_actions", written(assignment->on_unmet_actions)},
      {"priority", written(assignment->priority)},
      {"status", written(assignment->status)},
  };
  // Matched to the pairs above by position. The loop runs to pairs.size(), so a new pair needs its
  // view key at the same index or the lookup goes past the end.
  const std::vector<std::string> view_keys = {"trigger",        "watchScope", "successCondition",
                                              "onUnmetActions", "priority",   "status"};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [key, text] = pairs[i];
    // The search includes the opening quote, the key and the colon, so the value has to follow its
    // own key directly, and a longer key that merely ends in the same word does not match.
    EXPECT_NE(payload.find("\"" + key + "\":" + text), std::string::npos) << key;
    EXPECT_NE(view.find("\"" + view_keys[i] + "\":" + text), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace tandrel
