#include "app/views/csv_export.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/views/dashboard_dtos.h"
#include "core/time/local_time.h"

namespace tandrel {

namespace {

// Shortest decimal that reads back to the same float, never in exponent form: 0, 1, 0.5, -0.5.
std::string rate_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";  // cannot happen: a float's fixed form fits in 64 bytes
  return std::string(buf, end);
}

class CsvLines {
 public:
  explicit CsvLines(std::string range) : range_(std::move(range)) {}

  void header() { lines_.push_back("range,period,pillar,metric,dimension,id,label,value"); }

  void plain(std::string_view period, std::string_view pillar, std::string_view metric,
             std::string_view value) {
    item(period, pillar, metric, "", "", "", value);
  }
  void count(std::string_view period, std::string_view pillar, std::string_view metric,
             uint64_t v) {
    plain(period, pillar, metric, std::to_string(v));
  }
  void rate(std::string_view period, std::string_view pillar, std::string_view metric, float v) {
    plain(period, pillar, metric, rate_text(v));
  }
  // A change of the scanned count against an earlier period. None is given where the earlier
  // count is 0 or there is no earlier period: that is no change (0) when nothing came now either
  // or the period is the whole time, and no number at all (NaN) for a rise from nothing, which a
  // ratio cannot state.
  void change(std::string_view period, std::string_view metric, const std::optional<float>& v,
              uint64_t scanned) {
    if (v) return rate(period, "comparison", metric, *v);
    plain(period, "comparison", metric, period == "total" || scanned == 0 ? "0" : "NaN");
  }
  // An instant in the user's local time with its offset; empty when absent.
  void instant(std::string_view period, std::string_view pillar, std::string_view metric,
               const std::optional<UtcTime>& t) {
    plain(period, pillar, metric, t ? format_local_rfc3339(*t) : "");
  }
  // The id and label are written as given: escape outside input before.
  void item(std::string_view period, std::string_view pillar, std::string_view metric,
            std::string_view dimension, std::string_view id, std::string_view label,
            std::string_view value) {
    std::string line = range_;
    for (std::string_view cell : {period, pillar, metric, dimension, id, label, value}) {
      line += ',';
      line += cell;
    }
    lines_.push_back(std::move(line));
  }

  std::string join() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i != 0) out += '\n';
      out += lines_[i];
    }
    return out;
  }

 private:
  std::string range_;
  std::vector<std::string> lines_;
};

// The rows of one period in their fixed order: 51 plain figures, 12 tier rows and 5 cost rows,
// then one per top rule and one per top memory item.
void write_period(CsvLines& csv, std::string_view p, const DashboardPeriodDto& d) {
  const auto& pr = d.privacy;
  csv.count(p, "privacy", "scanned", pr.scanned);
  csv.count(p, "privacy", "ai_untouched", pr.ai_untouched);
  csv.count(p, "privacy", "ai_touched", pr.ai_touched);
  csv.count(p, "privacy", "blocked", pr.blocked);
  csv.count(p, "privacy", "protected", pr.protected_count);
  csv.rate(p, "privacy", "interception_rate", pr.interception_rate);
  const auto& ef = d.ai_efficiency;
  csv.count(p, "ai_efficiency", "important", ef.important);
  csv.count(p, "ai_efficiency", "generated_todos", ef.generated_todos);
  csv.count(p, "ai_efficiency", "pending_candidates", ef.pending_candidates);
  csv.rate(p, "ai_efficiency", "automation_rate", ef.automation_rate);
  const auto& sy = d.ai_synthesis;
  csv.count(p, "ai_synthesis", "active_thread_lines", sy.active_thread_lines);
  csv.count(p, "ai_synthesis", "pending_decision_items", sy.pending_decision_items);
  csv.rate(p, "ai_synthesis", "thread_success_rate_7d", sy.thread_success_rate_7d);
  csv.rate(p, "ai_synthesis", "decision_response_rate_30d", sy.decision_response_rate_30d);
  const auto& me = d.memory_loop;
  csv.count(p, "memory", "active_memory", me.active_memory);
  csv.rate(p, "memory", "retrieve_hit_rate", me.retrieve_hit_rate);
  csv.rate(p, "memory", "average_retrieved_memory", me.average_retrieved_memory);
  csv.count(p, "memory", "candidates_approved", me.candidates_approved);
  csv.count(p, "memory", "candidates_rejected", me.candidates_rejected);
  csv.count(p, "memory", "candidates_expired", me.candidates_expired);
  const auto& ru = d.rule_authoring;
  csv.count(p, "rules", "rule_hits", ru.rule_hits);
  csv.count(p, "rules", "rule_count", ru.rule_count);
  csv.count(p, "rules", "rule_hits_30d", ru.rule_hits_30d);
  csv.count(p, "rules", "nl_rule_count", ru.nl_rule_count);
  csv.rate(p, "rules", "nl_rule_ratio", ru.nl_rule_ratio);
  csv.count(p, "rules", "candidates_pending", ru.candidates_pending);
  csv.count(p, "rules", "candidates_approved", ru.candidates_approved);
  csv.count(p, "rules", "candidates_edited", ru.candidates_edited);
  csv.count(p, "rules", "candidates_rejected", ru.candidates_rejected);
  csv.count(p, "rules", "candidates_expired", ru.candidates_expired);
  const auto& sh = d.system_health;
  csv.rate(p, "system", "harness_success_rate", sh.harness_success_rate);
  csv.rate(p, "system", "mailbox_success_rate", sh.mailbox_success_rate);
  csv.rate(p, "system", "notify_success_rate", sh.notify_success_rate);
  csv.count(p, "system", "average_sync_delay_seconds", sh.average_sync_delay_seconds);
  csv.count(p, "system", "degraded_runs_recent", sh.degraded_runs_recent);
  csv.count(p, "system", "wakeup_fire_count_7d", sh.wakeup_fire_count_7d);
  csv.rate(p, "system", "review_failure_rate", sh.review_failure_rate);
  csv.count(p, "system", "catch_up_collapsed_count", sh.catch_up_collapsed_count);
  csv.rate(p, "system", "backstop_success_rate", sh.backstop_success_rate);
  csv.count(p, "system", "active_assignment_missing_wakeups", sh.active_assignment_missing_wakeups);
  const auto& nr = d.notify_response;
  csv.count(p, "notify_response", "shown", nr.shown);
  csv.count(p, "notify_response", "opened", nr.opened);
  csv.count(p, "notify_response", "dismissed", nr.dismissed);
  csv.count(p, "notify_response", "snoozed", nr.snoozed);
  csv.count(p, "notify_response", "timeout", nr.timeout);
  csv.count(p, "notify_response", "pending", nr.pending);
  csv.rate(p, "notify_response", "open_rate", nr.open_rate);
  csv.rate(p, "notify_response", "dismiss_rate", nr.dismiss_rate);
  csv.rate(p, "notify_response", "timeout_rate", nr.timeout_rate);
  csv.change(p, "scanned_delta_ratio", d.comparison.scanned_delta_ratio, pr.scanned);
  csv.change(p, "year_over_year_scanned_delta_ratio",
             d.comparison.year_over_year_scanned_delta_ratio, pr.scanned);

  if (d.ai_cost) {
    const AiCostDto& cost = *d.ai_cost;
    const struct {
      std::string_view id, label;
      const TierCostDto& t;
    } tiers[] = {{"capable", "高级模型", cost.by_tier.capable},
                 {"fast", "快速模型", cost.by_tier.fast}};
    for (const auto& [id, label, t] : tiers) {
      const auto tier_row = [&](std::string_view metric, uint64_t v) {
        csv.item(p, "ai_cost", metric, "tier", id, label, std::to_string(v));
      };
      tier_row("total_tokens", t.total_tokens);
      tier_row("uncached_in", t.uncached_in);
      tier_row("cache_read", t.cache_read);
      tier_row("cache_write", t.cache_write);
      tier_row("output", t.output);
      tier_row("cost_micros", t.cost_micros);
    }
    csv.count(p, "ai_cost", "cache_savings_micros", cost.cache_savings_micros);
    csv.count(p, "ai_cost", "degraded_runs", cost.degraded_runs);
    csv.count(p, "ai_cost", "escalated_runs", cost.escalated_runs);
    csv.count(p, "ai_cost", "average_cost_per_mail_micros", cost.average_cost_per_mail_micros);
    csv.count(p, "ai_cost", "estimated_rows", cost.estimated_rows);
  }

  for (const DashboardTopItemDto& rule : ru.top_rules) {
    csv.item(p, "rules", "rule_hits", "rule", csv_escape_field(rule.id),
             csv_escape_field(rule.label), std::to_string(rule.value));
  }
  for (const DashboardTopItemDto& memory : me.top_memory) {
    csv.item(p, "memory", "uses", "memory", csv_escape_field(memory.id),
             csv_escape_field(memory.label), std::to_string(memory.value));
  }
}

// The figures of a period beyond the fixed rows, written after those of all three periods so
// that a reader of the fixed rows finds each where it always stood: the two instants the period
// counts between, and the mail still waiting for the AI.
void write_period_extras(CsvLines& csv, std::string_view p, const DashboardPeriodDto& d) {
  csv.instant(p, "period", "starts_at", d.starts_at);
  csv.instant(p, "period", "ends_at", d.ends_at);
  csv.count(p, "privacy", "ai_waiting", d.privacy.ai_waiting);
}

}  // namespace

namespace {

// Whether a spreadsheet could evaluate the text as a formula: it starts with a tab or a carriage
// return, or, after any blanks and line breaks (which a spreadsheet skips), with "=", "+", "-" or
// "@" or their full-width forms (which some fold to the ASCII ones).
bool formula_start(std::string_view text) {
  if (text.front() == '\t' || text.front() == '\r') return true;
  static constexpr std::string_view kBlanks[] = {" ", "\t", "\r", "\n", "\u00A0", "\u3000"};
  static constexpr std::string_view kStarts[] = {"=",      "+",      "-",      "@",
                                                 "\uFF1D", "\uFF0B", "\uFF0D", "\uFF20"};
  for (bool skipped = true; skipped;) {
    skipped = false;
    for (std::string_view blank : kBlanks) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        skipped = true;
      }
    }
  }
  for (std::string_view start : kStarts) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

std::string csv_escape_field(std::string_view text) {
  if (text.empty()) return {};
  const bool formula = formula_start(text);
  if (!formula && text.find_first_of(",\"\n\r") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  if (formula) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string export_dashboard_csv(const DashboardOverviewDto& overview, std::string_view range) {
  CsvLines csv(csv_escape_field(range));
  csv.header();
  const std::pair<std::string_view, const DashboardPeriodDto&> periods[] = {
      {"today", overview.period_today},
      {"month", overview.period_month},
      {"total", overview.period_total}};
  for (const auto& [name, period] : periods) write_period(csv, name, period);
  for (const auto& [name, period] : periods) write_period_extras(csv, name, period);
  return csv.join();
}

}  // namespace tandrel
