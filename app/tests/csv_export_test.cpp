// The dashboard CSV: an empty store's file row by row against the fixed row table, every figure of
// a seeded store against the dashboard the screen reads (equal, the parts of each adding up, no
// change against an empty period, one local day), the cell quoting (commas, quotes, line ends,
// formula starts) as an RFC 4180 reader reads it back, the range column and the number forms of
// rates.
#include "app/views/csv_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/tests/service_test_support.h"
#include "app/tests/utc_test_support.h"
#include "app/views/ai_usage.h"
#include "app/views/dashboard.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/mail_rule.h"
#include "core/records/notification_event.h"
#include "core/records/reminder_task.h"

namespace tandrel {
namespace {

using testing_support::FixedNow;
using testing_support::kShanghai;
using testing_support::ScopedTimeZone;
using testing_support::utc;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DashboardCsv : public testing_support::ServiceTest {
 protected:
  // The overview of what the store holds, as the snapshot computes it (the memory metrics of an
  // empty audit log are all zero).
  DashboardOverviewDto overview() {
    SqliteStore& s = store();
    auto events = s.list_mail_events();
    auto reminders = s.list_reminder_tasks();
    auto items = s.list_memory_items();
    auto memory_candidates = s.list_memory_candidates();
    auto rules = s.list_mail_rules();
    auto rule_candidates = s.list_rule_candidates();
    auto hits = s.list_rule_hit_events();
    auto runs = s.list_harness_runs(std::nullopt);
    auto lines = s.list_thread_lines(std::nullopt);
    auto decisions = s.list_decision_items(std::nullopt);
    auto accounts = s.list_mailbox_accounts();
    auto audit = s.list_audit_logs(200);
    auto notifications = s.list_notification_events();
    auto wakeups = s.list_agent_wakeups(std::nullopt);
    auto assignments = s.list_user_assignments(std::nullopt);
    EXPECT_TRUE(events && reminders && items && memory_candidates && rules && rule_candidates &&
                hits && runs && lines && decisions && accounts && audit && notifications &&
                wakeups && assignments);
    const AiUsageDto usage = summarize_ai_usage(*audit, *runs);
    const MemoryMetricsDto metrics;
    return dashboard_overview(DashboardInputs{
        *events, *reminders, *items, *memory_candidates, *rules, *rule_candidates, *hits, *runs,
        *lines, *decisions, *accounts, usage, metrics, *notifications, *wakeups, *assignments});
  }
};

// The fixed rows of one period, pillar and metric, in the order every reader of the file finds
// them.
const std::vector<std::pair<std::string_view, std::string_view>> kPlainRows = {
    {"privacy", "scanned"},
    {"privacy", "ai_untouched"},
    {"privacy", "ai_touched"},
    {"privacy", "blocked"},
    {"privacy", "protected"},
    {"privacy", "interception_rate"},
    {"ai_efficiency", "important"},
    {"ai_efficiency", "generated_todos"},
    {"ai_efficiency", "pending_candidates"},
    {"ai_efficiency", "automation_rate"},
    {"ai_synthesis", "active_thread_lines"},
    {"ai_synthesis", "pending_decision_items"},
    {"ai_synthesis", "thread_success_rate_7d"},
    {"ai_synthesis", "decision_response_rate_30d"},
    {"memory", "active_memory"},
    {"memory", "retrieve_hit_rate"},
    {"memory", "average_retrieved_memory"},
    {"memory", "candidates_approved"},
    {"memory", "candidates_rejected"},
    {"memory", "candidates_expired"},
    {"rules", "rule_hits"},
    {"rules", "rule_count"},
    {"rules", "rule_hits_30d"},
    {"rules", "nl_rule_count"},
    {"rules", "nl_rule_ratio"},
    {"rules", "candidates_pending"},
    {"rules", "candidates_approved"},
    {"rules", "candidates_edited"},
    {"rules", "candidates_rejected"},
    {"rules", "candidates_expired"},
    {"system", "harness_success_rate"},
    {"system", "mailbox_success_rate"},
    {"system", "notify_success_rate"},
    {"system", "average_sync_delay_seconds"},
    {"system", "degraded_runs_recent"},
    {"system", "wakeup_fire_count_7d"},
    {"system", "review_failure_rate"},
    {"system", "catch_up_collapsed_count"},
    {"system", "backstop_success_rate"},
    {"system", "active_assignment_missing_wakeups"},
    {"notify_response", "shown"},
    {"notify_response", "opened"},
    {"notify_response", "dismissed"},
    {"notify_response", "snoozed"},
    {"notify_response", "timeout"},
    {"notify_response", "pending"},
    {"notify_response", "open_rate"},
    {"notify_response", "dismiss_rate"},
    {"notify_response", "timeout_rate"},
    {"comparison", "scanned_delta_ratio"},
    {"comparison", "year_over_year_scanned_delta_ratio"},
};
const std::vector<std::string_view> kTierMetrics = {"total_tokens", "uncached_in", "cache_read",
                                                    "cache_write",  "output",      "cost_micros"};
const std::vector<std::string_view> kCostMetrics = {
    "cache_savings_micros", "degraded_runs", "escalated_runs", "average_cost_per_mail_micros",
    "estimated_rows"};

TEST_F(DashboardCsv, AnEmptyStoreGivesTheHeaderAndTheFixedRowsInTheirOrder) {
  ScopedTimeZone zone(kShanghai);
  FixedNow now(utc(2026, 1, 1, 0, 30));
  const std::string csv = export_dashboard_csv(overview(), "all");
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.front(), 'r');
  EXPECT_NE(csv.back(), '\n');

  std::vector<std::string> expected = {"range,period,pillar,metric,dimension,id,label,value"};
  for (std::string_view period : {"today", "month", "total"}) {
    for (const auto& [pillar, metric] : kPlainRows) {
      expected.push_back(fmt::format("all,{},{},{},,,,0", period, pillar, metric));
    }
    for (const auto& [tier, label] : {std::pair{"capable", "高级模型"}, {"fast", "快速模型"}}) {
      for (std::string_view metric : kTierMetrics) {
        expected.push_back(
            fmt::format("all,{},ai_cost,{},tier,{},{},0", period, metric, tier, label));
      }
    }
    for (std::string_view metric : kCostMetrics) {
      expected.push_back(fmt::format("all,{},ai_cost,{},,,,0", period, metric));
    }
  }
  ASSERT_EQ(expected.size(), 1u + 204u);
  // What the file says beyond the fixed rows comes after all of them: the local day and month
  // each period counts and the mail waiting for the AI.
  for (const auto& [period, starts, ends] :
       {std::tuple{"today", "2026-01-01T00:00:00+08:00", "2026-01-02T00:00:00+08:00"},
        {"month", "2026-01-01T00:00:00+08:00", "2026-02-01T00:00:00+08:00"},
        {"total", "", ""}}) {
    expected.push_back(fmt::format("all,{},period,starts_at,,,,{}", period, starts));
    expected.push_back(fmt::format("all,{},period,ends_at,,,,{}", period, ends));
    expected.push_back(fmt::format("all,{},privacy,ai_waiting,,,,0", period));
  }

  const std::vector<std::string> lines = lines_of(csv);
  for (size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
    EXPECT_EQ(i < lines.size() ? lines[i] : "<none>", i < expected.size() ? expected[i] : "<none>")
        << "line " << i + 1;
  }
}

// One CSV line split at its commas; the seeded labels hold none.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    cells.push_back(line.substr(start, comma - start));
  }
  cells.push_back(line.substr(start));
  return cells;
}

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
    } else {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

const JsonValue& member(const JsonValue& object, std::string_view key) {
  static const JsonValue missing;
  const JsonValue* found = object.find(key);
  EXPECT_TRUE(found) << "no member " << key;
  return found ? *found : missing;
}

double number(const JsonValue& v) {
  double d = -1;
  EXPECT_TRUE(v.number_as_double(d)) << "not a number";
  return d;
}

// The figure of one CSV row as the dashboard record holds it: the block of its pillar, the
// member named by its metric; the tier rows in `byTier`, the rule and memory rows in the top
// lists by id. Absent (null) figures give none.
std::optional<double> figure_of(const JsonValue& period, const std::vector<std::string>& row) {
  static const std::map<std::string, std::string> blocks = {{"privacy", "privacy"},
                                                            {"ai_efficiency", "aiEfficiency"},
                                                            {"ai_synthesis", "aiSynthesis"},
                                                            {"memory", "memoryLoop"},
                                                            {"rules", "ruleAuthoring"},
                                                            {"system", "systemHealth"},
                                                            {"notify_response", "notifyResponse"},
                                                            {"comparison", "comparison"},
                                                            {"ai_cost", "aiCost"}};
  const std::string& pillar = row[2];
  const std::string& metric = row[3];
  const std::string& dimension = row[4];
  const JsonValue& block = member(period, blocks.at(pillar));
  const JsonValue* value = nullptr;
  if (dimension == "tier") {
    value = &member(member(member(block, "byTier"), row[5]), camel_case(metric));
  } else if (dimension == "rule" || dimension == "memory") {
    for (const JsonValue& item :
         *member(block, dimension == "rule" ? "topRules" : "topMemory").as_array()) {
      if (*member(item, "id").as_string() == row[5]) value = &member(item, "value");
    }
    EXPECT_TRUE(value) << "no top item " << row[5];
  } else {
    value = &member(block, camel_case(metric));
  }
  if (!value || value->is_null()) return std::nullopt;
  return number(*value);
}

// A store seeded through one December day in UTC+8, with the service's clock at 06:27 local on
// the 28th: the mail of that day in each place it can stand with the AI, mail earlier in the
// month, none the day before nor in November; reminders delivered, failed and one planned for
// January; runs of both tiers, rule hits and notifications.
class DashboardAgainstCsv : public DashboardCsv {
 protected:
  void SetUp() override {
    zone_.emplace(kShanghai);
    now_.emplace(utc(2026, 12, 27, 22, 27));
    DashboardCsv::SetUp();
  }
  void TearDown() override {
    DashboardCsv::TearDown();
    now_.reset();
    zone_.reset();
  }

  MailEvent seed_mail(UtcTime at, MailDecision decision, bool ai_read) {
    IncomingMessage m;
    m.mailbox_id = "mbx_1";
    m.message_uid = std::to_string(++uid_);
    m.sender = "li.na@corp.example";
    m.subject = "周报 " + m.message_uid;
    m.received_at = at;
    MailEvent e = MailEvent::create(m);
    e.decision = decision;
    if (ai_read) {
      e.ai_processed_at = at;
      e.privacy_level = PrivacyLevel::S4MailBody;
    }
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  void seed_reminder(const MailEvent& e, ReminderStatus status, UtcTime at) {
    ReminderTask t;
    t.id = "reminder_" + std::to_string(++uid_);
    t.event_id = e.id;
    t.status = status;
    t.scheduled_at = at;
    t.title = e.subject;
    t.created_at = at;
    t.updated_at = at;
    EXPECT_TRUE(store().insert_reminder_task(t));
  }

  void seed_run(ModelTier tier, UtcTime at, uint64_t tokens, uint64_t micros) {
    HarnessRun r;
    r.id = "run_" + std::to_string(++uid_);
    r.status = HarnessRunStatus::Succeeded;
    r.input_hash = r.id;
    r.started_at = at;
    r.finished_at = at;
    r.cost.tier_used = tier;
    r.cost.input_tokens_uncached = tokens;
    r.cost.input_tokens_cache_read = tokens / 2;
    r.cost.output_tokens = tokens / 4;
    r.cost.price_micros = micros;
    EXPECT_TRUE(store().insert_harness_run(r));
  }

  void seed_notification(const MailEvent& e, std::optional<NotificationUserAction> action,
                         UtcTime at) {
    NotificationEvent n;
    n.id = "notify_" + std::to_string(++uid_);
    n.reminder_id = "reminder_x";
    n.event_id = e.id;
    n.mailbox_id = e.mailbox_id;
    n.sender = e.sender;
    n.channel = "bubble";
    n.shown_at = at;
    n.created_at = at;
    n.user_action = action;
    if (action) n.responded_at = at;
    EXPECT_TRUE(store().insert_notification_event(n));
  }

  std::optional<ScopedTimeZone> zone_;
  std::optional<FixedNow> now_;
  int uid_ = 0;
};

TEST_F(DashboardAgainstCsv, EveryFigureIsTheScreensAndItsPartsAddUp) {
  // 28 December local runs from 16:00 UTC on the 27th.
  const UtcTime today = utc(2026, 12, 27, 16, 30);
  const MailEvent read = seed_mail(today, MailDecision::Important, true);
  // Read by the AI before its protecting rule came.
  const MailEvent read_then_protected =
      seed_mail(utc(2026, 12, 27, 17), MailDecision::Protected, true);
  const MailEvent blocked = seed_mail(utc(2026, 12, 27, 18), MailDecision::Ignored, false);
  const MailEvent kept = seed_mail(utc(2026, 12, 27, 19), MailDecision::Protected, false);
  seed_mail(utc(2026, 12, 27, 20), MailDecision::Normal, false);   // judged on its headers only
  seed_mail(utc(2026, 12, 27, 21), MailDecision::Pending, false);  // the AI was off
  const MailEvent early = seed_mail(utc(2026, 12, 10, 3), MailDecision::Ignored, false);
  seed_mail(utc(2026, 12, 10, 4), MailDecision::Normal, false);

  seed_reminder(early, ReminderStatus::Sent, utc(2026, 12, 10, 5));
  seed_reminder(read, ReminderStatus::Failed, utc(2026, 12, 27, 20));
  seed_reminder(kept, ReminderStatus::Dismissed, utc(2026, 12, 27, 21));
  // A deadline in January: planned, not yet due.
  seed_reminder(read_then_protected, ReminderStatus::Pending, utc(2027, 1, 5, 1));
  seed_run(ModelTier::Capable, utc(2026, 12, 27, 16, 40), 1000, 3000);
  seed_run(ModelTier::Fast, utc(2026, 12, 27, 17, 40), 400, 200);
  seed_run(ModelTier::Fast, utc(2026, 12, 12), 80, 20);
  MailRule rule =
      MailRule::create(RuleType::Block, "ads@shop.example", RulePredicate{}, RuleAction::Skip, 10);
  ASSERT_TRUE(store().upsert_mail_rule(rule));
  RuleHitEvent hit = RuleHitEvent::create(rule.id, blocked.id);
  hit.hit_at = utc(2026, 12, 27, 18);
  ASSERT_TRUE(store().insert_rule_hit_event(hit));
  seed_notification(read, NotificationUserAction::Opened, utc(2026, 12, 27, 17));
  seed_notification(read, NotificationUserAction::Dismissed, utc(2026, 12, 27, 18));
  seed_notification(read, std::nullopt, utc(2026, 12, 27, 19));

  auto snapshot = views().build_snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  auto csv = views().export_dashboard("month");
  ASSERT_TRUE(csv) << csv.error().to_string();
  auto text = to_json_text(snapshot->dashboard_overview);
  ASSERT_TRUE(text);
  auto overview = parse_json_value(*text);
  ASSERT_TRUE(overview) << overview.error().to_string();

  // Every row of the file is the figure the screen shows, a change against nothing included.
  const std::map<std::string, std::string> period_keys = {
      {"today", "periodToday"}, {"month", "periodMonth"}, {"total", "periodTotal"}};
  std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
  const std::vector<std::string> lines = lines_of(*csv);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = cells_of(lines[i]);
    ASSERT_EQ(row.size(), 8u) << lines[i];
    EXPECT_EQ(row[0], "month") << lines[i];
    const JsonValue& period = member(*overview, period_keys.at(row[1]));
    values[{row[1], row[2], row[3]}] = row[7];
    if (row[2] == "period") {
      // The bounds in local time; their texts are checked below.
      EXPECT_EQ(member(period, camel_case(row[3])).is_null(), row[7].empty()) << lines[i];
      continue;
    }
    const std::optional<double> figure = figure_of(period, row);
    if (!figure) {
      // The screen shows no change against nothing; the file has a number form for it.
      const bool none_now = number(member(member(period, "privacy"), "scanned")) == 0;
      EXPECT_EQ(row[7], row[1] == "total" || none_now ? "0" : "NaN") << lines[i];
    } else {
      EXPECT_EQ(static_cast<float>(std::stod(row[7])), static_cast<float>(*figure)) << lines[i];
    }
  }

  // The file says which local day and month it counts.
  EXPECT_EQ((values[{"today", "period", "starts_at"}]), "2026-12-28T00:00:00+08:00");
  EXPECT_EQ((values[{"today", "period", "ends_at"}]), "2026-12-29T00:00:00+08:00");
  EXPECT_EQ((values[{"month", "period", "starts_at"}]), "2026-12-01T00:00:00+08:00");
  EXPECT_EQ((values[{"month", "period", "ends_at"}]), "2027-01-01T00:00:00+08:00");
  EXPECT_EQ((values[{"total", "period", "starts_at"}]), "");

  // The parts of each figure add up to it, in every period, as the screen reads them.
  const auto count = [&](const JsonValue& period, std::string_view block, std::string_view key) {
    return number(member(member(period, block), key));
  };
  for (const auto& [name, key] : period_keys) {
    const JsonValue& p = member(*overview, key);
    EXPECT_EQ(count(p, "privacy", "scanned"), count(p, "privacy", "aiTouched") +
                                                  count(p, "privacy", "aiUntouched") +
                                                  count(p, "privacy", "aiWaiting"))
        << name;
    EXPECT_EQ(count(p, "privacy", "aiUntouched"),
              count(p, "privacy", "blocked") + count(p, "privacy", "protected"))
        << name;
    EXPECT_EQ(static_cast<float>(count(p, "privacy", "interceptionRate")),
              static_cast<float>(count(p, "privacy", "aiUntouched")) /
                  static_cast<float>(count(p, "privacy", "scanned")))
        << name;
    double responses = 0;
    for (const char* action : {"opened", "dismissed", "snoozed", "timeout", "pending"}) {
      responses += count(p, "notifyResponse", action);
    }
    EXPECT_EQ(count(p, "notifyResponse", "shown"), responses) << name;
    for (const char* tier : {"capable", "fast"}) {
      const JsonValue& t = member(member(member(p, "aiCost"), "byTier"), tier);
      EXPECT_EQ(number(member(t, "totalTokens")),
                number(member(t, "uncachedIn")) + number(member(t, "cacheRead")) +
                    number(member(t, "cacheWrite")) + number(member(t, "output")))
          << name << " " << tier;
    }
  }
  const JsonValue& today_period = member(*overview, "periodToday");
  const JsonValue& month_period = member(*overview, "periodMonth");
  const JsonValue& total_period = member(*overview, "periodTotal");
  EXPECT_EQ(*member(month_period, "label").as_string(), "2026-12");
  // Today: two read by the AI, two kept from it by rules, two only waiting for it; the wait is
  // not an interception.
  EXPECT_EQ(count(today_period, "privacy", "scanned"), 6);
  EXPECT_EQ(count(today_period, "privacy", "aiTouched"), 2);
  EXPECT_EQ(count(today_period, "privacy", "aiUntouched"), 2);
  EXPECT_EQ(count(today_period, "privacy", "aiWaiting"), 2);
  EXPECT_EQ(count(month_period, "privacy", "scanned"), 8);
  // Neither the day before nor November had mail: no change to give, on screen or in the file.
  EXPECT_TRUE(member(member(today_period, "comparison"), "scannedDeltaRatio").is_null());
  EXPECT_TRUE(member(member(month_period, "comparison"), "scannedDeltaRatio").is_null());
  EXPECT_EQ((values[{"today", "comparison", "scanned_delta_ratio"}]), "NaN");
  EXPECT_EQ((values[{"total", "comparison", "scanned_delta_ratio"}]), "0");
  // Of the reminders due by now one of two was delivered, in the month as in the whole time;
  // the one planned for January has not failed.
  EXPECT_EQ(count(month_period, "systemHealth", "notifySuccessRate"), 0.5);
  EXPECT_EQ(count(total_period, "systemHealth", "notifySuccessRate"), 0.5);
  // The sentinel's today and the trend's last day are the dashboard's today.
  EXPECT_EQ(snapshot->stats.scanned_today, 6u);
  auto trend = views().get_dashboard_trend("scanned", "30d");
  ASSERT_TRUE(trend);
  EXPECT_EQ(trend->back().label, "12-28");
  EXPECT_EQ(trend->back().value, 6u);
}

TEST(CsvEscapeField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"plain 中文", "plain 中文"},
           {"a,b", "\"a,b\""},
           {"say \"hi\"", "\"say \"\"hi\"\"\""},
           {"two\nlines", "\"two\nlines\""},
           {"bare\rreturn", "\"bare\rreturn\""},
           {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
           {"+1", "\"'+1\""},
           {"-2", "\"'-2\""},
           {"@SUM(A1)", "\"'@SUM(A1)\""},
           {"a=b", "a=b"},
           // What a spreadsheet skips or folds before it looks for a formula.
           {"\tSUM(A1)", "\"'\tSUM(A1)\""},
           {"\r=1", "\"'\r=1\""},
           {" =1+1", "\"' =1+1\""},
           {"\n+1", "\"'\n+1\""},
           {"\u3000@cmd", "\"'\u3000@cmd\""},
           {"\uFF1D1+1", "\"'\uFF1D1+1\""},
           {"\uFF0B1", "\"'\uFF0B1\""},
           {"\uFF0D2", "\"'\uFF0D2\""},
           {"\uFF20SUM(A1)", "\"'\uFF20SUM(A1)\""},
           {" plain", " plain"},
           {"a\uFF1Db", "a\uFF1Db"},
       }) {
    EXPECT_EQ(csv_escape_field(c.in), c.out) << c.in;
  }
}

DashboardPeriodDto period_with_rates() {
  DashboardPeriodDto p;
  p.ai_cost = AiCostDto{};
  p.privacy.interception_rate = 1.0f;
  p.ai_efficiency.automation_rate = 0.5f;
  p.privacy.scanned = 3;
  p.comparison.scanned_delta_ratio = -0.5f;
  p.rule_authoring.nl_rule_ratio = 1.0f / 3.0f;
  p.system_health.notify_success_rate = 1e-7f;
  return p;
}

std::string csv_export_value_of(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) return line.substr(line.rfind(',') + 1);
  }
  return "<missing>";
}

TEST(DashboardCsvText, RatesAreShortestPlainDecimals) {
  DashboardOverviewDto overview;
  overview.period_today = period_with_rates();
  const auto lines = lines_of(export_dashboard_csv(overview, "today"));
  EXPECT_EQ(csv_export_value_of(lines, "today,today,privacy,interception_rate,"), "1");
  EXPECT_EQ(csv_export_value_of(lines, "today,today,ai_efficiency,automation_rate,"), "0.5");
  EXPECT_EQ(csv_export_value_of(lines, "today,today,comparison,scanned_delta_ratio,"), "-0.5");
  // Three mails now against none a year before: a rise from nothing has no ratio.
  EXPECT_EQ(
      csv_export_value_of(lines, "today,today,comparison,year_over_year_scanned_delta_ratio,"),
      "NaN");
  EXPECT_EQ(csv_export_value_of(lines, "today,today,rules,nl_rule_ratio,"), "0.33333334");
  EXPECT_EQ(csv_export_value_of(lines, "today,today,system,notify_success_rate,"), "0.0000001");
  EXPECT_EQ(csv_export_value_of(lines, "today,month,privacy,interception_rate,"), "0");
  // No change against nothing when nothing came now either.
  EXPECT_EQ(csv_export_value_of(lines, "today,month,comparison,scanned_delta_ratio,"), "0");
  // A period without a cost block has no tier or cost rows; three rows of each period follow
  // the fixed ones.
  EXPECT_EQ(lines.size(), 1u + 68u + 51u + 51u + 9u);
}

// Runs Python's csv module over the text and returns each row's cells as one JSON array per
// line; empty when python3 cannot be run.
std::string read_back_with_python(const std::string& csv) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tandrel_csv_" + std::to_string(::getpid()) + ".csv");
  std::ofstream(path, std::ios::binary) << csv;
  const std::string command =
      "python3 -c 'import csv,json,sys\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
      "    for row in csv.reader(f): print(json.dumps(row))' " +
      path.string();
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return out;
}

TEST(DashboardCsvText, AnRfc4180ReaderGetsEveryCellBack) {
  const std::vector<std::string> labels = {
      "a, b", "say \"hi\"", "bare\rreturn", "two\nlines", "=1+2", "-3", ""};
  DashboardOverviewDto overview;
  for (DashboardPeriodDto* p :
       {&overview.period_today, &overview.period_month, &overview.period_total}) {
    p->ai_cost = AiCostDto{};
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    overview.period_total.memory_loop.top_memory.push_back(
        DashboardTopItemDto{"mem," + std::to_string(i), labels[i], i});
  }
  overview.period_total.rule_authoring.top_rules.push_back(
      DashboardTopItemDto{"@rule", "rule\r\nlabel", 9});
  const std::string range = "a,\"b\"\r\n";
  const std::string csv = export_dashboard_csv(overview, range);

  const std::string rows_text = read_back_with_python(csv);
  if (rows_text.empty()) GTEST_SKIP() << "python3 is not available";
  std::vector<JsonValue> rows;
  for (const std::string& line : lines_of(rows_text)) {
    auto row = parse_json_value(line);
    ASSERT_TRUE(row) << line;
    rows.push_back(std::move(*row));
  }
  ASSERT_EQ(rows.size(), 1u + 3u * 68u + 1u + labels.size() + 9u);
  auto cell = [&](size_t row, size_t column) {
    const auto& cells = *rows[row].as_array();
    EXPECT_EQ(cells.size(), 8u) << row;
    return *cells[column].as_string();
  };
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(cell(r, 0), range) << r;
  const size_t rule_row = 1 + 3 * 68;
  EXPECT_EQ(cell(rule_row, 5), "'@rule");
  EXPECT_EQ(cell(rule_row, 6), "rule\r\nlabel");
  EXPECT_EQ(cell(rule_row, 7), "9");
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string expected =
        labels[i].starts_with('=') || labels[i].starts_with('-') ? "'" + labels[i] : labels[i];
    EXPECT_EQ(cell(rule_row + 1 + i, 5), "mem," + std::to_string(i));
    EXPECT_EQ(cell(rule_row + 1 + i, 6), expected) << i;
    EXPECT_EQ(cell(rule_row + 1 + i, 7), std::to_string(i));
  }
}

}  // namespace
}  // namespace tandrel
