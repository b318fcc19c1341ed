// The AI usage summary and today's counters: the month boundary and the last call time in the
// user's local zone, the tier sums with their saturating cache savings, the cost in cents, the
// decision counts, the hourly spark and the open to-dos.
#include "app/views/ai_usage.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/tests/utc_test_support.h"
#include "core/records/audit_log.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"

namespace tandrel {
namespace {

using testing_support::FixedNow;
using testing_support::kShanghai;
using testing_support::plus;
using testing_support::ScopedTimeZone;
using testing_support::utc;

// Tokens and price keep their defaults until a test sets them. The source is Provider, so a run
// counts as estimated only where a test says so.
HarnessRun ai_usage_run(std::optional<UtcTime> started, std::optional<UtcTime> finished,
                        ModelTier tier = ModelTier::Capable) {
  HarnessRun r;
  r.started_at = started;
  r.finished_at = finished;
  r.cost.tier_used = tier;
  r.cost.usage_source = UsageSource::Provider;
  return r;
}

AuditLog ai_call(UtcTime at, AuditAction action = AuditAction::AiCall) {
  AuditLog a;
  a.action = action;
  a.created_at = at;
  return a;
}

TEST(AiUsage, NothingRecordedGivesZerosAndTheLabels) {
  // Noon on the 9th falls in March in every time zone, so the label holds without fixing a zone.
  FixedNow now(utc(2026, 3, 9, 12));
  AiUsageDto expected;
  expected.current_month.period_label = "2026-03";
  expected.cumulative.period_label = "总计";
  expected.period_label = "本月";
  EXPECT_EQ(summarize_ai_usage({}, {}), expected);
}

TEST(AiUsage, LastCallIsTheLatestRunTimeElseTheLatestAiCallAuditInLocalTime) {
  struct Case {
    const char* zone;
    const char* run_call;
    const char* audit_call;
  };
  for (const Case c :
       {Case{"UTC", "03-08 11:00", "03-07 23:30"}, Case{kShanghai, "03-08 19:00", "03-08 07:30"}}) {
    ScopedTimeZone tz(c.zone);
    FixedNow now(utc(2026, 3, 9, 12));
    // The latest time wins whether it is a start or a finish: 11:00 from the run with only a
    // finish beats 10:05. In Shanghai, eight hours ahead, that reads 19:00.
    const std::vector<HarnessRun> runs = {ai_usage_run(utc(2026, 3, 8, 10), utc(2026, 3, 8, 10, 5)),
                                          ai_usage_run(std::nullopt, utc(2026, 3, 8, 11)),
                                          ai_usage_run(std::nullopt, std::nullopt)};
    // The audit entry is later than every run, yet the run time is shown: audits count only when
    // no run has a time.
    EXPECT_EQ(summarize_ai_usage({ai_call(utc(2026, 3, 9))}, runs).last_call_at, c.run_call)
        << c.zone;

    // The Fetch entry is the newest but is not an AI call, and the older call stands last, so
    // neither position nor time alone picks the right one. 23:30 UTC on the 7th is 07:30 on the
    // 8th in Shanghai.
    const std::vector<AuditLog> audit = {ai_call(utc(2026, 3, 7, 23, 30)),
                                         ai_call(utc(2026, 3, 9, 8), AuditAction::Fetch),
                                         ai_call(utc(2026, 3, 6))};
    // The run list is not empty here; its one run has no times, and that is enough to fall back to
    // the audits.
    EXPECT_EQ(summarize_ai_usage(audit, {ai_usage_run(std::nullopt, std::nullopt)}).last_call_at,
              c.audit_call)
        << c.zone;
  }
}

TEST(AiUsage, CurrentMonthStartsAtTheFirstLocalDay) {
  struct Case {
    const char* zone;
    UtcTime first_second;  // of March, local
  };
  // Midnight of 1 March in Shanghai is 16:00 UTC on 28 February, so a boundary taken in UTC would
  // put that run in the wrong month.
  for (const Case c : {Case{"UTC", utc(2026, 3, 1)}, Case{kShanghai, utc(2026, 2, 28, 16)}}) {
    ScopedTimeZone tz(c.zone);
    FixedNow now(utc(2026, 3, 9, 12));
    HarnessRun last_month = ai_usage_run(plus(c.first_second, -1), std::nullopt);
    // Outputs of 1, 10 and 100 make each sum show which runs are in it: 101 is the first and the
    // third.
    last_month.cost.output_tokens = 1;
    HarnessRun first_second = ai_usage_run(c.first_second, std::nullopt, ModelTier::Fast);
    first_second.cost.output_tokens = 10;
    // A run without a start time counts toward the current month as well as the total.
    HarnessRun unstarted = ai_usage_run(std::nullopt, std::nullopt);
    unstarted.cost.output_tokens = 100;
    const AiUsageDto usage = summarize_ai_usage({}, {last_month, first_second, unstarted});
    EXPECT_EQ(usage.current_month.by_tier.capable.output, 100u) << c.zone;
    EXPECT_EQ(usage.current_month.by_tier.fast.output, 10u) << c.zone;
    EXPECT_EQ(usage.cumulative.by_tier.capable.output, 101u) << c.zone;
  }
}

TEST(AiUsage, TotalsCostInCentsAndCacheSavings) {
  FixedNow now(utc(2026, 3, 9, 12));
  HarnessRun a = ai_usage_run(utc(2026, 3, 9), std::nullopt);
  a.cost.input_tokens_uncached = 1;
  a.cost.input_tokens_cache_read = 2;
  a.cost.input_tokens_cache_write = 3;
  a.cost.output_tokens = 4;
  a.cost.price_micros = 1'234'000;
  a.cost.usage_source = UsageSource::Estimated;
  a.cost.degraded_from_tier = ModelTier::Capable;
  HarnessRun b = ai_usage_run(utc(2026, 3, 9), std::nullopt, ModelTier::Fast);
  b.cost.price_micros = 1000;
  b.cost.input_tokens_cache_read = 10;  // no uncached tokens: 10 x (1000 - 250)
  b.cost.escalated_from_run_id = "run_0";
  const AiUsageDto usage = summarize_ai_usage({}, {a, b});

  EXPECT_EQ(usage.input_tokens, 16u);
  EXPECT_EQ(usage.output_tokens, 4u);
  EXPECT_EQ(usage.total_tokens, 20u);
  // 123.5 cents, cut down to whole cents rather than rounded.
  EXPECT_EQ(usage.estimated_cost_cents, 123u);  // 1,235,000 micros
  EXPECT_EQ(usage.estimated_rows, 1u);
  EXPECT_EQ(usage.token_limit, 0u);
  // a: 2 x (1,234,000 - 308,500) = 1,851,000; b: 7,500.
  EXPECT_EQ(usage.cumulative.cache_savings_micros, 1'858'500u);
  EXPECT_EQ(usage.cumulative.degraded_runs, 1u);
  EXPECT_EQ(usage.cumulative.escalated_runs, 1u);
  EXPECT_EQ(usage.cumulative.by_tier.capable.total_tokens, 10u);
  EXPECT_EQ(usage.cumulative.by_tier.fast.total_tokens, 10u);
  // Both runs started this month, so the month equals the total in everything but its label.
  EXPECT_EQ(usage.current_month,
            (AiUsagePeriodDto{"2026-03", usage.cumulative.by_tier, 1'858'500u, 1u, 1u}));

  // A product that overflows counts as the largest value, and later savings keep it there.
  HarnessRun huge = b;
  // Three cached tokens at three quarters of the largest price come to about 2.25 times what 64
  // bits hold; a single token would still fit. The two further runs would wrap the sum if the
  // addition were not capped too.
  huge.cost.price_micros = std::numeric_limits<uint64_t>::max();
  huge.cost.input_tokens_cache_read = 3;
  EXPECT_EQ(summarize_ai_usage({}, {huge, b, b}).cumulative.cache_savings_micros,
            std::numeric_limits<uint64_t>::max());
}

MailEvent mail(UtcTime received, MailDecision decision = MailDecision::Normal) {
  MailEvent e;
  e.received_at = received;
  e.decision = decision;
  return e;
}

// Today's count across local midnight is in the dashboard's table of zones.
TEST(TodayStats, DecisionsCoverAllMailAndScannedTodayIsTheLocalDate) {
  FixedNow now(utc(2026, 3, 7, 1));
  // In UTC, mail from 00:00 on the 7th is today's, while mail from 23:30 on the 6th is not, though
  // it is only 90 minutes old: the date decides, not the age.
  const std::vector<MailEvent> events = {
      mail(utc(2025, 1, 1), MailDecision::Pending), mail(utc(2025, 1, 1), MailDecision::Normal),
      mail(utc(2025, 1, 1), MailDecision::Ignored), mail(utc(2026, 3, 7), MailDecision::Important),
      mail(utc(2026, 3, 6, 23, 30), MailDecision::Protected)};
  const StatsDto stats = count_today_stats(events, {}, {});
  // The three decision counters add up to four for five mails, so not every decision has a
  // counter. Mail from 2025 is included, as these counters have no time limit.
  EXPECT_EQ(stats.allowed, 2u);
  EXPECT_EQ(stats.blocked, 1u);
  EXPECT_EQ(stats.protected_count, 1u);
  EXPECT_EQ(stats.scanned_today, 1u);
}

TEST(TodayStats, SparkCountsMailPerHourOfAge) {
  const UtcTime t = utc(2026, 3, 7, 12);
  FixedNow now(t);
  // Less than an hour ahead still counts as the newest hour, because the age in hours is cut
  // toward zero. A full hour ahead is dropped.
  UtcTime almost_an_hour_ahead = plus(t, 3599);
  almost_an_hour_ahead.nanos = 999'999'999;
  UtcTime just_under_an_hour = plus(t, -3600);
  // Nanoseconds run forward from the whole second, so adding one makes the mail younger, not
  // older.
  just_under_an_hour.nanos = 1;  // 3599.999999999 s old
  const std::vector<MailEvent> events = {
      mail(plus(t, -1800)), mail(almost_an_hour_ahead),           mail(just_under_an_hour),
      mail(plus(t, -3600)), mail(plus(t, -(7 * 3600 + 59 * 60))), mail(plus(t, -8 * 3600)),
      mail(plus(t, 3600))};
  const StatsDto stats = count_today_stats(events, {}, {});
  // Oldest hour first, the current one last. The 3 are the half-hour-old mail and the two within a
  // nanosecond of an hour either way; exactly one hour old falls in the slot before. 7 h 59 min
  // fills the first slot, and 8 h is out.
  EXPECT_EQ(stats.spark, (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 1, 3}));
}

TEST(TodayStats, OpenTodosAreActiveTodoItemsAndEveryTodoCandidate) {
  FixedNow now(utc(2026, 3, 7, 12));
  auto item = [](MemoryKind kind, MemoryStatus status) {
    MemoryItem m;
    m.kind = kind;
    m.status = status;
    return m;
  };
  auto candidate = [](MemoryKind kind, MemoryCandidateStatus status) {
    MemoryCandidate c;
    c.kind = kind;
    c.status = status;
    return c;
  };
  // One of the two is the active item; the other is the rejected candidate, since a candidate's
  // status is not looked at. Done and archived items, and other kinds, add nothing.
  const StatsDto stats = count_today_stats(
      {},
      {item(MemoryKind::Todo, MemoryStatus::Active), item(MemoryKind::Todo, MemoryStatus::Done),
       item(MemoryKind::Todo, MemoryStatus::Archived),
       item(MemoryKind::Contact, MemoryStatus::Active)},
      {candidate(MemoryKind::Todo, MemoryCandidateStatus::Rejected),
       candidate(MemoryKind::Risk, MemoryCandidateStatus::Pending)});
  EXPECT_EQ(stats.generated_todos, 2u);
}

}  // namespace
}  // namespace tandrel
