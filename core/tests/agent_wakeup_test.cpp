// Agent wake-ups: construction, the fired transition, the deadline plan of a decision item, the
// stored form and the strict reader.
#include "core/records/agent_wakeup.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// A whole second with no nanoseconds, so expected JSON times print without a fraction. Tests that
// need a fraction add their own nanoseconds.
constexpr UtcTime kT0{1709280000, 0};  // 2024-03-01T08:00:00Z
constexpr int64_t kHour = 3600;

// Folds success and failure into one string, so a table of cases can list accepted and rejected
// input side by side: "ok" for a record that was read, otherwise the full error text.
std::string agent_wakeup_read_error(std::string_view text) {
  auto v = AgentWakeup::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// Sets only the id, deadline and status and leaves the other fields at their defaults. The id
// matters because the plan must carry it over as the target id of each wake-up.
DecisionItem agent_wakeup_decision(std::optional<UtcTime> deadline,
                                   DecisionStatus status = DecisionStatus::Pending) {
  DecisionItem d;
  d.id = "decision_1";
  d.deadline = deadline;
  d.status = status;
  return d;
}

TEST(AgentWakeup, CreateAndMarkFired) {
  // The 999 nanoseconds show that created_at takes the clock's full reading, not a value cut to
  // the second.
  ManualClock clock(UtcTime{kT0.seconds, 999});
  ScopedClock scoped(clock);
  auto w = AgentWakeup::create(WakeupKind::FocusReview, WakeupTargetKind::FocusProject, "focus_1",
                               UtcTime{kT0.seconds + kHour, 0}, "due T-24h", 3600);
  EXPECT_EQ(w.id.rfind("wakeup_", 0), 0u);
  // The prefix "wakeup_" is 7 characters and the generated part 32, so only the length and prefix
  // can be checked, not the id itself.
  EXPECT_EQ(w.id.size(), 7u + 32u);
  EXPECT_EQ(w.kind, WakeupKind::FocusReview);
  EXPECT_EQ(w.target_kind, WakeupTargetKind::FocusProject);
  EXPECT_EQ(w.target_id, "focus_1");
  EXPECT_EQ(w.wake_at, (UtcTime{kT0.seconds + kHour, 0}));
  EXPECT_EQ(w.reason, "due T-24h");
  EXPECT_EQ(w.min_gap_seconds, 3600u);
  EXPECT_EQ(w.source, WakeupSource::Deterministic);
  EXPECT_EQ(w.status, WakeupStatus::Pending);
  EXPECT_EQ(w.created_at, clock.now());
  EXPECT_FALSE(w.created_by_run_id || w.fired_at || w.last_error || w.origin_session_id);

  // The generated id and the 999 ns creation time are replaced with fixed values so that the whole
  // JSON text can be compared. The text also pins the field order, and that empty optionals are
  // written as null and not left out.
  w.id = "wakeup_1";
  w.created_at = kT0;
  EXPECT_EQ(w.to_json(),
            R"({"id":"wakeup_1","kind":"focus_review","target_kind":"focus_project",)"
            R"("target_id":"focus_1","wake_at":"2024-03-01T09:00:00Z","reason":"due T-24h",)"
            R"("min_gap_seconds":3600,"source":"deterministic","status":"pending",)"
            R"("created_by_run_id":null,"created_at":"2024-03-01T08:00:00Z","fired_at":null,)"
            R"("last_error":null,"origin_session_id":null})");

  // Starting from a failed state with an error text makes the transition visible: firing must
  // overwrite the status and clear the old error. With a fresh record the last_error check would
  // pass even if nothing cleared it.
  w.status = WakeupStatus::FiredWithError;
  w.last_error = "store busy";
  const auto before = w;
  // The firing time comes from the argument, two hours after kT0, while the scoped clock still
  // stands at kT0. The planned time, reason and creation time must survive unchanged.
  w.mark_fired(UtcTime{kT0.seconds + 2 * kHour, 0});
  EXPECT_EQ(w.status, WakeupStatus::Fired);
  EXPECT_EQ(w.fired_at, (UtcTime{kT0.seconds + 2 * kHour, 0}));
  EXPECT_FALSE(w.last_error);
  EXPECT_EQ(w.wake_at, before.wake_at);
  EXPECT_EQ(w.reason, before.reason);
  EXPECT_EQ(w.created_at, before.created_at);

  EXPECT_EQ(to_json_value(WakeupKind::BackstopSweep).dump(), "\"backstop_sweep\"");
  EXPECT_EQ(to_json_value(WakeupTargetKind::Global).dump(), "\"global\"");
  EXPECT_EQ(to_json_value(WakeupStatus::FiredWithError).dump(), "\"fired_with_error\"");
}

TEST(AgentWakeup, DeadlinePlan) {
  // The quarter-second fraction is shared by now and by default by at(), so offsets are exact
  // whole seconds. Passing 250'000'001 instead puts a time one nanosecond later, which the
  // boundary case needs.
  const UtcTime now{kT0.seconds, 250'000'000};
  const auto at = [&](int64_t seconds, uint32_t nanos = 250'000'000) {
    return UtcTime{now.seconds + seconds, nanos};
  };
  struct Case {
    std::string name;
    DecisionItem item;
    std::vector<std::pair<UtcTime, std::string>> expected;
  };
  // Each wake-up lies 72, 24 or 1 hours before the deadline and is kept only if it is strictly
  // after now. For 100h ahead that gives 28h, 76h and 99h. For 48h ahead the first would fall 24h
  // in the past and is dropped. At exactly 1h the last one equals now and is dropped too, while
  // one nanosecond more keeps it. The last case starts near the smallest int64 value, where
  // subtracting even an hour would leave the range.
  const Case cases[] = {
      {"100h ahead",
       agent_wakeup_decision(at(100 * kHour)),
       {{at(28 * kHour), "deadline T-72h"},
        {at(76 * kHour), "deadline T-24h"},
        {at(99 * kHour), "deadline T-1h"}}},
      {"48h ahead",
       agent_wakeup_decision(at(48 * kHour)),
       {{at(24 * kHour), "deadline T-24h"}, {at(47 * kHour), "deadline T-1h"}}},
      {"exactly 1h ahead", agent_wakeup_decision(at(kHour)), {}},
      {"1h and 1ns ahead",
       agent_wakeup_decision(at(kHour, 250'000'001)),
       {{at(0, 250'000'001), "deadline T-1h"}}},
      {"past", agent_wakeup_decision(at(-kHour)), {}},
      {"no deadline", agent_wakeup_decision(std::nullopt), {}},
      {"resolved", agent_wakeup_decision(at(100 * kHour), DecisionStatus::Resolved), {}},
      {"dismissed", agent_wakeup_decision(at(100 * kHour), DecisionStatus::Dismissed), {}},
      {"before the clock's range",
       agent_wakeup_decision(UtcTime{std::numeric_limits<int64_t>::min() + 10, 0}),
       {}},
  };
  // The clock stands 250 ms before the now handed to the planner. This separates the two: now
  // decides which wake-ups are still ahead, while created_at is read from the clock and so must
  // equal kT0.
  ManualClock clock(kT0);
  ScopedClock scoped(clock);
  for (const auto& c : cases) {
    const auto plan = plan_deadline_wakeups(c.item, now);
    // This must stop the test on a mismatch, because the loop below indexes expected with the
    // plan's positions.
    ASSERT_EQ(plan.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < plan.size(); ++i) {
      const auto& w = plan[i];
      EXPECT_EQ(w.wake_at, c.expected[i].first) << c.name << " " << i;
      EXPECT_EQ(w.reason, c.expected[i].second) << c.name << " " << i;
      EXPECT_EQ(w.kind, WakeupKind::DeadlineCheck);
      EXPECT_EQ(w.target_kind, WakeupTargetKind::DecisionItem);
      EXPECT_EQ(w.target_id, "decision_1");
      EXPECT_EQ(w.min_gap_seconds, 21600u);
      EXPECT_EQ(w.source, WakeupSource::Deterministic);
      EXPECT_EQ(w.status, WakeupStatus::Pending);
      EXPECT_EQ(w.created_at, kT0);
    }
  }
  // At the end of the seconds counter nothing overflows, and no wake-up is placed at a time the
  // store cannot hold.
  const UtcTime last{std::numeric_limits<int64_t>::max(), 0};
  EXPECT_TRUE(plan_deadline_wakeups(agent_wakeup_decision(last), now).empty());
  // The function for a single wake-up is called directly as well, so its empty result is checked
  // apart from the plan.
  EXPECT_FALSE(make_deadline_wakeup(last, now, agent_wakeup_decision(last), {60, "after"}));
}

TEST(AgentWakeup, RoundTrips) {
  // The smallest record: empty reason, zero gap and no optional set. Both records are filled by
  // position, so the values must follow the declared field order.
  AgentWakeup bare{"wakeup_1",
                   WakeupKind::BackstopSweep,
                   WakeupTargetKind::Global,
                   "global",
                   kT0,
                   "",
                   0,
                   WakeupSource::Deterministic,
                   WakeupStatus::Pending,
                   std::nullopt,
                   kT0,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
  // The opposite extreme: every optional is set and the gap is the largest 32-bit unsigned value.
  // The nanosecond parts 1, 2'000 and 3'000'000 need different precision, so a writer that cut
  // times to milliseconds or microseconds would fail the comparison.
  AgentWakeup full{"wakeup_2",
                   WakeupKind::SenderPatternScan,
                   WakeupTargetKind::SenderPattern,
                   "boss@example.com",
                   UtcTime{kT0.seconds, 1},
                   "pattern",
                   4294967295u,
                   WakeupSource::AiSuggested,
                   WakeupStatus::Cancelled,
                   "run_1",
                   UtcTime{kT0.seconds, 2'000},
                   UtcTime{kT0.seconds, 3'000'000},
                   "superseded",
                   "chat_1"};
  for (const auto& w : {bare, full}) {
    auto text = w.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(AgentWakeup::from_json(*text), w) << *text;
  }
}

TEST(AgentWakeup, Reader) {
  // Holds the ten fields the reader insists on and omits the four optionals. The braces are left
  // off so that the text can be wrapped or edited.
  const std::string required =
      R"("id":"w","kind":"thread_rescan","target_kind":"thread_line","target_id":"t",)"
      R"("wake_at":"2024-03-01T08:00:00Z","reason":"r","min_gap_seconds":0,)"
      R"("source":"ai_suggested","status":"superseded","created_at":"2024-03-01T08:00:00Z")";
  auto minimal = AgentWakeup::from_json("{" + required + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_FALSE(minimal->created_by_run_id || minimal->fired_at || minimal->last_error ||
               minimal->origin_session_id);
  // The same record may come as an array in field order. The null holds the place of
  // created_by_run_id because created_at follows it, while the three optionals at the end may
  // simply be missing.
  EXPECT_EQ(AgentWakeup::from_json(
                R"(["w","thread_rescan","thread_line","t","2024-03-01T08:00:00Z","r",0,)"
                R"("ai_suggested","superseded",null,"2024-03-01T08:00:00Z"])"),
            *minimal);

  // Replaces the first match only. The searched text must occur in the record, since replace
  // throws when find has returned npos.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string s = "{" + required + "}";
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The first nine elements without the closing bracket, so that each case can end the array in
  // its own way.
  const std::string nine = R"(["w","thread_rescan","thread_line","t","2024-03-01T08:00:00Z","r",0,)"
                           R"("ai_suggested","superseded")";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns count from 1 and are part of the contract. A bad number is reported at its last digit:
  // -1 ends at column 143, and the ten-digit value, eight characters longer, at 151. Array errors
  // give the zero-based place of the first required element that is absent. With nine elements the
  // optional tenth is passed over and created_at, place 10, is reported, just as when the null is
  // present; with eight it is the status, place 8. Kind and target kind are not checked against
  // each other, so backstop_sweep with thread_line is read.
  const Case cases[] = {
      {edited(R"("min_gap_seconds":0)", R"("min_gap_seconds":4294967295)"), "ok"},
      {edited(R"("min_gap_seconds":0)", R"("min_gap_seconds":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 151"},
      {edited(R"("min_gap_seconds":0)", R"("min_gap_seconds":-1)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 143"},
      {edited(R"("min_gap_seconds":0,)", ""),
       "missing field `min_gap_seconds` at line 1 column 205"},
      {edited(R"("thread_rescan")", R"("backstop_sweep")"), "ok"},
      {edited(R"("thread_rescan")", R"("deadline")"),
       "unknown variant `deadline`, expected one of `deadline_check`, `silent_review`, "
       "`sender_pattern_scan`, `thread_rescan`, `focus_review`, `assignment_check`, "
       "`backstop_sweep` at line 1 column 27"},
      {edited(R"("ai_suggested")", R"("manual")"),
       "unknown variant `manual`, expected `deterministic` or `ai_suggested` at line 1 column 160"},
      {edited(R"("superseded")", "null"), "expected value at line 1 column 177"},
      {R"({"id":"w","kind":"thread_rescan","target_kind":"global","target_id":"t"})",
       "missing field `wake_at` at line 1 column 72"},
      {nine + "]",
       "invalid length 10, expected struct AgentWakeup with 14 elements at line 1 column 96"},
      {nine + ",null]",
       "invalid length 10, expected struct AgentWakeup with 14 elements at line 1 column 101"},
      {nine.substr(0, nine.rfind(',')) + "]",
       "invalid length 8, expected struct AgentWakeup with 14 elements at line 1 column 83"},
      {R"("wakeup")",
       "invalid type: string \"wakeup\", expected struct AgentWakeup at line 1 column 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_wakeup_read_error(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel
