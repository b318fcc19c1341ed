// The JSON the front end receives for the event payloads, the dashboard and the records only
// the snapshot carries: exact texts, so key order, nulls, empty lists, float and time forms and
// escaping are all pinned at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/ai/ai_processing.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "app/notify/adapters.h"
#include "app/views/dashboard_dtos.h"
#include "app/views/memory_overview.h"
#include "app/views/notify_history.h"

namespace tandrel {
namespace {

// A rate that has no value; JSON cannot write NaN, so the expected texts below hold null wherever
// this is passed.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 2026-05-15T08:00:00Z.
constexpr int64_t kMay15 = 1778832000;

// Works for any record whose to_json() returns a result with an error. EXPECT is used because
// ASSERT cannot stand in a function that returns a value; after a failure the empty string makes
// the caller's comparison fail too, instead of reading a value that is not there. The streamed
// error() is evaluated only when the check fails.
template <class T>
std::string event_dashboard_records_json_of(const T& record) {
  auto text = record.to_json();
  EXPECT_TRUE(text) << text.error().to_string();
  return text ? *text : std::string();
}

TEST(EventPayloadRecords, SyncProgressWithAndWithoutDetail) {
  // Filled by position, so the order of the members matters here: the last two flags are done and
  // ok, as the expected text shows.
  SyncProgressDto step{
      "mailbox_1", "me@example.com", MailboxSyncStage::Fetching, "拉取邮件", "3/10", false, true};
  EXPECT_EQ(event_dashboard_records_json_of(step),
            R"({"mailboxId":"mailbox_1","mailboxEmail":"me@example.com","stage":"fetching",)"
            R"("label":"拉取邮件","detail":"3/10","done":false,"ok":true})");
  // An unset detail keeps its key and is written as null, so the front end sees the same keys at
  // each step. The two flags are also turned round, which would expose a writer that had swapped
  // them.
  step.detail.reset();
  step.done = true;
  step.ok = false;
  EXPECT_EQ(event_dashboard_records_json_of(step),
            R"({"mailboxId":"mailbox_1","mailboxEmail":"me@example.com","stage":"fetching",)"
            R"("label":"拉取邮件","detail":null,"done":true,"ok":false})");
}

TEST(EventPayloadRecords, AiProgressOfTheWholeRunAndOfOneFailedMail) {
  // Only stage and total are set; the other values in the expected text are the record's defaults,
  // among them ok, which starts as true.
  AiProgressDto run;
  run.stage = AiProgressStage::Queued;
  run.total = 4;
  EXPECT_EQ(event_dashboard_records_json_of(run),
            R"({"eventId":null,"subject":null,"stage":"queued","processed":0,"total":4,)"
            R"("done":false,"ok":true,"error":null})");

  AiProgressDto failed;
  failed.event_id = "event_7";
  // The subject holds real quotes and a real line break. The expected side is a raw string, so its
  // \" and \n are the two-character escapes of the JSON itself.
  failed.subject = "回复：\"预算\"\n第二行";
  failed.stage = AiProgressStage::Failed;
  failed.processed = 2;
  failed.total = 4;
  failed.ok = false;
  failed.error = "core: adapter: HTTP 500\t\x01";
  // One failed mail sets ok to false but does not end the run: done stays false with 2 of 4
  // processed.
  EXPECT_EQ(event_dashboard_records_json_of(failed),
            R"({"eventId":"event_7","subject":"回复：\"预算\"\n第二行","stage":"failed",)"
            R"("processed":2,"total":4,"done":false,"ok":false,)"
            R"("error":"core: adapter: HTTP 500\t\u0001"})");
}

TEST(EventPayloadRecords, PlainMailBubbleAndAskBubble) {
  // Unset optional members become null, but the dismiss time and the actions are not optional in
  // the output: they come out as 0 and an empty list.
  BubbleSpecDto plain;
  plain.bubble_id = "notif_1";
  plain.reminder_id = "reminder_1";
  plain.event_id = "event_1";
  plain.mailbox_id = "mailbox_1";
  plain.subject = "季度预算";
  plain.sender = "boss@corp.example";
  EXPECT_EQ(event_dashboard_records_json_of(plain),
            R"({"bubbleId":"notif_1","reminderId":"reminder_1","eventId":"event_1",)"
            R"("askId":null,"mailboxId":"mailbox_1","subject":"季度预算",)"
            R"("sender":"boss@corp.example","senderLabel":null,"aiSummary":null,)"
            R"("importance":null,"importanceScore":null,"aiRunId":null,"autoDismissMs":0,)"
            R"("actions":[]})");

  // Copied from the plain bubble, so the ids, subject and sender must come out unchanged, and just
  // the keys that were null, 0 or empty above take new text.
  BubbleSpecDto ask = plain;
  ask.ask_id = "ask_1";
  ask.sender_label = "坦德尔 Agent";
  ask.ai_summary = "启用规则？";
  ask.importance = Importance::Important;
  ask.importance_score = 0.5f;
  ask.ai_run_id = "run_1";
  ask.auto_dismiss_ms = 300000;
  ask.actions = {{"approve", "启用"}, {"dismiss", "忽略"}};
  EXPECT_EQ(event_dashboard_records_json_of(ask),
            R"({"bubbleId":"notif_1","reminderId":"reminder_1","eventId":"event_1",)"
            R"("askId":"ask_1","mailboxId":"mailbox_1","subject":"季度预算",)"
            R"("sender":"boss@corp.example","senderLabel":"坦德尔 Agent",)"
            R"("aiSummary":"启用规则？","importance":"important","importanceScore":0.5,)"
            R"("aiRunId":"run_1","autoDismissMs":300000,)"
            R"("actions":[{"key":"approve","label":"启用"},{"key":"dismiss","label":"忽略"}]})");

  // A score the model could not give is null, not a failed event.
  ask.importance_score = kNaN;
  // Unknown is a value of its own and is written as a word; null is kept for an importance that
  // was not set at all.
  ask.importance = Importance::Unknown;
  // A search for this fragment is enough here, since the full text of the bubble is compared
  // above. The two keys are searched together so that their order still counts.
  const std::string text = event_dashboard_records_json_of(ask);
  EXPECT_NE(text.find(R"("importance":"unknown","importanceScore":null,)"), std::string::npos)
      << text;
}

// Every block of one period with distinct figures, so a key bound to the wrong member shows.
DashboardPeriodDto sample_period() {
  // ai_cost is deliberately absent from the assignments below: the expected text has
  // "aiCost":null, and the overview test finds and replaces exactly that piece.
  DashboardPeriodDto p;
  p.label = "今日";
  // Eight hours before 08:00 UTC is midnight, and sixteen hours after it is the next midnight, so
  // the period covers one full UTC day.
  p.starts_at = UtcTime{kMay15 - 8 * 3600, 0};
  p.ends_at = UtcTime{kMay15 + 16 * 3600, 0};
  // No change against nothing (null), and a figure that is not finite (null as well).
  p.comparison = {"昨日", 1, 2, 3, 4, 0.5f, -0.25f, std::nullopt, kNaN, 0.0f, 5};
  // 0.3 has no exact binary form. The expected text is 0.3, so the value has to be formatted as a
  // float; widened to a double first, it would print as 0.30000001192 and so on.
  p.privacy = {10, 3, 4, 3, 2, 1, 0.3f};
  p.ai_efficiency = {5, 7, 8, 0.75f};
  p.ai_synthesis = {11, 12, 0.125f, kNaN};
  // The outer braces at the end make the list and the inner ones its single item, given as id,
  // label and value.
  p.memory_loop = {21, 0.5f, 2.5f, 22, 23, 24, {{"mem_1", "张伟", 3}}};
  p.rule_authoring = {31, 32, 33, 34, 0.25f, 35, 36, 37, 38, 39, {}};
  // Rates of 1.0 and 0.0 keep their decimal point in the text while the counts have none, so a
  // rate and a count bound to each other's key would show. The 250000000 nanoseconds come out as
  // .250.
  p.system_health = {1.0f, 0.5f, kNaN, UtcTime{kMay15, 250000000}, 41, 42, 43, 0.0f, 44, 0.75f, 45};
  // One sender list is filled and the other left empty, so exchanging the engaged and the ignored
  // senders changes the text.
  p.notify_response = {51, 52, 53, 54, 55, 56, 0.5f, 0.25f, kNaN, {{"a@x.cn", "a@x.cn", 9}}, {}};
  return p;
}

// The exact text of sample_period(), kept apart so that the overview test can embed it several
// times. A figure changed in that function must be changed here too, at the same place in the key
// order.
constexpr std::string_view kSamplePeriod =
    R"({"label":"今日","startsAt":"2026-05-15T00:00:00Z","endsAt":"2026-05-16T00:00:00Z",)"
    R"("comparison":{"previousLabel":"昨日","previousScanned":1,"previousAiUntouched":2,)"
    R"("previousRuleHits":3,"previousCostMicros":4,"scannedDeltaRatio":0.5,)"
    R"("aiUntouchedDeltaRatio":-0.25,"ruleHitsDeltaRatio":null,"costDeltaRatio":null,)"
    R"("yearOverYearScannedDeltaRatio":0.0,"previousYearScanned":5},)"
    R"("privacy":{"scanned":10,"aiUntouched":3,"aiTouched":4,"aiWaiting":3,"blocked":2,)"
    R"("protected":1,"interceptionRate":0.3},)"
    R"("aiEfficiency":{"important":5,"generatedTodos":7,"pendingCandidates":8,)"
    R"("automationRate":0.75},)"
    R"("aiSynthesis":{"activeThreadLines":11,"pendingDecisionItems":12,)"
    R"("threadSuccessRate7d":0.125,"decisionResponseRate30d":null},)"
    R"("memoryLoop":{"activeMemory":21,"retrieveHitRate":0.5,"averageRetrievedMemory":2.5,)"
    R"("candidatesApproved":22,"candidatesRejected":23,"candidatesExpired":24,)"
    R"("topMemory":[{"id":"mem_1","label":"张伟","value":3}]},)"
    R"("aiCost":null,)"
    R"("ruleAuthoring":{"ruleCount":31,"ruleHits":32,"ruleHits30d":33,"nlRuleCount":34,)"
    R"("nlRuleRatio":0.25,"candidatesPending":35,"candidatesApproved":36,)"
    R"("candidatesEdited":37,"candidatesRejected":38,"candidatesExpired":39,"topRules":[]},)"
    R"("systemHealth":{"mailboxSuccessRate":1.0,"harnessSuccessRate":0.5,)"
    R"("notifySuccessRate":null,"lastSyncAt":"2026-05-15T08:00:00.250Z",)"
    R"("averageSyncDelaySeconds":41,"degradedRunsRecent":42,"wakeupFireCount7d":43,)"
    R"("reviewFailureRate":0.0,"catchUpCollapsedCount":44,"backstopSuccessRate":0.75,)"
    R"("activeAssignmentMissingWakeups":45},)"
    R"("notifyResponse":{"shown":51,"opened":52,"dismissed":53,"snoozed":54,"timeout":55,)"
    R"("pending":56,"openRate":0.5,"dismissRate":0.25,"timeoutRate":null,)"
    R"("topEngagedSenders":[{"id":"a@x.cn","label":"a@x.cn","value":9}],)"
    R"("topIgnoredSenders":[]}})";

TEST(DashboardRecords, PeriodKeysInOrderNonFiniteRatesAsNullAndAbsentCostAsNull) {
  EXPECT_EQ(event_dashboard_records_json_of(sample_period()), kSamplePeriod);
}

TEST(DashboardRecords, OverviewNestsThePeriodsAndTheCostBlock) {
  // All three periods use the same sample and only the month gets a cost block, so the expected
  // text can be put together from one period's text.
  DashboardOverviewDto overview;
  overview.period_today = sample_period();
  overview.period_month = sample_period();
  AiCostDto cost;
  // The last figure is the token total, set by hand: 1+2+3+4 = 10, without the cost of 5. The fast
  // tier follows the same pattern with 6+7+8+9 = 30.
  cost.by_tier.capable = {1, 2, 3, 4, 5, 10};
  cost.by_tier.fast = {6, 7, 8, 9, 10, 30};
  cost.cache_savings_micros = 11;
  cost.degraded_runs = 12;
  cost.escalated_runs = 13;
  cost.average_cost_per_mail_micros = 14;
  cost.estimated_rows = 15;
  // Must come after the month's sample has been assigned, because that assignment replaces the
  // whole period and would drop the cost again.
  overview.period_month.ai_cost = cost;
  overview.period_total = sample_period();
  overview.last_updated_at = UtcTime{kMay15, 0};
  // An owning string is needed for the joins below: a literal and a string_view cannot be added
  // with +.
  const std::string month(kSamplePeriod);
  const std::string with_cost = [&] {
    std::string t = month;
    const std::string cost_text =
        R"("aiCost":{"byTier":{"capable":{"uncachedIn":1,"cacheRead":2,"cacheWrite":3,)"
        R"("output":4,"costMicros":5,"totalTokens":10},"fast":{"uncachedIn":6,"cacheRead":7,)"
        R"("cacheWrite":8,"output":9,"costMicros":10,"totalTokens":30}},)"
        R"("cacheSavingsMicros":11,"degradedRuns":12,)"
        R"("escalatedRuns":13,"averageCostPerMailMicros":14,"estimatedRows":15})";
    // Replaces the key together with its null. If the sample text lost that piece, find would
    // return npos and replace would throw, so the test fails rather than comparing a text without
    // costs.
    t.replace(t.find(R"("aiCost":null)"), std::string_view(R"("aiCost":null)").size(), cost_text);
    return t;
  }();
  EXPECT_EQ(event_dashboard_records_json_of(overview),
            R"({"periodToday":)" + month + R"(,"periodMonth":)" + with_cost + R"(,"periodTotal":)" +
                month + R"(,"lastUpdatedAt":"2026-05-15T08:00:00Z"})");
}

TEST(DashboardRecords, TrendPointsTopItemsAndTimeFractions) {
  EXPECT_EQ(event_dashboard_records_json_of(TrendPointDto{"05-15", 7}),
            R"({"label":"05-15","value":7})");
  EXPECT_EQ(event_dashboard_records_json_of(DashboardTopItemDto{"rule_1", "屏蔽 \"广告\"", 2}),
            R"({"id":"rule_1","label":"屏蔽 \"广告\"","value":2})");
  // Whole seconds have no fraction; otherwise 3, 6 or 9 digits, the fewest that hold it.
  const struct {
    // 1000 ns is one microsecond and needs six digits; 1500 ns is one and a half, which six digits
    // cannot hold, so nine are written.
    uint32_t nanos;
    std::string_view text;
  } cases[] = {{0, "2026-05-15T08:00:00Z"},
               {250000000, "2026-05-15T08:00:00.250Z"},
               {1000, "2026-05-15T08:00:00.000001Z"},
               {1500, "2026-05-15T08:00:00.000001500Z"}};
  for (const auto& c : cases) {
    SystemHealthDto health;
    health.last_sync_at = UtcTime{kMay15, c.nanos};
    const std::string text = event_dashboard_records_json_of(health);
    // The quotes on both sides of the time pin the whole value, so extra digits or a different
    // ending cannot slip through. The other health figures are left at their defaults and not
    // looked at.
    EXPECT_NE(text.find(R"("lastSyncAt":")" + std::string(c.text) + "\""), std::string::npos)
        << text;
  }
}

TEST(SnapshotOnlyRecords, UsageMetricsAndCounters) {
  AiUsageDto usage;
  usage.current_month.period_label = "2026-05";
  // 100+20+5+30 = 155 tokens; the 1200 is a cost and not part of the total. The capable tier stays
  // untouched.
  usage.current_month.by_tier.fast = {100, 20, 5, 30, 1200, 155};
  usage.cumulative.period_label = "累计";
  usage.estimated_rows = 1;
  usage.period_label = "本月";
  // The flat token figures are set by hand to agree with the month's fast tier: 100+20+5 = 125 for
  // input.
  usage.input_tokens = 125;
  usage.output_tokens = 30;
  usage.total_tokens = 155;
  usage.token_limit = 1000000;
  usage.estimated_cost_cents = 3;
  // A tier without use is still an object full of zeros, not null. It occurs three times below:
  // the month's capable tier and both cumulative tiers.
  const std::string zero_tier =
      R"({"uncachedIn":0,"cacheRead":0,"cacheWrite":0,"output":0,"costMicros":0,)"
      R"("totalTokens":0})";
  EXPECT_EQ(event_dashboard_records_json_of(usage),
            R"({"currentMonth":{"periodLabel":"2026-05","byTier":{"capable":)" + zero_tier +
                R"(,"fast":{"uncachedIn":100,"cacheRead":20,"cacheWrite":5,"output":30,)"
                R"("costMicros":1200,"totalTokens":155}},"cacheSavingsMicros":0,"degradedRuns":0,)"
                R"("escalatedRuns":0},"cumulative":{"periodLabel":"累计","byTier":{"capable":)" +
                zero_tier + R"(,"fast":)" + zero_tier +
                R"(},"cacheSavingsMicros":0,"degradedRuns":0,"escalatedRuns":0},)"
                R"("lastCallAt":null,"estimatedRows":1,"periodLabel":"本月","inputTokens":125,)"
                R"("outputTokens":30,"totalTokens":155,"tokenLimit":1000000,)"
                R"("estimatedCostCents":3})");

  // The last four numbers are expired, approved, rejected and pending, in that order; they differ
  // so that a mix-up shows.
  MemoryMetricsDto metrics{kNaN, 4, 812.5f, 1.0f, 1, 2, 3, 5};
  EXPECT_EQ(event_dashboard_records_json_of(metrics),
            R"({"retrieveHitRate":null,"retrieveCalls":4,"averageInputTokens":812.5,)"
            R"("averageRetrievedMemory":1.0,"candidatesExpired":1,"candidatesApproved":2,)"
            R"("candidatesRejected":3,"candidatesPending":5})");

  StatsDto stats;
  stats.scanned_today = 5;
  stats.allowed = 3;
  // protected is a C++ keyword, so the member's name differs from its JSON key.
  stats.protected_count = 1;
  stats.blocked = 1;
  stats.generated_todos = 2;
  stats.spark = {0, 1, 0, 0, 2, 0, 0, 2};
  EXPECT_EQ(event_dashboard_records_json_of(stats),
            R"({"scannedToday":5,"allowed":3,"protected":1,"blocked":1,"generatedTodos":2,)"
            R"("spark":[0,1,0,0,2,0,0,2]})");
  // An empty series is an empty list, not null. The closing brace in the searched text also shows
  // that spark is the last key.
  stats.spark.clear();
  EXPECT_NE(event_dashboard_records_json_of(stats).find(R"("spark":[]})"), std::string::npos);
}

TEST(SnapshotOnlyRecords, MemoryPanelsHistoryAndFirstScan) {
  MemoryOverviewDto memory;
  EXPECT_EQ(event_dashboard_records_json_of(memory),
            R"({"contacts":[],"projects":[],"todos":[],"completedTodos":[],"commitments":[],)"
            R"("risks":[],"hints":[]})");
  memory.contacts = {{"张伟", "张", "财务", "05-14 09:30"}};
  memory.projects = {{"预算", "预", 3, "2 天前"}};
  memory.commitments = {{"mem_c", "周五前回复", "05-16 18:00"}};
  memory.risks = {{"mem_r", "合同逾期", "法务"}};
  memory.hints = {{"mem_h", MemoryKind::Preference, "称呼", "用中文回复", "05-15 08:00"}};
  EXPECT_EQ(
      event_dashboard_records_json_of(memory),
      R"({"contacts":[{"name":"张伟","initial":"张","role":"财务","lastSeen":"05-14 09:30"}],)"
      R"("projects":[{"name":"预算","initial":"预","members":3,"active":"2 天前"}],)"
      R"("todos":[],"completedTodos":[],)"
      R"("commitments":[{"id":"mem_c","text":"周五前回复","due":"05-16 18:00"}],)"
      R"("risks":[{"id":"mem_r","text":"合同逾期","source":"法务"}],)"
      R"("hints":[{"id":"mem_h","kind":"preference","title":"称呼","summary":"用中文回复",)"
      R"("updatedAt":"05-15 08:00"}]})");

  // Channel and status are written as the Chinese labels the user reads, not as code words like
  // the stages above. The row carries its instant twice, as a short label and as an ISO time, and
  // the next try lies 1800 s later, at 08:30.
  NotifyHistoryItemDto delivery{"reminder_1",
                                "05-15 08:00",
                                UtcTime{kMay15, 0},
                                ReminderChannel::Bubble,
                                "预算\r\n确认",
                                ReminderStatus::Failed,
                                std::nullopt,
                                2,
                                true,
                                UtcTime{kMay15 + 1800, 0}};
  EXPECT_EQ(event_dashboard_records_json_of(delivery),
            R"({"id":"reminder_1","time":"05-15 08:00","at":"2026-05-15T08:00:00Z",)"
            R"("channel":"桌面气泡",)"
            R"("subject":"预算\r\n确认","status":"投递失败","detail":null,"retryCount":2,)"
            R"("canRetry":true,"nextTryAt":"2026-05-15T08:30:00Z"})");

  FirstScanSummaryDto none;
  none.generated_at = UtcTime{kMay15, 0};
  EXPECT_EQ(event_dashboard_records_json_of(none),
            R"({"accountId":null,"scannedCount":0,"topSenders":[],"deadlineHintCount":0,)"
            R"("billOrOtpCount":0,"maybeMissed":[],"generatedAt":"2026-05-15T08:00:00Z"})");
  // The copy keeps generated_at, so the last key of both expected texts is the same. A sender seen
  // 60 s before 08:00 gives 07:59:00Z.
  FirstScanSummaryDto some = none;
  some.account_id = "mailbox_1";
  some.scanned_count = 3;
  some.top_senders = {{"boss@corp.example", 2, UtcTime{kMay15 - 60, 0}}};
  some.deadline_hint_count = 1;
  some.bill_or_otp_count = 1;
  some.maybe_missed = {"event_1"};
  EXPECT_EQ(event_dashboard_records_json_of(some),
            R"({"accountId":"mailbox_1","scannedCount":3,"topSenders":[{"sender":)"
            R"("boss@corp.example","count":2,"lastSeen":"2026-05-15T07:59:00Z"}],)"
            R"("deadlineHintCount":1,"billOrOtpCount":1,"maybeMissed":["event_1"],)"
            R"("generatedAt":"2026-05-15T08:00:00Z"})");
}

}  // namespace
}  // namespace tandrel
