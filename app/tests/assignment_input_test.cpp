// The assignment input of the chat assistant's assignment tools, read from parsed JSON values:
// the object form with its required, defaulted and skipped members, the array form and its
// length errors, and errors of the nested terms passing through unchanged.
#include "app/assignments/assignment_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

// The +08:00 offset matters: 09:00 there is 01:00 UTC, the instant the object test expects, so an
// ignored offset would be noticed.
constexpr std::string_view kTrigger = R"({"kind":"at","value":"2025-03-01T09:00:00+08:00"})";
// Written as a [kind, value] pair, whereas the trigger is an object with `kind` and `value`;
// between them the inputs cover both spellings of a nested term.
constexpr std::string_view kScope = R"(["from_sender","li@example.com"])";
// This variant carries no data, so the object has no `value` member; even an empty one is an
// error, as a row below shows.
constexpr std::string_view kCondition = R"({"kind":"reply_received"})";

// A complete object; `extra` is spliced in after the six required members.
std::string input_object(std::string_view extra = "") {
  // `extra` is pasted directly before the closing brace, so it has to be empty or begin with a
  // comma.
  std::string out = R"({"title":"跟进报价","instruction":"三天内没回复就提醒我","trigger":)";
  out += kTrigger;
  out += R"(,"watchScope":)";
  out += kScope;
  out += R"(,"successCondition":)";
  out += kCondition;
  out += R"(,"priority":"top")";
  out += extra;
  out += "}";
  return out;
}

JsonValue assignment_input_value_of(std::string_view text) {
  auto v = parse_json_value(text);
  // A non-fatal check, as ASSERT cannot be used in a function that returns a value. Text that
  // fails to parse becomes a null value, and the test goes on with that.
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// Folds success and failure into one string, so that a table can list accepted and refused inputs
// side by side.
std::string read_result(const JsonValue& v) {
  auto r = UserAssignmentInputDto::from_value(v);
  return r ? "ok" : r.error().to_string();
}

JsonValue without(std::vector<std::string> keys) {
  JsonValue v = assignment_input_value_of(input_object());
  // Keys use the JSON spelling, such as `watchScope`; erasing a misspelt one would leave the
  // object complete and the row would read "ok".
  for (const auto& k : keys) v.as_object()->erase(k);
  return v;
}

TEST(AssignmentInput, ObjectForm) {
  auto minimal = UserAssignmentInputDto::from_value(assignment_input_value_of(input_object()));
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_FALSE(minimal->id);
  EXPECT_FALSE(minimal->linked_focus_id);
  EXPECT_FALSE(minimal->linked_mailbox_id);
  // A missing list means no actions, but an explicit null is refused, unlike for the optional ids,
  // where null counts as absent.
  EXPECT_TRUE(minimal->on_unmet_actions.empty());
  EXPECT_EQ(minimal->priority, AssignmentPriority::Top);
  EXPECT_EQ(minimal->trigger,
            AssignmentTrigger{AssignmentTrigger::At{*parse_rfc3339("2025-03-01T01:00:00Z")}});
  EXPECT_EQ(minimal->watch_scope, WatchScope{WatchScope::FromSender{"li@example.com"}});

  // `sourceUtterance` is not a member of the input and must be skipped along with its nested
  // value. The null mailbox id must read as absent.
  auto full = UserAssignmentInputDto::from_value(assignment_input_value_of(input_object(
      R"(,"id":"assignment_1","linkedFocusId":"focus_1","linkedMailboxId":null,"sourceUtterance":{"x":[1]},)"
      R"("onUnmetActions":[{"kind":"draft_follow_up","value":{"to":["li@example.com"],"cc":[]}}])")));
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->id, "assignment_1");
  EXPECT_EQ(full->linked_focus_id, "focus_1");
  EXPECT_FALSE(full->linked_mailbox_id);
  ASSERT_EQ(full->on_unmet_actions.size(), 1u);
  const UnmetAction draft{UnmetAction::DraftFollowUp{{"li@example.com"}, {}, std::nullopt}};
  EXPECT_EQ(full->on_unmet_actions[0], draft);

  struct Row {
    JsonValue input;
    std::string expected;
  };
  // When several members are missing, the error names the first in field order: without title and
  // priority it is `title`. Lists also stop at their first bad element, so the invalid escalate
  // after `draft_followup` is never reported.
  const std::vector<Row> rows = {
      {without({"priority"}), "missing field `priority`"},
      {without({"title", "priority"}), "missing field `title`"},
      {without({"successCondition"}), "missing field `successCondition`"},
      {assignment_input_value_of(input_object(R"(,"id":null)")), "ok"},
      {assignment_input_value_of(input_object(R"(,"id":{})")),
       "invalid type: map, expected a string"},
      {assignment_input_value_of(input_object(R"(,"onUnmetActions":null)")),
       "invalid type: null, expected a sequence"},
      // Snake-case keys are other members: skipped, so the camelCase one is missing.
      {[] {
         JsonValue v = without({"watchScope"});
         v.set("watch_scope", assignment_input_value_of(kScope));
         return v;
       }(),
       "missing field `watchScope`"},
      {assignment_input_value_of(
           input_object(R"(,"onUnmetActions":[["reschedule",{"lead_time_seconds":1}],)"
                        R"({"kind":"draft_followup","value":{}},["escalate",null]])")),
       "unknown variant `draft_followup`, expected one of `notify_user`, `draft_follow_up`, "
       "`reschedule`, `escalate`"},
      {[] {
         JsonValue v = assignment_input_value_of(input_object());
         // Variant names are case-sensitive: `top` is accepted and `Top` is not.
         v.set("priority", "Top");
         return v;
       }(),
       "unknown variant `Top`, expected one of `top`, `normal`, `low`"},
      {[] {
         JsonValue v = assignment_input_value_of(input_object());
         v.set("title", 5);
         return v;
       }(),
       "invalid type: integer `5`, expected a string"},
      // Errors of the nested terms come back unchanged.
      {[] {
         JsonValue v = assignment_input_value_of(input_object());
         v.set("successCondition",
               assignment_input_value_of(R"({"kind":"reply_received","value":{}})"));
         return v;
       }(),
       "invalid type: map, expected unit variant SuccessCondition::ReplyReceived"},
      {JsonValue("assignment"),
       "invalid type: string \"assignment\", expected struct UserAssignmentInputDto"},
      {JsonValue(), "invalid type: null, expected struct UserAssignmentInputDto"},
  };
  for (const auto& row : rows) EXPECT_EQ(read_result(row.input), row.expected) << row.input.dump();
}

TEST(AssignmentInput, ArrayForm) {
  // Position decides the meaning here, so the elements must stay in field order: id first,
  // priority at index 7, the two links last.
  const std::vector<std::string> elements = {
      R"("assignment_1")",
      R"("跟进报价")",
      R"("三天内没回复就提醒我")",
      std::string(kTrigger),
      std::string(kScope),
      std::string(kCondition),
      R"([["notify_user",{"urgency":"today"}]])",
      R"("normal")",
      R"("focus_1")",
      R"("mailbox_1")",
  };
  auto array_of = [&](size_t n) {
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) {
      if (i) out += ",";
      // Past the ten real elements the array is padded with null, so array_of(11) is too long by
      // one element.
      out += i < elements.size() ? elements[i] : "null";
    }
    return assignment_input_value_of(out + "]");
  };

  auto ten = UserAssignmentInputDto::from_value(array_of(10));
  ASSERT_TRUE(ten) << ten.error().to_string();
  // Built from the same element strings as the array, so any difference between the two results
  // comes from the form alone.
  auto object = UserAssignmentInputDto::from_value(assignment_input_value_of(
      R"({"id":"assignment_1","title":"跟进报价","instruction":"三天内没回复就提醒我","trigger":)" +
      elements[3] + R"(,"watchScope":)" + elements[4] + R"(,"successCondition":)" + elements[5] +
      R"(,"onUnmetActions":)" + elements[6] +
      R"(,"priority":"normal","linkedFocusId":"focus_1","linkedMailboxId":"mailbox_1"})"));
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(*ten, *object);

  // Eight elements end right after priority, the last required one; the two links that follow may
  // be left off.
  auto eight = UserAssignmentInputDto::from_value(array_of(8));
  ASSERT_TRUE(eight);
  EXPECT_FALSE(eight->linked_focus_id);
  EXPECT_FALSE(eight->linked_mailbox_id);

  const std::string expected = ", expected struct UserAssignmentInputDto with 10 elements";
  // The reported number is the index of the first required element that is missing, not always the
  // length given. An empty array gives 1, because id at index 0 may be absent but title at index 1
  // may not. Six elements give 7: the actions at index 6 default to an empty list and priority at
  // index 7 is missing. Nine lack only the optional mailbox id.
  const std::vector<std::pair<size_t, std::string>> rows = {
      {0, "invalid length 1" + expected},
      {1, "invalid length 1" + expected},
      {2, "invalid length 2" + expected},
      {5, "invalid length 5" + expected},
      {6, "invalid length 7" + expected},
      {7, "invalid length 7" + expected},
      {9, "ok"},
      {11, "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& [n, text] : rows) EXPECT_EQ(read_result(array_of(n)), text) << n;
}

}  // namespace
}  // namespace tandrel
