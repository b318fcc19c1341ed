// Answering agent asks over a real store: the option key and channel checks, asks that take no
// answer any more running nothing, two answers at once running the side effect once, each
// option's side effect, and a failing side effect leaving the ask answerable as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/asks/ask_service.h"
#include "app/chat/body_access.h"
#include "app/chat/chat_service.h"
#include "app/tests/service_test_support.h"
#include "app/wakeups/wakeup_service.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

// The manual clock starts here. Whole seconds with zero nanos keep every instant built by
// ask_answers_after an exact second, so the tests can compare stored times with ==.
constexpr UtcTime kAskAnswersNow{1'750'000'000, 0};
constexpr int64_t kAskAnswersDay = 86'400;

// A negative offset gives a time in the past; the snooze test passes minus one day for a wakeup
// that should have fired yesterday.
UtcTime ask_answers_after(int64_t seconds) { return UtcTime{kAskAnswersNow.seconds + seconds, 0}; }

// Lets a test pass a bare alternative such as SideEffect::None{}; the inner braces wrap it in a
// SideEffect. The label is the same for every option built here, because the tests choose an
// option by key and never read the label.
template <class Effect>
AskOption option(std::string key, Effect effect) {
  return {std::move(key), "好", {std::move(effect)}};
}

// The helpers keep three paths apart. The put_ ones write straight to the store, answer() goes
// through the agent service, and stored_ask() and assignment() read the row back, so a test judges
// what was persisted and not only the returned dto.
class AskAnswers : public testing_support::ServiceTest {
 protected:
  // The status is overwritten after create_agent_ask and before the write, so a test can start
  // from Expired, Superseded or Dismissed without driving the service there. The returned copy
  // equals what was written and serves as the "before" value in whole-object comparisons.
  AgentAsk put_ask(std::vector<AskOption> options, AskStatus status = AskStatus::Pending) {
    auto ask = create_agent_ask(AskKind::Clarification, AskUrgency::Whenever, "要处理吗？", {},
                                std::move(options), AskOrigin{AskOrigin::Manual{}}, std::nullopt);
    EXPECT_TRUE(ask);
    ask->status = status;
    EXPECT_TRUE(store().upsert_agent_ask(*ask));
    return *ask;
  }

  // The result is unwrapped twice: the store call may fail, and the row may be absent. Either
  // records a failure naming the id and yields a default AgentAsk, so the caller's own comparisons
  // still run. EXPECT is used because ASSERT cannot return from a function that has a value to
  // return.
  AgentAsk stored_ask(const std::string& id) {
    auto a = store().get_agent_ask(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : AgentAsk{};
  }

  // Mind the order: this helper takes the channel before the note, while answer_agent_ask takes
  // the note before the channel.
  AppResult<AgentAskDto> answer(const std::string& id, const std::string& key,
                                const std::string& via = "sentinel_list",
                                std::optional<std::string> note = std::nullopt) {
    return service->agent().answer_agent_ask(id, key, note, via);
  }

  // The id is replaced with a fixed one before the write, so that a side effect can name the
  // assignment in advance. The returned copy holds the history as it was before any answer, which
  // the tests use as their baseline.
  UserAssignment put_assignment(const std::string& id) {
    auto a = UserAssignment::create(
        "跟进报价", "盯住回复",
        AssignmentTrigger{AssignmentTrigger::Before{ask_answers_after(7 * kAskAnswersDay), 3600}},
        WatchScope{WatchScope::SenderDomain{"example.com"}},
        SuccessCondition{SuccessCondition::ManualMark{}}, {}, AssignmentPriority::Normal);
    EXPECT_TRUE(a) << a.error().to_string();
    a->id = id;
    EXPECT_TRUE(store().upsert_user_assignment(*a));
    return *a;
  }

  UserAssignment assignment(const std::string& id) {
    auto a = store().get_user_assignment(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : UserAssignment{};
  }

  // Returns void so that ASSERT can be used. A failed ASSERT leaves only this helper and not the
  // calling test, whose later checks still run. The same holds for the other two candidate
  // helpers.
  void put_memory_candidate(const std::string& id) {
    MemoryCandidate c = MemoryCandidate::create(
        "event_1", "run_1",
        ModelMemoryCandidate{MemoryKind::Contact, "李总", "报价联系人", {}, 0.8f});
    c.id = id;
    ASSERT_TRUE(store().insert_memory_candidate(c));
  }

  // Taking the status as a parameter allows a candidate that has already been reviewed to be
  // stored, which the failing side effect test needs.
  void put_rule_candidate(const std::string& id, RuleCandidateStatus status) {
    RuleCandidateDraft draft;
    draft.predicate.sender_domain = "spam.com";
    draft.result = RuleResult::Block;
    draft.action = RuleAction::Skip;
    draft.priority = 50;
    draft.source_utterance = "拦截 spam.com";
    RuleCandidate c = RuleCandidate::create(draft, "run_1");
    c.id = id;
    c.status = status;
    ASSERT_TRUE(store().insert_rule_candidate(c));
  }

  // Unlike the other two kinds, creating an assignment candidate can fail, so the result is
  // checked before its id is replaced.
  void put_assignment_candidate(const std::string& id) {
    AssignmentCandidateDraft draft;
    draft.title = "催报价";
    draft.instruction = "周五前没回就提醒我";
    draft.trigger =
        AssignmentTrigger{AssignmentTrigger::Before{ask_answers_after(7 * kAskAnswersDay), 3600}};
    draft.watch_scope = WatchScope{WatchScope::SenderDomain{"example.com"}};
    draft.success_condition = SuccessCondition{SuccessCondition::ManualMark{}};
    draft.rationale = "明确";
    draft.source_utterance = "周五前催报价";
    draft.parser_confidence = 0.9f;
    auto c = AssignmentCandidate::create("run_1", draft);
    ASSERT_TRUE(c) << c.error().to_string();
    c->id = id;
    ASSERT_TRUE(store().insert_assignment_candidate(*c));
  }

  // The review status of the candidate with that id, of whichever kind has it.
  std::string candidate_status(const std::string& id) {
    // The star unwraps the store result and the if tests the optional inside it. The first kind
    // that has the id wins, memory before rule before assignment, so for an id shared by two kinds
    // only the memory candidate's status can be seen here.
    if (auto m = *store().get_memory_candidate(id)) return std::string(to_name(m->status));
    if (auto r = *store().get_rule_candidate(id)) return std::string(to_name(r->status));
    if (auto a = *store().get_assignment_candidate(id)) return std::string(to_name(a->status));
    return "<none>";
  }

  // Uses the enumerator's value as an index into the name table, so it holds only while the names
  // stand in enumerator order, starting at zero and without gaps.
  template <class E>
  static std::string_view to_name(E e) {
    return EnumNames<E>::names[static_cast<size_t>(e)];
  }

  // The clock must be declared before the ScopedClock that refers to it: members are built in this
  // order and destroyed in reverse, so the clock outlives its user. Time moves only when a test
  // calls advance_seconds.
  ManualClock clock{kAskAnswersNow};
  ScopedClock scoped{clock};
};

TEST_F(AskAnswers, OptionKeysAndChannels) {
  // "sentinel" is taken as well as "sentinel_list", and "inline" as well as "inline_drawer"; both
  // spellings are recorded as one channel. The key "ack" is accepted only when the ask has no
  // options: with the option "open" present it is refused like any unknown key.
  const struct {
    std::string name;
    bool with_options;
    std::string key;
    std::string via;
    std::string error;  // empty: answered
    // Rows that expect an error leave this at its default, which is never read because the loop
    // moves on after checking the error.
    AnsweredVia recorded = AnsweredVia::Bubble;
  } cases[] = {
      {"ack without options", false, "ack", "sentinel", "", AnsweredVia::SentinelList},
      {"inline", false, "ack", "inline", "", AnsweredVia::InlineDrawer},
      {"inline_drawer", false, "ack", "inline_drawer", "", AnsweredVia::InlineDrawer},
      {"chat", false, "ack", "chat", "", AnsweredVia::Chat},
      {"bubble", false, "ack", "bubble", "", AnsweredVia::Bubble},
      {"an option", true, "open", "sentinel_list", "", AnsweredVia::SentinelList},
      {"ack beside options", true, "ack", "sentinel", "validation: 该回应选项不存在"},
      {"key compared exactly", true, "Open", "sentinel", "validation: 该回应选项不存在"},
      {"unknown channel", false, "ack", "Email", "validation: unknown answer channel Email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AskOption> options;
    if (c.with_options) options.push_back(option("open", SideEffect::OpenDeepLink{"/sentinel"}));
    const AgentAsk ask = put_ask(options);
    auto r = answer(ask.id, c.key, c.via, "稍后");
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
      // Comparing the whole ask shows that a refused answer wrote nothing: neither status, answer
      // time nor answer may differ from what put_ask stored.
      EXPECT_EQ(stored_ask(ask.id), ask);
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status, AskStatus::Answered);
    const AgentAsk now = stored_ask(ask.id);
    EXPECT_EQ(now.status, AskStatus::Answered);
    EXPECT_EQ(now.answered_at, kAskAnswersNow);
    // The key is stored as given, "ack" included, although no option has that key. The channel is
    // stored as the enum value and not as the text passed in.
    EXPECT_EQ(now.answered_with, (AskAnswer{c.key, "稍后", c.recorded}));
  }
  // The status column follows the payload.
  auto answered = store().list_agent_asks(AskStatus::Answered);
  ASSERT_TRUE(answered);
  // Nine rows less the three refused ones. A status written only into the payload would leave its
  // ask out of this filtered list.
  EXPECT_EQ(answered->size(), 6u);

  auto missing = answer("ask_missing", "ack");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: agent ask ask_missing");
}

// A second click, a late answer to an expired or superseded ask: refused before the option's
// side effect runs. A dismissed ask still takes its answer.
TEST_F(AskAnswers, AsksThatTakeNoAnswerRunNoSideEffect) {
  // One assignment is the target of the clicked, the expired and the superseded ask, so a stray
  // run of any of their side effects would show up in this single row.
  put_assignment("assignment_1");
  const auto complete = option("complete", SideEffect::CompleteAssignment{"assignment_1"});
  const std::string terminal = "core: validation error: agent ask is already terminal";

  const AgentAsk clicked = put_ask({complete});
  ASSERT_TRUE(answer(clicked.id, "complete"));
  const UserAssignment completed = assignment("assignment_1");
  EXPECT_EQ(completed.status, AssignmentStatus::Completed);
  // Moving the clock makes a repeated completion visible: it would stamp a later updated_at even
  // though the status would still read Completed.
  clock.advance_seconds(60);
  auto again = answer(clicked.id, "complete");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), terminal);

  for (AskStatus status : {AskStatus::Expired, AskStatus::Superseded}) {
    const AgentAsk late = put_ask({complete}, status);
    auto r = answer(late.id, "complete");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), terminal);
    // The refused ask keeps its own terminal status and gains no answer; it is not turned into
    // Answered.
    EXPECT_EQ(stored_ask(late.id), late);
  }
  // The whole assignment is compared, so one more history entry or a newer timestamp would fail
  // here as surely as a changed status.
  EXPECT_EQ(assignment("assignment_1"), completed);

  // A fresh assignment is needed: the first is already Completed, so its status could not show
  // whether the dismissed ask's side effect ran.
  put_assignment("assignment_2");
  const AgentAsk dismissed = put_ask(
      {option("complete", SideEffect::CompleteAssignment{"assignment_2"})}, AskStatus::Dismissed);
  ASSERT_TRUE(answer(dismissed.id, "complete"));
  EXPECT_EQ(stored_ask(dismissed.id).status, AskStatus::Answered);
  EXPECT_EQ(assignment("assignment_2").status, AssignmentStatus::Completed);
}

TEST_F(AskAnswers, TwoAnswersAtOnceRunTheSideEffectOnce) {
  // Which thread gets in first varies from run to run, so the race is repeated. Each round has its
  // own assignment and ask, as both are used up once answered.
  for (int round = 0; round < 12; ++round) {
    const std::string id = "assignment_" + std::to_string(round);
    // Measured rather than assumed to be zero, so the final check does not depend on whether
    // creating an assignment writes history of its own.
    const size_t history_before = put_assignment(id).history.size();
    const AgentAsk ask = put_ask({option("complete", SideEffect::CompleteAssignment{id})});

    // Holds each thread until the other has arrived, so that the two answers overlap instead of
    // the first finishing before the second thread has started.
    std::latch start(2);
    // Both slots start out as errors, so a slot that was never written counts as a failed answer
    // and cannot pass for the winner.
    AppResult<AgentAskDto> results[2] = {unexpected(AppError::Validation("")),
                                         unexpected(AppError::Validation(""))};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop variable changes while the threads run.
      // Each thread writes only its own slot, so the results need no lock.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = answer(ask.id, "complete", i == 0 ? "bubble" : "sentinel");
      });
    }
    // Joining comes before any result is read; it makes the threads' writes visible here.
    for (auto& t : threads) t.join();

    // Exactly one answer may succeed. Two successes and two failures both make the bools equal and
    // stop the test.
    ASSERT_NE(bool(results[0]), bool(results[1])) << "round " << round;
    const auto& lost = results[0] ? results[1] : results[0];
    EXPECT_EQ(lost.error().to_string(), "core: validation error: agent ask is already terminal");
    // The final status would be Completed after one run or two, so the history is counted instead:
    // one run adds one entry, a second would give history_before + 2.
    EXPECT_EQ(assignment(id).history.size(), history_before + 1) << "round " << round;
  }
}

// A dismissal racing an answer never turns the answer back into an ask that could be answered
// (and its side effect run) again: whichever comes first, the ask ends answered.
TEST_F(AskAnswers, ADismissalAtTheSameTimeKeepsTheAnswer) {
  for (int round = 0; round < 12; ++round) {
    // The option does nothing, since only the status of the ask is at stake here.
    const AgentAsk ask = put_ask({option("ok", SideEffect::None{})});
    std::latch start(2);
    AppResult<AgentAskDto> answered = unexpected(AppError::Validation(""));
    std::thread answering([&] {
      start.arrive_and_wait();
      answered = answer(ask.id, "ok");
    });
    // The test's own thread is the second party of the latch, so the dismissal is released
    // together with the answer.
    start.arrive_and_wait();
    // The dismissal has to succeed in either order. Coming first, it leaves a Dismissed ask that
    // still takes the answer; coming second, it reports success but must leave Answered in place.
    ASSERT_TRUE(service->asks().dismiss_agent_ask(ask.id));
    answering.join();
    ASSERT_TRUE(answered) << answered.error().to_string();
    EXPECT_EQ(stored_ask(ask.id).status, AskStatus::Answered) << "round " << round;
  }
}

TEST_F(AskAnswers, CandidateOptionsReviewTheCandidateOfTheirKind) {
  const struct {
    std::string kind;
    bool approve;
    std::string status;
  } cases[] = {
      {"memory", true, "approved"},     {"memory", false, "rejected"},
      {"rule", true, "approved"},       {"rule", false, "rejected"},
      {"assignment", true, "approved"}, {"assignment", false, "rejected"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter keeps ids apart within a kind, giving memory_candidate_0, memory_candidate_1,
    // rule_candidate_2 and so on. The side effect carries only this id, so the service has to find
    // out the kind by itself.
    const std::string id = c.kind + "_candidate_" + std::to_string(n++);
    SCOPED_TRACE(id + (c.approve ? " approve" : " dismiss"));
    if (c.kind == "memory") put_memory_candidate(id);
    if (c.kind == "rule") put_rule_candidate(id, RuleCandidateStatus::Pending);
    if (c.kind == "assignment") put_assignment_candidate(id);
    // Every ask offers both options, so the outcome depends on the key that is sent and not on
    // which option happens to exist.
    const AgentAsk ask = put_ask({option("approve", SideEffect::ApproveCandidate{id}),
                                  option("dismiss", SideEffect::DismissCandidate{id})});
    auto r = answer(ask.id, c.approve ? "approve" : "dismiss");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(candidate_status(id), c.status);
  }
  // What the approvals made.
  EXPECT_EQ(store().list_memory_items()->size(), 1u);
  // Each kind had one approval and one rejection, so a count of 1 shows both that the approval
  // made its item and that the rejection made none.
  EXPECT_EQ(store().list_mail_rules()->size(), 1u);
  EXPECT_EQ(store().list_user_assignments(std::nullopt)->size(), 1u);

  // An id that a memory and a rule candidate share is taken as the memory candidate.
  put_memory_candidate("shared_id");
  put_rule_candidate("shared_id", RuleCandidateStatus::Pending);
  const AgentAsk shared = put_ask({option("approve", SideEffect::ApproveCandidate{"shared_id"})});
  ASSERT_TRUE(answer(shared.id, "approve"));
  // Both rows are read directly because candidate_status stops at the memory candidate and would
  // never report the rule candidate, which has to stay pending.
  EXPECT_EQ(to_name((*store().get_memory_candidate("shared_id"))->status), "approved");
  EXPECT_EQ(to_name((*store().get_rule_candidate("shared_id"))->status), "pending");
}

TEST_F(AskAnswers, DecisionItemOptions) {
  // Row order matters: row i names decision_i, and the last loop compares that item with cases[i].
  const struct {
    SideEffect effect;
    DecisionStatus status;
  } cases[] = {
      {{SideEffect::ResolveDecisionItem{"decision_0"}}, DecisionStatus::Resolved},
      // The sender scope reaches only the named item.
      {{SideEffect::DismissDecisionItem{"decision_1", DismissScope::Sender}},
       DecisionStatus::Dismissed},
  };
  for (int i = 0; i < 2; ++i) {
    const std::string id = "decision_" + std::to_string(i);
    auto item = DecisionItem::create("event_1", "确认报价", "evidence", DecisionUrgency::Normal,
                                     ask_answers_after(3 * kAskAnswersDay), "run_1");
    // The id must be set before the wakeups are scheduled, since they are looked up later by this
    // target id.
    item.id = id;
    // One item per event may be pending.
    item.event_id = "event_" + std::to_string(i);
    ASSERT_TRUE(store().insert_decision_item(item));
    // These are the wakeups that resolving or dismissing the item must clear; the last loop
    // expects none of them to be pending any more.
    ASSERT_TRUE(service->wakeups().schedule_decision_deadline_wakeups(item));
  }
  // No option names this item, so it must still be Pending after the sender-scoped dismissal. It
  // has no deadline and gets no wakeups.
  auto bystander = DecisionItem::create("event_9", "同一发件人", "evidence",
                                        DecisionUrgency::Normal, std::nullopt, "run_1");
  ASSERT_TRUE(store().insert_decision_item(bystander));

  for (const auto& c : cases) {
    // The effect is already a SideEffect, so the option is built directly; option() is meant for a
    // bare alternative.
    const AgentAsk ask = put_ask({AskOption{"go", "好", c.effect}});
    auto r = answer(ask.id, "go");
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // Checked only after both answers were given, so decision_0 still being Resolved also shows that
  // the later sender-scoped dismissal did not reach it.
  for (int i = 0; i < 2; ++i) {
    const std::string id = "decision_" + std::to_string(i);
    EXPECT_EQ((*store().get_decision_item(id))->status, cases[i].status);
    auto pending = store().list_agent_wakeups_for_target(WakeupTargetKind::DecisionItem, id,
                                                         WakeupStatus::Pending);
    EXPECT_TRUE(pending->empty()) << id;
  }
  EXPECT_EQ((*store().get_decision_item(bystander.id))->status, DecisionStatus::Pending);
}

TEST_F(AskAnswers, AssignmentOptions) {
  const UtcTime until = ask_answers_after(kAskAnswersDay);
  // Each effect must name "assignment_" plus the row's name, because the loop builds the stored id
  // that way.
  const struct {
    std::string name;
    SideEffect effect;
    AssignmentStatus status;
    AssignmentEventKind entry;
    std::string note;
  } cases[] = {
      {"complete",
       {SideEffect::CompleteAssignment{"assignment_complete"}},
       AssignmentStatus::Completed,
       AssignmentEventKind::StatusChanged,
       "用户通过 AgentAsk 标记完成"},
      {"reschedule",
       {SideEffect::RescheduleAssignment{"assignment_reschedule", until}},
       AssignmentStatus::Active,
       AssignmentEventKind::ActionExecuted,
       "用户重排嘱托检查时间"},
      {"dismiss",
       {SideEffect::DismissAssignment{"assignment_dismiss"}},
       AssignmentStatus::Dismissed,
       AssignmentEventKind::StatusChanged,
       "用户通过 AgentAsk 取消嘱托"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "assignment_" + c.name;
    UserAssignment before = put_assignment(id);
    // A check already planned stays as it is.
    ASSERT_TRUE(service->wakeups().schedule_assignment_wakeup(before, kAskAnswersNow));
    // Passing nullopt as the status lists the wakeups whatever state they are in, so a cancelled
    // or fired one would still be counted.
    const auto planned =
        *store().list_agent_wakeups_for_target(WakeupTargetKind::Assignment, id, std::nullopt);
    ASSERT_EQ(planned.size(), 1u);
    // None of the three expected statuses is AwaitingUserResponse, so each row, the reschedule to
    // Active included, has to make a real change to pass.
    before.status = AssignmentStatus::AwaitingUserResponse;
    ASSERT_TRUE(store().upsert_user_assignment(before));
    // Separates the time of the answer from the time of creation, so the timestamps below can only
    // come from the answer. The steps add up: the three answers happen 10, 20 and 30 seconds after
    // the start.
    clock.advance_seconds(10);

    const AgentAsk ask = put_ask({AskOption{"go", "好", c.effect}});
    auto r = answer(ask.id, "go");
    ASSERT_TRUE(r) << r.error().to_string();

    const UserAssignment after_answer = assignment(id);
    EXPECT_EQ(after_answer.status, c.status);
    ASSERT_EQ(after_answer.history.size(), before.history.size() + 1);
    const AssignmentHistoryEntry& last = after_answer.history.back();
    EXPECT_EQ(last.kind, c.entry);
    EXPECT_EQ(last.note, c.note);
    // The user made this change, so the entry belongs to no agent run.
    EXPECT_EQ(last.run_id, std::nullopt);
    EXPECT_EQ(last.at, now_utc());
    EXPECT_EQ(after_answer.updated_at, now_utc());
    EXPECT_EQ(after_answer.completed_at,
              c.status == AssignmentStatus::Completed ? std::optional(now_utc()) : std::nullopt);

    auto wakeups =
        *store().list_agent_wakeups_for_target(WakeupTargetKind::Assignment, id, std::nullopt);
    // Compares the planned check as a whole: completing, rescheduling and dismissing all leave its
    // time and status alone.
    EXPECT_EQ(**store().get_agent_wakeup(planned.front().id), planned.front());
    if (c.name == "reschedule") {
      ASSERT_EQ(wakeups.size(), 2u);
      // The order of the list is not relied on; the new wakeup is the one whose id is not that of
      // the planned check.
      const AgentWakeup& added =
          wakeups.front().id == planned.front().id ? wakeups.back() : wakeups.front();
      EXPECT_EQ(added.kind, WakeupKind::AssignmentCheck);
      EXPECT_EQ(added.status, WakeupStatus::Pending);
      EXPECT_EQ(added.wake_at, until);
      EXPECT_EQ(added.reason, "assignment rescheduled by user");
      // 21600 seconds is six hours.
      EXPECT_EQ(added.min_gap_seconds, 21600u);
    } else {
      // Completing or dismissing adds no wakeup and removes none.
      EXPECT_EQ(wakeups.size(), 1u);
    }
  }
}

TEST_F(AskAnswers, SnoozeRevivesAWakeupThatFiredWithAnError) {
  AgentWakeup w =
      AgentWakeup::create(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, "decision_1",
                          ask_answers_after(-kAskAnswersDay), "deadline T-1h", 0);
  // Builds the state of a wakeup that fired five seconds after its time and failed, so that every
  // field the snooze has to reset holds a value beforehand.
  w.status = WakeupStatus::FiredWithError;
  w.fired_at = ask_answers_after(-kAskAnswersDay + 5);
  w.last_error = "adapter error: timeout";
  ASSERT_TRUE(store().upsert_agent_wakeup(w));

  const UtcTime until = ask_answers_after(2 * kAskAnswersDay);
  const AgentAsk ask = put_ask({option("snooze", SideEffect::SnoozeWakeup{w.id, until})});
  ASSERT_TRUE(answer(ask.id, "snooze"));

  // The expectation is the old wakeup with four fields changed, so a snooze that touched anything
  // else, such as the kind, target or reason, would fail the comparison.
  AgentWakeup expected = w;
  expected.wake_at = until;
  expected.status = WakeupStatus::Pending;
  expected.fired_at.reset();
  expected.last_error.reset();
  EXPECT_EQ(**store().get_agent_wakeup(w.id), expected);
  // The wake time and status columns moved with it: due at the new time, not before.
  EXPECT_TRUE(
      store().list_due_agent_wakeups(ask_answers_after(2 * kAskAnswersDay - 1), 10)->empty());
  // The due time is inclusive: a query at exactly the new wake time finds the wakeup, one second
  // earlier it does not.
  EXPECT_EQ(store().list_due_agent_wakeups(until, 10)->size(), 1u);
}

TEST_F(AskAnswers, BodyAccessGrants) {
  IncomingMessage m;
  m.mailbox_id = "mailbox_1";
  m.message_uid = "1";
  m.sender = "Wang Fang <Wang@Corp.example>";
  m.subject = "合同";
  m.received_at = kAskAnswersNow;
  MailEvent event = MailEvent::create(m);
  event.id = "event_contract";
  ASSERT_TRUE(store().insert_mail_event(event));
  // A disabled rule of the right shape does not count.
  MailRule disabled =
      MailRule::create(RuleType::Allow, "li@example.com", {}, RuleAction::AiJudge, 90);
  // It matches the second row in type, pattern, action and priority. If it counted as an existing
  // rule, that row would make no new one.
  disabled.enabled = false;
  ASSERT_TRUE(store().upsert_mail_rule(disabled));

  const struct {
    std::string name;
    SideEffect effect;
    std::string grant;
    std::string new_rule_sender;  // empty: no rule made
  } cases[] = {
      {"once",
       {SideEffect::GrantBodyAccessOnce{"chat_1", "event", "event_contract"}},
       "chat_1:event:event_contract",
       ""},
      {"always for a sender with a display name",
       {SideEffect::GrantBodyAccessAlways{"chat_1", "sender", " Li Lei <Li@Example.COM> "}},
       "chat_1:sender:li@example.com",
       "li@example.com"},
      {"always again for the bare address",
       {SideEffect::GrantBodyAccessAlways{"chat_2", "sender", "li@example.com"}},
       "chat_2:sender:li@example.com",
       ""},
      {"always for an event's sender",
       {SideEffect::GrantBodyAccessAlways{"chat_3", "event", "event_contract"}},
       "chat_3:event:event_contract",
       "wang@corp.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each row, since rules and audit notes pile up from one row to the next.
    const size_t rules_before = store().list_mail_rules()->size();
    const size_t notes_before = testing_support::audit_notes(*service).size();
    const AgentAsk ask = put_ask({AskOption{"allow", "允许", c.effect}});
    auto r = answer(ask.id, "allow", "chat");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(service->chat().body_access_grants().copy().contains(c.grant));

    const auto notes = testing_support::audit_notes(*service);
    const auto rules = *store().list_mail_rules();
    if (c.new_rule_sender.empty()) {
      EXPECT_EQ(rules.size(), rules_before);
      // The grant itself writes one audit note. A row that also makes a rule writes a second one,
      // hence the + 2 further down.
      EXPECT_EQ(notes.size(), notes_before + 1);
      continue;
    }
    ASSERT_EQ(rules.size(), rules_before + 1);
    const MailRule* made = nullptr;
    for (const MailRule& rule : rules) {
      // The pattern alone is not enough: in the second row the disabled rule has the same one, so
      // the source utterance picks out the rule made by the grant.
      if (rule.source_utterance == std::optional<std::string>("正文授权创建") &&
          rule.pattern == c.new_rule_sender) {
        made = &rule;
      }
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->rule_type, RuleType::Allow);
    EXPECT_EQ(made->action, RuleAction::AiJudge);
    EXPECT_EQ(made->priority, 90);
    EXPECT_TRUE(made->enabled);
    // The bare address has to be in the predicate as well as in the pattern.
    EXPECT_EQ(made->predicate.sender, c.new_rule_sender);
    ASSERT_EQ(notes.size(), notes_before + 2);
    EXPECT_THAT(notes, ::testing::Contains(testing_support::Note{"已创建正文深读规则",
                                                                 c.new_rule_sender, made->id}));
  }
}

// The effect's error is the answer's, and the ask is left as it was before, so it can be
// answered again.
TEST_F(AskAnswers, AFailingSideEffectLeavesTheAskAsItWas) {
  // This candidate exists but is already rejected, so its row reaches the check for reviewed
  // candidates instead of the not found error.
  put_rule_candidate("rule_candidate_done", RuleCandidateStatus::Rejected);
  // The starting statuses differ on purpose of the check: BubbleShown and Dismissed would expose a
  // rollback that always went back to Pending. The other rows name ids that are not in the store,
  // so each effect fails at its own lookup.
  const struct {
    std::string name;
    SideEffect effect;
    AskStatus status;
    std::string error;
  } cases[] = {
      {"candidate",
       {SideEffect::ApproveCandidate{"candidate_x"}},
       AskStatus::Pending,
       "not found: candidate candidate_x"},
      {"reviewed rule candidate",
       {SideEffect::ApproveCandidate{"rule_candidate_done"}},
       AskStatus::BubbleShown,
       "validation: 该规则候选已经处理过"},
      {"wakeup",
       {SideEffect::SnoozeWakeup{"wakeup_x", ask_answers_after(kAskAnswersDay)}},
       AskStatus::Dismissed,
       "not found: wakeup wakeup_x"},
      {"assignment",
       {SideEffect::CompleteAssignment{"assignment_x"}},
       AskStatus::Pending,
       "not found: assignment assignment_x"},
      {"reschedule",
       {SideEffect::RescheduleAssignment{"assignment_x", ask_answers_after(kAskAnswersDay)}},
       AskStatus::Pending,
       "not found: assignment assignment_x"},
      {"decision item",
       {SideEffect::ResolveDecisionItem{"decision_x"}},
       AskStatus::Pending,
       "not found: decision item decision_x"},
      {"mail event",
       {SideEffect::GrantBodyAccessAlways{"chat_1", "event", "event_x"}},
       AskStatus::Pending,
       "not found: mail event event_x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second option has no side effect, so the retry can succeed while the first option would
    // go on failing.
    const AgentAsk ask =
        put_ask({AskOption{"go", "好", c.effect}, option("later", SideEffect::None{})}, c.status);
    auto r = answer(ask.id, "go");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    // Whole-object equality covers the status as well as the answer and its time; none may remain
    // from the failed attempt.
    EXPECT_EQ(stored_ask(ask.id), ask);
    auto second = answer(ask.id, "later");
    ASSERT_TRUE(second) << second.error().to_string();
  }
  // The one-time grant made before the standing rule failed stays.
  EXPECT_TRUE(service->chat().body_access_grants().copy().contains("chat_1:event:event_x"));
}

}  // namespace
}  // namespace tandrel
