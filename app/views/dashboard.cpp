/*
 * Turns lists of stored records into dashboard figures: one record per period, a trend series and
 * a ranked breakdown. `dashboard_overview` takes one clock reading and one mail count and passes
 * both to `compute_dashboard_window` for today, the month and all time. That function builds a
 * `WindowClock` and lets each helper fill its part, mail first, because cost and comparison need
 * the mail counts. Trends drop record times into buckets; breakdowns group by tier, rule or
 * mailbox. The constant metric table is the only thing kept between calls.
 */
#include "app/views/dashboard.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/views/ai_usage.h"
#include "app/wire/rule_views.h"
#include "core/records/agent_wakeup.h"
#include "core/records/assignment.h"
#include "core/records/decision_item.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/records/notification_event.h"
#include "core/records/reminder_task.h"
#include "core/records/thread_line.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

// The 7- and 30-day marks are fixed lengths in seconds back from now, not local calendar days, so
// they move with the clock and don't start at midnight.
constexpr int64_t kSevenDays = 604'800;
constexpr int64_t kThirtyDays = 2'592'000;
// Limits the lists inside a period: top rules, top memory and top senders. The separate breakdown
// uses the larger limit below.
constexpr size_t kTopListLimit = 5;
constexpr size_t kBreakdownLimit = 8;

UtcTime seconds_before(UtcTime t, int64_t seconds) { return UtcTime{t.seconds - seconds, t.nanos}; }

float rate(uint64_t numerator, uint64_t denominator) {
  // An empty denominator gives 0 rather than NaN, so a 0 can mean either no successes or nothing
  // to measure.
  if (denominator == 0) return 0.0f;
  return static_cast<float>(numerator) / static_cast<float>(denominator);
}

// The change against an earlier count; none against nothing, where any ratio (a rise of 100 %,
// or no change) would be a figure the user was never given.
std::optional<float> delta_ratio(uint64_t current, uint64_t previous) {
  if (previous == 0) return std::nullopt;
  const float p = static_cast<float>(previous);
  return (static_cast<float>(current) - p) / p;
}

// Runs in any other state are left out of both sides of the success rates, so work still under way
// doesn't lower them.
bool is_finished(const HarnessRun& run) {
  return run.status == HarnessRunStatus::Succeeded || run.status == HarnessRunStatus::Failed;
}

// The start time, else the finish time; none for a run that has neither.
std::optional<UtcTime> run_time(const HarnessRun& run) {
  return run.started_at ? run.started_at : run.finished_at;
}

// Waiting mail is not untouched: it belongs to neither this group nor the touched one, so the two
// need not add up to all mail.
bool is_ai_untouched(const MailEvent& e) {
  const MailReach reach = mail_reach(e);
  return reach == MailReach::Blocked || reach == MailReach::Protected;
}

// Top senders: count per exact sender text, most first, equal counts in byte order.
std::vector<DashboardTopItemDto> top_senders(const std::map<std::string, uint64_t>& counts) {
  std::vector<std::pair<std::string, uint64_t>> sorted(counts.begin(), counts.end());
  // The map hands over its keys in byte order and the stable sort keeps that order among equal
  // counts. Sorting has to come before the row builder, which simply takes the first five.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return breakdown_rows_from_counts(sorted);
}

std::string rule_label(const MailRule& rule) {
  // A predicate that yields no label falls back to the rule's raw pattern, so the row still has a
  // text.
  return rule_predicate_label(rule.effective_predicate(), {}).value_or(rule.pattern);
}

// The metric names the trend and the breakdown know; anything else counts every mail event.
enum class Metric {
  AllMail,
  Blocked,
  Protected,
  Important,
  AiUntouched,
  AiTouched,
  AiWaiting,
  RuleHits,
  HarnessRuns,
  DegradedRuns,
  ThreadSynthesisRuns,
  Notifications,
  GeneratedTodos,
  PendingCandidates,
  ActiveThreadLines,
  PendingDecisionItems,
  Cost,
};

Metric parse_metric(std::string_view name) {
  // Built on the first call and then shared. Names must match exactly, including case. Both
  // rule-hit names lead to the same metric: the time range comes from the caller, not from the
  // "30d" in the name.
  static const std::unordered_map<std::string_view, Metric> names = {
      {"blocked", Metric::Blocked},
      {"protected", Metric::Protected},
      {"important", Metric::Important},
      {"ai_untouched", Metric::AiUntouched},
      {"ai_touched", Metric::AiTouched},
      {"ai_waiting", Metric::AiWaiting},
      {"rule_hits", Metric::RuleHits},
      {"rule_hits_30d", Metric::RuleHits},
      {"harness_runs", Metric::HarnessRuns},
      {"degraded_runs", Metric::DegradedRuns},
      {"thread_synthesis_runs", Metric::ThreadSynthesisRuns},
      {"notifications", Metric::Notifications},
      {"generated_todos", Metric::GeneratedTodos},
      {"pending_candidates", Metric::PendingCandidates},
      {"active_thread_lines", Metric::ActiveThreadLines},
      {"pending_decision_items", Metric::PendingDecisionItems},
      {"cost", Metric::Cost},
      {"ai_cost", Metric::Cost},
  };
  const auto it = names.find(name);
  return it == names.end() ? Metric::AllMail : it->second;
}

// Whether a mail event counts for the metric (the trend and the mailbox breakdown); metrics that
// are not about mail count every event.
bool event_counts(Metric metric, const MailEvent& e) {
  switch (metric) {
    case Metric::Blocked:
      return mail_reach(e) == MailReach::Blocked;
    case Metric::Protected:
      return mail_reach(e) == MailReach::Protected;
    case Metric::Important:
      // Tests the decision and not the reach, so an important mail can count here and also as
      // touched or waiting.
      return e.decision == MailDecision::Important;
    case Metric::AiUntouched:
      return is_ai_untouched(e);
    case Metric::AiTouched:
      return mail_reach(e) == MailReach::Touched;
    case Metric::AiWaiting:
      return mail_reach(e) == MailReach::Waiting;
    default:
      return true;
  }
}

// Calls `fn` with the deciding time of every record the metric counts in a trend.
template <class Fn>
void for_each_metric_time(const DashboardTrendLists& lists, Metric metric, Fn&& fn) {
  // This is where each metric gets its records and the time that places them. Trends and the
  // single day or month counts all go through it, so a changed condition here changes them
  // together.
  switch (metric) {
    case Metric::RuleHits:
      for (const RuleHitEvent& h : lists.rule_hit_events) fn(h.hit_at);
      return;
    case Metric::HarnessRuns:
    case Metric::DegradedRuns:
    case Metric::ThreadSynthesisRuns:
      for (const HarnessRun& run : lists.harness_runs) {
        const bool counts = metric == Metric::HarnessRuns ? is_finished(run)
                            : metric == Metric::DegradedRuns
                                ? run.cost.degraded_from_tier.has_value()
                                : run.task_type == HarnessTaskType::SynthesizeThreadLine;
        const std::optional<UtcTime> t = run_time(run);
        // A run with neither time cannot be placed on a time line and is skipped, even when it
        // matches the metric.
        if (counts && t) fn(*t);
      }
      return;
    case Metric::Notifications:
      for (const ReminderTask& t : lists.reminder_tasks) {
        // A sent reminder is placed by its scheduled time.
        if (t.status == ReminderStatus::Sent) fn(t.scheduled_at);
      }
      return;
    case Metric::GeneratedTodos:
      for (const MemoryItem& m : lists.memory_items) {
        // The item's status is not tested, so a to-do that is no longer active still counts at the
        // time it was created.
        if (m.kind == MemoryKind::Todo) fn(m.created_at);
      }
      return;
    case Metric::PendingCandidates:
      for (const MemoryCandidate& c : lists.memory_candidates) {
        // Memory and rule candidates are reported as one stream, so the metric is the sum of both
        // lists.
        if (c.status == MemoryCandidateStatus::Pending) fn(c.created_at);
      }
      for (const RuleCandidate& c : lists.rule_candidates) {
        if (c.status == RuleCandidateStatus::Pending) fn(c.created_at);
      }
      return;
    case Metric::ActiveThreadLines:
      for (const ThreadLine& l : lists.thread_lines) {
        // Placed by the last update, so a line moves to a newer bucket whenever that time changes.
        if (l.state == ThreadLineState::Active) fn(l.updated_at);
      }
      return;
    case Metric::PendingDecisionItems:
      for (const DecisionItem& d : lists.decision_items) {
        if (d.status == DecisionStatus::Pending) fn(d.created_at);
      }
      return;
    default:
      for (const MailEvent& e : lists.mail_events) {
        if (event_counts(metric, e)) fn(e.received_at);
      }
      return;
  }
}

// Keeps the first `limit` items after a stable sort by value, largest first.
std::vector<DashboardTopItemDto> largest_first(std::vector<DashboardTopItemDto> items,
                                               size_t limit) {
  // Equal values keep the order they came in, so the caller's order settles ties: list order for
  // top rules, byte order of the keys for breakdowns. The cut must follow the sort, or large
  // values late in the list would be lost.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.value > b.value; });
  if (items.size() > limit) items.resize(limit);
  return items;
}

}  // namespace

MailReach mail_reach(const MailEvent& e) {
  // These signs of AI contact are tested before the decision, so they win over it: an ignored mail
  // with a processing time is Touched, not Blocked. Each mail gets exactly one reach, which lets
  // the reach counts be added without counting a mail twice.
  if (e.privacy_level == PrivacyLevel::S4MailBody ||
      e.privacy_level == PrivacyLevel::S5Attachment || e.ai_processed_at) {
    return MailReach::Touched;
  }
  if (e.decision == MailDecision::Ignored) return MailReach::Blocked;
  if (e.decision == MailDecision::Protected) return MailReach::Protected;
  // Reached by mail with neither sign of AI contact nor a decision that keeps it away, important
  // mail included.
  return MailReach::Waiting;
}

std::optional<TimeSpan> dashboard_period_span(DashboardWindow kind, UtcTime now) {
  switch (kind) {
    case DashboardWindow::Today:
      return local_day_span(local_day(now));
    case DashboardWindow::Month:
      return local_month_span(local_year_month(now));
    case DashboardWindow::Total:
      break;
  }
  // No span means no limits, not an empty period; callers have to treat it as containing every
  // time.
  return std::nullopt;
}

std::optional<TimeSpan> previous_dashboard_period_span(DashboardWindow kind, UtcTime now) {
  switch (kind) {
    case DashboardWindow::Today:
      // Steps by local day number instead of subtracting 24 hours, so the result is a whole
      // calendar day even next to a clock change.
      return local_day_span(local_day(now) - 1);
    case DashboardWindow::Month:
      return local_month_span(local_year_month(now).minus_months(1));
    case DashboardWindow::Total:
      break;
  }
  return std::nullopt;
}

namespace {

uint64_t count_reminders_sent_within(const std::vector<ReminderTask>& tasks, TimeSpan span) {
  return static_cast<uint64_t>(std::count_if(tasks.begin(), tasks.end(), [&](const auto& t) {
    // The span is compared with the scheduled time, so a reminder counts for the day it was
    // planned for.
    return t.status == ReminderStatus::Sent && span.contains(t.scheduled_at);
  }));
}

}  // namespace

uint64_t count_reminders_sent_on(const std::vector<ReminderTask>& tasks, int64_t day) {
  return count_reminders_sent_within(tasks, local_day_span(day));
}

uint64_t count_reminders_sent_in_month(const std::vector<ReminderTask>& tasks, YearMonth month) {
  return count_reminders_sent_within(tasks, local_month_span(month));
}

std::vector<DashboardTopItemDto> memory_evidence_rows(const std::vector<const MemoryItem*>& items) {
  std::vector<DashboardTopItemDto> rows;
  for (const MemoryItem* item : items) {
    // Takes the first five as given and doesn't sort, so the caller must put the items in order
    // first.
    if (rows.size() == kTopListLimit) break;
    // An item whose source is not "manual" has at least one piece of evidence, even when its list
    // of ids is empty. No ids with source "e1" gives 1, no ids with "manual" gives 0, and three
    // ids give 3.
    const uint64_t linked = item->source_event_id == "manual" ? 0 : 1;
    rows.push_back(DashboardTopItemDto{item->id, item->title,
                                       std::max<uint64_t>(item->source_event_ids.size(), linked)});
  }
  return rows;
}

std::vector<DashboardTopItemDto> breakdown_rows_from_counts(
    const std::vector<std::pair<std::string, uint64_t>>& counts) {
  std::vector<DashboardTopItemDto> rows;
  for (const auto& [key, count] : counts) {
    if (rows.size() == kTopListLimit) break;
    // The key serves as both id and label, which suits keys that are readable themselves, such as
    // sender texts.
    rows.push_back(DashboardTopItemDto{key, key, count});
  }
  return rows;
}

std::vector<DashboardTopItemDto> labelled_breakdown_rows(
    const std::map<std::string, uint64_t>& counts,
    const std::map<std::string, std::string>& labels) {
  std::vector<DashboardTopItemDto> rows;
  rows.reserve(counts.size());
  for (const auto& [key, count] : counts) {
    const auto label = labels.find(key);
    // A key without a label, such as a rule missing from the rule list, shows its id instead of
    // being dropped. There is no limit here, since the rows have yet to be ranked.
    rows.push_back(DashboardTopItemDto{key, label == labels.end() ? key : label->second, count});
  }
  return rows;
}

namespace {

// The window a period covers, around one moment, with the period before it and the 7- and
// 30-day marks some figures use whatever the window. The bounds are found once, so each record
// is placed by comparing instants.
struct WindowClock {
  // The initializers read the parameters, which hide the members of the same name, so they don't
  // depend on the order in which the members are set.
  WindowClock(DashboardWindow kind, UtcTime now)
      : kind(kind),
        now(now),
        week_ago(seconds_before(now, kSevenDays)),
        month_ago(seconds_before(now, kThirtyDays)),
        window(dashboard_period_span(kind, now)),
        previous(previous_dashboard_period_span(kind, now)) {}
  // A missing window admits every time, while a missing previous period below admits none. For the
  // total window this counts all records and leaves the earlier figures at 0.
  bool in_window(UtcTime t) const { return !window || window->contains(t); }
  bool in_previous(UtcTime t) const { return previous && previous->contains(t); }

  DashboardWindow kind;
  UtcTime now;
  UtcTime week_ago;
  UtcTime month_ago;
  std::optional<TimeSpan> window;
  std::optional<TimeSpan> previous;
};

// The mail received in the window.
MailFigures::Counts window_mail(const WindowClock& w, const MailFigures& mail) {
  return w.window ? mail.in_span(*w.window) : mail.all();
}

// The mail of the window, and the todos and pending candidates it brought.
void count_window_mail(const WindowClock& w, const DashboardInputs& in, const MailFigures& mail,
                       PrivacyPillarDto& privacy, AiEfficiencyDto& efficiency) {
  const MailFigures::Counts counts = window_mail(w, mail);
  privacy.scanned = counts.scanned;
  privacy.ai_touched = counts.ai_touched;
  privacy.blocked = counts.ai_blocked;
  privacy.protected_count = counts.ai_protected;
  privacy.ai_waiting = counts.ai_waiting;
  efficiency.important = counts.important;
  const uint64_t processed = counts.processed;
  // Kept from the AI by the rules; mail that only waits for it is not kept from it, and counts
  // in the share's denominator only.
  privacy.ai_untouched = privacy.blocked + privacy.protected_count;
  // With 200 scanned, 30 blocked, 10 protected and 60 waiting, the rate is 40 / 200 = 0.2.
  privacy.interception_rate = rate(privacy.ai_untouched, privacy.scanned);

  for (const MemoryItem& m : in.memory_items) {
    // Counts to-dos by creation time whatever their status, so finishing one doesn't lower the
    // figure of the period that brought it.
    if (m.kind == MemoryKind::Todo && w.in_window(m.created_at)) ++efficiency.generated_todos;
  }
  for (const MemoryCandidate& c : in.memory_candidates) {
    if (c.status == MemoryCandidateStatus::Pending && w.in_window(c.created_at)) {
      ++efficiency.pending_candidates;
    }
  }
  for (const RuleCandidate& c : in.rule_candidates) {
    if (c.status == RuleCandidateStatus::Pending && w.in_window(c.created_at)) {
      ++efficiency.pending_candidates;
    }
  }
  efficiency.automation_rate = rate(processed, privacy.scanned);
}

// The thread-line and decision figures, the same in every window.
void count_synthesis(const WindowClock& w, const DashboardInputs& in, AiSynthesisDto& synthesis) {
  for (const ThreadLine& l : in.thread_lines) {
    if (l.state == ThreadLineState::Active) ++synthesis.active_thread_lines;
  }
  uint64_t recent_decisions = 0;
  uint64_t resolved_decisions = 0;
  for (const DecisionItem& d : in.decision_items) {
    // Pending items count at any age, while the response rate below looks only at items created in
    // the last 30 days.
    if (d.status == DecisionStatus::Pending) ++synthesis.pending_decision_items;
    if (d.created_at >= w.month_ago) {
      ++recent_decisions;
      // The rate goes by creation, not by when the answer came: 6 resolved of 8 recent items give
      // 0.75, and an older item resolved today changes nothing.
      if (d.status == DecisionStatus::Resolved) ++resolved_decisions;
    }
  }
  synthesis.decision_response_rate_30d = rate(resolved_decisions, recent_decisions);
}

// What the harness runs give the cost figures: today's usage (only the today window counts it
// from the runs) and the cost of the period before.
struct RunFigures {
  // Stays zero in the month and total windows, where `window_cost` fills in the figures from the
  // usage summary.
  AiCostDto today_cost;
  uint64_t previous_cost = 0;
};

// The runs started in the window (no start time counts as now), the 7-day figures and the cost
// of the previous period.
RunFigures count_harness_runs(const WindowClock& w, const DashboardInputs& in,
                              AiSynthesisDto& synthesis, SystemHealthDto& health) {
  RunFigures figures;
  AiCostDto& cost = figures.today_cost;
  uint64_t synth_finished = 0, synth_succeeded = 0;
  uint64_t review_finished = 0, review_failed = 0;
  uint64_t window_finished = 0, window_succeeded = 0;
  for (const HarnessRun& run : in.harness_runs) {
    // Two times are used in this loop. Window membership and the degraded count take a missing
    // start as now; the previous period and the 7-day rates use the start, else the finish.
    const UtcTime started = run.started_at.value_or(w.now);
    if (w.in_window(started)) {
      // Skipped for the longer windows, whose sums come ready-made from the usage summary.
      if (w.kind == DashboardWindow::Today) {
        add_run_usage(run.cost, cost.by_tier, cost.cache_savings_micros, cost.degraded_runs,
                      cost.escalated_runs);
      }
      // An unfinished run has already added its cost above but takes no part in the success rate.
      if (is_finished(run)) {
        ++window_finished;
        if (run.status == HarnessRunStatus::Succeeded) ++window_succeeded;
      }
    }
    if (run.cost.degraded_from_tier && started >= w.week_ago) ++health.degraded_runs_recent;
    const std::optional<UtcTime> t = run_time(run);
    // Must come after the window counts: a run without any time still belongs to the current
    // window, but the lines below need a real time to compare.
    if (!t) continue;
    // Adds the price whatever the run's status, just as today's cost does.
    if (w.in_previous(*t)) figures.previous_cost += run.cost.price_micros;
    // From here on the figures are 7-day ones and the same for every window; the window's own
    // success rate was counted above.
    if (!is_finished(run) || *t < w.week_ago) continue;
    if (run.task_type == HarnessTaskType::SynthesizeThreadLine) {
      ++synth_finished;
      if (run.status == HarnessRunStatus::Succeeded) ++synth_succeeded;
    }
    if (run.task_type == HarnessTaskType::ReviewActiveItems ||
        run.task_type == HarnessTaskType::ReviewSenderPattern ||
        run.task_type == HarnessTaskType::ReviewFocusProject) {
      ++review_finished;
      // Counts failures, not successes, because this figure is a failure rate: with no finished
      // reviews it is 0, which reads as no failures.
      if (run.status == HarnessRunStatus::Failed) ++review_failed;
    }
  }
  synthesis.thread_success_rate_7d = rate(synth_succeeded, synth_finished);
  health.harness_success_rate = rate(window_succeeded, window_finished);
  health.review_failure_rate = rate(review_failed, review_finished);
  return figures;
}

MemoryLoopDto memory_loop_of(const DashboardInputs& in) {
  MemoryLoopDto memory;
  // Holds pointers into the input list, which must stay unchanged until the rows are built.
  std::vector<const MemoryItem*> used;
  for (const MemoryItem& m : in.memory_items) {
    if (m.status == MemoryStatus::Active) ++memory.active_memory;
    if (m.last_used_at) used.push_back(&m);
  }
  // The time can be dereferenced without a test because only items that have one were collected.
  // Newest use comes first, and the next step keeps the first five.
  std::stable_sort(used.begin(), used.end(), [](const MemoryItem* a, const MemoryItem* b) {
    return *a->last_used_at > *b->last_used_at;
  });
  memory.top_memory = memory_evidence_rows(used);
  // These figures arrive already computed and are copied into every window, so they don't follow
  // the period shown.
  memory.retrieve_hit_rate = in.memory_metrics.retrieve_hit_rate;
  memory.average_retrieved_memory = in.memory_metrics.average_retrieved_memory;
  memory.candidates_approved = in.memory_metrics.candidates_approved;
  memory.candidates_rejected = in.memory_metrics.candidates_rejected;
  memory.candidates_expired = in.memory_metrics.candidates_expired;
  return memory;
}

uint64_t tiers_cost_micros(const AiCostDto& cost) {
  return cost.by_tier.capable.cost_micros + cost.by_tier.fast.cost_micros;
}

// Today's cost comes from the runs; the month and all time from the usage summary.
AiCostDto window_cost(const WindowClock& w, const DashboardInputs& in, AiCostDto cost,
                      uint64_t scanned) {
  // `cost` is the caller's copy and starts with today's sums. The other windows overwrite every
  // field that `add_run_usage` would have filled, so the two sources are not added together.
  if (w.kind != DashboardWindow::Today) {
    const AiUsagePeriodDto& period =
        w.kind == DashboardWindow::Month ? in.ai_usage.current_month : in.ai_usage.cumulative;
    cost.by_tier = period.by_tier;
    cost.cache_savings_micros = period.cache_savings_micros;
    cost.degraded_runs = period.degraded_runs;
    cost.escalated_runs = period.escalated_runs;
  }
  const uint64_t total = tiers_cost_micros(cost);
  // Whole-number division over all mail scanned, not just mail the AI read: 1,000 micros over 3
  // mails give 333. Without mail the average is 0.
  cost.average_cost_per_mail_micros = scanned == 0 ? 0 : total / scanned;
  // Taken from the summary for every window, so it counts estimated runs over all time.
  cost.estimated_rows = in.ai_usage.estimated_rows;
  return cost;
}

// The rule figures of the window; hits per rule are counted once over all time. Returns the
// hits of the period before.
uint64_t count_rule_authoring(const WindowClock& w, const DashboardInputs& in,
                              RuleAuthoringDto& rules) {
  // The keys are views of the ids inside the hit events, so the map must not outlive that list.
  std::unordered_map<std::string_view, uint64_t> hits_per_rule;
  uint64_t previous_hits = 0;
  for (const RuleHitEvent& h : in.rule_hit_events) {
    // Counted before any time test, so top rules are ranked by all-time hits even in the today
    // window.
    ++hits_per_rule[h.rule_id];
    if (w.in_window(h.hit_at)) ++rules.rule_hits;
    if (h.hit_at >= w.month_ago) ++rules.rule_hits_30d;
    if (w.in_previous(h.hit_at)) ++previous_hits;
  }
  rules.rule_count = in.mail_rules.size();
  std::vector<DashboardTopItemDto> rule_rows;
  rule_rows.reserve(in.mail_rules.size());
  for (const MailRule& rule : in.mail_rules) {
    // The presence of a source utterance is what makes a rule count here; its text is not looked
    // at.
    if (rule.source_utterance) ++rules.nl_rule_count;
    const auto hits = hits_per_rule.find(rule.id);
    // A rule without hits still gets a row with 0. Hits of a rule absent from the list get no row,
    // though they remain in the hit totals.
    rule_rows.push_back(DashboardTopItemDto{rule.id, rule_label(rule),
                                            hits == hits_per_rule.end() ? 0 : hits->second});
  }
  rules.top_rules = largest_first(std::move(rule_rows), kTopListLimit);
  rules.nl_rule_ratio = rate(rules.nl_rule_count, rules.rule_count);
  for (const RuleCandidate& c : in.rule_candidates) {
    // The window applies to the candidate's creation, so one created last month and approved today
    // counts in last month, not in today.
    if (!w.in_window(c.created_at)) continue;
    switch (c.status) {
      case RuleCandidateStatus::Pending:
        ++rules.candidates_pending;
        break;
      case RuleCandidateStatus::Approved:
        ++rules.candidates_approved;
        break;
      case RuleCandidateStatus::Edited:
        ++rules.candidates_edited;
        break;
      case RuleCandidateStatus::Rejected:
        ++rules.candidates_rejected;
        break;
      case RuleCandidateStatus::Expired:
        ++rules.candidates_expired;
        break;
    }
  }
  return previous_hits;
}

// Rule hits and cost (micros) of one period.
struct PeriodTotals {
  uint64_t rule_hits;
  uint64_t cost_micros;
};

// The window against the period before, and its mail against the same period a year earlier.
// The total window has nothing before it.
PeriodComparisonDto compare_with_earlier_periods(const WindowClock& w, const MailFigures& mail,
                                                 const PrivacyPillarDto& privacy,
                                                 PeriodTotals current, PeriodTotals previous) {
  PeriodComparisonDto comparison;
  if (w.kind == DashboardWindow::Total) {
    comparison.previous_label = "无上一周期";
    // Returns with only the label set; the change ratios stay unset, which tells a reader there
    // was nothing to compare with.
    return comparison;
  }
  const YearMonth this_month = local_year_month(w.now);
  comparison.previous_label =
      w.kind == DashboardWindow::Today ? "昨日" : year_month_label(this_month.minus_months(1));
  // For today this is the local day 365 days back; for a month it is the same month number one
  // year earlier.
  const TimeSpan year_ago =
      w.kind == DashboardWindow::Today
          ? local_day_span(local_day(w.now) - 365)
          : local_month_span(YearMonth{this_month.year - 1, this_month.month});
  const MailFigures::Counts before = w.previous ? mail.in_span(*w.previous) : MailFigures::Counts{};
  comparison.previous_scanned = before.scanned;
  // Uses the same sum as the current window's untouched figure, so the ratio compares like with
  // like.
  comparison.previous_ai_untouched = before.ai_blocked + before.ai_protected;
  const uint64_t year_ago_scanned = mail.in_span(year_ago).scanned;
  comparison.previous_rule_hits = previous.rule_hits;
  comparison.previous_cost_micros = previous.cost_micros;
  // 150 mails after 120 give 0.25, and 90 after 120 give -0.25. The current period is still
  // running, so its count is set against a complete earlier one.
  comparison.scanned_delta_ratio = delta_ratio(privacy.scanned, comparison.previous_scanned);
  comparison.ai_untouched_delta_ratio =
      delta_ratio(privacy.ai_untouched, comparison.previous_ai_untouched);
  comparison.rule_hits_delta_ratio = delta_ratio(current.rule_hits, previous.rule_hits);
  comparison.cost_delta_ratio = delta_ratio(current.cost_micros, previous.cost_micros);
  comparison.year_over_year_scanned_delta_ratio = delta_ratio(privacy.scanned, year_ago_scanned);
  comparison.previous_year_scanned = year_ago_scanned;
  return comparison;
}

// The mailboxes' sync delay and connection rate.
void count_sync_health(const WindowClock& w, const DashboardInputs& in, SystemHealthDto& health) {
  uint64_t delay_sum = 0;
  uint64_t connected = 0;
  for (const MailboxAccount& a : in.mailbox_accounts) {
    // An update time ahead of `now` counts as no delay. Without the clamp the negative difference
    // would become a huge unsigned number and ruin the average.
    delay_sum +=
        static_cast<uint64_t>(std::max<int64_t>(0, whole_seconds_between(a.updated_at, w.now)));
    if (a.status == MailboxStatus::Connected) ++connected;
    if (!health.last_sync_at || a.updated_at > *health.last_sync_at)
      health.last_sync_at = a.updated_at;
  }
  const uint64_t accounts = in.mailbox_accounts.size();
  // Mailboxes in every status enter the average: delays of 60 and 120 seconds give 90. No
  // mailboxes give 0.
  health.average_sync_delay_seconds = accounts == 0 ? 0 : delay_sum / accounts;
  health.mailbox_success_rate = rate(connected, accounts);
}

// The wake-ups of the last 7 days, and the active assignments no pending wake-up watches.
void count_wakeup_health(const WindowClock& w, const DashboardInputs& in, SystemHealthDto& health) {
  uint64_t backstops = 0, backstops_fired = 0;
  std::unordered_set<std::string_view> assignments_with_wakeup;
  for (const AgentWakeup& wakeup : in.agent_wakeups) {
    // Collected before the fired-time test below, which would otherwise skip pending wake-ups that
    // have no fired time.
    if (wakeup.target_kind == WakeupTargetKind::Assignment &&
        wakeup.status == WakeupStatus::Pending) {
      assignments_with_wakeup.insert(wakeup.target_id);
    }
    // The remaining figures cover wake-ups with a fired time in the last 7 days, whatever window
    // is shown.
    if (!wakeup.fired_at || *wakeup.fired_at < w.week_ago) continue;
    if (wakeup.status == WakeupStatus::Fired || wakeup.status == WakeupStatus::FiredWithError) {
      ++health.wakeup_fire_count_7d;
    }
    // Recognised by the exact error text, so whatever records a collapsed wake-up has to use the
    // same word.
    if (wakeup.status == WakeupStatus::Superseded && wakeup.last_error == "catch_up_collapsed") {
      ++health.catch_up_collapsed_count;
    }
    if (wakeup.kind == WakeupKind::BackstopSweep) {
      ++backstops;
      // Stricter than the fire count above: a sweep that fired with an error counts as fired there
      // but not as a success here.
      if (wakeup.status == WakeupStatus::Fired) ++backstops_fired;
    }
  }
  health.backstop_success_rate = rate(backstops_fired, backstops);
  // Has to follow the full pass over the wake-ups, since an assignment is missing one only if no
  // entry in the list watches it.
  for (const UserAssignment& a : in.user_assignments) {
    if (a.status == AssignmentStatus::Active && !assignments_with_wakeup.contains(a.id)) {
      ++health.active_assignment_missing_wakeups;
    }
  }
}

// The share of the window's reminders due by now that were sent.
void count_reminder_health(const WindowClock& w, const DashboardInputs& in,
                           SystemHealthDto& health) {
  uint64_t scheduled = 0, sent = 0;
  for (const ReminderTask& t : in.reminder_tasks) {
    // A reminder passed over on a channel that was off or missing was never a delivery; one not
    // yet due has been neither delivered nor missed, and counting it would lower the share of
    // every period that holds reminders planned ahead (the whole time more than its month). A
    // failed delivery is a miss now, though its retry is planned ahead: its time is the retry's.
    if (!w.in_window(t.scheduled_at) || t.status == ReminderStatus::Dismissed ||
        (t.scheduled_at > w.now && t.status != ReminderStatus::Failed)) {
      continue;
    }
    // Of ten reminders in the window, say five were sent, one failed with its retry ahead, one was
    // dismissed and three are planned ahead. Six are counted here and the share is 5 / 6, about
    // 0.83.
    ++scheduled;
    if (t.status == ReminderStatus::Sent) ++sent;
  }
  health.notify_success_rate = rate(sent, scheduled);
}

// How the user answered the notifications of the window.
NotifyResponseDto notify_responses_of(const WindowClock& w, const DashboardInputs& in) {
  NotifyResponseDto notify;
  // Opening counts as engaged; dismissing and timing out both count as ignored. Snoozing enters
  // neither list, so such a sender may show up in none.
  std::map<std::string, uint64_t> engaged, ignored;
  for (const NotificationEvent& n : in.notification_events) {
    if (!w.in_window(n.shown_at)) continue;
    ++notify.shown;
    // An unanswered notification stays in `shown`, so it lowers the three rates until an answer is
    // recorded.
    if (!n.user_action) {
      ++notify.pending;
      continue;
    }
    switch (*n.user_action) {
      case NotificationUserAction::Opened:
        ++notify.opened;
        ++engaged[n.sender];
        break;
      case NotificationUserAction::Dismissed:
        ++notify.dismissed;
        ++ignored[n.sender];
        break;
      case NotificationUserAction::Snoozed:
        ++notify.snoozed;
        break;
      case NotificationUserAction::Timeout:
        ++notify.timeout;
        ++ignored[n.sender];
        break;
    }
  }
  // All three rates share `shown` as denominator: 20 shown with 5 opened and 10 timed out give
  // 0.25 and 0.5. Pending and snoozed ones are the rest, so the rates need not add up to 1.
  notify.open_rate = rate(notify.opened, notify.shown);
  notify.dismiss_rate = rate(notify.dismissed, notify.shown);
  notify.timeout_rate = rate(notify.timeout, notify.shown);
  notify.top_engaged_senders = top_senders(engaged);
  notify.top_ignored_senders = top_senders(ignored);
  return notify;
}

}  // namespace

DashboardPeriodDto compute_dashboard_window(std::string label, DashboardWindow kind,
                                            const DashboardInputs& in, UtcTime now) {
  // Without figures from the caller, the mail is counted here and the function calls itself once
  // with the pointer set, which ends the recursion. The local figures live until that inner call
  // has returned.
  if (!in.mail_figures) {
    const MailFigures mail = MailFigures::of(in.mail_events);
    DashboardInputs counted = in;
    counted.mail_figures = &mail;
    return compute_dashboard_window(std::move(label), kind, counted, now);
  }
  const MailFigures& mail = *in.mail_figures;
  const WindowClock w(kind, now);
  DashboardPeriodDto out;
  out.label = std::move(label);
  // The total window has no bounds, so both instants stay absent.
  if (w.window) {
    out.starts_at = w.window->from;
    out.ends_at = w.window->until;
  }
  // Runs first because the cost average divides by the scanned count and the comparison needs both
  // scanned and untouched counts.
  count_window_mail(w, in, mail, out.privacy, out.ai_efficiency);
  count_synthesis(w, in, out.ai_synthesis);
  const RunFigures runs = count_harness_runs(w, in, out.ai_synthesis, out.system_health);
  out.memory_loop = memory_loop_of(in);
  const AiCostDto cost = window_cost(w, in, runs.today_cost, out.privacy.scanned);
  out.ai_cost = cost;
  const uint64_t previous_hits = count_rule_authoring(w, in, out.rule_authoring);
  // Waits for the rule hits, the window's cost and both earlier totals, so it must stay below the
  // calls that produce them.
  out.comparison = compare_with_earlier_periods(
      w, mail, out.privacy, PeriodTotals{out.rule_authoring.rule_hits, tiers_cost_micros(cost)},
      PeriodTotals{previous_hits, runs.previous_cost});
  // These helpers add to the health record that `count_harness_runs` began. Each writes its own
  // fields but increments some of them, so calling one twice on the same record would double its
  // counts.
  count_sync_health(w, in, out.system_health);
  count_wakeup_health(w, in, out.system_health);
  count_reminder_health(w, in, out.system_health);
  out.notify_response = notify_responses_of(w, in);
  return out;
}

DashboardPeriodDto compute_dashboard_window(std::string label, DashboardWindow kind,
                                            const DashboardInputs& in) {
  return compute_dashboard_window(std::move(label), kind, in, now_utc());
}

DashboardOverviewDto dashboard_overview(const DashboardInputs& given) {
  // One reading serves all three periods; separate readings around midnight could put today and
  // the month on different dates.
  const UtcTime now = now_utc();
  // The mail is counted once for the three periods.
  std::optional<MailFigures> counted;
  DashboardInputs inputs = given;
  if (!inputs.mail_figures) {
    // `emplace` returns a reference to the stored figures, so the pointer refers to `counted`.
    // That variable is declared outside the block to stay alive through the three calls below.
    inputs.mail_figures = &counted.emplace(MailFigures::of(given.mail_events));
  }
  DashboardOverviewDto out;
  out.period_today = compute_dashboard_window("今日", DashboardWindow::Today, inputs, now);
  out.period_month = compute_dashboard_window(year_month_label(local_year_month(now)),
                                              DashboardWindow::Month, inputs, now);
  out.period_total = compute_dashboard_window("总计", DashboardWindow::Total, inputs, now);
  out.last_updated_at = now;
  return out;
}

namespace {

uint64_t count_metric_within(const DashboardTrendLists& lists, std::string_view metric,
                             TimeSpan span) {
  uint64_t count = 0;
  for_each_metric_time(lists, parse_metric(metric), [&](UtcTime t) {
    if (span.contains(t)) ++count;
  });
  return count;
}

// The counts of the metric's records per bucket, the buckets lying between neighbouring
// `bounds` (ascending); one pass over the records, each placed by a binary search.
std::vector<uint64_t> count_in_buckets(const DashboardTrendLists& lists, Metric metric,
                                       const std::vector<UtcTime>& bounds) {
  // There is one bucket fewer than there are bounds, so `bounds` must not be empty: with no
  // entries the subtraction would wrap.
  std::vector<uint64_t> counts(bounds.size() - 1, 0);
  for_each_metric_time(lists, metric, [&](UtcTime t) {
    // Finds the first bound after `t`, so a time equal to a bound belongs to the bucket it opens.
    // With bounds 0, 10, 20, time 10 goes to bucket 1, while -1 and 20 fall outside and are
    // dropped.
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), t);
    if (after == bounds.begin() || after == bounds.end()) return;
    ++counts[static_cast<size_t>(after - bounds.begin() - 1)];
  });
  return counts;
}

}  // namespace

uint64_t count_metric_on_day(const DashboardTrendLists& lists, std::string_view metric,
                             int64_t day) {
  return count_metric_within(lists, metric, local_day_span(day));
}

uint64_t count_metric_in_month(const DashboardTrendLists& lists, std::string_view metric,
                               YearMonth month) {
  return count_metric_within(lists, metric, local_month_span(month));
}

std::vector<TrendPointDto> build_trend_points(const DashboardTrendLists& lists,
                                              std::string_view metric, std::string_view range) {
  const UtcTime now = now_utc();
  const Metric m = parse_metric(metric);
  std::vector<TrendPointDto> points;
  std::vector<UtcTime> bounds;
  if (range == "12m") {
    const YearMonth first = local_year_month(now).minus_months(11);
    // Thirteen month starts enclose twelve months, the current one last; the extra bound closes
    // the current month. A negative argument steps forward from the first month.
    for (int64_t i = 0; i <= 12; ++i)
      bounds.push_back(local_month_span(first.minus_months(-i)).from);
    const std::vector<uint64_t> counts = count_in_buckets(lists, m, bounds);
    for (int64_t i = 0; i < 12; ++i) {
      // Bucket `i` and label `i` are both derived from `first`, which keeps each count under its
      // own month. Empty months stay in the series with 0.
      points.push_back(
          TrendPointDto{year_month_label(first.minus_months(-i)), counts[static_cast<size_t>(i)]});
    }
    return points;
  }
  // Any range other than "12m" gets 30 days including today, hence 29 back. Each day's start is
  // looked up separately, so a day of 23 or 25 hours keeps its true bounds.
  const int64_t first_day = local_day(now) - 29;
  for (int64_t i = 0; i <= 30; ++i) bounds.push_back(local_day_start(first_day + i));
  const std::vector<uint64_t> counts = count_in_buckets(lists, m, bounds);
  for (int64_t i = 0; i < 30; ++i) {
    points.push_back(TrendPointDto{month_day_label(first_day + i), counts[static_cast<size_t>(i)]});
  }
  return points;
}

DashboardWindow breakdown_window(std::string_view range) {
  // Case and outer blanks don't matter: " Today " selects today. An unknown or empty word selects
  // the month.
  const std::string word = ascii_lowercase(trim_unicode_whitespace(range));
  if (word == "day" || word == "today") return DashboardWindow::Today;
  if (word == "all" || word == "total") return DashboardWindow::Total;
  return DashboardWindow::Month;
}

std::map<std::string, std::string> mailbox_labels(const std::vector<MailboxAccount>& accounts) {
  std::map<std::string, std::string> labels;
  // The display name is used when present, else the address. `emplace` keeps the first entry if an
  // id occurs twice.
  for (const MailboxAccount& a : accounts) labels.emplace(a.id, a.display_name.value_or(a.email));
  return labels;
}

std::map<std::string, std::string> rule_labels(const std::vector<MailRule>& rules) {
  std::map<std::string, std::string> labels;
  for (const MailRule& rule : rules) labels.emplace(rule.id, rule_label(rule));
  return labels;
}

std::vector<DashboardTopItemDto> build_dashboard_breakdown(
    const std::vector<MailEvent>& events, const std::vector<MailRule>& rules,
    const std::vector<RuleHitEvent>& hits, const std::vector<HarnessRun>& runs,
    const std::vector<MailboxAccount>& accounts, std::string_view metric, std::string_view range,
    std::string_view dimension) {
  // The window is fixed once, before the dimension is looked at, so all groupings use the same
  // period for the same range.
  const std::optional<TimeSpan> span = dashboard_period_span(breakdown_window(range), now_utc());
  const auto in_window = [&](UtcTime t) { return !span || span->contains(t); };
  const Metric m = parse_metric(metric);

  if (dimension == "tier") {
    uint64_t capable = 0, fast = 0;
    for (const HarnessRun& run : runs) {
      const std::optional<UtcTime> t = run_time(run);
      // A run without any time is left out here even for the total window, unlike in the period
      // figures, where it counts as started now.
      if (!t || !in_window(*t)) continue;
      uint64_t value = 0;
      switch (m) {
        case Metric::DegradedRuns:
          value = run.cost.degraded_from_tier ? 1 : 0;
          break;
        case Metric::ThreadSynthesisRuns:
          value = run.task_type == HarnessTaskType::SynthesizeThreadLine ? 1 : 0;
          break;
        case Metric::Cost:
          value = run.cost.price_micros;
          break;
        default:
          // A metric without a meaning of its own for tiers is answered with token totals.
          value = run.cost.total_tokens();
          break;
      }
      (run.cost.tier_used == ModelTier::Fast ? fast : capable) += value;
    }
    DashboardTopItemDto capable_item{"capable", "高级模型", capable};
    DashboardTopItemDto fast_item{"fast", "快速模型", fast};
    // Both tiers are returned even at 0, larger first; on a tie the strict comparison keeps
    // capable in front.
    if (capable < fast) return {fast_item, capable_item};
    return {capable_item, fast_item};
  }

  // Keys in byte order, so that equal counts come out in one fixed order.
  std::map<std::string, uint64_t> counts;
  if (dimension == "rule") {
    // The metric plays no part in this grouping: rules are ranked by their hits in the window
    // whatever was asked for.
    for (const RuleHitEvent& h : hits) {
      if (in_window(h.hit_at)) ++counts[h.rule_id];
    }
    return largest_first(labelled_breakdown_rows(counts, rule_labels(rules)), kBreakdownLimit);
  }
  // Any dimension other than "tier" and "rule" is grouped by mailbox. A mailbox with no matching
  // mail gets no row, because rows come from the counts and not from the account list.
  for (const MailEvent& e : events) {
    if (in_window(e.received_at) && event_counts(m, e)) ++counts[e.mailbox_id];
  }
  return largest_first(labelled_breakdown_rows(counts, mailbox_labels(accounts)), kBreakdownLimit);
}

}  // namespace tandrel
