// The AI usage summary and today's counters of the snapshot, computed in memory from lists the
// snapshot has read. Days and months are the user's local ones; both read the process clock and
// cannot fail.
#pragma once

#include <cstdint>
#include <vector>

#include "app/views/dashboard_dtos.h"

namespace tandrel {

struct AuditLog;
struct HarnessRun;
struct HarnessRunCost;
class MailFigures;
struct MailEvent;
struct MemoryCandidate;
struct MemoryItem;

// Adds one run's cost to the sums: its tokens and price to the block of its tier, 1 to the
// degraded and escalated counts when it was degraded or escalated, and the saving of its cache
// reads (each cached token at three quarters of the run's price per uncached input token) to
// `cache_savings_micros`, saturating at 2^64 - 1 instead of wrapping.
void add_run_usage(const HarnessRunCost& cost, TierCostPairDto& by_tier,
                   uint64_t& cache_savings_micros, uint64_t& degraded_runs,
                   uint64_t& escalated_runs);

// Token and cost totals per tier of the current local month (runs started since its first day,
// and runs without a start time) and of all runs; the last call time as local "%m-%d %H:%M" (the
// latest start, else finish, time of a run; without any, the latest ai_call audit entry; else
// none); the all-time token totals, cost in cents (rounded down) and estimated-usage row count.
AiUsageDto summarize_ai_usage(const std::vector<AuditLog>& audit_entries,
                              const std::vector<HarnessRun>& runs);

// The decision counts over all mail, the mail received on today's local date, the mail per hour of
// age over the last 8 hours (slot 7 the latest hour) and the open to-dos: active todo memory
// items plus todo candidates of any status.
StatsDto count_today_stats(const std::vector<MailEvent>& events,
                           const std::vector<MemoryItem>& items,
                           const std::vector<MemoryCandidate>& candidates);
// The same with the mail's sums kept by the caller.
StatsDto count_today_stats_over(const MailFigures& mail, const std::vector<MemoryItem>& items,
                                const std::vector<MemoryCandidate>& candidates);

}  // namespace tandrel
