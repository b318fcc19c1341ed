// Running one due wake-up in a real store under a manual clock: the min-gap collapse and its
// catch-up notes, cancellation of closed targets, and the action of each kind (reviews that end
// in a bubble reminder or a nudge ask, the sender-pattern review, the thread rescan, the
// assignment check and the backstop fill).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// The nanoseconds are not zero, so a time that loses them on its way through the store no longer
// equals this one.
constexpr UtcTime kWakeupRunnerNow{1'750'000'000, 500};
constexpr int64_t kWakeupRunnerHour = 3600;

// Offsets the fixed time and keeps the nanoseconds within one second. With nanos = -501 the sum is
// -1, which becomes 999,999,999 with one second borrowed; a sum of a full second or more is
// carried over by the division in the return.
UtcTime wakeup_runner_after(int64_t seconds, int64_t nanos = 0) {
  int64_t total = static_cast<int64_t>(kWakeupRunnerNow.nanos) + nanos;
  int64_t s = kWakeupRunnerNow.seconds + seconds;
  // The borrow has to come before the division: in C++ the remainder of a negative number is
  // negative, and the cast to unsigned would turn it into a huge value.
  while (total < 0) {
    total += 1'000'000'000;
    --s;
  }
  return UtcTime{s + total / 1'000'000'000, static_cast<uint32_t>(total % 1'000'000'000)};
}

class WakeupRunner : public testing_support::ServiceTest {
 protected:
  // Stores a pending wake-up and returns a separate copy. Changing the copy does not touch the
  // store until it is upserted again. The default gap of 21600 seconds is six hours.
  AgentWakeup put(WakeupKind kind, WakeupTargetKind target_kind, const std::string& target,
                  UtcTime at, uint32_t gap = 21600) {
    auto w = AgentWakeup::create(kind, target_kind, target, at, "test", gap);
    EXPECT_TRUE(store().upsert_agent_wakeup(w));
    return w;
  }

  // Reads the store's version, which is what counts after a tick. Both a failed read and a missing
  // row fail the test and give a default wake-up, so the caller's comparisons go on without
  // dereferencing nothing.
  AgentWakeup stored(const std::string& id) {
    auto w = store().get_agent_wakeup(id);
    EXPECT_TRUE(w && *w) << id;
    return w && *w ? **w : AgentWakeup{};
  }

  // Runs the wake-up on the caller's object, where any new status shows up. True means it went
  // through, yet its status stays Pending: marking it fired is left to the caller, as the tick
  // does. False means collapsed or cancelled, or an error that has already failed the test.
  bool run(AgentWakeup& w, bool catch_up = false) {
    auto r = service->agent().run_due_wakeup(w, kWakeupRunnerNow, catch_up);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r && *r;
  }

  // The review runs (a tick's dispatch records runs of its own).
  std::vector<HarnessRun> runs() {
    auto r = store().list_harness_runs(std::nullopt);
    EXPECT_TRUE(r);
    std::vector<HarnessRun> out;
    for (const HarnessRun& run : r ? *r : std::vector<HarnessRun>{}) {
      if (run.task_type != HarnessTaskType::SendNotification) out.push_back(run);
    }
    return out;
  }

  std::vector<AgentAsk> asks() {
    auto r = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<AgentAsk>{};
  }

  std::vector<ReminderTask> reminders() {
    auto r = store().list_reminder_tasks();
    EXPECT_TRUE(r);
    return r ? *r : std::vector<ReminderTask>{};
  }

  DecisionItem add_decision(const std::string& event_id, std::optional<UtcTime> deadline) {
    auto item = DecisionItem::create(event_id, "确认报价", "请周五前确认", DecisionUrgency::Normal,
                                     deadline, "run_1");
    EXPECT_TRUE(store().insert_decision_item(item));
    return item;
  }

  // The id is always focus_1 and the write is an upsert, so one test holds at most one focus
  // project from here. Its due time lies 20 hours ahead.
  FocusProject add_focus(FocusStatus status) {
    FocusProject p;
    p.id = "focus_1";
    p.title = "报价";
    p.due_at = wakeup_runner_after(20 * kWakeupRunnerHour);
    p.status = status;
    p.created_at = p.updated_at = kWakeupRunnerNow;
    EXPECT_TRUE(store().upsert_focus_project(p));
    return p;
  }

  // The id is fixed as well, so a second call overwrites the first assignment together with its
  // history. Tests use this to put the same target into another state.
  UserAssignment add_assignment(AssignmentStatus status,
                                SuccessCondition condition = {SuccessCondition::ReplyReceived{}}) {
    UserAssignment a;
    a.id = "assignment_1";
    a.title = "等张总回复";
    a.instruction = "周五前没回就提醒我";
    a.trigger = AssignmentTrigger{AssignmentTrigger::At{wakeup_runner_after(kWakeupRunnerHour)}};
    a.watch_scope = WatchScope{WatchScope::FromSender{"zhang@partner.com"}};
    a.success_condition = std::move(condition);
    a.status = status;
    a.created_at = a.updated_at = kWakeupRunnerNow;
    // The history begins with one event, so whatever a check adds is found at index 1.
    a.history.push_back({kWakeupRunnerNow, AssignmentEventKind::Created, std::nullopt, "created"});
    EXPECT_TRUE(store().upsert_user_assignment(a));
    return a;
  }

  // The clock must be declared before the scope that refers to it: members are built in this order
  // and destroyed in reverse, so the scope never outlives its clock.
  ManualClock clock{kWakeupRunnerNow};
  ScopedClock scoped{clock};
};

TEST_F(WakeupRunner, MinimumGapSupersedesAndCatchUpSaysSo) {
  struct Case {
    std::string name;
    UtcTime sibling_fired_at;
    bool catch_up;
    bool superseded;
  };
  // The gap is compared strictly: a sibling fired 21600 s ago is far enough away, while one fired
  // 21599.999999999 s ago collapses the wake-up. A sibling fired 1 ns in the future has a negative
  // age and therefore also lies inside the gap.
  const Case cases[] = {
      {"exactly the gap ago", wakeup_runner_after(-21600), false, false},
      {"1 ns less than the gap", wakeup_runner_after(-21600, 1), false, true},
      {"1 ns less, catch-up", wakeup_runner_after(-21600, 1), true, true},
      {"exactly the gap, catch-up", wakeup_runner_after(-21600), true, false},
      {"fired a moment ahead of now", wakeup_runner_after(0, 1), false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Aimed at the wrong kind of target, so a wake-up that is not collapsed does nothing else.
    const std::string target = "target_" + std::to_string(++n);
    // The sibling shares kind and target with the wake-up under test, and each case has its own
    // target, so siblings of earlier cases cannot cause a collapse.
    AgentWakeup sibling = put(WakeupKind::SilentReview, WakeupTargetKind::Global, target,
                              wakeup_runner_after(-30000));
    sibling.mark_fired(c.sibling_fired_at);
    // Stored again because put() wrote it as pending; the gap check has to find it fired in the
    // store.
    ASSERT_TRUE(store().upsert_agent_wakeup(sibling));
    AgentWakeup w =
        put(WakeupKind::SilentReview, WakeupTargetKind::Global, target, kWakeupRunnerNow);
    const size_t notes_before = audit_notes(*service).size();

    EXPECT_EQ(run(w, c.catch_up), !c.superseded) << c.name;
    // Only a collapse during catch-up leaves a trace: a fired time, an error text and an audit
    // note. An ordinary collapse just changes the status.
    const bool noted = c.superseded && c.catch_up;
    EXPECT_EQ(w.status, c.superseded ? WakeupStatus::Superseded : WakeupStatus::Pending) << c.name;
    EXPECT_EQ(w.fired_at, noted ? std::optional<UtcTime>(kWakeupRunnerNow) : std::nullopt)
        << c.name;
    EXPECT_EQ(w.last_error, noted ? std::optional<std::string>("catch_up_collapsed") : std::nullopt)
        << c.name;
    const auto notes = audit_notes(*service);
    ASSERT_EQ(notes.size(), notes_before + (noted ? 1 : 0)) << c.name;
    if (noted) {
      EXPECT_EQ(notes.back(), (Note{"Agent 唤醒 catch-up 合并", "Global:" + target, w.id}));
    }
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(WakeupRunner, TwoDeadlineChecksInOneTickFireOnce) {
  // With the deadline 30 minutes ahead, the check due 24 hours before it is 23.5 hours late and
  // the one due 1 hour before it is 30 minutes late, so one tick finds both due.
  const DecisionItem item = add_decision("event_1", wakeup_runner_after(kWakeupRunnerHour / 2));
  AgentWakeup t24 = put(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, item.id,
                        wakeup_runner_after(-23 * kWakeupRunnerHour - kWakeupRunnerHour / 2));
  AgentWakeup t1 = put(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, item.id,
                       wakeup_runner_after(-kWakeupRunnerHour / 2));

  auto summary = service->agent().background_tick();
  ASSERT_TRUE(summary) << summary.error().to_string();
  // The summary counts the wake-up that fired and leaves out the collapsed one.
  EXPECT_NE(summary->find("唤醒 1 条"), std::string::npos) << *summary;
  EXPECT_EQ(stored(t24.id).status, WakeupStatus::Fired);
  EXPECT_EQ(stored(t24.id).fired_at, kWakeupRunnerNow);
  // The older check fires at the tick's time, so the younger one sees a sibling of age 0, well
  // inside the six hours. The tick is not a catch-up here, hence no fired time.
  EXPECT_EQ(stored(t1.id).status, WakeupStatus::Superseded);
  EXPECT_EQ(stored(t1.id).fired_at, std::nullopt);

  // The one review became one bubble reminder for the decision's mail (the dispatch gives it
  // twins on the other live channels).
  std::vector<ReminderTask> made;
  for (const ReminderTask& r : reminders()) {
    if (r.channel == ReminderChannel::Bubble) made.push_back(r);
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].event_id, "event_1");
  EXPECT_EQ(made[0].title, "决断事项临近");
  EXPECT_EQ(made[0].body, "确认报价");
  const auto all_runs = runs();
  ASSERT_EQ(all_runs.size(), 1u);
  EXPECT_EQ(all_runs[0].task_type, HarnessTaskType::ReviewActiveItems);
  EXPECT_EQ(all_runs[0].event_id, "event_1");
}

// Important mail has its arrival notice waiting in its bubble place (its first bubble failed):
// the deadline review's notice stands beside it, and both are told.
TEST_F(WakeupRunner, ADeadlineCheckOfNotifiedMailTellsItBesideTheArrival) {
  // The deadline is 20 hours ahead, so the check due 24 hours before it has been due for 4 hours.
  const DecisionItem item = add_decision("event_1", wakeup_runner_after(20 * kWakeupRunnerHour));
  ReminderDraft told = ReminderDraft::bubble_now("重要邮件：报价", "来自 zhang@partner.com");
  told.notice = ReminderNotice::Arrival;
  ReminderTask arrival = ReminderTask::create("event_1", told);
  mark_reminder_failed(arrival, "bubble window not ready");
  // Set after the failure is marked, so that the retry is due exactly at this tick.
  arrival.scheduled_at = kWakeupRunnerNow;
  ASSERT_TRUE(store().insert_reminder_task(arrival));
  AgentWakeup t24 = put(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, item.id,
                        wakeup_runner_after(-4 * kWakeupRunnerHour));

  auto summary = service->agent().background_tick();
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(stored(t24.id).status, WakeupStatus::Fired);
  EXPECT_EQ(stored(t24.id).last_error, std::nullopt);
  // Keyed by title because the two notices differ in it. Looking up a title that is absent would
  // add an empty reminder, whose id or event could not match the expected one.
  std::map<std::string, ReminderTask> bubble;
  for (const ReminderTask& r : reminders()) {
    if (r.channel == ReminderChannel::Bubble) bubble[r.title] = r;
  }
  ASSERT_EQ(bubble.size(), 2u);
  EXPECT_EQ(bubble["重要邮件：报价"].id, arrival.id);
  EXPECT_EQ(bubble["决断事项临近"].event_id, "event_1");
  EXPECT_EQ(bubble["决断事项临近"].notice_kind(), ReminderNotice::Deadline);
  // Both must have gone out in the same tick: the retry of the arrival notice does not hold back
  // the deadline notice, nor the other way round.
  for (const auto& [title, r] : bubble) {
    EXPECT_EQ(r.status, ReminderStatus::Sent) << title << ": " << r.last_error.value_or("");
  }
}

TEST_F(WakeupRunner, AfterAPauseABacklogCollapsesWithNotes) {
  add_focus(FocusStatus::Active);
  std::vector<AgentWakeup> backlog;
  // The due times are 10 hours apart, more than the six-hour gap, and still collapse: the gap runs
  // from when a sibling fired, which is now, not from when it was due.
  for (int64_t hours : {30, 20, 10}) {
    backlog.push_back(put(WakeupKind::FocusReview, WakeupTargetKind::FocusProject, "focus_1",
                          wakeup_runner_after(-hours * kWakeupRunnerHour)));
  }
  // A last tick 24 hours back makes the coming tick a catch-up, which is what brings the notes and
  // fired times checked below.
  service->last_tick_at.write(
      [](std::optional<UtcTime>& at) { at = wakeup_runner_after(-24 * kWakeupRunnerHour); });

  auto summary = service->agent().background_tick();
  ASSERT_TRUE(summary) << summary.error().to_string();
  // The backlog is worked from the oldest due time on, so the one 30 hours late fires and the
  // others collapse into it.
  EXPECT_EQ(stored(backlog[0].id).status, WakeupStatus::Fired);
  std::vector<Note> collapse_notes;
  for (const Note& note : audit_notes(*service)) {
    if (note.action == "Agent 唤醒 catch-up 合并") collapse_notes.push_back(note);
  }
  // The notes share one time stamp, so their stored order says nothing.
  std::vector<Note> expected = {
      {"Agent 唤醒 catch-up 合并", "FocusProject:focus_1", backlog[1].id},
      {"Agent 唤醒 catch-up 合并", "FocusProject:focus_1", backlog[2].id}};
  auto by_target = [](const Note& a, const Note& b) { return a.target < b.target; };
  std::sort(collapse_notes.begin(), collapse_notes.end(), by_target);
  std::sort(expected.begin(), expected.end(), by_target);
  EXPECT_EQ(collapse_notes, expected);
  for (size_t i : {1u, 2u}) {
    const AgentWakeup w = stored(backlog[i].id);
    EXPECT_EQ(w.status, WakeupStatus::Superseded);
    // Superseded with a fired time is the mark of a catch-up collapse, so a fired time alone does
    // not prove that the wake-up's action ran.
    EXPECT_EQ(w.fired_at, kWakeupRunnerNow);
    EXPECT_EQ(w.last_error, "catch_up_collapsed");
  }

  // The first review became one nudge about the focus project, from that wake-up.
  const auto made = asks();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].kind, AskKind::Nudge);
  EXPECT_EQ(made[0].urgency, AskUrgency::Today);
  EXPECT_EQ(made[0].question, "焦点「报价」接近目标时间，要不要看一下？");
  EXPECT_EQ(made[0].context_refs,
            (std::vector<ContextRef>{{ContextKind::Focus, "focus_1", std::string("报价")}}));
  // The origin names the wake-up that fired, so the ask can be traced to it and not to the
  // collapsed ones.
  EXPECT_EQ(made[0].origin, (AskOrigin{AskOrigin::Wakeup{backlog[0].id}}));
  EXPECT_TRUE(made[0].options.empty());
}

TEST_F(WakeupRunner, ClosedOrMissingTargetsAreCancelled) {
  DecisionItem resolved = add_decision("event_1", wakeup_runner_after(10 * kWakeupRunnerHour));
  resolved.resolve();
  // resolve() changes only the copy in hand; the runner reads the decision from the store, so it
  // has to be written back.
  ASSERT_TRUE(store().update_decision_item(resolved));
  ThreadLine archived =
      ThreadLine::create("合同续签", "等待确认", ThreadUrgency::Calm, {"e1", "e2"}, "run_1");
  archived.archive();
  ASSERT_TRUE(store().insert_thread_line(archived));
  add_focus(FocusStatus::Paused);

  struct Case {
    std::string name;
    WakeupKind kind;
    WakeupTargetKind target_kind;
    std::string target;
  };
  std::vector<Case> cases = {
      {"resolved decision", WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, resolved.id},
      {"deleted decision", WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, "gone"},
      {"archived thread line", WakeupKind::SilentReview, WakeupTargetKind::ThreadLine, archived.id},
      {"paused focus", WakeupKind::FocusReview, WakeupTargetKind::FocusProject, "focus_1"},
      {"missing assignment", WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment, "gone"},
  };
  // Waiting for the user's answer also stops the check, although the assignment is not finished.
  // Active and Triggered ones are checked, as the assignment test further down shows.
  for (AssignmentStatus status :
       {AssignmentStatus::Completed, AssignmentStatus::Dismissed, AssignmentStatus::Superseded,
        AssignmentStatus::AwaitingUserResponse}) {
    add_assignment(status);
    // All four rounds aim at the same target with the default gap. None is superseded, because the
    // cancelled wake-ups before it have no fired time and so start no gap.
    AgentWakeup w = put(WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment, "assignment_1",
                        kWakeupRunnerNow);
    EXPECT_FALSE(run(w)) << enum_name(status);
    EXPECT_EQ(w.status, WakeupStatus::Cancelled) << enum_name(status);
  }
  for (const Case& c : cases) {
    AgentWakeup w = put(c.kind, c.target_kind, c.target, kWakeupRunnerNow);
    // A cancelled wake-up returns false just like a collapsed one; only the status tells them
    // apart.
    EXPECT_FALSE(run(w)) << c.name;
    EXPECT_EQ(w.status, WakeupStatus::Cancelled) << c.name;
    EXPECT_EQ(w.fired_at, std::nullopt) << c.name;
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(WakeupRunner, SilentReviewBecomesANudgeAndARepeatAddsNothing) {
  const ThreadLine line =
      ThreadLine::create("合同续签", "等待确认", ThreadUrgency::Watch, {"e1", "e2"}, "run_1");
  ASSERT_TRUE(store().insert_thread_line(line));
  AgentWakeup w =
      put(WakeupKind::SilentReview, WakeupTargetKind::ThreadLine, line.id, kWakeupRunnerNow);

  EXPECT_TRUE(run(w));
  EXPECT_EQ(w.status, WakeupStatus::Pending);
  auto made = asks();
  ASSERT_EQ(made.size(), 1u);
  // The 7 days are not measured here: the line was created a moment ago and the clock has not
  // moved.
  EXPECT_EQ(made[0].question, "主线「合同续签」已经 7 天没有新进展，要不要看一下？");
  EXPECT_EQ(made[0].context_refs,
            (std::vector<ContextRef>{{ContextKind::Thread, line.id, std::string("合同续签")}}));
  // Posted with the nudge plan of the default bubble settings.
  EXPECT_EQ(made[0].channel_plan, (ChannelPlan{ChannelPlan::BubbleThenSentinel{600}}));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].event_id, line.id);

  // The same wake-up again reuses its review run: no outcome, nothing new.
  EXPECT_TRUE(run(w));
  EXPECT_EQ(asks().size(), 1u);
  EXPECT_EQ(runs().size(), 1u);

  // A silent review aimed at a focus project is fired without any review.
  AgentWakeup stray =
      put(WakeupKind::SilentReview, WakeupTargetKind::FocusProject, "focus_1", kWakeupRunnerNow);
  // No focus project exists in this test, yet the result is true and not a cancellation: a kind
  // that does not fit its target is let through without looking the target up.
  EXPECT_TRUE(run(stray));
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(WakeupRunner, SenderPatternReviewFeedsTheAggregator) {
  AgentWakeup w = put(WakeupKind::SenderPatternScan, WakeupTargetKind::SenderPattern, "partner.com",
                      kWakeupRunnerNow);
  EXPECT_TRUE(run(w));
  const auto notes = audit_notes(*service);
  // Has to stop the test when it fails, because back() on an empty vector is undefined.
  ASSERT_FALSE(notes.empty());
  // With no mail in the store there is nothing to propose, and the review still leaves its note,
  // with a count of 0.
  EXPECT_EQ(notes.back(), (Note{"发件人模式复核", "候选 +0", "partner.com"}));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].task_type, HarnessTaskType::ReviewSenderPattern);
  // The run's event_id carries the target of the review, here a sender domain and not the id of a
  // mail.
  EXPECT_EQ(runs()[0].event_id, "partner.com");
}

TEST_F(WakeupRunner, ThreadRescanRefreshesOnlyWhileAiIsOn) {
  // Counts the refresh notes written so far; each comparison adds 0 or 1. The count accumulates
  // over the test, so the later expectation of 1 also confirms that the first rescan wrote none.
  auto refresh_notes = [&] {
    size_t n = 0;
    for (const Note& note : audit_notes(*service)) n += note.action == "刷新主线";
    return n;
  };
  AgentWakeup off =
      put(WakeupKind::ThreadRescan, WakeupTargetKind::Global, "thread_rescan", kWakeupRunnerNow);
  // With AI off the rescan is still reported as done, so the wake-up is used up and not tried
  // again.
  EXPECT_TRUE(run(off));
  EXPECT_EQ(refresh_notes(), 0u);

  // On, with a tier that is never called: without mail there is no cluster to synthesize.
  service->ai_runtime->write([](AiRuntime& r) {
    r.capable_provider = "openai_compatible";
    r.capable_base_url = "http://127.0.0.1:9";
    r.capable_model = "gpt-4o";
    r.capable_api_key = "sk-capable";
    r.capable_api_key_set = true;
    r.enabled = true;
  });
  // A gap of 0 and a target of its own keep this rescan from being collapsed by another one.
  AgentWakeup on =
      put(WakeupKind::ThreadRescan, WakeupTargetKind::Global, "rescan_on", kWakeupRunnerNow, 0);
  EXPECT_TRUE(run(on));
  EXPECT_EQ(refresh_notes(), 1u);

  // A refresh that cannot route its cluster is the wake-up's error.
  for (const char* id : {"e1", "e2"}) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.sender = "wang@a.com";
    // The two mails agree in sender and subject, which gives the refresh a cluster to work on.
    m.subject = "合同续签";
    m.received_at = wakeup_runner_after(-kWakeupRunnerHour);
    MailEvent e = MailEvent::create(m);
    e.id = id;
    e.decision = MailDecision::Normal;
    ASSERT_TRUE(store().insert_mail_event(e));
  }
  // AI stays enabled and only the model is blanked, so the refresh starts and fails at routing;
  // switching AI off would skip it and give no error.
  service->ai_runtime->write([](AiRuntime& r) { r.capable_model = ""; });
  AgentWakeup broken =
      put(WakeupKind::ThreadRescan, WakeupTargetKind::Global, "rescan_broken", kWakeupRunnerNow, 0);
  // Called directly because run() treats an error as a test failure.
  auto failed = service->agent().run_due_wakeup(broken, kWakeupRunnerNow, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "validation: capable_unavailable");
}

TEST_F(WakeupRunner, AssignmentCheckRunsAndAFailureIsTold) {
  add_assignment(AssignmentStatus::Active);
  AgentWakeup w = put(WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment, "assignment_1",
                      kWakeupRunnerNow);
  EXPECT_TRUE(run(w));
  auto checked = store().get_user_assignment("assignment_1");
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->last_check_at, kWakeupRunnerNow);
  ASSERT_GE((*checked)->history.size(), 2u);
  // Index 0 is the Created event from add_assignment, so the check's own entry comes right after
  // it.
  EXPECT_EQ((*checked)->history[1].note, "ReviewAssignment 检查");
  ASSERT_EQ(asks().size(), 1u);
  EXPECT_EQ(asks()[0].question, "嘱托「等张总回复」还没有看到达成信号，要处理一下吗？");

  // An AI-judged condition without a usable model fails the check; the user is told first.
  add_assignment(AssignmentStatus::Triggered,
                 {SuccessCondition::AiJudgedSatisfied{"张总明确答复了报价和交期"}});
  // Same kind and target as the first check, inside the default gap, and still run: the first was
  // never marked fired in the store.
  AgentWakeup again = put(WakeupKind::AssignmentCheck, WakeupTargetKind::Assignment, "assignment_1",
                          kWakeupRunnerNow);
  // The failure reaches both sides: the caller gets the error, and the user gets an ask that
  // quotes the same text.
  auto failed = service->agent().run_due_wakeup(again, kWakeupRunnerNow, false);
  ASSERT_FALSE(failed);
  const std::string told = "嘱托「等张总回复」检查失败：" + failed.error().to_string();
  size_t told_count = 0;
  // Counted by its text because the ask from the first check is still in the list.
  for (const AgentAsk& ask : asks()) told_count += ask.question == told;
  EXPECT_EQ(told_count, 1u) << told;
}

TEST_F(WakeupRunner, BackstopSweepFillsWhatIsMissing) {
  // add_decision writes only the item and plans no wake-ups, so the pending ones found below all
  // come from the sweep.
  const DecisionItem item = add_decision("event_1", wakeup_runner_after(80 * kWakeupRunnerHour));
  AgentWakeup sweep =
      put(WakeupKind::BackstopSweep, WakeupTargetKind::Global, "global", kWakeupRunnerNow);
  EXPECT_TRUE(run(sweep));
  auto planned = store().list_agent_wakeups_for_target(WakeupTargetKind::DecisionItem, item.id,
                                                       WakeupStatus::Pending);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->size(), 3u);
  // The number in the note is that of the wake-ups added, matching the three read back from the
  // store.
  EXPECT_EQ(audit_notes(*service).back(),
            (Note{"Agent 唤醒 backstop 补齐", "补齐 3 条", "agent_wakeup_backstop"}));
  // This sweep is still pending in the store, so no second one was placed beside it.
  auto sweeps = store().list_agent_wakeups_for_target(WakeupTargetKind::Global, "global",
                                                      WakeupStatus::Pending);
  ASSERT_TRUE(sweeps);
  ASSERT_EQ(sweeps->size(), 1u);
  EXPECT_EQ((*sweeps)[0].id, sweep.id);
}

}  // namespace
}  // namespace tandrel
