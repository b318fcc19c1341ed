// Placing agent wake-ups in a real store: the exact de-duplication, decision deadlines, focus
// due times and assignment triggers, the backstop fill and sweep, cancelling a target, the
// chat-triggered rescan and the retry of a failed thread-line synthesis. Time is a manual clock.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/tests/service_test_support.h"
#include "app/wakeups/wakeup_service.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// The 500 nanoseconds are there to be carried along: offsets move only the seconds, so an equality
// check on wake_at also fails if planning or storage drops the fraction.
constexpr UtcTime kWakeupSchedulingNow{1'750'000'000, 500};
constexpr int64_t kWakeupSchedulingHour = 3600;

UtcTime wakeup_scheduling_after(int64_t seconds) {
  return UtcTime{kWakeupSchedulingNow.seconds + seconds, kWakeupSchedulingNow.nanos};
}

class WakeupScheduling : public testing_support::ServiceTest {
 protected:
  // Lists pending wake-ups unless told otherwise; std::nullopt lifts the filter. Callers compare
  // the result by index, earliest time first, so they depend on the store returning rows in that
  // order. A store error marks the test as failed and gives an empty list.
  std::vector<AgentWakeup> of_target(WakeupTargetKind kind, const std::string& id,
                                     std::optional<WakeupStatus> status = WakeupStatus::Pending) {
    auto r = store().list_agent_wakeups_for_target(kind, id, status);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : std::vector<AgentWakeup>{};
  }

  size_t stored_count() {
    auto r = store().list_agent_wakeups(std::nullopt);
    EXPECT_TRUE(r);
    return r ? r->size() : 0;
  }

  uint64_t schedule(const std::vector<AgentWakeup>& wakeups) {
    auto n = service->wakeups().schedule_wakeup(wakeups);
    EXPECT_TRUE(n) << (n ? "" : n.error().to_string());
    return n ? *n : 0;
  }

  // Each on a mail event of its own: an event has at most one pending item.
  DecisionItem add_decision(std::optional<UtcTime> deadline) {
    auto item = DecisionItem::create("event_" + std::to_string(++events_), "确认报价",
                                     "请周五前确认", DecisionUrgency::Normal, deadline, "run_1");
    EXPECT_TRUE(store().insert_decision_item(item));
    return item;
  }

  // The id is fixed, so every project built here shares one wake-up target. A test that runs
  // several cases must clear that target between them.
  FocusProject focus(std::optional<UtcTime> due_at, FocusStatus status = FocusStatus::Active) {
    FocusProject p;
    p.id = "focus_1";
    p.title = "报价";
    p.due_at = due_at;
    p.status = status;
    p.created_at = p.updated_at = kWakeupSchedulingNow;
    return p;
  }

  int events_ = 0;
  // Declared before scoped, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the clock outlives the object that uses it.
  ManualClock clock{kWakeupSchedulingNow};
  ScopedClock scoped{clock};
};

UtcTime model_time(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : UtcTime{};
}

AgentWakeup rescan_at(UtcTime at) {
  return AgentWakeup::create(WakeupKind::ThreadRescan, WakeupTargetKind::Global, "thread_rescan",
                             at, "new mail batch thread rescan", 1800);
}

TEST_F(WakeupScheduling, SchedulingIsExactOnKindTargetAndTime) {
  EXPECT_EQ(schedule({rescan_at(wakeup_scheduling_after(1800))}), 1u);
  // The same appointment under a fresh id is already scheduled.
  EXPECT_EQ(schedule({rescan_at(wakeup_scheduling_after(1800))}), 0u);
  // One second later, or another kind at the same time, is a new appointment.
  auto other_kind = rescan_at(wakeup_scheduling_after(1800));
  // Only the kind changes; the target stays Global with "thread_rescan". That is why the cancel
  // below, which goes by target and not by kind, counts three: the first wake-up, the one a second
  // later and this one.
  other_kind.kind = WakeupKind::BackstopSweep;
  EXPECT_EQ(schedule({rescan_at(wakeup_scheduling_after(1801)), other_kind}), 2u);
  // Only pending wake-ups count: a cancelled one at the same time does not block.
  ASSERT_EQ(
      service->wakeups().cancel_target_wakeups(WakeupTargetKind::Global, "thread_rescan").value(),
      3u);
  EXPECT_EQ(schedule({rescan_at(wakeup_scheduling_after(1800))}), 1u);
  // A time the store cannot hold is never placed.
  EXPECT_EQ(schedule({rescan_at(UtcTime{std::numeric_limits<int64_t>::max(), 0})}), 0u);
  // The total is the three cancelled wake-ups plus the one placed after them. The repeated
  // appointment and the time that cannot be stored left no row behind.
  EXPECT_EQ(stored_count(), 4u);
}

// A deadline offers up to three wake-ups, 72, 24 and 1 hours before it, and those that would lie
// in the past are dropped. With a deadline 30 hours away, T-72h falls 42 hours ago and is skipped,
// T-24h lands at 6 hours and T-1h at 29. At 30 minutes even T-1h is past, so nothing is placed.
TEST_F(WakeupScheduling, DecisionDeadlines) {
  struct Case {
    std::string name;
    std::optional<UtcTime> deadline;
    std::vector<std::pair<int64_t, std::string>> expected;  // seconds from now, reason
  };
  const Case cases[] = {
      {"30 h",
       wakeup_scheduling_after(30 * kWakeupSchedulingHour),
       {{6 * kWakeupSchedulingHour, "deadline T-24h"},
        {29 * kWakeupSchedulingHour, "deadline T-1h"}}},
      {"48 h",
       wakeup_scheduling_after(48 * kWakeupSchedulingHour),
       {{24 * kWakeupSchedulingHour, "deadline T-24h"},
        {47 * kWakeupSchedulingHour, "deadline T-1h"}}},
      {"80 h",
       wakeup_scheduling_after(80 * kWakeupSchedulingHour),
       {{8 * kWakeupSchedulingHour, "deadline T-72h"},
        {56 * kWakeupSchedulingHour, "deadline T-24h"},
        {79 * kWakeupSchedulingHour, "deadline T-1h"}}},
      {"30 min", wakeup_scheduling_after(1800), {}},
      {"past", wakeup_scheduling_after(-kWakeupSchedulingHour), {}},
      {"none", std::nullopt, {}},
      // The furthest times a model's deadline text can name: no wake-up of theirs could be
      // stored in time order, so none is placed.
      {"year 1000000000", model_time("+1000000000-12-31T23:59:59Z"), {}},
      {"year -1000000000", model_time("-1000000000-01-01T00:00:00Z"), {}},
  };
  for (const auto& c : cases) {
    // A new item per case gives each its own target id, so wake-ups left by earlier cases do not
    // show up in the lookup below and need no cleanup.
    const DecisionItem item = add_decision(c.deadline);
    auto n = service->wakeups().schedule_decision_deadline_wakeups(item);
    ASSERT_TRUE(n) << c.name << ": " << n.error().to_string();
    EXPECT_EQ(*n, c.expected.size()) << c.name;
    const auto stored = of_target(WakeupTargetKind::DecisionItem, item.id);
    // This has to stop the test: the loop below indexes c.expected by the stored size, so going on
    // after a mismatch could read past its end.
    ASSERT_EQ(stored.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].wake_at, wakeup_scheduling_after(c.expected[i].first)) << c.name;
      EXPECT_EQ(stored[i].reason, c.expected[i].second) << c.name;
      EXPECT_EQ(stored[i].kind, WakeupKind::DeadlineCheck);
      EXPECT_EQ(stored[i].min_gap_seconds, 21600u);
    }
    // Planning the same deadline again stores nothing more.
    EXPECT_EQ(service->wakeups().schedule_decision_deadline_wakeups(item).value(), 0u) << c.name;
  }
}

// A focus project gets a single wake-up 24 hours before it is due, and only while it is active.
// Due in 25 hours gives a wake-up in 1 hour; due in 23 hours would put it an hour ago, so none is
// placed. The smallest due time has no representable moment 24 hours earlier and must give zero,
// not an overflow.
TEST_F(WakeupScheduling, FocusDueAndAssignmentTriggers) {
  const struct {
    std::string name;
    FocusProject project;
    std::optional<int64_t> expected;  // seconds from now
  } focus_cases[] = {
      {"due in 23 h", focus(wakeup_scheduling_after(23 * kWakeupSchedulingHour)), std::nullopt},
      {"due in 25 h", focus(wakeup_scheduling_after(25 * kWakeupSchedulingHour)),
       kWakeupSchedulingHour},
      {"paused", focus(wakeup_scheduling_after(25 * kWakeupSchedulingHour), FocusStatus::Paused),
       std::nullopt},
      {"archived",
       focus(wakeup_scheduling_after(25 * kWakeupSchedulingHour), FocusStatus::Archived),
       std::nullopt},
      {"no due time", focus(std::nullopt), std::nullopt},
      {"before the counter", focus(UtcTime{std::numeric_limits<int64_t>::min(), 0}), std::nullopt},
  };
  for (const auto& c : focus_cases) {
    auto n = service->wakeups().schedule_focus_due_wakeup(c.project, kWakeupSchedulingNow);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(*n, c.expected ? 1u : 0u) << c.name;
    const auto stored = of_target(WakeupTargetKind::FocusProject, "focus_1");
    ASSERT_EQ(stored.size(), c.expected ? 1u : 0u) << c.name;
    if (c.expected) {
      EXPECT_EQ(stored[0].wake_at, wakeup_scheduling_after(*c.expected));
      EXPECT_EQ(stored[0].kind, WakeupKind::FocusReview);
      EXPECT_EQ(stored[0].reason, "focus due T-24h");
      EXPECT_EQ(stored[0].min_gap_seconds, 21600u);
      // The cases share the target focus_1, so a placed wake-up has to go before the next case. If
      // it stayed pending, the paused case would find one stored row where it expects none.
      ASSERT_EQ(service->wakeups()
                    .cancel_target_wakeups(WakeupTargetKind::FocusProject, "focus_1")
                    .value(),
                1u);
    }
  }

  UserAssignment assignment;
  assignment.id = "assignment_1";
  assignment.trigger.v = AssignmentTrigger::At{wakeup_scheduling_after(2 * kWakeupSchedulingHour)};
  EXPECT_EQ(service->wakeups().schedule_assignment_wakeup(assignment, kWakeupSchedulingNow).value(),
            1u);
  const auto stored = of_target(WakeupTargetKind::Assignment, "assignment_1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].wake_at, wakeup_scheduling_after(2 * kWakeupSchedulingHour));
  EXPECT_EQ(stored[0].kind, WakeupKind::AssignmentCheck);
  EXPECT_EQ(stored[0].reason, "assignment trigger");
  EXPECT_EQ(stored[0].min_gap_seconds, 21600u);
  assignment.status = AssignmentStatus::Completed;
  EXPECT_EQ(service->wakeups().schedule_assignment_wakeup(assignment, kWakeupSchedulingNow).value(),
            0u);
}

TEST_F(WakeupScheduling, BackstopFillNotesOnlyWhatItPlaced) {
  EXPECT_EQ(service->wakeups().fill_backstop_wakeups().value(), 0u);
  EXPECT_TRUE(audit_notes(*service).empty());

  const DecisionItem pending = add_decision(wakeup_scheduling_after(48 * kWakeupSchedulingHour));
  // Has the same deadline as the pending item, so being resolved is what has to keep it out of the
  // fill.
  DecisionItem resolved = add_decision(wakeup_scheduling_after(48 * kWakeupSchedulingHour));
  resolved.resolve();
  ASSERT_TRUE(store().update_decision_item(resolved));
  ASSERT_TRUE(
      store().upsert_focus_project(focus(wakeup_scheduling_after(25 * kWakeupSchedulingHour))));
  UserAssignment assignment;
  assignment.id = "assignment_1";
  assignment.title = "跟进报价";
  assignment.trigger.v = AssignmentTrigger::At{wakeup_scheduling_after(2 * kWakeupSchedulingHour)};
  assignment.created_at = assignment.updated_at = kWakeupSchedulingNow;
  ASSERT_TRUE(store().upsert_user_assignment(assignment));
  // Last updated 10 days ago: its review time has passed and it runs at the next tick.
  clock.set(wakeup_scheduling_after(-10 * 24 * kWakeupSchedulingHour));
  // Both lines are created, and one is archived, while the clock stands ten days back, because
  // they take their timestamps from it. The present time is restored before the fill runs.
  ThreadLine quiet = ThreadLine::create("报价", "等待回复", ThreadUrgency::Calm, {}, "run_2");
  ThreadLine archived = ThreadLine::create("旧事", "", ThreadUrgency::Calm, {}, "run_3");
  archived.archive();
  clock.set(kWakeupSchedulingNow);
  ASSERT_TRUE(store().insert_thread_line(quiet));
  ASSERT_TRUE(store().insert_thread_line(archived));

  // Five is two for the pending decision (at 24 and 47 hours, since T-72h is already past), one
  // for the focus project at 1 hour, one for the assignment at 2 hours and one for the quiet
  // thread line.
  EXPECT_EQ(service->wakeups().fill_backstop_wakeups().value(), 5u);
  EXPECT_EQ(of_target(WakeupTargetKind::DecisionItem, pending.id).size(), 2u);
  EXPECT_TRUE(of_target(WakeupTargetKind::DecisionItem, resolved.id).empty());
  EXPECT_EQ(of_target(WakeupTargetKind::FocusProject, "focus_1").size(), 1u);
  EXPECT_EQ(of_target(WakeupTargetKind::Assignment, "assignment_1").size(), 1u);
  const auto silent = of_target(WakeupTargetKind::ThreadLine, quiet.id);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0].kind, WakeupKind::SilentReview);
  // Seven days after an update ten days ago is three days ago. Unlike a decision or focus
  // reminder, a review whose time has passed is still stored, with that past time.
  EXPECT_EQ(silent[0].wake_at, wakeup_scheduling_after(-3 * 24 * kWakeupSchedulingHour));
  EXPECT_EQ(silent[0].reason, "7d silent thread review");
  EXPECT_EQ(silent[0].min_gap_seconds, 86400u);
  EXPECT_TRUE(of_target(WakeupTargetKind::ThreadLine, archived.id).empty());

  // Nothing changed: the second fill places nothing and writes no second note.
  EXPECT_EQ(service->wakeups().fill_backstop_wakeups().value(), 0u);
  EXPECT_EQ(
      audit_notes(*service),
      (std::vector<Note>{{"Agent 唤醒 backstop 补齐", "补齐 5 条", "agent_wakeup_backstop"}}));
}

// The sweep is limited by what is pending, not by exact time as plain scheduling is. The request
// for 48 hours differs from the stored one at 24 hours, yet it places nothing until that one has
// fired.
TEST_F(WakeupScheduling, BackstopSweepKeepsOnePending) {
  EXPECT_EQ(service->wakeups()
                .sweep_backstop_24h(wakeup_scheduling_after(24 * kWakeupSchedulingHour))
                .value(),
            1u);
  EXPECT_EQ(service->wakeups()
                .sweep_backstop_24h(wakeup_scheduling_after(48 * kWakeupSchedulingHour))
                .value(),
            0u);
  auto pending = of_target(WakeupTargetKind::Global, "global");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].kind, WakeupKind::BackstopSweep);
  EXPECT_EQ(pending[0].wake_at, wakeup_scheduling_after(24 * kWakeupSchedulingHour));
  EXPECT_EQ(pending[0].reason, "24h backstop sweep");
  EXPECT_EQ(pending[0].min_gap_seconds, 86400u);
  // Once it has fired, the next sweep places the following one.
  pending[0].mark_fired(wakeup_scheduling_after(24 * kWakeupSchedulingHour));
  // Marking the wake-up as fired changes only the local copy; the upsert is what lets the next
  // sweep see it in the store.
  ASSERT_TRUE(store().upsert_agent_wakeup(pending[0]));
  EXPECT_EQ(service->wakeups()
                .sweep_backstop_24h(wakeup_scheduling_after(48 * kWakeupSchedulingHour))
                .value(),
            1u);
  EXPECT_EQ(of_target(WakeupTargetKind::Global, "global").front().wake_at,
            wakeup_scheduling_after(48 * kWakeupSchedulingHour));
}

TEST_F(WakeupScheduling, CancelLeavesFinishedWakeupsAlone) {
  EXPECT_EQ(service->wakeups()
                .cancel_target_wakeups(WakeupTargetKind::DecisionItem, "decision_x")
                .value(),
            0u);
  const DecisionItem item = add_decision(wakeup_scheduling_after(100 * kWakeupSchedulingHour));
  ASSERT_EQ(service->wakeups().schedule_decision_deadline_wakeups(item).value(), 3u);
  // A deadline 100 hours away gives reminders at 28, 76 and 99 hours, so the front one is T-72h.
  // Firing it before the cancel leaves the target with one finished and two pending wake-ups.
  auto first = of_target(WakeupTargetKind::DecisionItem, item.id).front();
  first.mark_fired(kWakeupSchedulingNow);
  ASSERT_TRUE(store().upsert_agent_wakeup(first));

  EXPECT_EQ(
      service->wakeups().cancel_target_wakeups(WakeupTargetKind::DecisionItem, item.id).value(),
      2u);
  const auto all = of_target(WakeupTargetKind::DecisionItem, item.id, std::nullopt);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status, WakeupStatus::Fired);
  EXPECT_EQ(all[1].status, WakeupStatus::Cancelled);
  EXPECT_EQ(all[2].status, WakeupStatus::Cancelled);
  EXPECT_EQ(
      service->wakeups().cancel_target_wakeups(WakeupTargetKind::DecisionItem, item.id).value(),
      0u);
}

// The session id becomes part of the target, as in "chat:chat_1", so a pending rescan blocks a
// second one for the same session but not one for another session.
TEST_F(WakeupScheduling, ChatRescanOncePerSession) {
  EXPECT_TRUE(service->wakeups().schedule_chat_thread_rescan("chat_1").value());
  EXPECT_FALSE(service->wakeups().schedule_chat_thread_rescan("chat_1").value());
  EXPECT_TRUE(service->wakeups().schedule_chat_thread_rescan("chat_2").value());
  const auto pending = of_target(WakeupTargetKind::Global, "chat:chat_1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].kind, WakeupKind::ThreadRescan);
  EXPECT_EQ(pending[0].wake_at, kWakeupSchedulingNow);
  EXPECT_EQ(pending[0].reason, "chat-triggered thread rescan follow-up (pending mail)");
  EXPECT_EQ(pending[0].min_gap_seconds, 0u);
  EXPECT_EQ(pending[0].origin_session_id, "chat_1");
  EXPECT_EQ(stored_count(), 2u);
}

// A retry needs a code of adapter_error or classification_error, matched with exact case, and a
// message that does not point to missing configuration. The message check ignores ASCII case, so
// "missing aPi KeY" is refused. The word model alone does not block a retry: "model returned no
// JSON" is retried, while "Model Is Required" is not.
TEST_F(WakeupScheduling, ThreadAutoRetry) {
  const struct {
    std::string code;
    std::string message;
    bool retried;
  } cases[] = {
      {"harness_error", "timeout", false},
      {"validation_error", "timeout", false},
      {"Adapter_error", "timeout", false},
      {"adapter_error", "compose endpoint is missing API key", false},
      {"adapter_error", "missing aPi KeY", false},
      {"classification_error", "Model Is Required", false},
      {"adapter_error", "请配置远端模型后重试", false},
      {"adapter_error", "缺少 API Key", false},
      {"adapter_error", "未配置 model", false},
      {"adapter_error", "request timed out after 45 s", true},
      {"classification_error", "model returned no JSON", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        service->wakeups().cancel_target_wakeups(WakeupTargetKind::Global, "thread_auto_retry"));
    ASSERT_TRUE(service->wakeups().schedule_thread_auto_retry("run_9", c.code, c.message))
        << c.message;
    const auto pending = of_target(WakeupTargetKind::Global, "thread_auto_retry");
    ASSERT_EQ(pending.size(), c.retried ? 1u : 0u) << c.code << " " << c.message;
    if (!c.retried) continue;
    EXPECT_EQ(pending[0].kind, WakeupKind::ThreadRescan);
    EXPECT_EQ(pending[0].wake_at, wakeup_scheduling_after(300));
    EXPECT_EQ(pending[0].reason, "thread_auto_retry:" + c.code);
    EXPECT_EQ(pending[0].min_gap_seconds, 300u);
    EXPECT_EQ(pending[0].created_by_run_id, "run_9");
    // A second failure before the retry fires adds nothing.
    clock.advance_seconds(299);
    // One second before it is due, the first retry is still pending. Another with the same delay
    // would be due at 599 seconds, which exact de-duplication on time would let through, so the
    // pending wake-up on this target has to be what stops it.
    ASSERT_TRUE(service->wakeups().schedule_thread_auto_retry("run_10", c.code, c.message));
    EXPECT_EQ(of_target(WakeupTargetKind::Global, "thread_auto_retry").size(), 1u);
    // The next case expects its retry 300 seconds after the starting time, so the clock has to go
    // back.
    clock.set(kWakeupSchedulingNow);
  }
}

}  // namespace
}  // namespace tandrel
