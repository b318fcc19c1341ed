// Reminders, notification events and harness runs in the store: the due-reminder query, the
// reuse lookup of harness runs, the column forms, the updates of missing ids and the rows their
// readers refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records/harness_run.h"
#include "core/records/notification_event.h"
#include "core/records/reminder_task.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::query;

// Every test time is an offset from this instant, and the column checks spell the results out as
// text, such as 08:00:30 for 30 seconds later. Moving it breaks those literals.
constexpr UtcTime kRunStoreT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// Takes negative offsets too: -300 gives 07:55:00. The fraction is always zero, so cases that need
// part of a second build their UtcTime directly.
UtcTime run_store_at(int64_t seconds_after_t0) {
  return UtcTime{kRunStoreT0.seconds + seconds_after_t0, 0};
}

// Each call makes a separate in-memory database, so no test sees the rows of another and ids may
// repeat between tests.
std::shared_ptr<SqliteStore> run_store_open_memory() {
  auto s = SqliteStore::open_in_memory();
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return *s;
}

// Turns success into "ok" and a failure into its message, so one string comparison checks both and
// a mismatch prints the real error.
std::string text(const CoreResult<void>& r) { return r ? "ok" : r.error().to_string(); }

// Keeps the order of the rows, so comparing the result checks the sorting too. A failed read
// becomes a single "error: ..." entry and can't pass for an empty list.
template <class T>
std::vector<std::string> run_store_ids(const CoreResult<std::vector<T>>& rows) {
  if (!rows) return {"error: " + rows.error().to_string()};
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(r.id);
  return out;
}

// Keeps three outcomes apart: the read failed, it worked but found no row ("none"), or it found a
// row, named by its id.
template <class T>
std::string id_or_none(const CoreResult<std::optional<T>>& row) {
  if (!row) return "error: " + row.error().to_string();
  return *row ? (*row)->id : "none";
}

ReminderTask reminder(std::string id, std::string event_id, ReminderChannel channel,
                      ReminderStatus status, UtcTime scheduled_at) {
  // The draft names no notice, so the reminder has the default kind, the mail's own, which is the
  // one find_reminder_task looks up.
  auto t = ReminderTask::create(std::move(event_id),
                                ReminderDraft{"回复合同", "今天下班前", scheduled_at, channel});
  // Set after create so that expected lists can name rows by fixed ids and a row can start in any
  // status.
  t.id = std::move(id);
  t.status = status;
  return t;
}

// Status and times are set directly, with no check that they agree; pass {} for a time the run has
// not reached. All runs share the event evt_1, so tests tell them apart by type, hash, status and
// time.
HarnessRun run(std::string id, HarnessTaskType type, std::string hash, HarnessRunStatus status,
               std::optional<UtcTime> started, std::optional<UtcTime> finished) {
  HarnessRequest req;
  req.event_id = "evt_1";
  req.input_hash = std::move(hash);
  req.output_schema = "tandrel.classification.v1";
  req.task_type = type;
  auto r = HarnessRun::create(req);
  r.id = std::move(id);
  r.status = status;
  r.started_at = started;
  r.finished_at = finished;
  return r;
}

NotificationEvent notification(std::string id, std::string event_id, UtcTime shown_at) {
  auto n = NotificationEvent::create("reminder_1", std::move(event_id), "mailbox_1",
                                     "li@example.com", "agent_ask_bubble", std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
  n.id = std::move(id);
  // Replaces the time create gave, because the list order and the "since" bounds below depend on
  // exact shown times.
  n.shown_at = shown_at;
  return n;
}

TEST(RunStore, UpdatesOfMissingIdsAreNotFoundWithTheirKindWord) {
  auto store = run_store_open_memory();
  auto t = reminder("reminder_x", "evt_1", ReminderChannel::Bubble, ReminderStatus::Pending,
                    kRunStoreT0);
  auto r = run("run_x", HarnessTaskType::ParseRule, "h", HarnessRunStatus::Queued, {}, {});
  auto n = notification("notify_x", "evt_1", kRunStoreT0);
  // Each update is wrapped in a lambda so that three calls with different record types fit one
  // table. They capture the records above by reference and run only in the loop.
  const struct {
    std::function<CoreResult<void>()> update;
    std::string want;
  } cases[] = {
      {[&] { return store->update_reminder_task(t); }, "not found: reminder reminder_x"},
      {[&] { return store->update_notification_event(n); },
       "not found: notification event notify_x"},
      {[&] { return store->update_harness_run(r); }, "not found: harness run run_x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.update()), c.want);
  // A delete of an id no row has is no error.
  EXPECT_EQ(text(store->delete_reminder_task("reminder_x")), "ok");
}

TEST(RunStore, DueRemindersArePendingOrFailedAtOrBeforeNowEarliestFirst) {
  auto store = run_store_open_memory();
  // The rows go in out of time order, so insertion order can't pass for sorting. The sent and
  // dismissed ones lie a day back: their time has long passed and only their status keeps them
  // out.
  const ReminderTask rows[] = {
      reminder("pending_now", "e1", ReminderChannel::Bubble, ReminderStatus::Pending,
               run_store_at(0)),
      reminder("failed_old", "e2", ReminderChannel::Bubble, ReminderStatus::Failed,
               run_store_at(-300)),
      reminder("pending_old", "e3", ReminderChannel::System, ReminderStatus::Pending,
               run_store_at(-60)),
      reminder("sent_old", "e4", ReminderChannel::Bubble, ReminderStatus::Sent,
               run_store_at(-86400)),
      reminder("dismissed_old", "e5", ReminderChannel::Bubble, ReminderStatus::Dismissed,
               run_store_at(-86401)),
      reminder("pending_later", "e6", ReminderChannel::Bubble, ReminderStatus::Pending,
               run_store_at(1)),
      reminder("failed_retry_later", "e7", ReminderChannel::LocalWebhook, ReminderStatus::Failed,
               run_store_at(30)),
  };
  // Stops at the first refused insert, since the expected lists below mean nothing with a row
  // missing.
  for (const auto& t : rows) ASSERT_EQ(text(store->insert_reminder_task(t)), "ok") << t.id;

  // At -301 the sent and dismissed rows are already past, but failed_old at -300 is still a second
  // away, so nothing is due. At 0 pending_now counts, as the bound includes now itself, while
  // pending_later at 1 does not.
  const struct {
    UtcTime now;
    std::vector<std::string> want;
  } cases[] = {
      {run_store_at(-301), {}},
      {run_store_at(0), {"failed_old", "pending_old", "pending_now"}},
      // Half a second later: the fraction in the column form still sorts in time order.
      {UtcTime{kRunStoreT0.seconds, 500'000'000}, {"failed_old", "pending_old", "pending_now"}},
      {run_store_at(3600),
       {"failed_old", "pending_old", "pending_now", "pending_later", "failed_retry_later"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_store_ids(store->list_due_reminder_tasks(c.now)), c.want)
        << format_rfc3339(c.now);
  }

  // Marking one sent takes it out; the columns follow the update.
  auto sent = rows[1];
  // Sets the status but leaves the scheduled time alone: the column check below still finds
  // 07:55:00, which is 300 seconds before the base time.
  sent.mark_sent(run_store_at(5));
  ASSERT_EQ(text(store->update_reminder_task(sent)), "ok");
  EXPECT_EQ(run_store_ids(store->list_due_reminder_tasks(run_store_at(0))),
            (std::vector<std::string>{"pending_old", "pending_now"}));
  // Channel and status are stored with their JSON quotes, the time without. SQL that compares
  // these two columns has to include the quotes.
  EXPECT_EQ(query(*store,
                  "SELECT channel, status, scheduled_at FROM reminder_task WHERE id = "
                  "'failed_old'",
                  3),
            R"("bubble"|"sent"|2024-03-01T07:55:00+00:00)");
  // The full listing ignores status and runs the other way from the due query, latest scheduled
  // first: 30, 1, 0, -60, -300, -86400, -86401.
  EXPECT_EQ(run_store_ids(store->list_reminder_tasks()),
            (std::vector<std::string>{"failed_retry_later", "pending_later", "pending_now",
                                      "pending_old", "failed_old", "sent_old", "dismissed_old"}));
}

TEST(RunStore, OneReminderPerEventChannelAndNotice) {
  auto store = run_store_open_memory();
  auto first =
      reminder("r1", "evt_1", ReminderChannel::Bubble, ReminderStatus::Pending, kRunStoreT0);
  ASSERT_EQ(text(store->insert_reminder_task(first)), "ok");
  // r2 has a new id, another status and another time, yet is refused: only event, channel and
  // notice make up the key.
  EXPECT_EQ(text(store->insert_reminder_task(reminder("r2", "evt_1", ReminderChannel::Bubble,
                                                      ReminderStatus::Failed, run_store_at(9)))),
            "storage error: UNIQUE constraint failed: reminder_task.event_id, "
            "reminder_task.channel, reminder_task.notice");
  EXPECT_EQ(text(store->insert_reminder_task(reminder("r3", "evt_1", ReminderChannel::System,
                                                      ReminderStatus::Pending, kRunStoreT0))),
            "ok");
  // The mail's other notices stand beside its own reminder, one of each kind, and are not what
  // find_reminder_task finds.
  for (const auto& [id, notice] :
       {std::pair{"r4", ReminderNotice::Arrival}, std::pair{"r5", ReminderNotice::Deadline}}) {
    auto other =
        reminder(id, "evt_1", ReminderChannel::Bubble, ReminderStatus::Pending, kRunStoreT0);
    other.notice = notice;
    EXPECT_EQ(text(store->insert_reminder_task(other)), "ok") << id;
    // A fresh id rules out a clash on the primary key, so the refusal can come only from a second
    // notice of the same kind for this event and channel.
    other.id += "_again";
    EXPECT_NE(text(store->insert_reminder_task(other)), "ok") << id;
  }
  // evt_2 gets a deadline notice and no reminder of its own, so the lookup for it below must
  // answer "none" although a row with that event and channel exists.
  ReminderTask evt2_deadline =
      reminder("r6", "evt_2", ReminderChannel::Bubble, ReminderStatus::Pending, kRunStoreT0);
  evt2_deadline.notice = ReminderNotice::Deadline;
  ASSERT_EQ(text(store->insert_reminder_task(evt2_deadline)), "ok");

  const struct {
    std::string event_id;
    ReminderChannel channel;
    std::string want;
  } cases[] = {
      {"evt_1", ReminderChannel::Bubble, "r1"},
      {"evt_1", ReminderChannel::System, "r3"},
      {"evt_1", ReminderChannel::LocalWebhook, "none"},
      {"evt_2", ReminderChannel::Bubble, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(id_or_none(store->find_reminder_task(c.event_id, c.channel)), c.want);
  }
  auto found = store->find_reminder_task("evt_1", ReminderChannel::Bubble);
  // Checks both layers before the double dereference: the read worked, and it found a row.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, first);  // the refused insert left the first row whole

  // r4 and r5 still stand on the same event and channel after this, so "none" shows that the
  // lookup does not fall back to another notice.
  ASSERT_EQ(text(store->delete_reminder_task("r1")), "ok");
  EXPECT_EQ(id_or_none(store->find_reminder_task("evt_1", ReminderChannel::Bubble)), "none");
}

TEST(RunStore, IdempotentRunIsTheLastFinishedSucceededOneOfTypeAndHash) {
  auto store = run_store_open_memory();
  using S = HarnessRunStatus;
  using K = HarnessTaskType;
  // For ClassifyImportance with "aa", ok_late finishes at 20 and beats ok_early at 10. The failed
  // run finishes later still, at 40, and the one at 99 is of another type, so neither may win.
  for (const auto& r : {
           run("ok_early", K::ClassifyImportance, "aa", S::Succeeded, run_store_at(0),
               run_store_at(10)),
           run("ok_late", K::ClassifyImportance, "aa", S::Succeeded, run_store_at(5),
               run_store_at(20)),
           run("failed_latest", K::ClassifyImportance, "aa", S::Failed, run_store_at(30),
               run_store_at(40)),
           run("running", K::ClassifyImportance, "aa", S::Running, run_store_at(50), {}),
           run("other_type", K::ExtractAction, "aa", S::Succeeded, run_store_at(0),
               run_store_at(99)),
           run("only_failed", K::ParseRule, "bb", S::Failed, run_store_at(0), run_store_at(1)),
           run("only_cancelled", K::ParseRule, "cc", S::Cancelled, run_store_at(0),
               run_store_at(1)),
       }) {
    ASSERT_EQ(text(store->insert_harness_run(r)), "ok") << r.id;
  }
  const struct {
    HarnessTaskType type;
    std::string hash;
    std::string want;
  } cases[] = {
      {K::ClassifyImportance, "aa", "ok_late"},
      {K::ExtractAction, "aa", "other_type"},
      {K::ParseRule, "bb", "none"},
      {K::ParseRule, "cc", "none"},
      {K::ClassifyImportance, "AA", "none"},  // the hash compares as exact text
      {K::ComposeReply, "aa", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(id_or_none(store->find_idempotent_harness_run(c.type, c.hash)), c.want)
        << enum_name(c.type) << " " << c.hash;
  }

  // Once the failed run is retried to success it finishes last and wins.
  auto retried = run("failed_latest", K::ClassifyImportance, "aa", S::Succeeded, run_store_at(30),
                     run_store_at(45));
  // The update finds the row by id, so the rebuilt record replaces the failed one. Its finish at
  // 45 now beats ok_late's 20.
  ASSERT_EQ(text(store->update_harness_run(retried)), "ok");
  EXPECT_EQ(id_or_none(store->find_idempotent_harness_run(K::ClassifyImportance, "aa")),
            "failed_latest");
  // Shows that the update rewrote the columns along with the payload; the lookup depends on that.
  EXPECT_EQ(query(*store,
                  "SELECT task_type, status, input_hash, started_at, finished_at FROM harness_run "
                  "WHERE id = 'failed_latest'",
                  5),
            R"("classify_importance"|"succeeded"|aa|2024-03-01T08:00:30+00:00|)"
            R"(2024-03-01T08:00:45+00:00)");
}

TEST(RunStore, HarnessRunListFiltersByStatusNewestStartFirst) {
  auto store = run_store_open_memory();
  using S = HarnessRunStatus;
  // The runs go in exactly the reverse of the order expected from the unfiltered list, so a
  // listing in insertion order would fail.
  for (const auto& r : {
           run("queued", HarnessTaskType::ParseRule, "h1", S::Queued, {}, {}),
           run("run_a", HarnessTaskType::ParseRule, "h2", S::Running, run_store_at(10), {}),
           run("done", HarnessTaskType::ParseRule, "h3", S::Succeeded, run_store_at(20),
               run_store_at(25)),
           run("run_b", HarnessTaskType::ParseRule, "h4", S::Running, run_store_at(30), {}),
       }) {
    ASSERT_EQ(text(store->insert_harness_run(r)), "ok");
  }
  // No status means no filter, and a status that no run has gives an empty list, not an error.
  const struct {
    std::optional<HarnessRunStatus> status;
    std::vector<std::string> want;
  } cases[] = {
      {std::nullopt, {"run_b", "done", "run_a", "queued"}},  // never started: last
      {S::Running, {"run_b", "run_a"}},
      {S::Queued, {"queued"}},
      {S::Failed, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_store_ids(store->list_harness_runs(c.status)), c.want);
  // A time that is not set is stored as SQL NULL, not as empty text.
  EXPECT_EQ(query(*store, "SELECT started_at, finished_at FROM harness_run WHERE id = 'queued'", 2),
            "NULL|NULL");
}

TEST(RunStore, NotificationColumnsHoldPlainWordsAndUpdateOnlyTheResponse) {
  auto store = run_store_open_memory();
  auto n = notification("notify_1", "evt_1", run_store_at(0));
  ASSERT_EQ(text(store->insert_notification_event(n)), "ok");
  // The same query runs before and after the update, so any difference between the two results
  // comes from the update alone.
  const std::string columns =
      "SELECT reminder_id, event_id, channel, shown_at, responded_at, user_action FROM "
      "notification_event WHERE id = 'notify_1'";
  // Channel has no quotes here, unlike the channel column of reminder_task, so the two tables need
  // different literals in SQL.
  EXPECT_EQ(query(*store, columns, 6),
            "reminder_1|evt_1|agent_ask_bubble|2024-03-01T08:00:00+00:00|NULL|NULL");

  n.responded_at = run_store_at(30);
  n.user_action = NotificationUserAction::Snoozed;
  // Not among the columns queried here; only the comparison of the whole record below shows that
  // it was stored.
  n.snooze_until = run_store_at(630);
  n.channel = "bubble";  // a changed channel reaches the payload only
  ASSERT_EQ(text(store->update_notification_event(n)), "ok");
  // Only the last two columns changed. The channel column keeps agent_ask_bubble although the
  // record now says "bubble", so a query on that column sees the channel as first inserted.
  EXPECT_EQ(query(*store, columns, 6),
            "reminder_1|evt_1|agent_ask_bubble|2024-03-01T08:00:00+00:00|"
            "2024-03-01T08:00:30+00:00|snoozed");
  auto back = store->get_notification_event("notify_1");
  ASSERT_TRUE(back && *back);
  // Equality includes the changed channel, so the record is read from its payload and not put
  // together from the columns.
  EXPECT_EQ(**back, n);
  EXPECT_EQ(id_or_none(store->get_notification_event("notify_2")), "none");
}

TEST(RunStore, NotificationListsNewestShownFirst) {
  auto store = run_store_open_memory();
  for (const auto& n :
       {notification("n1", "evt_1", run_store_at(0)), notification("n2", "evt_2", run_store_at(10)),
        notification("n3", "evt_1", run_store_at(20))}) {
    ASSERT_EQ(text(store->insert_notification_event(n)), "ok");
  }
  using L = std::vector<std::string>;
  EXPECT_EQ(run_store_ids(store->list_notification_events()), (L{"n3", "n2", "n1"}));
  EXPECT_EQ(run_store_ids(store->list_notification_events_for_event("evt_1")), (L{"n3", "n1"}));
  EXPECT_EQ(run_store_ids(store->list_notification_events_for_event("evt_9")), L{});
  // n2 is shown at exactly 10 and is kept by a bound of 10, but a bound one microsecond later
  // drops it. The last bound lies a second past the newest, n3 at 20.
  const struct {
    UtcTime since;
    L want;
  } cases[] = {
      {run_store_at(10), {"n3", "n2"}},  // shown exactly then counts
      {UtcTime{kRunStoreT0.seconds + 10, 1'000}, {"n3"}},
      {run_store_at(21), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_store_ids(store->list_notification_events_since(c.since)), c.want)
        << format_rfc3339(c.since);
  }
}

TEST(RunStore, RowItsReaderRefusesFailsTheReadWhole) {
  auto store = run_store_open_memory();
  // A readable row beside the broken one. In the due query it sorts first, at 07:59:50 against
  // 08:00:00, and still must not be returned once the next row fails.
  ASSERT_EQ(text(store->insert_reminder_task(reminder("good", "evt_0", ReminderChannel::Bubble,
                                                      ReminderStatus::Pending, run_store_at(-10)))),
            "ok");
  // The columns hold valid values, so the queries do select these rows; only the payloads fail, in
  // three ways: a missing field, a field of the wrong type, and text that is not JSON.
  exec(*store, R"(
    INSERT INTO reminder_task (id, event_id, channel, status, scheduled_at, payload) VALUES
      ('bad', 'evt_1', '"bubble"', '"pending"', '2024-03-01T08:00:00+00:00', '{"id":"bad"}');
    INSERT INTO harness_run (id, event_id, task_type, status, input_hash, payload) VALUES
      ('bad', 'evt_1', '"parse_rule"', '"succeeded"', 'h', '{"id":"bad","event_id":1}');
    INSERT INTO notification_event (id, reminder_id, event_id, channel, shown_at, payload) VALUES
      ('bad', 'r', 'evt_1', 'bubble', '2024-03-01T08:00:00+00:00', 'not json');)");
  // The leading "error: " comes from the test helpers, the rest from the store. Index 0 is the
  // position of the payload in the queries' results.
  const std::string prefix = "error: storage error: Conversion error from type Text at index: 0, ";
  // The error columns count characters of the payloads above: {"id":"bad"} ends at 12, where the
  // missing field is noticed, and the 1 after "event_id": stands at 24. Changing a payload shifts
  // them.
  const struct {
    std::string what;
    std::function<std::vector<std::string>()> read;
    std::string reader_error;
  } cases[] = {
      {"list reminders", [&] { return run_store_ids(store->list_reminder_tasks()); },
       "missing field `event_id` at line 1 column 12"},
      {"due reminders",
       [&] { return run_store_ids(store->list_due_reminder_tasks(run_store_at(0))); },
       "missing field `event_id` at line 1 column 12"},
      {"find reminder",
       [&] {
         // Single-row lookups are wrapped in a one-element list so that they share the table's
         // signature with the listings.
         return std::vector{
             id_or_none(store->find_reminder_task("evt_1", ReminderChannel::Bubble))};
       },
       "missing field `event_id` at line 1 column 12"},
      {"list runs", [&] { return run_store_ids(store->list_harness_runs(std::nullopt)); },
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {"idempotent run",
       [&] {
         // The broken run has no finish time, yet the lookup reaches it: type, hash and the
         // succeeded status are enough to select a row.
         return std::vector{
             id_or_none(store->find_idempotent_harness_run(HarnessTaskType::ParseRule, "h"))};
       },
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {"get notification",
       [&] { return std::vector{id_or_none(store->get_notification_event("bad"))}; },
       "expected ident at line 1 column 2"},
      {"notifications since",
       [&] { return run_store_ids(store->list_notification_events_since(run_store_at(-60))); },
       "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // Expects exactly one entry, the error, so a read that skipped the broken row or returned the
    // good one beside it would fail.
    EXPECT_EQ(c.read(), std::vector<std::string>{prefix + c.reader_error}) << c.what;
  }
}

}  // namespace
}  // namespace tandrel
