// The feed, delivery history and memory overview built from small record lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/views/dashboard_dtos.h"
#include "app/views/mail_feed.h"
#include "app/views/memory_overview.h"
#include "app/views/notify_history.h"
#include "core/records/audit_log.h"
#include "core/records/mailbox_account.h"
#include "core/records/reminder_task.h"

namespace tandrel {
namespace {

// No test here supplies an account for mbx_gone, which lets the row test check the text shown for
// an unknown mailbox. The time is in seconds since the epoch.
MailEvent event(std::string id, int64_t received) {
  MailEvent e;
  e.id = std::move(id);
  e.mailbox_id = "mbx_gone";
  e.sender = "Boss <boss@corp.example>";
  e.received_at = UtcTime{received, 0};
  return e;
}

// The title is built from m.id and not from the parameter, which has already been moved from at
// that point.
MemoryItem memory(std::string id, MemoryKind kind, std::string source) {
  MemoryItem m;
  m.id = std::move(id);
  m.kind = kind;
  m.title = "title " + m.id;
  m.source_event_id = std::move(source);
  return m;
}

TEST(FeedViews, RuleSourceFollowsItsText) {
  struct Case {
    std::optional<std::string> reason;
    std::string shown;
  };
  // Pairs of stored reason and shown text: surrounding spaces are dropped, a matched rule is shown
  // by its id, known phrases are reworded, and other text passes through. A blank reason counts as
  // a missing one.
  for (const Case& c :
       {Case{"matched rule rule_7", "规则 rule_7"}, Case{"  no allow rule matched ", "未匹配规则"},
        Case{"未发现重要性信号", "未发现重要信号"}, Case{"   ", "S3 邮件头"},
        Case{std::nullopt, "S3 邮件头"}, Case{" other ", "other"}}) {
    MailEvent e = event("e", 0);
    e.decision_reason = c.reason;
    EXPECT_EQ(decision_rule_source(e), c.shown) << c.reason.value_or("<none>");
  }
}

TEST(FeedViews, RowsJoinTheirRemindersMemoryAndUsedMemory) {
  // Two mails: event_1 at 100 s gathers the joined records, while event_2 at 200 s has just a rule
  // hit. They are passed oldest first and the rows are expected newest first, so rows[0] is
  // event_2.
  MailEvent older = event("event_1", 100);
  older.decision = MailDecision::Protected;
  older.body_text = "whole body";
  older.sender = "王小明 <xiaoming@corp.example>";
  MailEvent newer = event("event_2", 200);
  newer.decision = MailDecision::Normal;
  // A bare address without a display name, so the row has to show the address itself as the name.
  newer.sender = "xiaoming@corp.example";

  ReminderTask r;
  r.event_id = "event_1";
  r.channel = ReminderChannel::LocalWebhook;
  r.status = ReminderStatus::Failed;
  MemoryItem todo = memory("m_todo", MemoryKind::Todo, "event_1");
  todo.status = MemoryStatus::Archived;
  MemoryItem contact = memory("m_contact", MemoryKind::Contact, "event_1");
  MemoryItem risk = memory("m_risk", MemoryKind::Risk, "other");
  // Its single source is another mail, so only this list ties the risk to event_1. The mail is
  // named twice, and the title must still appear once in the row.
  risk.source_event_ids = {"event_1", "event_1"};

  AuditLog newest;
  newest.metadata = JsonValue::object();
  newest.metadata.set("event_id", "event_1");
  newest.metadata.set("task_type", "classify_importance");
  // Three kinds of entry: an id with a memory behind it, a number, and an id with no memory. The
  // row drops the number, keeps both ids, and finds a title for the first alone.
  JsonValue used = JsonValue::array();
  used.push("m_contact");
  used.push(JsonValue(uint64_t{3}));
  used.push("m_missing");
  newest.metadata.set("used_memory_ids", used);
  // The same mail and task with an empty list, passed after the newest entry. The row must keep
  // the ids of the first entry and not let this one clear them.
  AuditLog older_entry = newest;
  older_entry.metadata.set("used_memory_ids", JsonValue::array());

  // The AI judged the newer mail after a rule let it read the body: its reason is the AI's, its
  // rule hit still names the rule.
  newer.decision_reason = "客户询问报价";
  // The second hit belongs to a mail that is not in the list, so its rule must not turn up in
  // either row.
  const std::vector<RuleHitEvent> hits = {RuleHitEvent::create("rule_7", "event_2"),
                                          RuleHitEvent::create("rule_3", "event_9")};

  const auto rows = build_decision_rows({older, newer}, {}, {r}, {todo, contact, risk},
                                        {newest, older_entry}, hits);
  // A fatal check, because the lines below index into the rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rule_src, "客户询问报价");
  EXPECT_EQ(rows[0].matched_rule_id, "rule_7");
  EXPECT_EQ(rows[1].matched_rule_id, std::nullopt);
  EXPECT_EQ(rows[0].id, "event_2");
  EXPECT_EQ(rows[0].from_name, "xiaoming@corp.example");
  EXPECT_EQ(rows[1].from_name, "王小明");
  EXPECT_EQ(rows[0].verdict, DecisionVerdict::Low);
  EXPECT_TRUE(rows[0].ai_todos.empty());
  EXPECT_FALSE(rows[0].ai_memory);

  const DecisionRowDto& row = rows[1];
  EXPECT_EQ(row.mailbox_email, "未知邮箱");
  EXPECT_EQ(enum_name(row.rule), "protect");
  EXPECT_EQ(row.protected_note, "AI 不读取正文，仅基于元数据判断");
  EXPECT_EQ(row.preview, "whole body");
  EXPECT_EQ(row.notified, std::vector<std::string>{"本地 Webhook · 投递失败"});
  ASSERT_EQ(row.ai_todos.size(), 1u);  // archived, still listed for its mail
  EXPECT_EQ(row.ai_memory, "title m_contact；title m_risk");
  EXPECT_EQ(row.used_memory_ids, (std::vector<std::string>{"m_contact", "m_missing"}));
  EXPECT_EQ(row.used_memory, std::vector<std::string>{"title m_contact"});
  EXPECT_EQ(row.time, "00:01");
}

TEST(FeedViews, HistoryKeepsTheFiftyLatestAndOverviewSkipsArchived) {
  std::vector<ReminderTask> tasks(60);
  for (size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].id = "r" + std::to_string(i);
    // Task i lies i minutes after the epoch in both times, so without a sent time a higher number
    // means a later row.
    tasks[i].scheduled_at = tasks[i].updated_at = UtcTime{static_cast<int64_t>(i) * 60, 0};
  }
  tasks[59].status = ReminderStatus::Failed;
  tasks[58].status = ReminderStatus::Sent;
  // 90000 s is one day and one hour, shown as 01-02 01:00. That puts r58 ahead of r59, which lies
  // at 3540 s. The fifty rows are then r58, r59 and r57 down to r10, so the cut must come after
  // the sorting.
  tasks[58].sent_at = UtcTime{90'000, 0};
  const auto history = build_notify_history(tasks, 3);
  ASSERT_EQ(history.size(), 50u);
  // The instant shown: when it was sent, else its last change.
  EXPECT_EQ(history[0].id, "r58");
  EXPECT_EQ(history[0].at, (UtcTime{90'000, 0}));
  EXPECT_EQ(history[0].time, "01-02 01:00");
  EXPECT_EQ(history[1].id, "r59");
  EXPECT_EQ(history[1].at, (UtcTime{59 * 60, 0}));
  EXPECT_TRUE(history[1].can_retry);
  EXPECT_EQ(history.back().id, "r10");

  MemoryItem project = memory("p", MemoryKind::Project, "manual");
  MemoryItem gone = memory("g", MemoryKind::Todo, "e");
  gone.status = MemoryStatus::Archived;
  MemoryItem done = memory("d", MemoryKind::Todo, "e");
  done.status = MemoryStatus::Done;
  const MemoryOverviewDto overview = build_memory_overview({project, gone, done});
  ASSERT_EQ(overview.projects.size(), 1u);
  EXPECT_EQ(overview.projects[0].members, 1u);
  EXPECT_TRUE(overview.todos.empty());
  ASSERT_EQ(overview.completed_todos.size(), 1u);
  EXPECT_EQ(overview.completed_todos[0].due, "已完成");
}

// A failed delivery's due time is its next attempt, ahead of now by the back-off: the row shows
// when the attempt happened, sorts by it, and gives the next attempt apart.
TEST(FeedViews, HistoryRowsShowWhenTheyHappenedAndTheNextTryApart) {
  const UtcTime mail{1'767'074'640, 0};  // 2025-12-30 06:04 UTC
  // Times below are minutes after the mail at 06:04, so at(36) is 06:40.
  const auto at = [&](int64_t minutes) { return UtcTime{mail.seconds + minutes * 60, 0}; };
  const auto task = [&](std::string id, ReminderStatus status, uint32_t retries,
                        int64_t changed_minutes, int64_t due_minutes) {
    ReminderTask t;
    t.id = std::move(id);
    t.status = status;
    t.retry_count = retries;
    t.updated_at = at(changed_minutes);
    t.scheduled_at = at(due_minutes);
    t.last_error = status == ReminderStatus::Failed
                       ? std::optional<std::string>("adapter error: webhook delivery failed")
                       : std::nullopt;
    return t;
  };
  // Due at 10, sent at 11 and changed at 12 minutes: three different times, so the expected 06:15
  // can only come from the sent time.
  ReminderTask sent = task("sent", ReminderStatus::Sent, 0, 12, 10);
  sent.sent_at = at(11);
  const std::vector<ReminderTask> tasks = {
      // Failed at 06:06 and again at 06:10; tried again at 06:40.
      task("failing", ReminderStatus::Failed, 2, 6, 36),
      // Given up at 06:17; only the user's retry sends it again.
      task("given-up", ReminderStatus::Failed, 3, 13, 43),
      sent,
      task("waiting", ReminderStatus::Pending, 0, 14, 14),
      task("passed-over", ReminderStatus::Dismissed, 0, 5, 4),
  };
  // The 3 is the retry limit. With two retries "failing" still has its due time as the next try;
  // with three "given-up" has none, although its record holds a due time at 43 minutes.
  const auto history = build_notify_history(tasks, 3);
  // Sorted by the time shown, latest first: 14, 13, 11, 6 and 5 minutes. The passed-over task
  // shows its change at 5 and not its due time at 4, and the pending one gives its due time as the
  // next try.
  const struct {
    const char* id;
    const char* time;
    std::optional<UtcTime> next_try;
  } expected[] = {
      {"waiting", "12-30 06:18", at(14)},           {"given-up", "12-30 06:17", std::nullopt},
      {"sent", "12-30 06:15", std::nullopt},        {"failing", "12-30 06:10", at(36)},
      {"passed-over", "12-30 06:09", std::nullopt},
  };
  ASSERT_EQ(history.size(), std::size(expected));
  for (size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(history[i].id, expected[i].id);
    EXPECT_EQ(history[i].time, expected[i].time);
    EXPECT_EQ(history[i].next_try_at, expected[i].next_try);
  }
  // Reaching the limit ends the automatic tries only: the given-up row can still be retried by
  // hand, just like the failing one.
  EXPECT_TRUE(history[1].can_retry);
  EXPECT_TRUE(history[3].can_retry);
}

TEST(FeedViews, MemoryMetricsCountTheCandidatesByStatus) {
  std::vector<MemoryCandidate> candidates;
  for (MemoryCandidateStatus status :
       {MemoryCandidateStatus::Pending, MemoryCandidateStatus::Pending,
        MemoryCandidateStatus::Approved, MemoryCandidateStatus::Edited,
        MemoryCandidateStatus::Rejected, MemoryCandidateStatus::Expired}) {
    MemoryCandidate c;
    c.status = status;
    candidates.push_back(c);
  }
  // An edited candidate counts as approved, so the six candidates give 2 pending, 1+1 = 2
  // approved, 1 rejected and 1 expired.
  const MemoryMetricsDto m = build_memory_metrics({}, candidates);
  EXPECT_EQ(m.candidates_pending, 2u);
  EXPECT_EQ(m.candidates_approved, 2u);
  EXPECT_EQ(m.candidates_rejected, 1u);
  EXPECT_EQ(m.candidates_expired, 1u);
}

TEST(FeedViews, TodoPriorityAndDueLabel) {
  struct Case {
    float confidence;
    MemorySensitivity sensitivity;
    std::string priority;
  };
  // The cases sit on the borders: 0.6 is still med and 0.59 is low. 0.9f lies slightly below the
  // double 0.9, so comparing it with a double threshold of 0.9 would lose the high. Sensitive
  // items are high even at 0.1, and NaN ends up low.
  for (const Case& c :
       {Case{0.6f, MemorySensitivity::Normal, "med"}, Case{0.59f, MemorySensitivity::Normal, "low"},
        Case{0.9f, MemorySensitivity::Normal, "high"},
        Case{0.1f, MemorySensitivity::Sensitive, "high"},
        Case{std::nanf(""), MemorySensitivity::Normal, "low"}}) {
    MemoryItem m = memory("t", MemoryKind::Todo, "e");
    m.confidence = c.confidence;
    m.sensitivity = c.sensitivity;
    EXPECT_EQ(TodoDto::from_memory_item(m).priority, c.priority) << c.confidence;
  }
  // The label is checked from the weakest source to the strongest: nothing set gives the fixed
  // text, a due time gives a date, and a scope value wins over the due time that is still set.
  MemoryItem m = memory("t", MemoryKind::Todo, "e");
  EXPECT_EQ(memory_due_label(m), "未设定");
  // One day, nine hours and five minutes after the epoch, hence 01-02 09:05.
  m.due_at = UtcTime{86400 + 3600 * 9 + 300, 0};
  EXPECT_EQ(memory_due_label(m), "01-02 09:05");
  m.scope_value = "明天";
  EXPECT_EQ(memory_due_label(m), "明天");
}

}  // namespace
}  // namespace tandrel
