// Reminder tasks: construction from a draft, the back-off table, the delivery transitions, the
// notification input, the stored form and the strict reader.
#include "core/records/reminder_task.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Exercises a reminder's life with no store or channel: built from a draft, failed or sent, reset,
// turned into notification input, written as JSON and read back. Tests that depend on the present
// time install a ManualClock through ScopedClock first, so updated_at and due times compare
// exactly. The others start from one fixture with fixed ids and times, which lets whole JSON texts
// be compared. Failures feed the back-off table through retry_count, and a reset returns the count
// to zero.
constexpr UtcTime kReminderTaskT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// Yields "ok" for accepted text, so a case that should be refused but parses shows up as a text
// mismatch instead of reading an absent error.
std::string reminder_task_read_error(std::string_view text) {
  auto v = ReminderTask::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// Sets the fields directly instead of going through create, which would give a generated id and
// the clock's time. Status, retry_count, sent_at and last_error keep their defaults: pending, 0
// and two empty values.
ReminderTask reminder_task_fixture() {
  ReminderTask t;
  t.id = "reminder_1";
  t.event_id = "event_1";
  t.channel = ReminderChannel::System;
  t.scheduled_at = kReminderTaskT0;
  t.title = "重要邮件：Q3";
  t.body = "来自 boss@example.com";
  t.created_at = kReminderTaskT0;
  t.updated_at = kReminderTaskT0;
  return t;
}

TEST(ReminderTask, CreateFromDraft) {
  ManualClock clock(UtcTime{kReminderTaskT0.seconds, 42});
  ScopedClock scoped(clock);
  const auto draft = ReminderDraft::bubble_now("title", "body");
  EXPECT_EQ(draft, (ReminderDraft{"title", "body", clock.now(), ReminderChannel::Bubble}));

  // Moves the clock so that creation time (T0 + 5 s) differs from both the earlier draft's time
  // and the due time of T0 + 3600 s. A create that copied the due time into created_at would fail
  // below.
  clock.advance_seconds(5);
  const auto t = ReminderTask::create(
      "event_1",
      {"t", "b", UtcTime{kReminderTaskT0.seconds + 3600, 0}, ReminderChannel::LocalWebhook});
  EXPECT_EQ(t.id.rfind("reminder_", 0), 0u);
  // Nine characters of prefix plus 32 of generated id.
  EXPECT_EQ(t.id.size(), 9u + 32u);
  EXPECT_EQ(t.event_id, "event_1");
  EXPECT_EQ(t.channel, ReminderChannel::LocalWebhook);
  EXPECT_EQ(t.status, ReminderStatus::Pending);
  EXPECT_EQ(t.scheduled_at, (UtcTime{kReminderTaskT0.seconds + 3600, 0}));
  EXPECT_EQ(t.retry_count, 0u);
  EXPECT_EQ(t.title, "t");
  EXPECT_EQ(t.body, "b");
  EXPECT_FALSE(t.sent_at || t.last_error);
  EXPECT_EQ(t.created_at, clock.now());
  EXPECT_EQ(t.updated_at, t.created_at);
}

// The table is indexed by the number of failures so far: 0 means no wait, and from the third on
// the wait stays at 1800 seconds. The largest uint32_t checks that a huge count is clamped too.
TEST(ReminderTask, Backoff) {
  const std::pair<uint32_t, int64_t> cases[] = {
      {0, 0}, {1, 30}, {2, 300}, {3, 1800}, {4, 1800}, {std::numeric_limits<uint32_t>::max(), 1800},
  };
  for (const auto& [attempt, seconds] : cases) {
    EXPECT_EQ(reminder_backoff(attempt), seconds) << attempt;
  }
}

// The count rises before the wait is looked up, so the first failure uses entry 1, not entry 0.
// The due time is counted from the moment of failure, not from the previous due time: failures at
// T0 + 100, 200 and 300 s give T0 + 130, 500 and 2100 s.
TEST(ReminderTask, FailuresBackOffThenRetryResets) {
  ManualClock clock(kReminderTaskT0);
  ScopedClock scoped(clock);
  auto t = reminder_task_fixture();
  const int64_t waits[] = {30, 300, 1800};
  for (uint32_t i = 0; i < 3; ++i) {
    clock.advance_seconds(100);
    mark_reminder_failed(t, "adapter error: boom " + std::to_string(i));
    EXPECT_EQ(t.status, ReminderStatus::Failed);
    EXPECT_EQ(t.retry_count, i + 1);
    EXPECT_EQ(t.scheduled_at, (UtcTime{clock.now().seconds + waits[i], 0}));
    EXPECT_EQ(t.last_error, "adapter error: boom " + std::to_string(i));
    EXPECT_EQ(t.updated_at, clock.now());
  }
  t.sent_at = kReminderTaskT0;  // an earlier delivery survives a manual retry
  // The clock stands at T0 + 307 s here, so the reset has to pull the due time back from T0 + 2100
  // s to now.
  clock.advance_seconds(7);
  t.reset_for_retry();
  EXPECT_EQ(t.status, ReminderStatus::Pending);
  EXPECT_EQ(t.retry_count, 0u);
  EXPECT_EQ(t.scheduled_at, clock.now());
  EXPECT_FALSE(t.last_error);
  EXPECT_EQ(t.updated_at, clock.now());
  EXPECT_EQ(t.sent_at, kReminderTaskT0);
  EXPECT_EQ(t.channel, ReminderChannel::System);
}

// With ten seconds left in int64_t, adding the 1800-second wait would overflow. The due time stops
// at the largest UtcTime instead and stays later than now. The retry count also stays at its
// maximum; wrapping to 0 would select the zero wait.
TEST(ReminderTask, FailureNearTheEndOfTimeDoesNotOverflow) {
  ManualClock clock(UtcTime{std::numeric_limits<int64_t>::max() - 10, 0});
  ScopedClock scoped(clock);
  auto t = reminder_task_fixture();
  t.retry_count = std::numeric_limits<uint32_t>::max();
  mark_reminder_failed(t, "x");
  EXPECT_EQ(t.retry_count, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(t.scheduled_at, (UtcTime{std::numeric_limits<int64_t>::max(), 999'999'999}));
  EXPECT_GT(t.scheduled_at, clock.now());
}

// A delivery after failures clears the error but leaves the count and due time as a record of how
// it went.
TEST(ReminderTask, MarkSentKeepsCountAndDueTime) {
  ManualClock clock(kReminderTaskT0);
  ScopedClock scoped(clock);
  auto t = reminder_task_fixture();
  t.status = ReminderStatus::Failed;
  t.retry_count = 2;
  t.last_error = "http_500: down";
  clock.advance_seconds(90);
  // Delivery at T0 + 80 s and the clock at T0 + 90 s keep sent_at, taken from the argument, apart
  // from updated_at, taken from the clock.
  const UtcTime delivered{kReminderTaskT0.seconds + 80, 0};
  t.mark_sent(delivered);
  EXPECT_EQ(t.status, ReminderStatus::Sent);
  EXPECT_EQ(t.sent_at, delivered);
  EXPECT_EQ(t.retry_count, 2u);
  EXPECT_FALSE(t.last_error);
  EXPECT_EQ(t.scheduled_at, kReminderTaskT0);
  EXPECT_EQ(t.updated_at, clock.now());
}

TEST(ReminderTask, ToNotification) {
  auto t = reminder_task_fixture();
  t.channel = ReminderChannel::LocalWebhook;
  // The copy shows that building the input leaves the task as it was, updated_at included.
  const auto before = t;
  const auto n = t.to_notification();
  EXPECT_EQ(t, before);
  EXPECT_EQ(n.to_json(),
            R"({"reminder_id":"reminder_1","event_id":"event_1","title":"重要邮件：Q3",)"
            R"("body":"来自 boss@example.com","metadata":{"channel":"local_webhook"}})");
}

// Pins the exact bytes, key order included. Empty sent_at and last_error are written as null,
// while a default notice and an absent summary are left out altogether.
TEST(ReminderTask, StoredForm) {
  EXPECT_EQ(reminder_task_fixture().to_json(),
            R"({"id":"reminder_1","event_id":"event_1","channel":"system","status":"pending",)"
            R"("scheduled_at":"2024-03-01T08:00:00Z","sent_at":null,"retry_count":0,)"
            R"("title":"重要邮件：Q3","body":"来自 boss@example.com","last_error":null,)"
            R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"})");
  EXPECT_EQ(to_json_value(ReminderStatus::Dismissed).dump(), "\"dismissed\"");
  EXPECT_EQ(to_json_value(ReminderChannel::LocalWebhook).dump(), "\"local_webhook\"");

  // Values that a careless writer or reader would lose: a fraction of 1,000 ns, the largest
  // uint32_t, and a newline and quotes that need escaping.
  auto sent = reminder_task_fixture();
  sent.status = ReminderStatus::Sent;
  sent.sent_at = UtcTime{kReminderTaskT0.seconds, 1'000};
  sent.retry_count = 4294967295u;
  sent.last_error = "line\nbreak \"quoted\"";
  auto failed = reminder_task_fixture();
  failed.status = ReminderStatus::Failed;
  failed.channel = ReminderChannel::Bubble;
  // Another kind of notice, or one about several mails, says so after the fields above.
  auto deadline = reminder_task_fixture();
  deadline.notice = ReminderNotice::Deadline;
  // Comparing from updated_at to the end proves that nothing else follows it but the added field.
  EXPECT_EQ(deadline.to_json()->substr(deadline.to_json()->rfind(R"("updated_at")")),
            R"("updated_at":"2024-03-01T08:00:00Z","notice":"deadline"})");
  auto summary = reminder_task_fixture();
  summary.summary = ReminderSummary{4, {"event_1", "event_2"}};
  EXPECT_EQ(summary.to_json()->substr(summary.to_json()->rfind(R"("updated_at")")),
            R"("updated_at":"2024-03-01T08:00:00Z","summary":{"judged":4,)"
            R"("event_ids":["event_1","event_2"]}})");
  // In the metadata event_ids comes before judged, the reverse of the stored form, so the two
  // texts can't be shared.
  EXPECT_EQ(summary.to_notification().metadata.dump(),
            R"({"channel":"system","summary":{"event_ids":["event_1","event_2"],"judged":4}})");
  for (const auto& t : {reminder_task_fixture(), sent, failed, deadline, summary}) {
    auto text = t.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(ReminderTask::from_json(*text), t) << *text;
  }
}

TEST(ReminderTask, Reader) {
  const std::string twelve =
      R"(["r","e","bubble","pending","2024-03-01T08:00:00Z",null,0,"t","b",null,)"
      R"("2024-03-01T08:00:00Z","2024-03-01T08:00:00Z"])";
  const std::string object =
      R"({"id":"r","event_id":"e","channel":"bubble","status":"pending",)"
      R"("scheduled_at":"2024-03-01T08:00:00Z","retry_count":0,"title":"t","body":"b",)"
      R"("created_at":"2024-03-01T08:00:00Z","updated_at":"2024-03-01T08:00:00Z"})";
  auto a = ReminderTask::from_json(twelve);
  auto o = ReminderTask::from_json(object);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(*a, *o);
  EXPECT_FALSE(o->sent_at || o->last_error);

  // Replaces the first match only. The searched text must occur in the object, since
  // std::string::replace throws when find returns npos.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string s = object;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Explicit nulls read the same as missing optional fields, and an unknown member is skipped even
  // when it holds nested containers.
  auto with_nulls = ReminderTask::from_json(edited(
      R"("body":"b",)", R"("body":"b","sent_at":null,"last_error":null,"zz":{"a":{"b":[]}},)"));
  EXPECT_EQ(with_nulls, *o);
  // A variant may also be written as an object whose one member is the variant's name with null.
  auto webhook = ReminderTask::from_json(edited(R"("bubble")", R"({"local_webhook":null})"));
  ASSERT_TRUE(webhook);
  EXPECT_EQ(webhook->channel, ReminderChannel::LocalWebhook);
  // 16:00 at +08:00 is 08:00 UTC, the same instant as T0.
  auto offset = ReminderTask::from_json(edited(R"("scheduled_at":"2024-03-01T08:00:00Z")",
                                               R"("scheduled_at":"2024-03-01T16:00:00+08:00")"));
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->scheduled_at, kReminderTaskT0);

  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns are part of the contract. A missing field is reported at the closing brace, an unknown
  // variant at its closing quote (column 59), but a null channel at its first letter (column 36).
  // A repeated key is refused at the second key, before its value is read, even though the first
  // value was null.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"r","event_id":"e"})", "missing field `channel` at line 1 column 25"},
      {edited(R"("pending")", R"("done")"),
       "unknown variant `done`, expected one of `pending`, `sent`, `failed`, `dismissed` at line "
       "1 column 59"},
      {edited(R"("bubble")", "null"), "expected value at line 1 column 36"},
      {edited(R"("retry_count":0)", R"("retry_count":-1)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 117"},
      {edited(R"("event_id":"e")", R"("event_id":null)"),
       "invalid type: null, expected a string at line 1 column 25"},
      {edited(R"("body":"b",)", R"("body":"b","last_error":null,"last_error":"x",)"),
       "duplicate field `last_error` at line 1 column 170"},
      // The array form counts the two trailing fields of the kind and the summary too.
      {twelve.substr(0, twelve.rfind(',')) + "]",
       "invalid length 11, expected struct ReminderTask with 14 elements at line 1 column 94"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reminder_task_read_error(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel
