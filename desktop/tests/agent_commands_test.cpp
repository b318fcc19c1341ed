/*
 * Exercises assignment candidates, user assignments, agent asks and focus projects by calling
 * their commands by name with JSON text. One assignment body is spliced into most calls, whole or
 * with its first members cut off. The later tests run as chains: the id in one answer goes into
 * the next call, and the lists are read back to see what was stored. Creating a candidate also
 * raises an ask, which is how the ask test gets something to dismiss and answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/primitives.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::accepted;
using testing_support::json_args;
using testing_support::refused;

// The order of members matters. Callers drop the opening brace with substr(1) to put an id in
// front, and the edit below cuts at "instruction" to replace the title, so title must stay ahead
// of instruction and nothing else may come before it.
constexpr std::string_view kAssignment =
    R"({"title":"跟进报价","instruction":"三天内没回复就提醒我",)"
    R"("trigger":{"kind":"at","value":"2030-03-01T09:00:00Z"},)"
    R"("watchScope":{"kind":"from_sender","value":"li@example.com"},)"
    R"("successCondition":{"kind":"reply_received"},"priority":"normal"})";

// A member that is missing and one that is not a string both give "<absent>", so a comparison
// fails with a readable text instead of dereferencing null.
std::string text_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  const std::string* s = m ? m->as_string() : nullptr;
  return s ? *s : std::string("<absent>");
}

// An answer that is not an array counts as 0, which fails the callers' checks since they expect
// one or more.
size_t length_of(const std::string& array_json) {
  const JsonValue v = json_args(array_json);
  return v.as_array() ? v.as_array()->size() : 0;
}

class AgentCommandsTest : public testing_support::CommandTest {
 protected:
  // The utterance goes between the quotes as it is, so it must hold nothing that JSON would need
  // escaped. The result is the answer's JSON text, still to be parsed.
  std::string create_candidate(std::string_view utterance = "每周五提醒我跟进报价") {
    return value_of("cmd_create_assignment_candidate", R"({"input":)" + std::string(kAssignment) +
                                                           R"(, "sourceUtterance":")" +
                                                           std::string(utterance) + R"("})");
  }
};

TEST_F(AgentCommandsTest, ArgumentsAndOperationFailuresAreTheAnswers) {
  // The reason is taken from the string reader itself, so the expected refusal follows its wording
  // instead of holding a copy.
  const std::string number_reason = string_from_value(JsonValue(uint64_t{3})).error().to_string();
  // The object is left open on purpose: each case using it adds either another member and a brace,
  // or the brace alone.
  const std::string input = R"({"input":)" + std::string(kAssignment);
  // Three layers of refusal are told apart. A missing or wrongly typed argument is named as
  // invalid args, a blank text passes that stage and meets the validation message, and an unknown
  // id is not found. No ask a-1 exists, yet the call without answeredVia reports the missing key,
  // so arguments are read before the lookup.
  expect_cases({
      {"cmd_list_agent_asks", "{}", accepted("[]")},
      {"cmd_list_assignment_candidates", "{}", accepted("[]")},
      {"cmd_list_user_assignments", "{}", accepted("[]")},
      {"cmd_list_focus_projects", "{}", accepted("[]")},
      {"cmd_answer_agent_ask", R"({"id":"a-1","optionKey":"ack"})",
       refused("invalid args `answeredVia` for command `cmd_answer_agent_ask`: command "
               "cmd_answer_agent_ask missing required key answeredVia")},
      {"cmd_answer_agent_ask", R"({"id":"a-1","optionKey":"ack","answeredVia":"chat"})",
       refused("not found: agent ask a-1")},
      {"cmd_dismiss_agent_ask", R"({"id":"a-1"})", refused("not found: agent ask a-1")},
      {"cmd_create_assignment_candidate", input + R"(,"sourceUtterance":"  "})",
       refused("validation: 嘱托原文不能为空")},
      {"cmd_create_assignment_candidate", input + "}",
       refused("invalid args `sourceUtterance` for command `cmd_create_assignment_candidate`: "
               "command cmd_create_assignment_candidate missing required key sourceUtterance")},
      {"cmd_parse_assignment_candidate", R"({"utterance":"  "})",
       refused("validation: 嘱托描述不能为空")},
      {"cmd_parse_assignment_candidate", R"({"utterance":3})",
       refused("invalid args `utterance` for command `cmd_parse_assignment_candidate`: " +
               number_reason)},
      {"cmd_approve_assignment_candidate", R"({"id":"c-1"})",
       refused("not found: assignment candidate c-1")},
      {"cmd_reject_assignment_candidate", R"({"id":"c-1"})",
       refused("not found: assignment candidate c-1")},
      {"cmd_save_user_assignment",
       R"({"input":{"id":"as-1",)" + std::string(kAssignment.substr(1)) + "}",
       refused("not found: assignment as-1")},
      {"cmd_review_user_assignment", R"({"id":"as-1"})", refused("not found: assignment as-1")},
      {"cmd_archive_focus_project", R"({"id":"f-1"})", refused("not found: focus f-1")},
  });
  // Nothing was stored by the refused calls.
  EXPECT_EQ(value_of("cmd_list_assignment_candidates"), "[]");
}

TEST_F(AgentCommandsTest, ACandidateBecomesAnAssignmentThatCanBeSavedAgain) {
  const JsonValue candidate = json_args(create_candidate());
  EXPECT_EQ(text_member(candidate, "status"), "pending");
  const std::string id = text_member(candidate, "id");

  const JsonValue assignment = ok("cmd_approve_assignment_candidate", R"({"id":")" + id + R"("})");
  const std::string assignment_id = text_member(assignment, "id");
  EXPECT_EQ(text_member(assignment, "title"), "跟进报价");
  const JsonValue candidates = ok("cmd_list_assignment_candidates");
  // Approval leaves the candidate in the list and only changes its status. The size is checked
  // together with the array so that front() below has an element.
  ASSERT_TRUE(candidates.as_array() && candidates.as_array()->size() == 1);
  EXPECT_EQ(text_member(candidates.as_array()->front(), "status"), "approved");

  // A blank id makes a new one; the id of a stored one rewrites it.
  value_of("cmd_save_user_assignment",
           R"({"input":{"id":"",)" + std::string(kAssignment.substr(1)) + "}");
  // One assignment came from the approval and the second from the save with the blank id.
  EXPECT_EQ(length_of(value_of("cmd_list_user_assignments")), 2u);
  // The tail of kAssignment starting at "instruction" brings its own closing brace, which ends the
  // input object; the added one ends the arguments. The new title stands where the old one was cut
  // away.
  const JsonValue edited =
      ok("cmd_save_user_assignment",
         R"({"input":{"id":")" + assignment_id + R"(","title":"改过的标题",)" +
             std::string(kAssignment.substr(kAssignment.find("\"instruction\""))) + "}");
  EXPECT_EQ(text_member(edited, "id"), assignment_id);
  EXPECT_EQ(text_member(edited, "title"), "改过的标题");
  // Still two: the save with a stored id replaced that record and added none.
  EXPECT_EQ(length_of(value_of("cmd_list_user_assignments")), 2u);
}

TEST_F(AgentCommandsTest, AnAskIsDismissedThenStillAnswered) {
  // The candidate's answer is not needed here; the call is made for the ask it raises.
  create_candidate();
  const JsonValue asks = ok("cmd_list_agent_asks");
  ASSERT_TRUE(asks.as_array() && !asks.as_array()->empty()) << asks.dump();
  const JsonValue& ask = asks.as_array()->front();
  const std::string id = text_member(ask, "id");
  const JsonValue dismissed = ok("cmd_dismiss_agent_ask", R"({"id":")" + id + R"("})");
  EXPECT_EQ(text_member(dismissed, "status"), "dismissed");
  // The ask is already dismissed at this point, and a wrong option is still refused for the option
  // itself, not for the ask's state.
  EXPECT_EQ(
      run("cmd_answer_agent_ask",
          R"({"id":")" + id + R"(","optionKey":"no-such-option","answeredVia":"sentinel_list"})"),
      refused("validation: 该回应选项不存在"));
  // Left open after the id, so each call below appends its remaining members and the closing
  // brace.
  const std::string prefix = R"({"id":")" + id + R"(",)";
  // The first case shows that "ack" is not among this ask's options. The second uses "dismiss",
  // which the ask does accept further down, so the unknown channel is the only thing left to
  // refuse.
  expect_cases({
      {"cmd_answer_agent_ask", prefix + R"("optionKey":"ack","answeredVia":"sentinel_list"})",
       refused("validation: 该回应选项不存在")},
      {"cmd_answer_agent_ask", prefix + R"("optionKey":"dismiss","answeredVia":"pigeon"})",
       refused("validation: unknown answer channel pigeon")},
  });
  // A dismissed ask still takes an answer; its option's side effect runs.
  const JsonValue answered =
      ok("cmd_answer_agent_ask",
         prefix + R"("optionKey":"dismiss","note":null,"answeredVia":"sentinel_list"})");
  EXPECT_EQ(text_member(answered, "status"), "answered");
  const JsonValue candidates = ok("cmd_list_assignment_candidates");
  ASSERT_TRUE(candidates.as_array() && candidates.as_array()->size() == 1);
  // This is the candidate created at the start: answering with "dismiss" rejected it.
  EXPECT_EQ(text_member(candidates.as_array()->front(), "status"), "rejected");
  // Dismissing an answered ask leaves it answered.
  EXPECT_EQ(text_member(ok("cmd_dismiss_agent_ask", R"({"id":")" + id + R"("})"), "status"),
            "answered");
}

TEST_F(AgentCommandsTest, AFocusProjectIsSavedListedAndArchived) {
  // A title of one space falls outside 1..=60, so the length is counted without the surrounding
  // spaces.
  EXPECT_EQ(run("cmd_save_focus_project",
                R"({"input":{"title":" ","waitingOn":{"kind":"self_"},"priority":"top",)"
                R"("status":"active"}})"),
            refused("core: validation error: focus project title must be 1..=60 chars"));
  const JsonValue saved =
      ok("cmd_save_focus_project",
         R"({"input":{"title":" Q3 报价 ","waitingOn":{"kind":"person","value":"王总"},)"
         R"("priority":"top","status":"active","keywords":["报价"," 报价 ","签字"]}})");
  EXPECT_EQ(text_member(saved, "title"), "Q3 报价");
  // Keywords are trimmed before duplicates are dropped: " 报价 " equals the first entry once trimmed
  // and disappears, and the remaining two keep their order.
  EXPECT_EQ(saved.find("keywords")->dump(), R"(["报价","签字"])");
  const std::string id = text_member(saved, "id");
  EXPECT_EQ(length_of(value_of("cmd_list_focus_projects")), 1u);
  const JsonValue archived = ok("cmd_archive_focus_project", R"({"id":")" + id + R"("})");
  EXPECT_EQ(text_member(archived, "status"), "archived");
  EXPECT_FALSE(archived.find("archivedAt")->is_null());
}

}  // namespace
}  // namespace tandrel::desktop
