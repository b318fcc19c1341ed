/*
 * Calls the dashboard, audit and decision commands by name with their arguments as JSON text, and
 * checks the JSON they answer or the exact text they refuse with. The tests go from arguments that
 * fail to parse, through answers of a working store, to a store whose file is destroyed mid-run.
 * The last two belong together: a lookup that finds nothing in a healthy store succeeds, while the
 * same call on a broken one must fail.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::CommandTest;
using testing_support::keys_of;

using ViewCommandsTest = CommandTest;

TEST_F(ViewCommandsTest, MissingOrMistypedValuesAreRefused) {
  // Each row holds the command, its arguments and the whole refusal text. The other required
  // values are given where a row tests one of several, so the text can only name the key under
  // test.
  expect_failures({
      {"cmd_get_dashboard_trend", R"({"metricId":"mail_total"})",
       "invalid args `range` for command `cmd_get_dashboard_trend`: command "
       "cmd_get_dashboard_trend missing required key range"},
      {"cmd_get_dashboard_breakdown", R"({"metricId":"m","range":"day","dimension":1})",
       "invalid args `dimension` for command `cmd_get_dashboard_breakdown`: invalid type: "
       "integer `1`, expected a string"},
      {"cmd_export_dashboard_csv", "{}",
       "invalid args `range` for command `cmd_export_dashboard_csv`: command "
       "cmd_export_dashboard_csv missing required key range"},
      {"cmd_list_decisions", R"({"filter":true})",
       "invalid args `filter` for command `cmd_list_decisions`: invalid type: boolean `true`, "
       "expected a string"},
      {"cmd_get_decision", "{}",
       "invalid args `id` for command `cmd_get_decision`: command cmd_get_decision missing "
       "required key id"},
  });
}

TEST_F(ViewCommandsTest, DashboardAnswersItsFiguresAsTheRangeSays) {
  EXPECT_EQ(
      keys_of(ok("cmd_get_dashboard_overview")),
      (std::vector<std::string>{"lastUpdatedAt", "periodMonth", "periodToday", "periodTotal"}));
  struct Case {
    const char* range;
    size_t points;
  };
  // Matching is case-sensitive and an unknown range is not refused: "12m" gives 12 points, but
  // "12M" and the empty text fall back to 30.
  for (const Case& c : {Case{"12m", 12}, Case{"30d", 30}, Case{"12M", 30}, Case{"", 30}}) {
    const JsonValue trend =
        ok("cmd_get_dashboard_trend",
           std::string(R"({"metricId":"mail_total","range":")") + c.range + R"("})");
    ASSERT_TRUE(trend.is_array()) << c.range;
    EXPECT_EQ(trend.as_array()->size(), c.points) << c.range;
  }
  // Only the shape is checked here: padded or upper-case values still answer with an array, which
  // may be empty.
  EXPECT_TRUE(ok("cmd_get_dashboard_breakdown",
                 R"({"metricId":"mail_total","range":" Today ","dimension":"MAILBOX"})")
                  .is_array());

  const JsonValue csv = ok("cmd_export_dashboard_csv", R"({"range":"month"})");
  ASSERT_TRUE(csv.is_string());
  EXPECT_TRUE(csv.as_string()->starts_with("range,period,pillar,metric,dimension,id,label,value\n"))
      << *csv.as_string();
  // The leading newline ties the match to the start of a data row, whose first column is the
  // range.
  EXPECT_NE(csv.as_string()->find("\nmonth,"), std::string::npos);
}

TEST_F(ViewCommandsTest, AuditAndTriageRowsOfAHealthyStore) {
  // A new rule writes an audit row for the timeline to show.
  const JsonValue audit_before = ok("cmd_list_audit");
  ASSERT_TRUE(audit_before.is_array());
  ASSERT_TRUE(
      ok("cmd_add_rule", R"({"draft":{"kind":"域名","value":"a.example","result":"block"}})")
          .is_object());
  const JsonValue audit = ok("cmd_list_audit");
  ASSERT_TRUE(audit.is_array());
  // Strict growth also proves the list is not empty, which the front() below relies on.
  ASSERT_GT(audit.as_array()->size(), audit_before.as_array()->size());
  EXPECT_EQ(keys_of(audit.as_array()->front()),
            (std::vector<std::string>{"action", "category", "createdAt", "emphasis", "id", "target",
                                      "time"}));

  // An absent, null or unknown filter is accepted alike; only a value of the wrong type is
  // refused.
  for (const char* args :
       {"{}", R"({"filter":null})", R"({"filter":"all"})", R"({"filter":"no-such-decision"})"}) {
    EXPECT_EQ(ok("cmd_list_decisions", args), JsonValue(JsonValue::Array{})) << args;
  }
  // An id that matches nothing is a successful answer without a decision, not an error.
  EXPECT_EQ(ok("cmd_get_decision", R"({"id":"event_none"})"), JsonValue());
}

// The database file is overwritten under the running service: every listing is refused with the
// store's text, so a broken store never shows as an empty timeline, inbox or rule list.
TEST_F(ViewCommandsTest, ABrokenDatabaseIsRefusedNotShownAsEmpty) {
  ASSERT_TRUE(
      ok("cmd_add_rule", R"({"draft":{"kind":"域名","value":"a.example","result":"block"}})")
          .is_object());
  const std::filesystem::path file = dir_.path() / "tandrel.sqlite3";
  // What the write-ahead log holds goes into the file first, so that the service reads the
  // broken file itself and not the log's copy of its pages.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  // Measured after the checkpoint, since moving pages out of the log can grow the file.
  const auto size = std::filesystem::file_size(file);
  {
    // Truncating in place keeps the same file under the service's open handle, and the block's end
    // flushes the bytes before any command runs.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The filler must not be empty: SQLite takes a zero-length file for a new, empty database,
    // whereas a wrong header makes it report SQLITE_NOTADB.
    out << std::string(static_cast<size_t>(size), 'x');
  }
  const std::string broken = "core: storage error: file is not a database";
  expect_failures({
      {"cmd_list_audit", "{}", broken},
      {"cmd_list_decisions", "{}", broken},
      {"cmd_list_decisions", R"({"filter":"all"})", broken},
      {"cmd_get_decision", R"({"id":"event_none"})", broken},
      {"cmd_list_rule_groups", "{}", broken},
      {"cmd_get_dashboard_overview", "{}", broken},
  });
}

}  // namespace
}  // namespace tandrel::desktop
