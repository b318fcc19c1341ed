// The dashboard's figures: every figure of one period (the user's local today, this local month,
// all time) from the record lists the snapshot read, the overview of the three periods, the
// trend of one metric over 30 local days or 12 calendar months, and the breakdown of one period
// by mailbox, rule or model tier. Periods and buckets follow the user's local calendar, the one
// every time on the page is shown in. All of it is computed in memory, reads the process clock
// and cannot fail; the store reads of the trend and the breakdown are the service's
// (ViewService::get_dashboard_trend, ViewService::get_dashboard_breakdown).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/views/dashboard_dtos.h"
#include "app/views/local_calendar.h"
#include "app/views/mail_figures.h"

namespace tandrel {

struct AgentWakeup;
struct DecisionItem;
struct HarnessRun;
struct MailEvent;
struct MailRule;
struct MailboxAccount;
struct MemoryCandidate;
struct MemoryItem;
struct NotificationEvent;
struct ReminderTask;
struct RuleCandidate;
struct RuleHitEvent;
struct ThreadLine;
struct UserAssignment;

enum class DashboardWindow { Today, Month, Total };

// Everything one period is computed from, borrowed: the lists as the store gave them (memory
// items by updated_at descending and rules by priority then updated_at descending; those two
// orders break ties of the top lists) and the two summaries of the snapshot.
struct DashboardInputs {
  const std::vector<MailEvent>& mail_events;
  const std::vector<ReminderTask>& reminder_tasks;
  const std::vector<MemoryItem>& memory_items;
  const std::vector<MemoryCandidate>& memory_candidates;
  const std::vector<MailRule>& mail_rules;
  const std::vector<RuleCandidate>& rule_candidates;
  const std::vector<RuleHitEvent>& rule_hit_events;
  const std::vector<HarnessRun>& harness_runs;
  const std::vector<ThreadLine>& thread_lines;
  const std::vector<DecisionItem>& decision_items;
  const std::vector<MailboxAccount>& mailbox_accounts;
  const AiUsageDto& ai_usage;
  const MemoryMetricsDto& memory_metrics;
  const std::vector<NotificationEvent>& notification_events;
  const std::vector<AgentWakeup>& agent_wakeups;
  const std::vector<UserAssignment>& user_assignments;
  // The sums of mail_events when the caller keeps them (app/views/mail_figures.h), so that the
  // mail is not counted again for each period; none: counted from mail_events.
  const MailFigures* mail_figures = nullptr;
};

// The instants of the window around `now`: today, the local day of now; month, its local
// month. None for total, which has no bounds.
std::optional<TimeSpan> dashboard_period_span(DashboardWindow kind, UtcTime now);

// The period before the window: the local day before now's, or the calendar month before now's
// (December of the year before for January). None for total.
std::optional<TimeSpan> previous_dashboard_period_span(DashboardWindow kind, UtcTime now);

// Where a mail stands with the AI, each mail in exactly one place: read by it (its body or
// attachments were opened for it, or it processed the mail), kept from it by a rule that blocks
// it (ignored) or protects it, or neither yet: waiting for the AI, which has not read it.
enum class MailReach { Touched, Blocked, Protected, Waiting };
MailReach mail_reach(const MailEvent& e);

// The reminder tasks with status sent scheduled on the local day (days since 1970-01-01), or in
// the local month.
uint64_t count_reminders_sent_on(const std::vector<ReminderTask>& tasks, int64_t day);
uint64_t count_reminders_sent_in_month(const std::vector<ReminderTask>& tasks, YearMonth month);

// Every figure of one period at `now`, the label copied. Every window and rolling cut-off (7
// and 30 days back, no upper bound) is taken from that one reading.
DashboardPeriodDto compute_dashboard_window(std::string label, DashboardWindow kind,
                                            const DashboardInputs& inputs, UtcTime now);
DashboardPeriodDto compute_dashboard_window(std::string label, DashboardWindow kind,
                                            const DashboardInputs& inputs);

// The three periods "今日", the current local month ("%Y-%m") and "总计", all three of one
// reading of the clock, with which the overview is stamped: one local day for every figure.
DashboardOverviewDto dashboard_overview(const DashboardInputs& inputs);

// Top rows of the memory loop: for each of the first 5 items, id, title and as value the larger
// of its number of source events and 1 (0 for a memory written by hand, source "manual").
std::vector<DashboardTopItemDto> memory_evidence_rows(const std::vector<const MemoryItem*>& items);

// A row (id = label = key, value = count) for each of the first 5 pairs, in order.
std::vector<DashboardTopItemDto> breakdown_rows_from_counts(
    const std::vector<std::pair<std::string, uint64_t>>& counts);

// A row per counted key, labelled from `labels` or with the key itself, in the map's order.
std::vector<DashboardTopItemDto> labelled_breakdown_rows(
    const std::map<std::string, uint64_t>& counts,
    const std::map<std::string, std::string>& labels);

// What the trend counts: the nine lists read for it, borrowed.
struct DashboardTrendLists {
  const std::vector<MailEvent>& mail_events;
  const std::vector<ReminderTask>& reminder_tasks;
  const std::vector<MemoryItem>& memory_items;
  const std::vector<MemoryCandidate>& memory_candidates;
  const std::vector<RuleCandidate>& rule_candidates;
  const std::vector<RuleHitEvent>& rule_hit_events;
  const std::vector<HarnessRun>& harness_runs;
  const std::vector<ThreadLine>& thread_lines;
  const std::vector<DecisionItem>& decision_items;
};

// The number of the metric's records whose deciding time falls on the local day, or in the
// local month. The metric name is matched exactly; an unknown name counts every mail event.
uint64_t count_metric_on_day(const DashboardTrendLists& lists, std::string_view metric,
                             int64_t day);
uint64_t count_metric_in_month(const DashboardTrendLists& lists, std::string_view metric,
                               YearMonth month);

// Oldest first: for the range exactly "12m", the 12 local calendar months up to the current one
// ("%Y-%m"); for any other range, the 30 local days up to today ("%m-%d").
std::vector<TrendPointDto> build_trend_points(const DashboardTrendLists& lists,
                                              std::string_view metric, std::string_view range);

// The window a breakdown range names, trimmed and ASCII-lower-cased: "day" or "today" today,
// "all" or "total" all time, anything else the month.
DashboardWindow breakdown_window(std::string_view range);

// Account id to its display name when it has one (even an empty one), else its e-mail.
std::map<std::string, std::string> mailbox_labels(const std::vector<MailboxAccount>& accounts);
// Rule id to the label of its effective predicate (no account lookup), else its pattern.
std::map<std::string, std::string> rule_labels(const std::vector<MailRule>& rules);

// The breakdown of one period: dimension "rule" counts rule hits per rule, "tier" sums the
// metric's value per model tier (exactly two items, capable first unless fast is larger), any
// other dimension counts the metric's mail per mailbox. Rule and mailbox items are sorted by
// value, largest first (equal values by id), at most 8.
std::vector<DashboardTopItemDto> build_dashboard_breakdown(
    const std::vector<MailEvent>& events, const std::vector<MailRule>& rules,
    const std::vector<RuleHitEvent>& hits, const std::vector<HarnessRun>& runs,
    const std::vector<MailboxAccount>& accounts, std::string_view metric, std::string_view range,
    std::string_view dimension);

}  // namespace tandrel
