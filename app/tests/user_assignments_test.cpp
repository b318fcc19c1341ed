// Saving user assignments from the form (new or edited, trimmed, validated, with their trigger
// wake-up and audit note), listing them and reviewing one on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/tests/assignment_test_support.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

using testing_support::at_offset;
using testing_support::kAssignmentNow;
using testing_support::Note;
using UserAssignmentsT = AssignmentTrigger;

// The count is in copies, not bytes: 嘱 takes three bytes in UTF-8, so 81 copies make 81 characters
// in 243 bytes, which lets the title limit be tested in characters.
std::string user_assignments_repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class UserAssignments : public testing_support::AssignmentFixture {
 protected:
  // Builds a form that is accepted as it stands, so a test changes just the field it is about. The
  // texts are padded with ASCII blanks, a line break and the wide blank U+3000, so each save also
  // exercises trimming. An id turns the save into an edit.
  UserAssignmentInputDto input(std::optional<std::string> id = std::nullopt) {
    UserAssignmentInputDto in;
    in.id = std::move(id);
    in.title = "\u3000 等张总回复 ";
    in.instruction = " 周五前没回就提醒我\n";
    in.trigger = UserAssignmentsT{UserAssignmentsT::At{at_offset(3600)}};
    in.watch_scope = WatchScope{WatchScope::FromSender{"zhang@partner.com"}};
    in.success_condition = SuccessCondition{SuccessCondition::ReplyReceived{}};
    in.priority = AssignmentPriority::Top;
    // Nothing but blanks: this has to come back as no link at all, not as an empty id.
    in.linked_focus_id = " \u3000";
    in.linked_mailbox_id = " mailbox_1 ";
    return in;
  }

  // No status filter, so closed assignments count too. A failed read yields 0 but has already
  // failed the test, so a caller expecting 0 cannot pass by accident.
  size_t stored_count() {
    auto all = store().list_user_assignments(std::nullopt);
    EXPECT_TRUE(all);
    return all ? all->size() : 0;
  }
};

TEST_F(UserAssignments, NewAssignmentIsTrimmedStoredScheduledAndNoted) {
  // A missing id and a blank one both mean a new assignment. Both rounds share one store, hence
  // the two records at the end.
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto saved = service->assignments().save_user_assignment(input(id));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_TRUE(saved->id.starts_with("assignment_"));
    EXPECT_NE(saved->id, "   ");
    EXPECT_EQ(saved->title, "等张总回复");
    EXPECT_EQ(saved->instruction, "周五前没回就提醒我");
    EXPECT_EQ(saved->status, AssignmentStatus::Active);
    EXPECT_EQ(saved->linked_focus_id, std::nullopt);
    EXPECT_EQ(saved->linked_mailbox_id, "mailbox_1");
    EXPECT_EQ(saved->history_len, 1u);
    // The returned view must equal one built from the stored record, so the form never shows a
    // value that was not saved.
    EXPECT_EQ(UserAssignmentDto::from_record(stored(saved->id)), *saved);

    const auto wakeups = pending_wakeups(saved->id);
    ASSERT_EQ(wakeups.size(), 1u);
    EXPECT_EQ(wakeups[0].kind, WakeupKind::AssignmentCheck);
    EXPECT_EQ(wakeups[0].wake_at, at_offset(3600));
    EXPECT_EQ(wakeups[0].reason, "assignment trigger");
    const auto written = notes("note");
    // Searched for among all notes, because the second round also finds the note of the first; the
    // new id tells them apart.
    EXPECT_NE(std::find(written.begin(), written.end(), Note{"保存嘱托", "等张总回复", saved->id}),
              written.end());
  }
  EXPECT_EQ(stored_count(), 2u);
}

TEST_F(UserAssignments, RefusedInputStoresNothing) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<SuccessCondition> condition;
    std::string error;
  };
  // The length is taken after trimming and in characters: 81 is refused, 80 passes further down,
  // and a title of blanks shrinks to 0.
  const std::string title_error = "core: validation error: assignment title must be 1..=80 chars";
  // The last case hides its condition inside Any, so validation has to descend into nested
  // conditions. Its description has 3 characters, or 7 with the blanks, but 13 bytes, so a plain
  // byte count would wrongly reach the minimum of 10.
  const Case cases[] = {
      {"81 characters", user_assignments_repeat("嘱", 81), std::nullopt, title_error},
      {"blanks only", " \u3000 ", std::nullopt, title_error},
      {"short AI description", "标题",
       SuccessCondition{SuccessCondition::Any{
           {SuccessCondition{SuccessCondition::AiJudgedSatisfied{"  太短了  "}}}}},
       "core: validation error: ai judged success condition requires user description >= 10 "
       "chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserAssignmentInputDto in = input();
    in.title = c.title;
    // Cases without a condition keep the valid one from input(), which leaves the title as the
    // sole cause of the refusal.
    if (c.condition) in.success_condition = *c.condition;
    auto saved = service->assignments().save_user_assignment(in);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), c.error);
  }
  // Checked before the accepted save below, which does store a record.
  EXPECT_EQ(stored_count(), 0u);
  EXPECT_TRUE(notes("note").empty());

  UserAssignmentInputDto in = input();
  // The upper limit is inclusive, and an empty instruction is allowed although an empty title is
  // not.
  in.title = user_assignments_repeat("嘱", 80);
  in.instruction = "";
  auto saved = service->assignments().save_user_assignment(in);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->instruction, "");
}

TEST_F(UserAssignments, EditKeepsTheRecordAndReactivatesIt) {
  testing_support::AssignmentSpec spec;
  spec.status = AssignmentStatus::Completed;
  spec.created_at = at_offset(-7200);
  UserAssignment before = add_assignment(spec);
  before.completed_at = at_offset(-60);
  before.last_check_at = at_offset(-60);
  // Written a second time because the completion and check times were set on the copy after
  // add_assignment had stored it.
  ASSERT_TRUE(store().upsert_user_assignment(before));
  // Moves the clock so that updated_at, expected at +5 s, differs from every time already in the
  // record.
  clock.advance_seconds(5);

  UserAssignmentInputDto in = input("assignment_1");
  in.on_unmet_actions = {UnmetAction{UnmetAction::NotifyUser{AskUrgency::Now, std::nullopt}}};
  auto saved = service->assignments().save_user_assignment(in);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->id, "assignment_1");
  EXPECT_EQ(saved->status, AssignmentStatus::Active);
  // The completion time survives although the status goes back to Active, so for an edited
  // assignment the status tells whether it is open, not completed_at.
  EXPECT_EQ(saved->completed_at, at_offset(-60));
  EXPECT_EQ(saved->last_check_at, at_offset(-60));
  EXPECT_EQ(saved->created_at, at_offset(-7200));
  EXPECT_EQ(saved->updated_at, at_offset(5));
  EXPECT_EQ(saved->priority, AssignmentPriority::Top);
  EXPECT_EQ(saved->on_unmet_actions, in.on_unmet_actions);
  const UserAssignment after = stored("assignment_1");
  // One event from the setup plus the edit: editing appends to the history and does not restart
  // it.
  ASSERT_EQ(after.history.size(), 2u);
  EXPECT_EQ(after.history[1].kind, AssignmentEventKind::Edited);
  EXPECT_EQ(after.history[1].note, "用户更新嘱托");

  // The id is looked up as sent: a blank in front names no assignment.
  auto missing = service->assignments().save_user_assignment(input(" assignment_1"));
  ASSERT_FALSE(missing);
  // Two blanks stand before the id, one from the message and one from the id itself. Only an id
  // made entirely of blanks counts as absent; a padded one is not trimmed.
  EXPECT_EQ(missing.error().to_string(), "not found: assignment  assignment_1");
}

TEST_F(UserAssignments, EachSaveReplacesTheTriggerWakeup) {
  auto first = service->assignments().save_user_assignment(input());
  ASSERT_TRUE(first);
  // Saved again with the same trigger: still one pending wake-up.
  ASSERT_TRUE(service->assignments().save_user_assignment(input(first->id)));
  ASSERT_EQ(pending_wakeups(first->id).size(), 1u);

  // A trigger time already past: the old wake-up is cancelled and none is placed.
  UserAssignmentInputDto past = input(first->id);
  past.trigger = UserAssignmentsT{UserAssignmentsT::At{at_offset(-1)}};
  ASSERT_TRUE(service->assignments().save_user_assignment(past));
  EXPECT_TRUE(pending_wakeups(first->id).empty());
  auto all = store().list_agent_wakeups_for_target(WakeupTargetKind::Assignment, first->id,
                                                   WakeupStatus::Cancelled);
  ASSERT_TRUE(all);
  // The second save cancelled the wake-up of the first, and the third cancelled that of the second
  // without placing its own: 2 cancelled, 0 pending.
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(UserAssignments, ListShowsEveryStatusNewestUpdateFirst) {
  const AssignmentStatus statuses[] = {AssignmentStatus::Active,
                                       AssignmentStatus::Triggered,
                                       AssignmentStatus::AwaitingUserResponse,
                                       AssignmentStatus::Completed,
                                       AssignmentStatus::Dismissed,
                                       AssignmentStatus::Superseded};
  // Each record is one second later than the one before, so the expected order is the reverse of
  // insertion. The bound 6 has to follow the length of the status array.
  for (size_t i = 0; i < 6; ++i) {
    testing_support::AssignmentSpec spec;
    spec.id = "assignment_" + std::to_string(i);
    spec.status = statuses[i];
    spec.created_at = at_offset(static_cast<int64_t>(i));
    add_assignment(spec);
  }
  auto listed = service->assignments().list_user_assignments();
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> ids;
  for (const auto& dto : *listed) ids.push_back(dto.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"assignment_5", "assignment_4", "assignment_3",
                                           "assignment_2", "assignment_1", "assignment_0"}));
}

TEST_F(UserAssignments, ReviewOfAClosedAssignmentChangesNothing) {
  testing_support::AssignmentSpec spec;
  spec.status = AssignmentStatus::Dismissed;
  const UserAssignment before = add_assignment(spec);
  auto reviewed = service->assignments().review_user_assignment("assignment_1");
  // A closed assignment is a successful review that hands back the current view; an unknown id,
  // tried at the end, is an error.
  ASSERT_TRUE(reviewed) << reviewed.error().to_string();
  EXPECT_EQ(*reviewed, UserAssignmentDto::from_record(before));
  // Comparing the whole record also rules out a new history event or a changed check time.
  EXPECT_EQ(stored("assignment_1"), before);
  EXPECT_TRUE(asks().empty());

  auto missing = service->assignments().review_user_assignment("assignment_x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: assignment assignment_x");
}

}  // namespace
}  // namespace tandrel
