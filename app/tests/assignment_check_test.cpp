// The check of one assignment: completion of a met one, and the unmet actions (nudge asks,
// follow-up drafts, reschedules with their limit, escalation) with the history, asks and
// wake-ups they leave.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/assignments/assignment_service.h"
#include "app/tests/assignment_test_support.h"
#include "app/wakeups/wakeup_service.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing_support::at_offset;
using testing_support::kAssignmentNow;
using A = UnmetAction;

// With no text of its own (`std::nullopt`), the ask carries kDefaultQuestion, which is what the
// rows using notify() expect.
A notify(AskUrgency urgency = AskUrgency::Now) { return A{A::NotifyUser{urgency, std::nullopt}}; }
// `lead` is in seconds. Leaving `max` empty selects the default limit of 3 automatic reschedules,
// while an explicit 0 is a real limit that forbids even the first one.
A reschedule(int64_t lead, std::optional<uint32_t> max = std::nullopt) {
  return A{A::Reschedule{lead, max}};
}
// An action can hold another action of its own type, so the inner one sits behind a Box; calls may
// be nested to build deeper chains.
A escalate(A inner) { return A{A::Escalate{Box<A>(std::move(inner))}}; }
A follow_up(std::vector<std::string> to = {}, std::vector<std::string> cc = {},
            std::optional<std::string> hint = std::nullopt) {
  return A{A::DraftFollowUp{std::move(to), std::move(cc), std::move(hint)}};
}

// The quoted title is that of the assignment AssignmentSpec gives by default, as no test here sets
// one; changing that title breaks every question text below.
const std::string kDefaultQuestion = "嘱托「等张总回复」还没有看到达成信号，要处理一下吗？";
// This is the complete error string, category prefix included, because a failed draft puts it
// unchanged into both the ask and the history note.
const std::string kNoMailText = "validation: 没有可用于起草跟进的匹配邮件";

class AssignmentCheck : public testing_support::AssignmentFixture {
 protected:
  // Stores the assignment and checks it at kAssignmentNow in one go. Tests that must act between
  // the two steps, or compare with the record as it was before, call add_assignment and the
  // service themselves.
  AppResult<UserAssignmentDto> check(testing_support::AssignmentSpec spec) {
    add_assignment(spec);
    return service->assignments().check_assignment(spec.id, kAssignmentNow);
  }

  std::vector<std::string> open_questions() {
    std::vector<std::string> out;
    for (const AgentAsk& ask : open_asks()) out.push_back(ask.question);
    return out;
  }

  // Tied to "assignment_1", so it only sees wake-ups of a spec that keeps its default id.
  std::vector<UtcTime> wake_times() {
    std::vector<UtcTime> out;
    for (const AgentWakeup& w : pending_wakeups("assignment_1")) out.push_back(w.wake_at);
    return out;
  }
};

TEST_F(AssignmentCheck, UnmetActions) {
  struct Case {
    const char* name;
    std::vector<A> actions;
    std::vector<std::string> earlier_notes;
    std::vector<std::string> questions;
    std::vector<UtcTime> wakeups;
    // An open question does not by itself mean AwaitingUserResponse: the row with the failed draft
    // leaves an ask and stays Active. A nudge sets the waiting status even when a reschedule ran
    // before it.
    AssignmentStatus status;
    std::vector<std::string> notes;  // after "created", the earlier notes and the check's entry
  };
  // Seeded as history, these count as three earlier reschedules whatever their seconds. With the
  // default limit, 3 of 3 are used up and the user is asked; with a limit of 4, one more is
  // allowed.
  const std::vector<std::string> three = {"自动延期 60 秒", "自动延期 60 秒", "自动延期 3600 秒"};
  // Actions run in list order. For {reschedule(7200), notify()} that gives a wake-up at +7200,
  // then the question, with two notes in the same order. An escalation runs its innermost action
  // and drops the rest of the list, so the reschedule(30) after escalate(notify()) leaves no
  // wake-up. A lead of 30 is raised to 60, and the note names the raised value. Reaching the limit
  // adds an ask but no note.
  const Case cases[] = {
      {"no actions: one nudge of urgency today",
       {},
       {},
       {kDefaultQuestion},
       {},
       AssignmentStatus::AwaitingUserResponse,
       {"派发提醒询问"}},
      {"escalate ends the list",
       {escalate(notify()), reschedule(30)},
       {},
       {kDefaultQuestion},
       {},
       AssignmentStatus::AwaitingUserResponse,
       {"派发提醒询问"}},
      {"nested escalation runs the innermost",
       {escalate(escalate(reschedule(30))), notify()},
       {},
       {},
       {at_offset(60)},
       AssignmentStatus::Active,
       {"自动延期 60 秒"}},
      {"a short lead becomes 60 s",
       {reschedule(30)},
       {},
       {},
       {at_offset(60)},
       AssignmentStatus::Active,
       {"自动延期 60 秒"}},
      {"reschedule then notify",
       {reschedule(7200), notify()},
       {},
       {kDefaultQuestion},
       {at_offset(7200)},
       AssignmentStatus::AwaitingUserResponse,
       {"自动延期 7200 秒", "派发提醒询问"}},
      {"the default limit of 3 asks instead",
       {reschedule(30)},
       three,
       {"「等张总回复」已自动延期 3 次，建议你直接看一下"},
       {},
       AssignmentStatus::AwaitingUserResponse,
       {}},
      {"below the limit it still reschedules",
       {reschedule(30, 4)},
       three,
       {},
       {at_offset(60)},
       AssignmentStatus::Active,
       {"自动延期 60 秒"}},
      {"a limit of 0 asks at once",
       {reschedule(30, 0)},
       {},
       {"「等张总回复」已自动延期 0 次，建议你直接看一下"},
       {},
       AssignmentStatus::AwaitingUserResponse,
       {}},
      {"a failed draft is noted and asked, the check goes on",
       {follow_up(), reschedule(30)},
       {},
       {"嘱托「等张总回复」检查失败：未达成，但起草跟进失败：" + kNoMailText},
       {at_offset(60)},
       AssignmentStatus::Active,
       {"起草跟进失败：" + kNoMailText, "自动延期 60 秒"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once per test, not per row. The rows share one assignment id and compare
    // whole lists, so asks, wake-ups or notes left by the previous row would fail the next.
    SetUp();
    testing_support::AssignmentSpec spec;
    spec.unmet = c.actions;
    spec.history_notes = c.earlier_notes;
    auto checked = check(spec);
    // A failed ASSERT leaves the whole test, so the rows after it do not run; the EXPECT lines
    // below let the loop go on.
    ASSERT_TRUE(checked) << checked.error().to_string();
    EXPECT_EQ(checked->status, c.status);
    EXPECT_EQ(checked->last_check_at, kAssignmentNow);
    EXPECT_EQ(open_questions(), c.questions);
    EXPECT_EQ(wake_times(), c.wakeups);

    // The check appends to the history and logs itself before the notes of its actions, so the
    // order is compared too.
    std::vector<std::string> want = {"created"};
    want.insert(want.end(), c.earlier_notes.begin(), c.earlier_notes.end());
    want.push_back("ReviewAssignment 检查");
    want.insert(want.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(history_notes("assignment_1"), want);
    // The returned DTO must match the stored record, which shows that the check saved exactly what
    // it reports.
    EXPECT_EQ(UserAssignmentDto::from_record(stored("assignment_1")), *checked);
  }
}

TEST_F(AssignmentCheck, DefaultNudgeAndRescheduleWakeupInDetail) {
  testing_support::AssignmentSpec spec;
  // The urgency given in the action is the one the ask must carry; Today differs from the helper's
  // default of Now, so a dropped argument would show.
  spec.unmet = {reschedule(30), notify(AskUrgency::Today)};
  ASSERT_TRUE(check(spec));
  const auto asks = open_asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].kind, AskKind::Nudge);
  EXPECT_EQ(asks[0].urgency, AskUrgency::Today);
  EXPECT_EQ(asks[0].origin, (AskOrigin{AskOrigin::Assignment{"assignment_1"}}));
  const auto wakeups = pending_wakeups("assignment_1");
  ASSERT_EQ(wakeups.size(), 1u);
  EXPECT_EQ(wakeups[0].kind, WakeupKind::AssignmentCheck);
  EXPECT_EQ(wakeups[0].reason, "assignment unmet reschedule");
  // The minimum gap is 21600 s (6 hours) even though this wake-up is due after only 60 s: the gap
  // does not follow from the lead.
  EXPECT_EQ(wakeups[0].min_gap_seconds, 21600u);
}

TEST_F(AssignmentCheck, MetAssignmentIsCompletedAskedAndItsWakeupsCancelled) {
  add_event("event_1", "zhang@partner.com", at_offset(30));
  testing_support::AssignmentSpec spec;
  // This action must not run: had it done so, the single ask expected below would be joined by a
  // nudge.
  spec.unmet = {notify()};
  const UserAssignment assignment = add_assignment(spec);
  // A pending wake-up has to exist first, or the later check that none is left would pass without
  // any cancelling.
  ASSERT_TRUE(service->wakeups().schedule_assignment_wakeup(assignment, kAssignmentNow));
  ASSERT_EQ(pending_wakeups("assignment_1").size(), 1u);
  // Keeps the scoped time in step with the at_offset(100) passed to the check, which is later than
  // the mail at +30.
  clock.advance_seconds(100);

  auto checked = service->assignments().check_assignment("assignment_1", at_offset(100));
  ASSERT_TRUE(checked) << checked.error().to_string();
  EXPECT_EQ(checked->status, AssignmentStatus::Completed);
  EXPECT_EQ(checked->completed_at, at_offset(100));
  EXPECT_EQ(history_notes("assignment_1"),
            (std::vector<std::string>{"created", "ReviewAssignment 检查",
                                      "ReviewAssignment 判定已达成"}));
  EXPECT_TRUE(pending_wakeups("assignment_1").empty());
  const auto asks = open_asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].question, "嘱托「等张总回复」已判定完成。");
  EXPECT_EQ(asks[0].urgency, AskUrgency::Whenever);
  EXPECT_TRUE(asks[0].options.empty());

  // Checked again, a completed assignment is left as it is.
  const UserAssignment done = stored("assignment_1");
  // The call succeeds without touching the record: completed_at stays at +100 and no further check
  // entry is added to the history.
  auto again = service->assignments().check_assignment("assignment_1", at_offset(200));
  ASSERT_TRUE(again);
  EXPECT_EQ(stored("assignment_1"), done);
  // `asks` was read before the second check, so equal sizes mean that no second completion notice
  // was posted.
  EXPECT_EQ(asks.size(), open_asks().size());
}

TEST_F(AssignmentCheck, FailedActionSavesNothingOfTheCheck) {
  testing_support::AssignmentSpec spec;
  // The largest int64 lead cannot be added to the current time without overflow, so the reschedule
  // is refused. It comes second so that the nudge has already run when the check fails.
  spec.unmet = {notify(), reschedule(std::numeric_limits<int64_t>::max())};
  const UserAssignment before = add_assignment(spec);
  auto checked = service->assignments().check_assignment("assignment_1", kAssignmentNow);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().to_string(),
            "validation: 嘱托延期时间超出范围：9223372036854775807 秒");
  // Neither the check's history entry, nor last_check_at, nor the waiting status set by the nudge
  // reaches the stored record.
  EXPECT_EQ(stored("assignment_1"), before);
  // The ask posted before the failure stays.
  EXPECT_EQ(open_questions(), (std::vector<std::string>{kDefaultQuestion}));
}

TEST_F(AssignmentCheck, FollowUpDraftIsCompletedAndOfferedForReview) {
  auto capable = start_server();
  ASSERT_TRUE(capable);
  use_tier(ModelTier::Capable, capable.get());
  add_mailbox();
  // Two mails from the same sender, one 600 s and one 60 s old: the draft must be based on the
  // newer, event_new.
  add_event("event_old", "zhang@partner.com", at_offset(-600), "报价");
  add_event("event_new", "zhang@partner.com", at_offset(-60), "Re: 报价");
  capable->push(ScriptedReply::content(
      R"({"subject":"Re: 报价","body":"张总您好，交期方便确认吗？","recipients_to":["zhang@partner.com"],)"
      R"("recipients_cc":["boss@example.com"],"language":"zh-CN"})"));

  testing_support::AssignmentSpec spec;
  spec.created_at = at_offset(3600);  // the mail came before: not yet a reply
  spec.unmet = {follow_up({"zhang@partner.com", "li@partner.com", "zhang@partner.com"}, {},
                          std::string("  询问交期 "))};
  auto checked = check(spec);
  ASSERT_TRUE(checked) << checked.error().to_string();
  EXPECT_EQ(checked->status, AssignmentStatus::AwaitingUserResponse);

  auto drafts = store().list_outgoing_messages(std::nullopt);
  ASSERT_TRUE(drafts);
  // Must be an ASSERT, since front() on an empty list is undefined.
  ASSERT_EQ(drafts->size(), 1u);
  const OutgoingMessage& draft = drafts->front();
  EXPECT_EQ(draft.source_event_id, "event_new");
  EXPECT_EQ(draft.source_assignment_id, "assignment_1");
  EXPECT_EQ(draft.recipients_to, (std::vector<std::string>{"zhang@partner.com", "li@partner.com"}));
  EXPECT_EQ(draft.recipients_cc, (std::vector<std::string>{"boss@example.com"}));
  EXPECT_EQ(history_notes("assignment_1").back(), "已起草跟进邮件 " + draft.id);
  // The instruction and the hint, joined and trimmed as a whole, are the composer's intent.
  EXPECT_NE(capable->requests().at(0).body.find("## 用户的回应意图（自由文本）\\r\\n\\r\\n"
                                                "周五前没回就提醒我\\n  询问交期\\r\\n"),
            std::string::npos);

  const auto asks = open_asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].kind, AskKind::Approval);
  EXPECT_EQ(asks[0].urgency, AskUrgency::Whenever);
  EXPECT_EQ(asks[0].question, "嘱托「等张总回复」已起好跟进草稿，去审核？");
  // The size is asserted before index 1 is read; the draft is the second reference.
  ASSERT_EQ(asks[0].context_refs.size(), 2u);
  EXPECT_EQ(asks[0].context_refs[1],
            (ContextRef{ContextKind::OutgoingMessage, draft.id, std::string("跟进草稿")}));
  ASSERT_EQ(asks[0].options.size(), 1u);
  EXPECT_EQ(asks[0].options[0].key, "open");
  // The option's link ends in the id of the stored draft, so choosing it opens that very message.
  EXPECT_EQ(asks[0].options[0].side_effect,
            (SideEffect{SideEffect::OpenDeepLink{"/compose/" + draft.id}}));
}

}  // namespace
}  // namespace tandrel
