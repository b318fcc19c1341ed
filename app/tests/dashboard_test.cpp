// The dashboard's periods over hand-made record lists: windows of the user's local day and month
// across midnight east and west of UTC, the period comparison and its labels, where each mail
// stands with the AI, the cost block with its saturating savings, the top lists, the health
// figures, the 30-day and 12-month trend and the three breakdowns; and the trend and breakdown
// read from a real store. The suites run in UTC unless a test sets a zone.
#include "app/views/dashboard.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/tests/service_test_support.h"
#include "app/tests/utc_test_support.h"
#include "app/views/ai_usage.h"
#include "app/views/view_service.h"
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

namespace tandrel {
namespace {

using testing_support::FixedNow;
using testing_support::kNewYork;
using testing_support::kShanghai;
using testing_support::plus;
using testing_support::ScopedTimeZone;
using testing_support::utc;

// This is a fixed span of seconds for day numbers and for offsets such as "eight days ago". It is
// no measure of a local day, because the clock-change case below has a day of 23 hours; window
// edges need the calendar instead.
constexpr int64_t kDashboardDay = 86400;

// One received time fills the created and updated times too, so a test places a mail in a window
// with a single argument. Processed times stay unset, so a mail counts as read by the AI only
// where a test sets them, and with the default mailbox a breakdown by mailbox has a single row.
MailEvent dashboard_mail(std::string id, UtcTime received,
                         MailDecision decision = MailDecision::Normal,
                         std::string mailbox = "mb_1") {
  MailEvent e;
  // The copy has to come before the next line moves the id away; in the other order the message
  // uid would be read from a moved-from string.
  e.message_uid = id;
  e.id = std::move(id);
  e.mailbox_id = std::move(mailbox);
  e.received_at = received;
  e.created_at = received;
  e.updated_at = received;
  e.decision = decision;
  return e;
}

// Every run gets the same id, so the counts in these tests hold only while the code adds up
// records and does not merge them by id. Either time may be absent, which lets a test build
// unstarted, unfinished or wholly undated runs.
HarnessRun dashboard_run(std::optional<UtcTime> started, std::optional<UtcTime> finished,
                         HarnessRunStatus status = HarnessRunStatus::Succeeded,
                         ModelTier tier = ModelTier::Capable) {
  HarnessRun r;
  r.id = "run";
  r.status = status;
  r.started_at = started;
  r.finished_at = finished;
  r.cost.tier_used = tier;
  return r;
}

MailRule dashboard_rule(std::string id, std::string pattern, RuleType type = RuleType::Allow) {
  MailRule r;
  r.id = std::move(id);
  r.pattern = std::move(pattern);
  r.rule_type = type;
  return r;
}

// Hit id and event id are the same for each hit, so the rule id and the time are all that tells
// two hits apart. Two hits on one rule at the same moment still have to count as two.
RuleHitEvent hit(std::string rule_id, UtcTime at) {
  return RuleHitEvent{"hit", std::move(rule_id), "event", at};
}

// Every list of a period, empty until a test fills it.
struct Lists {
  std::vector<MailEvent> events;
  std::vector<ReminderTask> reminders;
  std::vector<MemoryItem> memory;
  std::vector<MemoryCandidate> memory_candidates;
  std::vector<MailRule> rules;
  std::vector<RuleCandidate> rule_candidates;
  std::vector<RuleHitEvent> hits;
  std::vector<HarnessRun> runs;
  std::vector<ThreadLine> lines;
  std::vector<DecisionItem> decisions;
  std::vector<MailboxAccount> accounts;
  AiUsageDto usage;
  MemoryMetricsDto metrics;
  std::vector<NotificationEvent> notifications;
  std::vector<AgentWakeup> wakeups;
  std::vector<UserAssignment> assignments;

  // The initializer is positional: each list must stand in the order in which DashboardInputs
  // declares its fields. When a field is added there, this order and the one in trend_lists() need
  // checking.
  DashboardInputs inputs() const {
    return DashboardInputs{events,  reminders,       memory,   memory_candidates,
                           rules,   rule_candidates, hits,     runs,
                           lines,   decisions,       accounts, usage,
                           metrics, notifications,   wakeups,  assignments};
  }
  // The trend takes a shorter set: rules, accounts, usage, metrics, notifications, wakeups and
  // assignments are left out, so filling those in a test cannot change a trend point.
  DashboardTrendLists trend_lists() const {
    return DashboardTrendLists{events, reminders, memory, memory_candidates, rule_candidates,
                               hits,   runs,      lines,  decisions};
  }
  // The default label is a placeholder for tests that look at other fields. The real labels come
  // from dashboard_overview(), which is why the label tests for the current period go through that
  // function.
  DashboardPeriodDto window(DashboardWindow kind, std::string label = "L") const {
    return compute_dashboard_window(std::move(label), kind, inputs());
  }
};

TEST(DashboardWindows, EmptyListsGiveZerosAndTheFixedLabels) {
  // The clock stands at 09:00 on 15 January, so the day, the month and the month before, which
  // falls in the previous year, are all known in advance.
  FixedNow now(utc(2026, 1, 15, 9));
  const Lists lists;
  const DashboardOverviewDto overview = dashboard_overview(lists.inputs());

  EXPECT_EQ(overview.period_today.label, "今日");
  EXPECT_EQ(overview.period_month.label, "2026-01");
  EXPECT_EQ(overview.period_total.label, "总计");
  EXPECT_EQ(overview.last_updated_at, utc(2026, 1, 15, 9));
  EXPECT_EQ(overview.period_today.comparison.previous_label, "昨日");
  EXPECT_EQ(overview.period_month.comparison.previous_label, "2025-12");
  EXPECT_EQ(overview.period_total.comparison.previous_label, "无上一周期");

  // Comparing the whole period makes every field not set here part of the check: each must still
  // hold its default. A new field that is not zero for an empty day will fail this test.
  DashboardPeriodDto expected;
  expected.label = "今日";
  expected.starts_at = utc(2026, 1, 15);
  // The window ends at the next midnight, not at the current time, so its bounds stay the same all
  // day long.
  expected.ends_at = utc(2026, 1, 16);
  expected.comparison.previous_label = "昨日";
  // An engaged but zero cost block is expected. A period without runs still carries its cost, so a
  // reader of the period gets zeros and not a missing value.
  expected.ai_cost = AiCostDto{};
  EXPECT_EQ(overview.period_today, expected);
  // Without accounts there is no sync time to report, and the field stays empty instead of showing
  // the epoch or the current time.
  EXPECT_FALSE(overview.period_total.system_health.last_sync_at);
}

TEST(DashboardWindows, PreviousMonthLabelPadsTheYear) {
  // Year 987 has three digits, and the label must still be "0987-02". With four digits for every
  // year, labels keep one width and sort as text in date order.
  FixedNow now(utc(987, 3, 2));
  EXPECT_EQ(Lists().window(DashboardWindow::Month).comparison.previous_label, "0987-02");
}

TEST(DashboardWindows, DeltaRatiosCompareWithTheDayBefore) {
  // The ratio is (current - previous) / previous: 4 then 2 gives -2 / 4 = -0.5, and 2 then 2 gives
  // 0. A previous count of 0 has no ratio at all, which also keeps the division from running on
  // zero.
  struct Case {
    int previous, current;
    std::optional<float> ratio;
  };
  // Against a day without mail there is no change to give, neither a rise of 100 % nor none.
  for (const Case c :
       {Case{0, 5, std::nullopt}, Case{0, 0, std::nullopt}, Case{4, 2, -0.5f}, Case{2, 2, 0.0f}}) {
    FixedNow now(utc(2026, 3, 10, 12));
    Lists lists;
    for (int i = 0; i < c.previous; ++i)
      lists.events.push_back(dashboard_mail("y", utc(2026, 3, 9, 8)));
    for (int i = 0; i < c.current; ++i)
      lists.events.push_back(dashboard_mail("t", utc(2026, 3, 10, 8)));
    const auto today = lists.window(DashboardWindow::Today);
    EXPECT_EQ(today.comparison.previous_scanned, static_cast<uint64_t>(c.previous));
    EXPECT_EQ(today.comparison.scanned_delta_ratio, c.ratio) << c.previous << " -> " << c.current;
  }
}

// One local calendar day everywhere: the today and month windows, the periods before them, the
// sentinel's count of today, the trend's daily and monthly buckets and the breakdown all place a
// mail by the user's local date, across local midnight east and west of UTC and across a
// 23-hour day of a clock change.
TEST(DashboardWindows, WindowsFollowTheLocalCalendar) {
  // Month totals include the mail of today and, where it falls in the same month, of yesterday. In
  // the two first-of-month cases yesterday belongs to the month before, so the same mail is
  // counted in both yesterday and previous_month.
  struct Case {
    const char* name;
    const char* zone;
    UtcTime now;
    std::vector<UtcTime> mail;
    uint64_t today, yesterday, month, previous_month;
    std::string month_label, today_label;
  };
  const Case cases[] = {
      // 06:27 on 28 December in UTC+8 is 22:27 UTC the day before: mail of 00:30 and 08:00
      // local is today's, mail of 23:30 local the day before is yesterday's.
      {"shanghai morning",
       kShanghai,
       utc(2026, 12, 27, 22, 27),
       {utc(2026, 12, 27, 16, 30), utc(2026, 12, 28, 0), utc(2026, 12, 27, 15, 30)},
       2,
       1,
       3,
       0,
       "2026-12",
       "12-28"},
      // 21:30 on 15 January in UTC-5 is 02:30 UTC the day after: 23:00 and 01:00 local are
      // today, 23:59 local the day before is yesterday.
      {"new york evening",
       kNewYork,
       utc(2026, 1, 16, 2, 30),
       {utc(2026, 1, 16, 4), utc(2026, 1, 15, 6), utc(2026, 1, 15, 4, 59)},
       2,
       1,
       3,
       0,
       "2026-01",
       "01-15"},
      // 06:00 on 1 December in UTC+8: midnight local starts the month, one second before is
      // November's.
      {"shanghai first of month",
       kShanghai,
       utc(2026, 11, 30, 22),
       {utc(2026, 11, 30, 16), utc(2026, 11, 30, 15, 59, 59)},
       1,
       1,
       1,
       1,
       "2026-12",
       "12-01"},
      // 00:30 on 1 March in UTC-5: 00:00 local is March, 23:59 local is February.
      {"new york first of month",
       kNewYork,
       utc(2026, 3, 1, 5, 30),
       {utc(2026, 3, 1, 5), utc(2026, 3, 1, 4, 59)},
       1,
       1,
       1,
       1,
       "2026-03",
       "03-01"},
      // 8 March 2026 in New York has 23 hours (02:00 EST becomes 03:00 EDT): 23:30 EDT is
      // 03:30 UTC the day after, and the day began at 05:00 UTC.
      {"new york clock change",
       kNewYork,
       utc(2026, 3, 9, 3, 30),
       {utc(2026, 3, 8, 5), utc(2026, 3, 9, 3, 59), utc(2026, 3, 8, 4, 59)},
       2,
       1,
       3,
       0,
       "2026-03",
       "03-08"},
  };
  // In the clock-change case the zone is UTC-4 at the current time but was UTC-5 when the day
  // began. Taking the current offset for the whole day would start it at 04:00 UTC and pull the
  // mail of 04:59 UTC, which is 23:59 local on 7 March, into today.
  for (const Case& c : cases) {
    // Zone and clock are scoped to one pass of the loop, so no case sees the settings of the one
    // before it.
    ScopedTimeZone tz(c.zone);
    FixedNow now(c.now);
    Lists lists;
    for (size_t i = 0; i < c.mail.size(); ++i) {
      lists.events.push_back(dashboard_mail("m" + std::to_string(i), c.mail[i]));
    }
    const DashboardOverviewDto overview = dashboard_overview(lists.inputs());
    EXPECT_EQ(overview.period_today.privacy.scanned, c.today) << c.name;
    EXPECT_EQ(overview.period_today.comparison.previous_scanned, c.yesterday) << c.name;
    EXPECT_EQ(overview.period_month.label, c.month_label) << c.name;
    EXPECT_EQ(overview.period_month.privacy.scanned, c.month) << c.name;
    EXPECT_EQ(overview.period_month.comparison.previous_scanned, c.previous_month) << c.name;
    // This count is made by a separate function from the overview's, so it is held to the same
    // number here; otherwise two places could show different totals for today.
    EXPECT_EQ(count_today_stats(lists.events, {}, {}).scanned_today, c.today) << c.name;

    const auto days = build_trend_points(lists.trend_lists(), "scanned", "30d");
    ASSERT_EQ(days.size(), 30u) << c.name;
    EXPECT_EQ(days.back().label, c.today_label) << c.name;
    EXPECT_EQ(days.back().value, c.today) << c.name;
    // Points run from oldest to newest. With 30 of them, index 29 is today and index 28 yesterday;
    // likewise index 10 of the 12 months is the previous month.
    EXPECT_EQ(days[28].value, c.yesterday) << c.name;
    const auto months = build_trend_points(lists.trend_lists(), "scanned", "12m");
    ASSERT_EQ(months.size(), 12u) << c.name;
    EXPECT_EQ(months.back().label, c.month_label) << c.name;
    EXPECT_EQ(months.back().value, c.month) << c.name;
    EXPECT_EQ(months[10].value, c.previous_month) << c.name;

    const auto breakdown =
        build_dashboard_breakdown(lists.events, {}, {}, {}, {}, "scanned", "today", "mailbox");
    // All mail sits in the default mailbox, so the breakdown has one row, and its value must equal
    // the count of today, not of everything in the list.
    ASSERT_EQ(breakdown.size(), 1u) << c.name;
    EXPECT_EQ(breakdown.front().value, c.today) << c.name;
  }
}

// Two rules for "a year ago" are checked against each other: the day window steps back 365 days,
// while the month window takes the whole month of the same name. Today finds one earlier mail,
// March finds two, so the same two current mails give a ratio of 1 and of 0.
TEST(DashboardWindows, YearOverYearUsesAFixed365DaysAndTheSameMonth) {
  FixedNow now(utc(2025, 3, 1, 10));
  Lists lists;
  lists.events = {dashboard_mail("now", utc(2025, 3, 1, 8)),
                  dashboard_mail("now2", utc(2025, 3, 1, 9)),
                  // 365 days before 2025-03-01 is 2024-03-01 (no leap day in between)...
                  dashboard_mail("yday", utc(2024, 3, 1, 5)),
                  // ...and the same month of last year holds this one too.
                  dashboard_mail("ymonth", utc(2024, 3, 20))};
  EXPECT_EQ(lists.window(DashboardWindow::Today).comparison.year_over_year_scanned_delta_ratio,
            std::optional<float>(1.0f));  // 2 against 1
  EXPECT_EQ(lists.window(DashboardWindow::Today).comparison.previous_year_scanned, 1u);
  EXPECT_EQ(lists.window(DashboardWindow::Month).comparison.year_over_year_scanned_delta_ratio,
            std::optional<float>(0.0f));  // 2 against 2
  EXPECT_EQ(lists.window(DashboardWindow::Month).comparison.previous_year_scanned, 2u);
  const auto total = lists.window(DashboardWindow::Total).comparison;
  // The total window has nothing before it. Its previous count is 0, and the yearly ratio is
  // empty, not a rise.
  EXPECT_EQ(total.previous_scanned, 0u);
  EXPECT_EQ(total.year_over_year_scanned_delta_ratio, std::nullopt);
}

// Six of the seven mails are from today, and they split into three groups without overlap: two
// touched (a, b), two kept from the AI (c, g) and two waiting (e, f). The mail of 19 May is
// outside the day and must not show up in any of them.
TEST(DashboardWindows, PrivacyEfficiencyAndCandidateCountsOfTheWindow) {
  FixedNow now(utc(2026, 5, 20, 12));
  Lists lists;
  MailEvent touched = dashboard_mail("a", utc(2026, 5, 20, 1), MailDecision::Important);
  touched.privacy_level = PrivacyLevel::S4MailBody;
  touched.processed_at = utc(2026, 5, 20, 2);
  MailEvent protected_mail = dashboard_mail("b", utc(2026, 5, 20, 2), MailDecision::Protected);
  // The AI time outweighs the Protected decision: this mail goes to ai_touched and is left out of
  // protected_count, which therefore holds only g.
  protected_mail.ai_processed_at = utc(2026, 5, 20, 3);
  // Protected mail the AI processed before its rule came was touched, not kept from it; mail no
  // rule matched that the AI has not read yet waits for it, and is not kept from it either.
  lists.events = {touched,
                  protected_mail,
                  dashboard_mail("c", utc(2026, 5, 20, 3), MailDecision::Ignored),
                  dashboard_mail("d", utc(2026, 5, 19), MailDecision::Ignored),
                  dashboard_mail("e", utc(2026, 5, 20, 4), MailDecision::Normal),
                  dashboard_mail("f", utc(2026, 5, 20, 5), MailDecision::Pending),
                  dashboard_mail("g", utc(2026, 5, 20, 6), MailDecision::Protected)};
  RuleCandidate approved_today;
  approved_today.status = RuleCandidateStatus::Approved;
  // Candidates are placed in a window by their creation time, not by their review. Approved on 20
  // May but created on 30 April, this one is missing from May's count and appears only in the
  // total.
  approved_today.created_at = utc(2026, 4, 30);  // created last month, approved now
  approved_today.reviewed_at = utc(2026, 5, 20);
  lists.rule_candidates = {approved_today};

  const auto today = lists.window(DashboardWindow::Today);
  EXPECT_EQ(today.privacy.scanned, 6u);
  EXPECT_EQ(today.privacy.ai_touched, 2u);
  EXPECT_EQ(today.privacy.blocked, 1u);
  EXPECT_EQ(today.privacy.protected_count, 1u);
  EXPECT_EQ(today.privacy.ai_untouched, 2u);
  EXPECT_EQ(today.privacy.ai_waiting, 2u);
  // The rate divides the mail kept from the AI by all scanned mail, so waiting mail stays in the
  // divisor: (1 blocked + 1 protected) / 6.
  EXPECT_EQ(today.privacy.interception_rate, 2.0f / 6.0f);
  EXPECT_EQ(today.ai_efficiency.important, 1u);
  EXPECT_EQ(today.ai_efficiency.automation_rate, 1.0f / 6.0f);
  EXPECT_EQ(lists.window(DashboardWindow::Month).rule_authoring.candidates_approved, 0u);
  EXPECT_EQ(lists.window(DashboardWindow::Month).comparison.previous_label, "2026-04");
  EXPECT_EQ(lists.window(DashboardWindow::Total).rule_authoring.candidates_approved, 1u);
}

// Today's cost is added up from the run list, with the usage summary left empty to show that it
// plays no part. The run of 1 June is there to be excluded.
TEST(DashboardWindows, TodaysCostComesFromTheRunsAndSavingsSaturate) {
  FixedNow now(utc(2026, 6, 2, 12));
  Lists lists;
  // It has no finish time, yet its Succeeded status makes it count as a finished run in the
  // success rate further down.
  HarnessRun cached = dashboard_run(utc(2026, 6, 2, 8), std::nullopt);
  cached.cost.price_micros = 1000;
  cached.cost.input_tokens_cache_read = 10;  // 10 x (1000 - 250)
  HarnessRun unstarted = dashboard_run(std::nullopt, std::nullopt, HarnessRunStatus::Running,
                                       ModelTier::Fast);  // counts as started now
  unstarted.cost.price_micros = 9;
  unstarted.cost.degraded_from_tier = ModelTier::Capable;
  lists.runs = {cached, unstarted, dashboard_run(utc(2026, 6, 1, 8), std::nullopt)};
  lists.events = {dashboard_mail("a", utc(2026, 6, 2, 1)), dashboard_mail("b", utc(2026, 6, 2, 2)),
                  dashboard_mail("c", utc(2026, 6, 2, 3))};

  // Dereferencing is valid because the day window fills its cost block even when there is nothing
  // to add up.
  const AiCostDto cost = *lists.window(DashboardWindow::Today).ai_cost;
  EXPECT_EQ(cost.cache_savings_micros, 7500u);
  EXPECT_EQ(cost.by_tier.capable.cost_micros, 1000u);
  EXPECT_EQ(cost.by_tier.fast.cost_micros, 9u);
  EXPECT_EQ(cost.degraded_runs, 1u);
  // The mean is a whole number rounded down: 1000 + 9 micros over 3 mails is 336.33, shown as 336.
  EXPECT_EQ(cost.average_cost_per_mail_micros, 336u);  // 1009 / 3
  const auto health = lists.window(DashboardWindow::Today).system_health;
  EXPECT_EQ(health.degraded_runs_recent, 1u);
  // Only the succeeded run enters the rate, so it is 1 of 1. Counting the running one would give
  // one half and make each run in progress look like a failure.
  EXPECT_EQ(health.harness_success_rate, 1.0f);  // the running run is not finished

  // A saturated product, then another saving: the sum stays at the top instead of wrapping.
  HarnessRun huge = dashboard_run(utc(2026, 6, 2, 9), std::nullopt);
  // At the highest price two cached tokens are enough to push the saving past 64 bits, so the
  // product itself has to be capped before anything is added to it.
  huge.cost.price_micros = std::numeric_limits<uint64_t>::max();
  huge.cost.input_tokens_cache_read = 2;
  // The order matters for the check: the huge run comes first, so the 7500 of the cached run is
  // added to a sum already at its top. An addition without a cap would wrap round to a small
  // number.
  lists.runs = {huge, cached};
  EXPECT_EQ(lists.window(DashboardWindow::Today).ai_cost->cache_savings_micros,
            std::numeric_limits<uint64_t>::max());
}

// The month reads current_month and the total reads cumulative. Each side gets different values,
// so a mix-up of the two would show. estimated_rows belongs to the summary as a whole and is
// checked here on the month.
TEST(DashboardWindows, MonthAndTotalCostCopyTheUsageSummary) {
  FixedNow now(utc(2026, 6, 2, 12));
  Lists lists;
  lists.usage.current_month.by_tier.fast.cost_micros = 40;
  lists.usage.current_month.cache_savings_micros = 5;
  lists.usage.cumulative.by_tier.capable.cost_micros = 70;
  lists.usage.cumulative.escalated_runs = 2;
  lists.usage.estimated_rows = 3;
  const AiCostDto month = *lists.window(DashboardWindow::Month).ai_cost;
  EXPECT_EQ(month.by_tier, lists.usage.current_month.by_tier);
  EXPECT_EQ(month.cache_savings_micros, 5u);
  EXPECT_EQ(month.estimated_rows, 3u);
  const AiCostDto total = *lists.window(DashboardWindow::Total).ai_cost;
  EXPECT_EQ(total.by_tier, lists.usage.cumulative.by_tier);
  EXPECT_EQ(total.escalated_runs, 2u);
  // Without scanned mail the mean is 0 although there is a cost of 70, so no division by zero
  // takes place.
  EXPECT_EQ(total.average_cost_per_mail_micros, 0u);  // no mail scanned
}

TEST(DashboardWindows, TopRulesCountAllTimeHitsAndKeepRuleOrderOnTies) {
  FixedNow now(utc(2026, 6, 2, 12));
  Lists lists;
  // Six rules are needed to see the limit of five. r6 moves to the front with its hits, the rest
  // tie at 0 and keep their list order, so r5 is the one cut off.
  lists.rules = {dashboard_rule("r1", "a@x.com"),
                 dashboard_rule("r2", "Invoice", RuleType::Keyword),
                 dashboard_rule("r3", "c@x.com"),
                 dashboard_rule("r4", "d@x.com"),
                 dashboard_rule("r5", "mb_9", RuleType::Mailbox),
                 dashboard_rule("r6", "f@x.com")};
  // One of the six rules carries the sentence it was written from, and that alone makes it count
  // in nl_rule_ratio: 1 / 6.
  lists.rules[0].source_utterance = "来自 a 的邮件";
  // The hit from 2020 counts for the ranking, which covers all time, but not for today's rule_hits
  // or the 30-day figure. The hit on a rule that is not in the list does the opposite: it is
  // counted in both figures but gets no row in the ranking.
  lists.hits = {hit("r6", utc(2020, 1, 1)), hit("r6", utc(2026, 6, 2, 1)),
                hit("gone", utc(2026, 6, 2))};

  const auto rules = lists.window(DashboardWindow::Today).rule_authoring;
  const std::vector<DashboardTopItemDto> expected = {{"r6", "f@x.com", 2},
                                                     {"r1", "a@x.com", 0},
                                                     {"r2", "Invoice", 0},
                                                     {"r3", "c@x.com", 0},
                                                     {"r4", "d@x.com", 0}};
  EXPECT_EQ(rules.top_rules, expected);
  EXPECT_EQ(rules.rule_hits, 2u);
  EXPECT_EQ(rules.rule_hits_30d, 2u);
  EXPECT_EQ(rules.rule_count, 6u);
  EXPECT_EQ(rules.nl_rule_ratio, 1.0f / 6.0f);
}

TEST(DashboardWindows, TopMemoryIsTheLatestUsedWithItsEvidenceCount) {
  FixedNow now(utc(2026, 6, 2, 12));
  Lists lists;
  // The value shown is the number of source events. A filled list gives its size, so "three" is 3
  // and not 4; with an empty list a single source event gives 1, while the source "manual" gives
  // 0.
  auto item = [](std::string id, std::optional<UtcTime> used, std::string source,
                 std::vector<std::string> sources) {
    MemoryItem m;
    m.id = id;
    m.title = "t" + id;
    m.last_used_at = used;
    m.source_event_id = std::move(source);
    m.source_event_ids = std::move(sources);
    return m;
  };
  // "never" has no last use and is dropped, not put last. "manual" and "three" were used at the
  // same time and keep their list order.
  lists.memory = {item("manual", utc(2026, 6, 1), "manual", {}),
                  item("never", std::nullopt, "event_1", {}),
                  item("one", utc(2026, 6, 2), "event_1", {}),
                  item("three", utc(2026, 6, 1), "event_1", {"a", "b", "c"})};
  const std::vector<DashboardTopItemDto> expected = {
      {"one", "tone", 1}, {"manual", "tmanual", 0}, {"three", "tthree", 3}};
  EXPECT_EQ(lists.window(DashboardWindow::Total).memory_loop.top_memory, expected);
}

TEST(DashboardWindows, NotifyResponseCountsAndTopSenders) {
  FixedNow now(utc(2026, 6, 2, 12));
  Lists lists;
  auto shown = [](std::string sender, std::optional<NotificationUserAction> action) {
    NotificationEvent n;
    n.sender = std::move(sender);
    n.shown_at = utc(2026, 6, 2, 8);
    n.user_action = action;
    return n;
  };
  using A = NotificationUserAction;
  // Equal counts are ordered by sender: b@x comes before a@x in this list but after it in the
  // result. b@x both opened and dismissed a notification, so it appears in both rankings.
  lists.notifications = {shown("b@x", A::Opened),    shown("a@x", A::Opened),
                         shown("c@x", A::Opened),    shown("c@x", A::Opened),
                         shown("b@x", A::Dismissed), shown("d@x", A::Timeout),
                         shown("e@x", A::Snoozed),   shown("f@x", std::nullopt)};
  const auto notify = lists.window(DashboardWindow::Today).notify_response;
  EXPECT_EQ(notify.shown, 8u);
  // Opened is 4 of 8 shown, a rate of 0.5. The one notification without an action is pending, yet
  // it still counts among those shown.
  EXPECT_EQ(notify.opened, 4u);
  EXPECT_EQ(notify.pending, 1u);
  EXPECT_EQ(notify.open_rate, 0.5f);
  const std::vector<DashboardTopItemDto> engaged = {
      {"c@x", "c@x", 2}, {"a@x", "a@x", 1}, {"b@x", "b@x", 1}};
  // Dismissed and timed-out notifications count as ignored. A snoozed one is in neither ranking,
  // and nor is one that has had no answer so far.
  const std::vector<DashboardTopItemDto> ignored = {{"b@x", "b@x", 1}, {"d@x", "d@x", 1}};
  EXPECT_EQ(notify.top_engaged_senders, engaged);
  EXPECT_EQ(notify.top_ignored_senders, ignored);
}

TEST(DashboardWindows, SystemHealthFigures) {
  const UtcTime t = utc(2026, 6, 2, 12);
  FixedNow now(t);
  Lists lists;
  MailboxAccount behind, ahead;
  behind.id = "mb_1";
  behind.updated_at = plus(t, -100);
  behind.status = MailboxStatus::Connected;
  ahead.id = "mb_2";
  // The delay is cut off at 0 for a time ahead of the clock: (100 + 0) / 2 = 50. A negative delay
  // would give 25, and leaving the mailbox out would give 100. last_sync_at takes the later time
  // as it stands, even though it lies in the future.
  ahead.updated_at = plus(t, 50);  // in the future: 0 s, still in the divisor
  ahead.status = MailboxStatus::Error;
  lists.accounts = {behind, ahead};

  auto wakeup = [&](WakeupKind kind, WakeupStatus status, std::optional<UtcTime> fired,
                    std::optional<std::string> error = std::nullopt) {
    AgentWakeup w;
    w.kind = kind;
    w.status = status;
    w.fired_at = fired;
    w.last_error = std::move(error);
    return w;
  };
  const UtcTime recent = plus(t, -kDashboardDay);
  // Having an assignment is not enough to be watched: a pending check must name it as its target.
  // This one covers asg_watched, which leaves asg_alone as the single active assignment without a
  // wakeup.
  AgentWakeup pending_check = wakeup(WakeupKind::AssignmentCheck, WakeupStatus::Pending, {});
  pending_check.target_kind = WakeupTargetKind::Assignment;
  pending_check.target_id = "asg_watched";
  // The sweep that fired with an error counts as fired but not as a success, hence 2 fired and a
  // rate of 1/2. The sweep from eight days ago is outside the seven days for both figures. A
  // collapsed wakeup needs the exact error text and a fired time, so the entry with a trailing
  // space and the one without a time are not counted.
  lists.wakeups = {
      wakeup(WakeupKind::BackstopSweep, WakeupStatus::Fired, recent),
      wakeup(WakeupKind::BackstopSweep, WakeupStatus::FiredWithError, recent),
      wakeup(WakeupKind::BackstopSweep, WakeupStatus::Fired, plus(t, -8 * kDashboardDay)),
      wakeup(WakeupKind::DeadlineCheck, WakeupStatus::Superseded, recent, "catch_up_collapsed"),
      wakeup(WakeupKind::DeadlineCheck, WakeupStatus::Superseded, recent, "catch_up_collapsed "),
      wakeup(WakeupKind::DeadlineCheck, WakeupStatus::Superseded, {}, "catch_up_collapsed"),
      pending_check};
  // Assignments left at their default status count as active; the completed one needs no wakeup
  // and must not be reported as missing one.
  UserAssignment watched, unwatched, done;
  watched.id = "asg_watched";
  unwatched.id = "asg_alone";
  done.id = "asg_done";
  done.status = AssignmentStatus::Completed;
  lists.assignments = {watched, unwatched, done};

  const auto health = lists.window(DashboardWindow::Today).system_health;
  EXPECT_EQ(health.average_sync_delay_seconds, 50u);
  EXPECT_EQ(health.mailbox_success_rate, 0.5f);
  EXPECT_EQ(health.last_sync_at, plus(t, 50));
  EXPECT_EQ(health.wakeup_fire_count_7d, 2u);
  EXPECT_EQ(health.catch_up_collapsed_count, 1u);
  EXPECT_EQ(health.backstop_success_rate, 0.5f);
  EXPECT_EQ(health.active_assignment_missing_wakeups, 1u);
}

TEST(DashboardTrend, TwelveMonthsAreTwelveDistinctCalendarMonths) {
  // The last day of a 31-day month is the hard case. Stepping back by month and keeping day 31
  // would reach dates that do not exist, such as 31 February, and could repeat one month while
  // skipping another.
  FixedNow now(utc(2025, 3, 31, 12));
  Lists lists;
  // The two December mails lie at the first and last minute of the month and must share a point.
  // The mail of 31 March 2024 is just before the first point, April 2024, and must not be added to
  // March 2025, which has the same month number.
  lists.events = {dashboard_mail("feb", utc(2025, 2, 15)), dashboard_mail("dec", utc(2024, 12, 1)),
                  dashboard_mail("dec2", utc(2024, 12, 31, 23, 59)),
                  dashboard_mail("old", utc(2024, 3, 31))};
  const auto points = build_trend_points(lists.trend_lists(), "scanned", "12m");
  const std::vector<std::string> labels = {"2024-04", "2024-05", "2024-06", "2024-07",
                                           "2024-08", "2024-09", "2024-10", "2024-11",
                                           "2024-12", "2025-01", "2025-02", "2025-03"};
  ASSERT_EQ(points.size(), 12u);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].label, labels[i]);
    const uint64_t expected = labels[i] == "2024-12" ? 2 : labels[i] == "2025-02" ? 1 : 0;
    EXPECT_EQ(points[i].value, expected) << labels[i];
  }
}

TEST(DashboardTrend, EveryOtherRangeGivesThirtyDays) {
  FixedNow now(utc(2026, 3, 7, 1));
  Lists lists;
  // Thirty days ending on 7 March begin on 6 February, since February 2026 has 28 days. Mail at
  // midnight on the 6th belongs to the first point, and mail one minute earlier falls outside the
  // trend.
  lists.events = {dashboard_mail("late", utc(2026, 3, 6, 23, 30)),
                  dashboard_mail("first", utc(2026, 2, 6)),
                  dashboard_mail("before", utc(2026, 2, 5, 23, 59))};
  // The range must match "12m" exactly: capitals or a leading space give the 30 days. Breakdown
  // ranges are read more loosely, as the RangeWords test shows.
  for (const char* range : {"30d", "", "12M", " 12m"}) {
    const auto points = build_trend_points(lists.trend_lists(), "scanned", range);
    ASSERT_EQ(points.size(), 30u) << range;
    EXPECT_EQ(points.front().label, "02-06");
    EXPECT_EQ(points.front().value, 1u);
    EXPECT_EQ(points[28].label, "03-06");
    EXPECT_EQ(points[28].value, 1u);
    EXPECT_EQ(points.back().label, "03-07");
    EXPECT_EQ(points.back().value, 0u);
  }
}

// Both counters, by day and by month, get the same records and must agree, since all of these fall
// in one day of one month.
TEST(DashboardTrend, MetricsCountTheirOwnRecords) {
  const UtcTime day = utc(2026, 4, 10, 12);
  FixedNow now(day);
  Lists lists;
  lists.events = {dashboard_mail("a", day, MailDecision::Ignored),
                  dashboard_mail("b", day, MailDecision::Normal),
                  dashboard_mail("c", day, MailDecision::Protected)};
  HarnessRun finished_only = dashboard_run(std::nullopt, day, HarnessRunStatus::Failed);
  HarnessRun timeless = dashboard_run(std::nullopt, std::nullopt);
  HarnessRun queued = dashboard_run(day, std::nullopt, HarnessRunStatus::Queued);
  // The run is queued and still counts in degraded_runs, which does not ask for the status.
  // harness_runs does filter: of the four runs here it counts one.
  queued.cost.degraded_from_tier = ModelTier::Capable;
  lists.runs = {finished_only, timeless, queued,
                dashboard_run(day, day, HarnessRunStatus::Skipped)};
  lists.hits = {hit("r", day)};
  ReminderTask sent, failed;
  sent.status = ReminderStatus::Sent;
  sent.scheduled_at = day;
  failed.status = ReminderStatus::Failed;
  failed.scheduled_at = day;
  lists.reminders = {sent, failed};

  // Dividing gives the day number that the daily counter takes. It equals the user's local date
  // only because this suite runs in UTC; in another zone the local date would have to be worked
  // out first.
  const int64_t today = day.seconds / kDashboardDay;
  struct Case {
    const char* metric;
    uint64_t count;
  };
  // Metric names are case-sensitive, and an unknown name falls back to scanned, which gives 3.
  // "cost" does the same: it has no trend of its own. Only the sent reminder counts under
  // notifications, not the failed one.
  for (const Case c : {Case{"scanned", 3}, Case{"BLOCKED", 3}, Case{"no_such_metric", 3},
                       Case{"blocked", 1}, Case{"ai_untouched", 2}, Case{"ai_waiting", 1},
                       Case{"rule_hits", 1}, Case{"rule_hits_30d", 1}, Case{"harness_runs", 1},
                       Case{"degraded_runs", 1}, Case{"notifications", 1}, Case{"cost", 3}}) {
    EXPECT_EQ(count_metric_on_day(lists.trend_lists(), c.metric, today), c.count) << c.metric;
    EXPECT_EQ(count_metric_in_month(lists.trend_lists(), c.metric, YearMonth{2026, 4}), c.count)
        << c.metric;
  }
  EXPECT_EQ(count_reminders_sent_on(lists.reminders, today), 1u);
  EXPECT_EQ(count_reminders_sent_in_month(lists.reminders, YearMonth{2026, 3}), 0u);
}

// Words are trimmed and compared without regard to case. Anything not recognised, the empty string
// included, means the month, so "12m", a valid trend range, is a month here.
TEST(DashboardBreakdown, RangeWords) {
  struct Case {
    const char* range;
    DashboardWindow kind;
  };
  for (const Case c : {Case{" Today\t", DashboardWindow::Today},
                       Case{"day", DashboardWindow::Today}, Case{"TOTAL", DashboardWindow::Total},
                       Case{"all", DashboardWindow::Total}, Case{"month", DashboardWindow::Month},
                       Case{"12m", DashboardWindow::Month}, Case{"", DashboardWindow::Month}}) {
    EXPECT_EQ(breakdown_window(c.range), c.kind) << c.range;
  }
}

TEST(DashboardBreakdown, TierItemsComeInValueOrderCapableFirstOnTies) {
  const UtcTime t = utc(2026, 4, 10, 12);
  FixedNow now(t);
  auto tokens = [&](ModelTier tier, uint64_t n) {
    HarnessRun r = dashboard_run(t, t, HarnessRunStatus::Succeeded, tier);
    r.cost.output_tokens = n;
    return r;
  };
  // Both tiers are listed even at 0, so this breakdown has two rows without any runs. The mailbox
  // breakdown, by contrast, leaves out rows without a count.
  const std::vector<DashboardTopItemDto> none = {{"capable", "高级模型", 0},
                                                 {"fast", "快速模型", 0}};
  EXPECT_EQ(build_dashboard_breakdown({}, {}, {}, {}, {}, "scanned", "today", "tier"), none);
  // The rows add up tokens, so 5 puts the fast tier ahead of 4. The undated run has no tokens and
  // leaves both sums unchanged.
  const std::vector<HarnessRun> fast_more = {tokens(ModelTier::Capable, 4),
                                             tokens(ModelTier::Fast, 5),
                                             dashboard_run(std::nullopt, std::nullopt)};
  const std::vector<DashboardTopItemDto> fast_first = {{"fast", "快速模型", 5},
                                                       {"capable", "高级模型", 4}};
  EXPECT_EQ(build_dashboard_breakdown({}, {}, {}, fast_more, {}, "x", "today", "tier"), fast_first);
  const std::vector<HarnessRun> equal = {tokens(ModelTier::Capable, 5), tokens(ModelTier::Fast, 5)};
  EXPECT_EQ(build_dashboard_breakdown({}, {}, {}, equal, {}, "x", "today", "tier")[0].id,
            "capable");
  // The metric changes what is counted: the same runs have 5 tokens each but none was degraded, so
  // both rows fall to 0.
  EXPECT_EQ(build_dashboard_breakdown({}, {}, {}, equal, {}, "degraded_runs", "today", "tier"),
            none);
}

TEST(DashboardBreakdown, MailboxesAreLabelledAndCappedAtEight) {
  const UtcTime t = utc(2026, 4, 10, 12);
  FixedNow now(t);
  std::vector<MailEvent> events;
  // Mailbox n gets n mails, which makes the order known and every count different. With nine boxes
  // and a limit of eight, mb_1 with its single mail is the one left out.
  for (int box = 1; box <= 9; ++box) {
    for (int i = 0; i < box; ++i)
      events.push_back(dashboard_mail("e", t, MailDecision::Normal, "mb_" + std::to_string(box)));
  }
  // This mail is from the month before; if the window let it in, mb_9 would show 10 and not 9.
  events.push_back(dashboard_mail("old", utc(2026, 3, 31), MailDecision::Normal, "mb_9"));
  MailboxAccount named, unnamed;
  named.id = "mb_9";
  named.email = "nine@x.com";
  // A display name that is set but empty is still used, so the label is blank and the email is not
  // put in its place. The email serves only where no display name is set, and the mailbox id where
  // there is no account.
  named.display_name = "";
  unnamed.id = "mb_8";
  unnamed.email = "eight@x.com";
  const auto items = build_dashboard_breakdown(events, {}, {}, {}, {named, unnamed}, "scanned",
                                               "month", "mailbox");
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0], (DashboardTopItemDto{"mb_9", "", 9}));
  EXPECT_EQ(items[1], (DashboardTopItemDto{"mb_8", "eight@x.com", 8}));
  EXPECT_EQ(items[7], (DashboardTopItemDto{"mb_2", "mb_2", 2}));
  // None of these mails is blocked, so no mailbox has a count and the list is empty, even over the
  // total window.
  EXPECT_EQ(build_dashboard_breakdown(events, {}, {}, {}, {}, "blocked", "total", "mailbox"),
            std::vector<DashboardTopItemDto>{});
}

TEST(DashboardBreakdown, RulesByHitsOfTheWindow) {
  const UtcTime t = utc(2026, 4, 10, 12);
  FixedNow now(t);
  const std::vector<MailRule> rules = {
      dashboard_rule("r1", "news.example", RuleType::SenderDomain)};
  // The hit of 9 April is outside today, so r1 has 2 and not 3. A hit whose rule is not in the
  // list still gets a row, with the rule id as its label, unlike in the top rules of the period.
  const std::vector<RuleHitEvent> hits = {hit("gone", t), hit("r1", t), hit("r1", t),
                                          hit("r1", utc(2026, 4, 9))};
  const std::vector<DashboardTopItemDto> expected = {{"r1", "news.example", 2},
                                                     {"gone", "gone", 1}};
  EXPECT_EQ(build_dashboard_breakdown({}, rules, hits, {}, {}, "scanned", "today", "rule"),
            expected);
  // Any other spelling of the dimension is the mailbox breakdown.
  EXPECT_EQ(build_dashboard_breakdown({}, rules, hits, {}, {}, "scanned", "today", "Rule"),
            std::vector<DashboardTopItemDto>{});
}

class DashboardQueries : public testing_support::ServiceTest {};

// The same figures are read through the view service, from mail written to the store, to show that
// the lists are loaded and passed on in full and that the words for metric and range arrive
// unchanged.
TEST_F(DashboardQueries, TrendAndBreakdownReadTheStore) {
  FixedNow now(utc(2026, 4, 10, 12));
  ASSERT_TRUE(store().insert_mail_event(
      dashboard_mail("event_1", utc(2026, 4, 10, 1), MailDecision::Ignored)));
  ASSERT_TRUE(
      store().insert_mail_event(dashboard_mail("event_2", utc(2026, 2, 10), MailDecision::Normal)));

  auto trend = views().get_dashboard_trend("scanned", "12m");
  ASSERT_TRUE(trend) << trend.error().to_string();
  ASSERT_EQ(trend->size(), 12u);
  // April is index 11, the last point, so February, two months back, is index 9.
  EXPECT_EQ((*trend)[9], (TrendPointDto{"2026-02", 1}));
  EXPECT_EQ((*trend)[11], (TrendPointDto{"2026-04", 1}));

  // Of the two stored mails only the ignored one is blocked. No account was stored for its
  // mailbox, so the id stands in as the label.
  auto breakdown = views().get_dashboard_breakdown("blocked", "total", "mailbox");
  ASSERT_TRUE(breakdown) << breakdown.error().to_string();
  EXPECT_EQ(*breakdown, (std::vector<DashboardTopItemDto>{{"mb_1", "mb_1", 1}}));
}

}  // namespace
}  // namespace tandrel
