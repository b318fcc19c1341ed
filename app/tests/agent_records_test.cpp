// The assistant's working records as the front end receives them: thread lines (whose late
// failure keys are left out when absent), focus projects, user assignments and their
// candidates, asks, rules, rule candidates and memory candidates. Each is pinned as its exact
// compact text; core values inside keep their snake_case forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/sync_dtos.h"
#include "app/tests/records_test_support.h"
#include "app/views/rule_groups.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"

namespace tandrel {
namespace {

using records_test::kQuarter;
using records_test::kT0;
using records_test::text_of;

// The text stops after updatedAt without the closing brace, so an expectation ends it with "}"
// alone or with a comma and the late keys. The values mirror what line_view() sets; a change to
// one needs the same change in the other, or both thread line comparisons and the healthy one fail
// together.
constexpr std::string_view kLineHead =
    R"({"id":"thread_1","title":"报价","statusSummary":"等对方回复","waitingOn":"王总",)"
    R"("lastProgress":null,"nextStep":"周五催一次","urgency":"urgent",)"
    R"("memberEventIds":["event_1"],"focusHits":[{"focusId":"focus_1","priority":"normal",)"
    R"("hitKind":"keyword","matchedTerm":"报价"}],"sourceRunId":"run_1",)"
    R"("state":"extraction_failed","createdAt":"2026-05-15T08:00:00Z",)"
    R"("updatedAt":"2026-05-15T08:00:00.250Z")";

// Builds a new DTO on each call, so a test can set late fields on its copy without touching
// another's. last_progress is not assigned, which is where the null in kLineHead comes from: an
// ordinary optional is written as null, while the late group is dropped.
ThreadLineDto line_view() {
  ThreadLine line;
  line.id = "thread_1";
  line.title = "报价";
  line.status_summary = "等对方回复";
  line.waiting_on = "王总";
  line.next_step = "周五催一次";
  line.urgency = ThreadUrgency::Urgent;
  line.member_event_ids = {"event_1"};
  // The braces fill the hit by position: focus id, priority, hit kind, matched term, in the order
  // the keys are written.
  line.focus_hits = {FocusHit{"focus_1", FocusPriority::Normal, HitKind::Keyword, "报价"}};
  line.source_run_id = "run_1";
  line.state = ThreadLineState::ExtractionFailed;
  line.created_at = kT0;
  // Differs from created_at by a quarter second, so swapping the two times would show. It also
  // pins the format: kT0 has no fraction and is written without one, kQuarter gets exactly three
  // digits, .250.
  line.updated_at = kQuarter;
  return ThreadLineDto::from_record(line);
}

// The same prefix is checked with none, four and all of the late keys, so both the leaving out and
// the order are covered.
TEST(AgentRecords, ThreadLineLateKeysOnlyWhenSet) {
  ThreadLineDto healthy = line_view();
  // The brace follows updatedAt directly, so a late key written even as null would break the
  // match.
  EXPECT_EQ(healthy.to_json().value(), std::string(kLineHead) + "}");

  // A line whose synthesis failed once: the four failure keys, nothing else of the late group.
  ThreadLineDto failed = line_view();
  // The late fields are set on the DTO, not on the ThreadLine, so these comparisons pin how
  // to_json() writes them and not how from_record() fills them.
  failed.error_code = "adapter_error";
  failed.error_message = "模型超时";
  failed.retry_count = 1;
  failed.retryable = true;
  EXPECT_EQ(failed.to_json().value(),
            std::string(kLineHead) + R"(,"errorCode":"adapter_error","errorMessage":"模型超时",)"
                                     R"("retryCount":1,"retryable":true})");

  // All eight, in their fixed order.
  failed.retryable = false;
  failed.no_thread_line_reason = "只有通知邮件";
  failed.resolution = "已解决";
  failed.sample_subject = "报价";
  failed.sample_sender = "li@example.com";
  // retryable is now false and its key is still expected: presence depends on the value being set,
  // not on its being true. The code, message and retry count carry over from the step before.
  EXPECT_EQ(failed.to_json().value(),
            std::string(kLineHead) +
                R"(,"errorCode":"adapter_error","errorMessage":"模型超时","retryCount":1,)"
                R"("retryable":false,"noThreadLineReason":"只有通知邮件","resolution":"已解决",)"
                R"("sampleSubject":"报价","sampleSender":"li@example.com"})");
}

TEST(AgentRecords, RefreshSummaryWithoutFailure) {
  EXPECT_EQ(text_of(ThreadRefreshSummaryDto{0, 4, 3, 0, 1, std::nullopt}),
            R"({"archivedCount":0,"clusterTotal":4,"succeededCount":3,"failedCount":0,)"
            R"("noThreadLineCount":1,"lastError":null})");
}

// One fully filled project pins every key and its order; nearly empty ones then go through the
// kinds of waitingOn and the defaults.
TEST(AgentRecords, FocusProjectGoldenTexts) {
  FocusProject p;
  p.id = "focus_1";
  p.title = "Q3 报价";
  p.waiting_on = WaitingOn::person("王总");
  p.desired_outcome = "拿到签字";
  p.due_at = kQuarter;
  p.priority = FocusPriority::Top;
  p.status = FocusStatus::Archived;
  p.keywords = {"报价", "签字"};
  p.mailbox_scope = "mailbox_a";
  p.created_at = kT0;
  p.updated_at = kQuarter;
  p.archived_at = kQuarter;
  EXPECT_EQ(text_of(FocusProjectDto::from_record(p)),
            R"({"id":"focus_1","title":"Q3 报价","waitingOn":{"kind":"person","value":"王总"},)"
            R"("desiredOutcome":"拿到签字","dueAt":"2026-05-15T08:00:00.250Z","priority":"top",)"
            R"("status":"archived","keywords":["报价","签字"],"mailboxScope":"mailbox_a",)"
            R"("createdAt":"2026-05-15T08:00:00Z","updatedAt":"2026-05-15T08:00:00.250Z",)"
            R"("archivedAt":"2026-05-15T08:00:00.250Z"})");

  // Kinds without data carry "kind" alone; the user's own turn keeps its trailing underscore.
  const std::pair<WaitingOn, std::string_view> waiting[] = {
      {WaitingOn::self(), R"("waitingOn":{"kind":"self_"},)"},
      {WaitingOn::person("王总"), R"("waitingOn":{"kind":"person","value":"王总"},)"},
      {WaitingOn::external("税务局"), R"("waitingOn":{"kind":"external","value":"税务局"},)"},
      {WaitingOn::nothing(), R"("waitingOn":{"kind":"nothing"},)"},
  };
  for (const auto& [value, written] : waiting) {
    // A fresh project per case, so nothing from p or an earlier case can hide a default. Only
    // fragments are compared, because the id, title and times are not set here.
    FocusProject q;
    q.waiting_on = value;
    const std::string text = text_of(FocusProjectDto::from_record(q));
    // The fragment includes the closing brace and comma, so a kind without data fails if it gains
    // a "value" key, even a null one.
    EXPECT_NE(text.find(written), std::string::npos) << text;
    // Untouched optionals are null and the empty keyword list is [].
    EXPECT_NE(text.find(R"("desiredOutcome":null,"dueAt":null,"priority":"normal",)"
                        R"("status":"active","keywords":[],"mailboxScope":null,)"),
              std::string::npos)
        << text;
  }
}

// The assignment and the candidate's draft share their trigger, scope, condition, actions and
// priority, so one terms text serves both and shows that the two DTOs write them alike.
TEST(AgentRecords, AssignmentGoldenTexts) {
  using U = UnmetAction;
  UserAssignment a;
  a.id = "assignment_1";
  a.title = "跟进报价";
  a.instruction = "盯住王总的回复";
  // A deadline and a lead of 3600 seconds; the expected text keeps them as two separate values and
  // does not work out the earlier moment, 07:00.
  a.trigger = AssignmentTrigger{AssignmentTrigger::Before{kT0, 3600}};
  // Scopes nest: Any holds a list of further scopes, each written with its own kind and value. A
  // sender's value is a plain string, a keyword match's is a list even for one keyword.
  a.watch_scope = WatchScope{WatchScope::Any{{WatchScope{WatchScope::FromSender{"w@example.com"}},
                                              WatchScope{WatchScope::KeywordMatch{{"报价"}}}}}};
  a.success_condition = SuccessCondition{SuccessCondition::AiJudgedSatisfied{"王总确认了报价单"}};
  // An unset message is written as null inside the value. Escalate wraps another whole action, so
  // its value is again an object with kind and value, here a reschedule of 600 seconds, at most
  // twice.
  a.on_unmet_actions = {U{U::NotifyUser{AskUrgency::Today, std::nullopt}},
                        U{U::Escalate{U{U::Reschedule{600, 2}}}}};
  a.priority = AssignmentPriority::Top;
  a.status = AssignmentStatus::AwaitingUserResponse;
  a.linked_focus_id = "focus_1";
  a.created_at = kT0;
  a.updated_at = kQuarter;
  a.last_check_at = kQuarter;
  a.last_check_run_id = "run_9";
  // Adds five default entries; their contents do not matter, since only the number reaches the
  // text.
  a.history.resize(5);
  const std::string terms =
      R"("trigger":{"kind":"before","value":{"deadline":"2026-05-15T08:00:00Z",)"
      R"("lead_time_seconds":3600}},"watchScope":{"kind":"any","value":[{"kind":"from_sender",)"
      R"("value":"w@example.com"},{"kind":"keyword_match","value":["报价"]}]},)"
      R"("successCondition":{"kind":"ai_judged_satisfied","value":{"user_description":)"
      R"("王总确认了报价单"}},"onUnmetActions":[{"kind":"notify_user","value":{"urgency":"today",)"
      R"("message":null}},{"kind":"escalate","value":{"kind":"reschedule","value":)"
      R"({"lead_time_seconds":600,"max_reschedule_count":2}}}],"priority":"top",)";
  // The five history entries show only as their count.
  EXPECT_EQ(text_of(UserAssignmentDto::from_record(a)),
            R"({"id":"assignment_1","title":"跟进报价","instruction":"盯住王总的回复",)" + terms +
                R"("status":"awaiting_user_response","linkedFocusId":"focus_1",)"
                R"("linkedMailboxId":null,"createdAt":"2026-05-15T08:00:00Z",)"
                R"("updatedAt":"2026-05-15T08:00:00.250Z",)"
                R"("lastCheckAt":"2026-05-15T08:00:00.250Z","lastCheckRunId":"run_9",)"
                R"("completedAt":null,"historyLen":5})");

  AssignmentCandidate c;
  c.id = "assignment_candidate_1";
  // Copied from the assignment so that terms holds for the draft too. A change to these fields of
  // a must come before this point and be matched in terms.
  c.draft.title = a.title;
  c.draft.instruction = a.instruction;
  c.draft.trigger = a.trigger;
  c.draft.watch_scope = a.watch_scope;
  c.draft.success_condition = a.success_condition;
  c.draft.on_unmet_actions = a.on_unmet_actions;
  // terms ends with the priority, so this must stay equal to the assignment's.
  c.draft.priority = AssignmentPriority::Top;
  // The reverse of the assignment above, which links a focus and no mailbox: between them, both
  // link keys are seen set and null.
  c.draft.linked_mailbox_id = "mailbox_a";
  c.draft.rationale = "用户要求跟进";
  c.draft.source_utterance = "帮我盯住王总的报价回复";
  // 0.75 is exact in binary, so its text does not depend on how a float is rounded.
  c.draft.parser_confidence = 0.75f;
  c.status = AssignmentCandidateStatus::Edited;
  c.created_by_run_id = "assignment_candidate:manual";
  c.created_at = kT0;
  EXPECT_EQ(text_of(AssignmentCandidateDto::from_record(c)),
            R"({"id":"assignment_candidate_1","draft":{"title":"跟进报价",)"
            R"("instruction":"盯住王总的回复",)" +
                terms +
                R"("linkedFocusId":null,"linkedMailboxId":"mailbox_a","rationale":"用户要求跟进",)"
                R"("sourceUtterance":"帮我盯住王总的报价回复","parserConfidence":0.75},)"
                R"("status":"edited","createdByRunId":"assignment_candidate:manual",)"
                R"("createdAt":"2026-05-15T08:00:00Z","reviewedAt":null})");
}

TEST(AgentRecords, AskGoldenTextLeavesTheAnswerOut) {
  AgentAsk ask;
  ask.id = "ask_1";
  ask.kind = AskKind::Approval;
  ask.urgency = AskUrgency::Today;
  ask.question = "批准这条规则吗？";
  // The missing label is expected as null, not left out.
  ask.context_refs = {ContextRef{ContextKind::Candidate, "rule_candidate_1", std::nullopt}};
  // One option with a side effect that carries data and one without: the second is written with
  // its kind alone.
  ask.options = {
      AskOption{"approve", "批准", SideEffect{SideEffect::ApproveCandidate{"rule_candidate_1"}}},
      AskOption{"later", "稍后", SideEffect{SideEffect::None{}}}};
  ask.origin = AskOrigin{AskOrigin::HarnessRun{"run_1"}};
  ask.channel_plan = ChannelPlan{ChannelPlan::BubbleThenSentinel{300}};
  ask.status = AskStatus::Answered;
  ask.created_at = kT0;
  ask.bubble_shown_at = kQuarter;
  ask.answered_at = kQuarter;
  // Filled in although the expected text has no key for it. Because the whole text is compared,
  // the test fails if the chosen key, the reply or its channel ever reaches the front end; only
  // status and answeredAt tell of the answer.
  ask.answered_with = AskAnswer{"approve", "好的", AnsweredVia::Bubble};
  EXPECT_EQ(text_of(AgentAskDto::from_record(ask)),
            R"({"id":"ask_1","kind":"approval","urgency":"today","question":"批准这条规则吗？",)"
            R"("contextRefs":[{"kind":"candidate","id":"rule_candidate_1","label":null}],)"
            R"("options":[{"key":"approve","label":"批准","side_effect":{"kind":)"
            R"("approve_candidate","value":{"candidate_id":"rule_candidate_1"}}},{"key":"later",)"
            R"("label":"稍后","side_effect":{"kind":"none"}}],)"
            R"("origin":{"kind":"harness_run","value":"run_1"},)"
            R"("channelPlan":{"kind":"bubble_then_sentinel","value":{"bubble_ttl_seconds":300}},)"
            R"("status":"answered","createdAt":"2026-05-15T08:00:00Z","expiresAt":null,)"
            R"("bubbleShownAt":"2026-05-15T08:00:00.250Z",)"
            R"("answeredAt":"2026-05-15T08:00:00.250Z"})");
}

TEST(AgentRecords, RuleCandidateGoldenTextAndStatusNames) {
  RuleCandidate c;
  c.id = "rule_candidate_1";
  c.draft.predicate.sender = "boss@example.com";
  c.draft.result = RuleResult::Protect;
  c.draft.action = RuleAction::CreateTask;
  // A negative priority must come through with its sign.
  c.draft.priority = -20;
  c.draft.rationale = "老板的邮件要建待办";
  c.draft.source_utterance = "老板来信建待办";
  // A whole number is still written with a fraction, as 1.0 and not 1.
  c.draft.parser_confidence = 1.0f;
  c.created_by_run_id = "run_1";
  c.created_at = kT0;
  // A predicate with only a sender: the other keys null, the keyword list [].
  EXPECT_EQ(text_of(RuleCandidateDto::from_record(c)),
            R"({"id":"rule_candidate_1","draft":{"predicate":{"sender":"boss@example.com",)"
            R"("senderDomain":null,"subjectContains":[],"mailboxId":null},"result":"protect",)"
            R"("action":"create_task","priority":-20,"rationale":"老板的邮件要建待办",)"
            R"("sourceUtterance":"老板来信建待办","parserConfidence":1.0},"status":"Pending",)"
            R"("createdByRunId":"run_1","createdAt":"2026-05-15T08:00:00Z","reviewedAt":null})");

  // Statuses are capitalised here, actions are their stored names.
  const std::pair<RuleCandidateStatus, std::string_view> statuses[] = {
      {RuleCandidateStatus::Pending, "Pending"}, {RuleCandidateStatus::Approved, "Approved"},
      {RuleCandidateStatus::Edited, "Edited"},   {RuleCandidateStatus::Rejected, "Rejected"},
      {RuleCandidateStatus::Expired, "Expired"},
  };
  // The same candidate is reused with only its status changed, so a failure here points at the
  // name mapping.
  for (const auto& [status, name] : statuses) {
    c.status = status;
    const JsonValue written = to_json_value(RuleCandidateDto::from_record(c));
    // Both the key and its being a string are checked first, because the next line dereferences
    // the result. ASSERT leaves the test at once, where EXPECT would go on to a null dereference.
    ASSERT_TRUE(written.find("status") && written.find("status")->as_string()) << name;
    EXPECT_EQ(*written.find("status")->as_string(), name);
  }
  const std::pair<RuleAction, std::string_view> actions[] = {
      {RuleAction::Skip, "skip"},
      {RuleAction::NotifyOnly, "notify_only"},
      {RuleAction::AiJudge, "ai_judge"},
      {RuleAction::CreateTask, "create_task"},
  };
  for (const auto& [action, name] : actions) {
    c.draft.action = action;
    // Read straight from the draft DTO, which already holds the name as text, so no JSON is
    // needed.
    EXPECT_EQ(RuleCandidateDraftDto::from_record(c.draft).action, name);
  }
}

TEST(AgentRecords, RuleGroupWithoutRules) {
  const auto groups = build_rule_groups({}, {}, {}, {});
  // Even with no input there are three groups, the block group last. The size must be asserted
  // before groups[2] is read.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(text_of(groups[2]), R"({"title":"黑名单 · 静默归档","id":"block","result":"block",)"
                                R"("rules":[]})");
}

TEST(AgentRecords, MemoryCandidateGoldenTexts) {
  MemoryCandidate c;
  c.id = "candidate_1";
  c.event_id = "event_1";
  c.kind = MemoryKind::FocusLinkCorrection;
  c.title = "报价线不属于 Q3";
  c.summary = "用户反馈";
  c.proposed_action = MemoryProposedAction::CreateRuleHint;
  // 0.85 has no exact binary form: widened to a double, the float is about 0.85000002. The
  // expected 0.85 therefore needs the number written at float precision.
  c.confidence = 0.85f;
  c.status = MemoryCandidateStatus::Approved;
  c.created_by_run_id = "run_1";
  c.created_at = kT0;
  c.reviewed_at = kQuarter;
  // The candidate holds only the event's id; sourceSubject and sourceSender come from this event,
  // passed by pointer.
  MailEvent event;
  event.id = "event_1";
  event.subject = "报价";
  event.sender = "li@example.com";
  // The two times are texts with the numeric zero offset.
  EXPECT_EQ(text_of(MemoryCandidateDto::from_record(c, &event)),
            R"({"id":"candidate_1","eventId":"event_1","kind":"focus_link_correction",)"
            R"("title":"报价线不属于 Q3","summary":"用户反馈","proposedAction":"create_rule_hint",)"
            R"("confidence":0.85,"status":"approved","createdByRunId":"run_1",)"
            R"("createdAt":"2026-05-15T08:00:00+00:00",)"
            R"("reviewedAt":"2026-05-15T08:00:00.250+00:00","sourceSubject":"报价",)"
            R"("sourceSender":"li@example.com"})");

  // Its mail gone and its confidence not a number.
  c.confidence = std::numeric_limits<float>::quiet_NaN();
  c.reviewed_at.reset();
  // With a null event the source keys stay in the text as null. JSON has no form for NaN, so the
  // confidence is expected as null too, which keeps the text parseable.
  const std::string text = text_of(MemoryCandidateDto::from_record(c, nullptr));
  EXPECT_NE(text.find(R"("confidence":null,)"), std::string::npos) << text;
  // Matching the end, closing brace included, also shows that no key follows sourceSender.
  EXPECT_TRUE(text.ends_with(R"("reviewedAt":null,"sourceSubject":null,"sourceSender":null})"))
      << text;
}

}  // namespace
}  // namespace tandrel
