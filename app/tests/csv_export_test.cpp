// The dashboard CSV: the text of an empty database byte for byte, the cell quoting (commas,
// quotes, line ends, formula starts) as an RFC 4180 reader reads it back, the range column and
// the number forms of rates.
#include "app/views/csv_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/service_test_support.h"
#include "app/tests/utc_test_support.h"
#include "app/views/ai_usage.h"
#include "app/views/dashboard.h"
#include "core/json/text_reader.h"

namespace tandrel {
namespace {

using testing_support::FixedNow;
using testing_support::kTimeZones;
using testing_support::ScopedTimeZone;
using testing_support::utc;

std::string csv_export_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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

TEST_F(DashboardCsv, EmptyDatabaseGivesTheGoldenText) {
  const std::string golden = csv_export_read_file(
      std::string(TANDREL_SOURCE_DIR) + "/app/tests/fixtures/dashboard/empty_database_all.csv");
  ASSERT_FALSE(golden.empty());
  for (const char* zone : kTimeZones) {
    ScopedTimeZone tz(zone);
    FixedNow now(utc(2026, 1, 1, 0, 30));
    const std::string csv = export_dashboard_csv(overview(), "all");
    EXPECT_EQ(csv, golden) << zone;
    EXPECT_EQ(lines_of(csv).size(), 205u);
  }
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
  EXPECT_EQ(csv_export_value_of(lines, "today,today,rules,nl_rule_ratio,"), "0.33333334");
  EXPECT_EQ(csv_export_value_of(lines, "today,today,system,notify_success_rate,"), "0.0000001");
  EXPECT_EQ(csv_export_value_of(lines, "today,month,privacy,interception_rate,"), "0");
  // A period without a cost block has no tier or cost rows.
  EXPECT_EQ(lines.size(), 1u + 68u + 51u + 51u);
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
  ASSERT_EQ(rows.size(), 1u + 3u * 68u + 1u + labels.size());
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
