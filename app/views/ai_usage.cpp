/*
 * Sums the cost records of AI runs into month and all-time totals and counts the day's mail and
 * to-dos. `summarize_ai_usage` passes each run through `add_run_usage`, once for each period it
 * belongs to, then derives the headline totals from the finished all-time sums. That adder is also
 * open to other callers, who then count tiers and savings the same way. `count_today_stats` builds
 * the mail figures and hands them to `count_today_stats_over`. Nothing is kept between calls.
 */
#include "app/views/ai_usage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "app/views/local_calendar.h"
#include "app/views/mail_figures.h"
#include "core/records/audit_log.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"

namespace tandrel {

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// The test compares with the room left above `b`, so it cannot wrap itself.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  // The builtin reports overflow through its return value; the wrapped product is then dropped for
  // the cap.
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

void add_period(const HarnessRun& run, AiUsagePeriodDto& period) {
  add_run_usage(run.cost, period.by_tier, period.cache_savings_micros, period.degraded_runs,
                period.escalated_runs);
}

}  // namespace

// Adds to what the targets already hold and resets nothing, so the caller must start from zeroed
// sums and pass each run once per sum.
void add_run_usage(const HarnessRunCost& c, TierCostPairDto& by_tier,
                   uint64_t& cache_savings_micros, uint64_t& degraded_runs,
                   uint64_t& escalated_runs) {
  // Every tier other than Fast is booked as capable.
  TierCostDto& tier = c.tier_used == ModelTier::Fast ? by_tier.fast : by_tier.capable;
  tier.uncached_in += c.input_tokens_uncached;
  tier.cache_read += c.input_tokens_cache_read;
  tier.cache_write += c.input_tokens_cache_write;
  tier.output += c.output_tokens;
  tier.cost_micros += c.price_micros;
  tier.total_tokens += c.total_tokens();
  if (c.degraded_from_tier) ++degraded_runs;
  if (c.escalated_from_run_id) ++escalated_runs;
  if (c.input_tokens_cache_read != 0) {
    // The divisor is at least 1, so a run read wholly from the cache doesn't divide by zero.
    // Division is in whole micros: a price of 900 with 100 uncached tokens gives 9 per token.
    const uint64_t per_token = c.price_micros / std::max<uint64_t>(c.input_tokens_uncached, 1);
    // Subtracting the rounded-down quarter rounds the saving up: 9 - 2 = 7, so 50 cached tokens
    // save 350 micros.
    const uint64_t saved_per_token = per_token - per_token / 4;
    cache_savings_micros = saturating_add(
        cache_savings_micros, saturating_mul(c.input_tokens_cache_read, saved_per_token));
  }
}

AiUsageDto summarize_ai_usage(const std::vector<AuditLog>& audit_entries,
                              const std::vector<HarnessRun>& runs) {
  const UtcTime now = now_utc();
  const YearMonth this_month = local_year_month(now);
  const UtcTime month_start = local_month_span(this_month).from;

  AiUsageDto usage;
  usage.current_month.period_label = year_month_label(this_month);
  usage.cumulative.period_label = "总计";
  usage.period_label = "本月";

  std::optional<UtcTime> last_call;
  for (const HarnessRun& run : runs) {
    // A run without a start time is taken as started now and so falls in this month. There is no
    // upper bound on the start.
    if (run.started_at.value_or(now) >= month_start) add_period(run, usage.current_month);
    add_period(run, usage.cumulative);
    if (run.cost.usage_source == UsageSource::Estimated) ++usage.estimated_rows;
    const std::optional<UtcTime> time = run.started_at ? run.started_at : run.finished_at;
    if (time && (!last_call || *time > *last_call)) last_call = time;
  }
  // The audit log is a fallback: it is searched only when no run has a time, even if it holds a
  // newer call.
  if (!last_call) {
    for (const AuditLog& entry : audit_entries) {
      if (entry.action != AuditAction::AiCall) continue;
      if (!last_call || entry.created_at > *last_call) last_call = entry.created_at;
    }
  }
  if (last_call) usage.last_call_at = month_day_minute_label(*last_call);

  const TierCostPairDto& all = usage.cumulative.by_tier;
  usage.input_tokens = all.capable.uncached_in + all.capable.cache_read + all.capable.cache_write +
                       all.fast.uncached_in + all.fast.cache_read + all.fast.cache_write;
  usage.output_tokens = all.capable.output + all.fast.output;
  // Built from the two sums above, so the shown total equals input plus output whatever the tiers'
  // own `total_tokens` say.
  usage.total_tokens = usage.input_tokens + usage.output_tokens;
  usage.token_limit = 0;
  // The tiers are added before dividing, so rounding happens once: 6,000 and 6,000 micros make 1
  // cent, where each alone would give 0.
  usage.estimated_cost_cents = (all.capable.cost_micros + all.fast.cost_micros) / 10'000;
  return usage;
}

StatsDto count_today_stats(const std::vector<MailEvent>& events,
                           const std::vector<MemoryItem>& items,
                           const std::vector<MemoryCandidate>& candidates) {
  return count_today_stats_over(MailFigures::of(events), items, candidates);
}

StatsDto count_today_stats_over(const MailFigures& mail, const std::vector<MemoryItem>& items,
                                const std::vector<MemoryCandidate>& candidates) {
  const UtcTime reference = now_utc();
  const TimeSpan today = local_day_span(local_day(reference));
  StatsDto stats;
  const MailFigures::Counts& all = mail.all();
  // These decision counts cover all the mail given; of the mail counters here, `scanned_today` is
  // the one limited to the local day.
  stats.blocked = static_cast<uint32_t>(all.ignored);
  stats.protected_count = static_cast<uint32_t>(all.protected_decision);
  stats.allowed = static_cast<uint32_t>(all.important + all.normal);
  stats.scanned_today = static_cast<uint32_t>(mail.in_span(today).scanned);
  // Whole seconds truncate toward zero, so a message up to an hour ahead still lands in the
  // latest slot.
  const std::array<uint64_t, 8> hours = mail.hours_of_age(reference);
  for (size_t i = 0; i < hours.size(); ++i) stats.spark[i] = static_cast<uint32_t>(hours[i]);
  for (const MemoryItem& item : items) {
    if (item.kind == MemoryKind::Todo && item.status == MemoryStatus::Active) {
      ++stats.generated_todos;
    }
  }
  for (const MemoryCandidate& candidate : candidates) {
    if (candidate.kind == MemoryKind::Todo) ++stats.generated_todos;
  }
  return stats;
}

}  // namespace tandrel
