// Due-reminder dispatch and the mirroring of reminders onto other channels, on a real store
// with an injected clock: back-off, the attempt limit, channels that are off or cannot be
// reached, receipts and audit rows, harness reuse, store failures mid-pass and passes running
// at once.
#include "core/pipeline/reminder_dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/harness/harness.h"
#include "core/reminder/channel_mirror.h"
#include "core/tests/store_test_support.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::query;

// The fixture starts its manual clock here, and due times are written as offsets from it. A
// reminder at exactly this second is due on the first pass, one a second later is not.
constexpr UtcTime kReminderDispatchT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// The engine cannot be created without a classifier, and dispatch needs none. This one says it is
// disabled and answers a call with an error, so a path that did classify would get no made-up
// outcome.
class NullClassifier final : public ClassifierAdapter {
 public:
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest&) const override {
    return unexpected(CoreError::Classification("not in these tests"));
  }
  std::string name() const override { return "none"; }
  std::string model_version(const ClassificationRequest&) const override { return "none"; }
  bool enabled() const override { return false; }
};

// A channel that records what it was given and fails while `failure` is set.
class RecordingChannel final : public NotificationChannel {
 public:
  // The input is recorded before the delay and the failure are looked at, so `inputs` counts
  // tries, failed ones included: three failed attempts leave three entries. The lock is held
  // through the sleep, so a second delivery at the same time waits and is then recorded as well.
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override {
    std::lock_guard lock(mutex);
    inputs.push_back(input);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (failure) return unexpected(CoreError::Adapter(*failure));
    return DeliveryReceipt{"ref_" + input.reminder_id, now_utc()};
  }
  // Each question is counted, so a test can tell one probe per pass from one probe per reminder.
  // An empty answer means the channel can be reached.
  std::optional<std::string> unreachable() override {
    std::lock_guard lock(mutex);
    ++probes;
    return unreachable_because;
  }
  std::mutex mutex;
  std::vector<NotificationInput> inputs;
  std::optional<std::string> failure;
  std::optional<std::string> unreachable_because;
  int probes = 0;
  std::chrono::milliseconds delay{0};
};

// A channel whose delivery ends later, as the bubble's ends when the window shows it: it keeps
// the deliveries it started and ends each when told, from a thread of its own.
class LaterChannel final : public NotificationChannel {
 public:
  // A pass has to go through start_delivery on this channel. If it called the blocking form
  // instead, the reminder would come out failed rather than pending, and the tests would show it.
  CoreResult<DeliveryReceipt> deliver(const NotificationInput&) override {
    return unexpected(CoreError::Adapter("only started"));
  }
  // Keeps the callback and returns without calling it, which leaves the delivery open until end()
  // is called for the same reminder.
  void start_delivery(const NotificationInput& input, DeliverySettled settled) override {
    std::lock_guard lock(mutex);
    started.emplace_back(input.reminder_id, std::move(settled));
  }
  // Ends the delivery of that reminder.
  void end(const std::string& reminder_id, CoreResult<DeliveryReceipt> how) {
    // The callback is taken out under the lock but run after the lock is released, so it may call
    // back into this channel without a deadlock.
    DeliverySettled settled;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, s] : started) {
        // The entry stays in the list with an empty callback. A reminder that is started again
        // gets a second entry, and the check on `s` passes over the one that has already ended.
        if (id == reminder_id && s) settled = std::exchange(s, nullptr);
      }
    }
    ASSERT_TRUE(settled) << "no delivery of " << reminder_id << " under way";
    // The callback runs on another thread, as a real late end would, but the join means it has
    // finished when end() returns. Tests can therefore read the store straight away.
    std::thread([&] { settled(std::move(how)); }).join();
  }
  // Counts deliveries ever started, not those still open: three started and ended plus one
  // restarted gives 4.
  size_t count() {
    std::lock_guard lock(mutex);
    return started.size();
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, DeliverySettled>> started;
};

// Every test gets its own in-memory store, engine and recording channel. The store is shared with
// the engine, so a test can set up rows and read back what a pass wrote without going through the
// engine.
class ReminderDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    auto e = CoreEngine::create(store_, std::make_shared<NullClassifier>(), CoreOptions{});
    ASSERT_TRUE(e) << e.error().to_string();
    engine_ = *e;
    channel_ = std::make_shared<RecordingChannel>();
  }

  // Stores a reminder with a chosen id, status and retry count, so a test can begin in the middle
  // of a reminder's life. The due time is the caller's and may lie in the past.
  ReminderTask add(std::string id, std::string event, ReminderChannel channel, UtcTime at,
                   ReminderStatus status = ReminderStatus::Pending, uint32_t retries = 0,
                   ReminderNotice notice = ReminderNotice::Mail) {
    ReminderTask t =
        ReminderTask::create(std::move(event), {"标题 " + id, "正文", at, channel, notice});
    // The id that create() gave is replaced by a fixed one that the assertions can name. The move
    // has to come after the title is built, because the title also uses `id`.
    t.id = std::move(id);
    t.status = status;
    t.retry_count = retries;
    EXPECT_TRUE(store_->insert_reminder_task(t));
    return t;
  }

  // Reads the record afresh from the store, so assertions see what was written and not a copy held
  // by the test. An unknown id records a test failure and gives a default task, since an ASSERT
  // cannot be used in a function that returns a value.
  ReminderTask stored(const std::string& id) {
    auto all = store_->list_reminder_tasks();
    EXPECT_TRUE(all);
    for (auto& t : *all) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no reminder " << id;
    return {};
  }

  // Gives the ids a pass attempted, in the order it took them. Failed and still open deliveries
  // are included, but reminders the pass skipped are not, so an empty list does not mean that
  // nothing was changed.
  std::vector<std::string> dispatch_ids(UtcTime now, const ChannelAdapters& adapters) {
    auto r = dispatch_due_reminders(*engine_, now, adapters);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    std::vector<std::string> ids;
    if (r) {
      for (const auto& t : r->attempted) ids.push_back(t.id);
    }
    return ids;
  }

  ChannelAdapters system_only() { return {{ReminderChannel::System, channel_}}; }

  // The clock must be declared before the scope that refers to it: members are built in this order
  // and destroyed in reverse, so the clock outlives its use.
  ManualClock clock_{kReminderDispatchT0};
  ScopedClock scoped_{clock_};
  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<CoreEngine> engine_;
  std::shared_ptr<RecordingChannel> channel_;
};

// Seven reminders, of which three qualify. They come back by due time, 20 seconds ago, 10 seconds
// ago and now, which differs from the order they were added in.
TEST_F(ReminderDispatch, DueSelectionLimitAndOrder) {
  add("r_later", "e1", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 10, 0});
  add("r_first", "e2", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 20, 0},
      ReminderStatus::Failed, 2);
  // The earliest of the unfinished ones, but with 3 attempts spent it is at the limit. `r_first`,
  // with 2 spent, still has one try left.
  add("r_spent", "e3", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 30, 0},
      ReminderStatus::Failed, 3);
  add("r_now", "e4", ReminderChannel::System, kReminderDispatchT0);
  add("r_future", "e5", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds + 1, 0});
  add("r_sent", "e6", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 40, 0},
      ReminderStatus::Sent);
  add("r_dismissed", "e7", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 40, 0},
      ReminderStatus::Dismissed);
  const ReminderTask spent_before = stored("r_spent");

  EXPECT_EQ(dispatch_ids(kReminderDispatchT0, system_only()),
            (std::vector<std::string>{"r_first", "r_later", "r_now"}));
  // The whole record is compared, so a reminder at the limit must not be rewritten at all, not
  // even its update time.
  EXPECT_EQ(stored("r_spent"), spent_before);
  EXPECT_EQ(stored("r_future").status, ReminderStatus::Pending);
  EXPECT_EQ(channel_->inputs.size(), 3u);
  EXPECT_EQ(channel_->inputs[0].to_json(),
            R"({"reminder_id":"r_first","event_id":"e2","title":"标题 r_first","body":"正文",)"
            R"("metadata":{"channel":"system"}})");
}

TEST_F(ReminderDispatch, SuccessMarksSentWithOneAuditRowAndARun) {
  // Starts as a failed reminder with an old error, to show what a success resets: the error is
  // cleared, while the retry count stays at 1 as a record of the earlier attempt.
  auto t = add("r1", "e1", ReminderChannel::System, kReminderDispatchT0, ReminderStatus::Failed, 1);
  t.last_error = "adapter error: earlier";
  ASSERT_TRUE(store_->update_reminder_task(t));
  // The clock is now 5 seconds ahead of the time handed to the pass. That separates the two: the
  // pass time selects what is due, while `sent_at` must follow the clock.
  clock_.advance_seconds(5);

  auto r = dispatch_due_reminders(*engine_, kReminderDispatchT0, system_only());
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->attempted.size(), 1u);
  const ReminderTask sent = stored("r1");
  EXPECT_EQ(r->attempted.front(), sent);
  EXPECT_EQ(sent.status, ReminderStatus::Sent);
  EXPECT_EQ(sent.sent_at, clock_.now());
  EXPECT_FALSE(sent.last_error);
  EXPECT_EQ(sent.retry_count, 1u);

  // The action and target type are stored as JSON strings, quotes included, which is why the SQL
  // literal has double quotes inside the single ones. The target id is stored bare.
  EXPECT_EQ(query(*store_,
                  "SELECT action, target_type, target_id, json_extract(payload, '$.metadata') "
                  "FROM audit_log WHERE action = '\"notify\"'",
                  4),
            R"("notify"|"reminder"|r1|{"channel":"system","status":"sent"})");
  auto runs = store_->list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  const HarnessRun& run = runs->front();
  EXPECT_EQ(run.event_id, "e1");
  EXPECT_EQ(run.task_type, HarnessTaskType::SendNotification);
  EXPECT_EQ(run.status, HarnessRunStatus::Succeeded);
  EXPECT_EQ(run.access_level, AccessLevel::Header);
  EXPECT_EQ(run.output_schema, "tandrel.notification_receipt.v1");
  EXPECT_EQ(run.budget_ms, 60000u);
  // The hash is taken here from the reminder after delivery and still matches the run. So the
  // notification JSON must not carry fields that delivery changes, such as the status or
  // `sent_at`.
  EXPECT_EQ(run.input_hash, sha256_hex(*sent.to_notification().to_json()));
}

TEST_F(ReminderDispatch, FailuresBackOffUntilTheLimit) {
  channel_->failure = "os_notification_failed: no service";
  add("r1", "e1", ReminderChannel::System, kReminderDispatchT0);
  // The wait after attempt n is waits[n - 1], counted from the time of that attempt. The due times
  // run T0, T0+30, T0+330, and the third failure still moves the time on, to T0+2130.
  const int64_t waits[] = {30, 300, 1800};
  UtcTime due = kReminderDispatchT0;
  for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
    // Clock and pass time are kept equal in this loop, so the expected due time is simply `due`
    // plus the wait.
    clock_.set(due);
    if (attempt > 1) {
      // One second early the reminder is not due yet.
      EXPECT_TRUE(dispatch_ids(UtcTime{due.seconds - 1, 0}, system_only()).empty());
    }
    EXPECT_EQ(dispatch_ids(due, system_only()), std::vector<std::string>{"r1"});
    const ReminderTask t = stored("r1");
    EXPECT_EQ(t.status, ReminderStatus::Failed);
    EXPECT_EQ(t.retry_count, attempt);
    EXPECT_EQ(t.scheduled_at, (UtcTime{due.seconds + waits[attempt - 1], 0}));
    EXPECT_EQ(t.last_error, "adapter error: os_notification_failed: no service");
    due = t.scheduled_at;
  }
  // A day past the last due time the reminder is still left alone, so it is the attempt count that
  // stops it and not the schedule.
  clock_.set(UtcTime{due.seconds + 86400, 0});
  EXPECT_TRUE(dispatch_ids(clock_.now(), system_only()).empty());
  // The same notification reached the channel three times, so a failed run is not reused the way a
  // succeeded one is.
  EXPECT_EQ(channel_->inputs.size(), 3u);
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM audit_log WHERE action = '\"notify\"'"), "0");
  EXPECT_EQ(query(*store_,
                  "SELECT json_extract(payload, '$.error_code') FROM harness_run "
                  "WHERE status = '\"failed\"' LIMIT 1"),
            "adapter_error");
}

// A channel missing from the adapter map counts as switched off. Its due reminders are dismissed
// with a reason, at no cost in attempts: the counts 0 and 1 stay as they were.
TEST_F(ReminderDispatch, AChannelWithoutAnAdapterIsOffAndPassedOver) {
  add("r_bubble", "e1", ReminderChannel::Bubble, kReminderDispatchT0);
  add("r_system", "e2", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 1, 0},
      ReminderStatus::Failed, 1);
  auto r = dispatch_due_reminders(*engine_, kReminderDispatchT0, {});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->attempted.empty());
  ASSERT_EQ(r->skipped.size(), 2u);
  // Skipped reminders are listed by due time too, so the one due a second earlier comes first
  // although it was added second.
  EXPECT_EQ(r->skipped[0].id, "r_system");
  EXPECT_TRUE(r->reachability.empty());
  for (const char* id : {"r_bubble", "r_system"}) {
    const ReminderTask t = stored(id);
    EXPECT_EQ(t.status, ReminderStatus::Dismissed) << id;
    EXPECT_EQ(t.last_error, "通道未开启，未投递");
    EXPECT_EQ(t.updated_at, kReminderDispatchT0);
  }
  EXPECT_EQ(stored("r_bubble").retry_count, 0u);
  EXPECT_EQ(stored("r_system").retry_count, 1u);
  // Passed over for good: switching the channel on later does not replay them.
  clock_.advance_seconds(3600);
  EXPECT_TRUE(dispatch_ids(clock_.now(), {{ReminderChannel::Bubble, channel_}}).empty());
  EXPECT_TRUE(channel_->inputs.empty());
  // Nothing was handed to a channel, so neither a harness run nor an audit row may exist. The
  // reason is kept only on the reminder.
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM harness_run"), "0");
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM audit_log"), "0");
}

// Two reminders wait on a channel that cannot be reached and one on a channel that can, so the
// test also shows that one dead channel does not hold up another.
TEST_F(ReminderDispatch, AnUnreachableChannelIsAskedOnceAndItsRemindersWaitForARetry) {
  channel_->unreachable_because = "no notification service";
  auto bubble = std::make_shared<RecordingChannel>();
  add("r1", "e1", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 2, 0});
  add("r2", "e2", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 1, 0});
  add("r_bubble", "e1", ReminderChannel::Bubble, kReminderDispatchT0);
  auto r = dispatch_due_reminders(
      *engine_, kReminderDispatchT0,
      {{ReminderChannel::System, channel_}, {ReminderChannel::Bubble, bubble}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(channel_->probes, 1);
  EXPECT_TRUE(channel_->inputs.empty());
  // Each channel that was asked has an entry: the reason if it cannot be reached, an empty value
  // if it can.
  EXPECT_EQ(r->reachability, (std::map<ReminderChannel, std::optional<std::string>>{
                                 {ReminderChannel::System, "no notification service"},
                                 {ReminderChannel::Bubble, std::nullopt}}));
  ASSERT_EQ(r->attempted.size(), 1u);
  EXPECT_EQ(r->attempted[0].id, "r_bubble");
  EXPECT_EQ(stored("r_bubble").status, ReminderStatus::Sent);
  // Not dismissed: failed with one attempt spent, due again after its back-off.
  ASSERT_EQ(r->skipped.size(), 2u);
  for (const char* id : {"r1", "r2"}) {
    const ReminderTask t = stored(id);
    EXPECT_EQ(t.status, ReminderStatus::Failed) << id;
    EXPECT_EQ(t.retry_count, 1u);
    // Both get the same new time although they were due a second apart, because the back-off is
    // counted from the pass and not from the old due time.
    EXPECT_EQ(t.scheduled_at, (UtcTime{kReminderDispatchT0.seconds + 30, 0}));
    EXPECT_EQ(t.last_error, "通道无法连接，未投递：no notification service");
  }
  // The one run belongs to the bubble. A reminder held back by the probe never starts a run.
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM harness_run"), "1");
  EXPECT_TRUE(dispatch_ids(kReminderDispatchT0, system_only()).empty());

  // The service answers again by the retry: the next pass delivers both, one probe more.
  channel_->unreachable_because.reset();
  clock_.advance_seconds(30);
  EXPECT_EQ(dispatch_ids(clock_.now(), system_only()), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(stored("r1").status, ReminderStatus::Sent);
  EXPECT_EQ(channel_->inputs.size(), 2u);
  // Three passes but two probes: the pass in between had nothing due on the channel, and so it did
  // not ask.
  EXPECT_EQ(channel_->probes, 2);

  // A channel that stays unreachable spends the attempts and then leaves the reminder alone.
  channel_->unreachable_because = "still gone";
  add("r3", "e3", ReminderChannel::System, clock_.now());
  // The passes are an hour apart, longer than the longest back-off of 1800 seconds, so the
  // reminder is due on each until its attempts are spent. The passes after that must leave the
  // count at the limit.
  for (int pass = 0; pass < 5; ++pass) {
    ASSERT_TRUE(dispatch_due_reminders(*engine_, clock_.now(), system_only()));
    clock_.advance_seconds(3600);
  }
  EXPECT_EQ(stored("r3").status, ReminderStatus::Failed);
  EXPECT_EQ(stored("r3").retry_count, engine_->options().max_reminder_attempts);
}

// A pass does not wait for a delivery that ends later: its reminder stays pending, is not
// started again while it is under way, and is marked when it ends, on the record as it is then.
TEST_F(ReminderDispatch, ADeliveryThatEndsLaterHoldsNoPassAndIsMarkedWhenItEnds) {
  auto bubble = std::make_shared<LaterChannel>();
  const ChannelAdapters adapters{{ReminderChannel::Bubble, bubble}};
  add("r_shown", "e1", ReminderChannel::Bubble, UtcTime{kReminderDispatchT0.seconds - 3, 0});
  add("r_lost", "e2", ReminderChannel::Bubble, UtcTime{kReminderDispatchT0.seconds - 2, 0});
  add("r_handled", "e3", ReminderChannel::Bubble, UtcTime{kReminderDispatchT0.seconds - 1, 0});
  auto r = dispatch_due_reminders(*engine_, kReminderDispatchT0, adapters);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->attempted.size(), 3u);
  // Attempted here means started. The stored status stays pending, so the status alone does not
  // tell an open delivery from a reminder nobody has picked up.
  for (const ReminderTask& t : r->attempted) EXPECT_EQ(t.status, ReminderStatus::Pending) << t.id;
  EXPECT_EQ(bubble->count(), 3u);
  // The three are still pending and due in the store, yet a second pass starts none of them: a
  // delivery under way has to hold its reminder back.
  EXPECT_TRUE(dispatch_ids(kReminderDispatchT0, adapters).empty());
  EXPECT_EQ(bubble->count(), 3u);
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM harness_run WHERE status = '\"running\"'"), "3");

  clock_.advance_seconds(2);
  bubble->end("r_shown", DeliveryReceipt{"notify_1", clock_.now()});
  const ReminderTask shown = stored("r_shown");
  EXPECT_EQ(shown.status, ReminderStatus::Sent);
  EXPECT_EQ(shown.sent_at, clock_.now());
  bubble->end("r_lost", unexpected(CoreError::Adapter("气泡未能显示：5 秒内没有页面收下它")));
  const ReminderTask lost = stored("r_lost");
  EXPECT_EQ(lost.status, ReminderStatus::Failed);
  EXPECT_EQ(lost.retry_count, 1u);
  EXPECT_EQ(lost.last_error, "adapter error: 气泡未能显示：5 秒内没有页面收下它");
  // The back-off runs from the moment the delivery ended, T0+2, and not from its start, which
  // makes the retry due at T0+32.
  EXPECT_EQ(lost.scheduled_at, (UtcTime{clock_.now().seconds + 30, 0}));
  // Dismissed while its bubble was on the way: the late end keeps that.
  ReminderTask handled = stored("r_handled");
  handled.status = ReminderStatus::Dismissed;
  ASSERT_TRUE(store_->update_reminder_task(handled));
  bubble->end("r_handled", DeliveryReceipt{"notify_3", clock_.now()});
  // Comparing the whole record shows that the late receipt wrote nothing over the dismissal.
  // Marking from the copy taken at the start would have turned it into sent.
  EXPECT_EQ(stored("r_handled"), handled);

  EXPECT_EQ(query(*store_,
                  "SELECT target_id FROM audit_log WHERE action = '\"notify\"' ORDER BY target_id"),
            "r_shown");
  // Two runs succeeded although only one reminder was marked sent: the run records how the
  // delivery itself ended, whatever became of the reminder. The inner ORDER BY is there to give
  // the joined text a fixed order.
  EXPECT_EQ(query(*store_,
                  "SELECT group_concat(status, ' ') FROM (SELECT status FROM harness_run "
                  "ORDER BY status)"),
            R"("failed" "succeeded" "succeeded")");
  // Ended, the failed one is due again after its back-off, and started anew.
  clock_.advance_seconds(30);
  EXPECT_EQ(dispatch_ids(clock_.now(), adapters), std::vector<std::string>{"r_lost"});
  EXPECT_EQ(bubble->count(), 4u);
}

TEST_F(ReminderDispatch, IdenticalNotificationReusesTheDeliveredRun) {
  add("r1", "e1", ReminderChannel::System, kReminderDispatchT0);
  ASSERT_EQ(dispatch_ids(kReminderDispatchT0, system_only()).size(), 1u);
  // The retry of deliveries puts the same notification back; the earlier receipt stands.
  ReminderTask again = stored("r1");
  again.reset_for_retry();
  ASSERT_TRUE(store_->update_reminder_task(again));
  // The reminder counts as attempted and is marked sent again, but from the stored run: the
  // channel still has one input and there is still one run.
  EXPECT_EQ(dispatch_ids(clock_.now(), system_only()), std::vector<std::string>{"r1"});
  EXPECT_EQ(stored("r1").status, ReminderStatus::Sent);
  EXPECT_EQ(channel_->inputs.size(), 1u);
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM harness_run"), "1");
}

TEST_F(ReminderDispatch, StoreErrorEndsThePassKeepingEarlierChanges) {
  add("r1", "e1", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 2, 0});
  add("r2", "e2", ReminderChannel::System, UtcTime{kReminderDispatchT0.seconds - 1, 0});
  add("r3", "e3", ReminderChannel::System, kReminderDispatchT0);
  // Makes the store refuse only the update of `r2`. Inserts and the other reminders are
  // unaffected, so the pass breaks in the middle and not at the start.
  exec(*store_,
       "CREATE TRIGGER refuse_r2 BEFORE UPDATE ON reminder_task WHEN NEW.id = 'r2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = dispatch_due_reminders(*engine_, kReminderDispatchT0, system_only());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Storage);
  EXPECT_EQ(stored("r1").status, ReminderStatus::Sent);
  EXPECT_EQ(stored("r3").status, ReminderStatus::Pending);
  // `r2` had reached the channel before its update was refused, hence two inputs. `r1` keeps its
  // sent mark, as the pass is not one transaction, and `r3` was not tried.
  EXPECT_EQ(channel_->inputs.size(), 2u);
}

TEST_F(ReminderDispatch, PassesAtOnceDeliverOnce) {
  add("r1", "e1", ReminderChannel::System, kReminderDispatchT0);
  // The slow delivery makes the two passes overlap. Without it the first could finish before the
  // second began, and the test would say nothing about passes at once.
  channel_->delay = std::chrono::milliseconds(200);
  std::atomic<size_t> handled{0};
  auto pass = [&] {
    auto r = dispatch_due_reminders(*engine_, kReminderDispatchT0, system_only());
    if (r) handled += r->attempted.size();
  };
  std::thread a(pass);
  std::thread b(pass);
  a.join();
  b.join();
  EXPECT_EQ(channel_->inputs.size(), 1u);
  // The sum over both passes is 1, so the pass that lost must not report the reminder as attempted
  // either.
  EXPECT_EQ(handled.load(), 1u);
}

TEST_F(ReminderDispatch, NotificationHashDependsOnTheChannel) {
  auto bubble =
      ReminderTask::create("e1", {"t", "b", kReminderDispatchT0, ReminderChannel::Bubble});
  // create() gives its own id, and the id is part of the hashed JSON, so it is fixed here to make
  // the expected hash known.
  bubble.id = "reminder_1";
  auto system = bubble;
  system.channel = ReminderChannel::System;
  auto hash = harness_input_hash(bubble.to_notification());
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, sha256_hex(R"({"reminder_id":"reminder_1","event_id":"e1","title":"t",)"
                              R"("body":"b","metadata":{"channel":"bubble"}})"));
  // Only the channel in the metadata differs. If the hashes were equal, a delivery on the bubble
  // would pass for one on the system channel and the second would be skipped.
  EXPECT_NE(*hash, *harness_input_hash(system.to_notification()));
}

class ReminderMirror : public ReminderDispatch {
 protected:
  std::vector<ReminderTask> on(ReminderChannel channel) {
    auto all = store_->list_reminder_tasks();
    EXPECT_TRUE(all);
    std::vector<ReminderTask> out;
    for (auto& t : *all) {
      if (t.channel == channel) out.push_back(t);
    }
    return out;
  }
};

TEST_F(ReminderMirror, OneTwinPerEventOnTheTarget) {
  // e1 has two reminders on other channels, e2 one, e3 already one on the target.
  add("r_late", "e1", ReminderChannel::Bubble, UtcTime{kReminderDispatchT0.seconds - 10, 0});
  add("r_early", "e1", ReminderChannel::LocalWebhook, UtcTime{kReminderDispatchT0.seconds - 20, 0});
  add("r_hook", "e2", ReminderChannel::LocalWebhook, kReminderDispatchT0);
  add("r_own", "e3", ReminderChannel::System, kReminderDispatchT0);
  add("r_other", "e3", ReminderChannel::Bubble, kReminderDispatchT0);
  // Moves the clock away from the creation time of the sources, so that a twin's `created_at`,
  // copied from its source, can be told from its `updated_at`, which is the time of mirroring.
  clock_.advance_seconds(3);

  // The 3 is the attempt limit. Events e1 and e2 get a twin each; e3 gets none, as `r_own` already
  // holds its place on the target, which makes three reminders there in all.
  auto twins = mirror_reminders_onto(*store_, ReminderChannel::System, 3);
  ASSERT_TRUE(twins) << twins.error().to_string();
  ASSERT_EQ(twins->size(), 2u);
  auto on_system = on(ReminderChannel::System);
  EXPECT_EQ(on_system.size(), 3u);
  // List order is latest scheduled first: e2's twin, then e1's from its later reminder.
  EXPECT_EQ((*twins)[0].event_id, "e2");
  EXPECT_EQ((*twins)[0].title, "标题 r_hook");
  const ReminderTask& twin = (*twins)[1];
  EXPECT_EQ(twin.event_id, "e1");
  EXPECT_EQ(twin.title, "标题 r_late");
  EXPECT_EQ(twin.body, "正文");
  EXPECT_EQ(twin.scheduled_at, (UtcTime{kReminderDispatchT0.seconds - 10, 0}));
  EXPECT_EQ(twin.status, ReminderStatus::Pending);
  EXPECT_EQ(twin.retry_count, 0u);
  EXPECT_EQ(twin.id.rfind("reminder_", 0), 0u);
  // The same notice on another route: it keeps the notice's creation time.
  EXPECT_EQ(twin.created_at, kReminderDispatchT0);
  EXPECT_EQ(twin.updated_at, clock_.now());

  auto again = mirror_reminders_onto(*store_, ReminderChannel::System, 3);
  ASSERT_TRUE(again);
  // Mirroring may be repeated freely: the twins made by the first call hold the places, so the
  // second finds nothing to add.
  EXPECT_TRUE(again->empty());
}

TEST_F(ReminderMirror, OnlyRemindersStillToBeDelivered) {
  struct Case {
    ReminderStatus status;
    uint32_t retries;
    bool twinned;
  };
  // With a limit of 3, a reminder that failed twice still has a try left and gets a twin, while
  // one that failed three times has been given up and does not.
  const Case cases[] = {
      {ReminderStatus::Pending, 0, true},    {ReminderStatus::Failed, 2, true},
      {ReminderStatus::Failed, 3, false},    {ReminderStatus::Sent, 0, false},
      {ReminderStatus::Dismissed, 0, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case has an event of its own, so a twin made for one cannot fill the place of another.
    add("r" + std::to_string(i), "e" + std::to_string(i), ReminderChannel::Bubble,
        kReminderDispatchT0, cases[i].status, cases[i].retries);
  }
  ASSERT_TRUE(mirror_reminders_onto(*store_, ReminderChannel::LocalWebhook, 3));
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto twin = store_->find_reminder_task("e" + std::to_string(i), ReminderChannel::LocalWebhook);
    ASSERT_TRUE(twin);
    // Two layers are checked: the assertion above says that the lookup worked, this one whether it
    // found a twin.
    EXPECT_EQ(twin->has_value(), cases[i].twinned) << i;
  }
}

// A deadline's notice takes its event's place for deadline notices on its channel whatever the
// place holds, as a fresh pending reminder; the mail's own reminder and its arrival alert keep
// their places beside it, whatever they hold.
TEST_F(ReminderMirror, ADeadlineNoticeTakesOnlyTheDeadlinePlace) {
  struct Case {
    const char* name;
    std::optional<ReminderStatus> held;  // none: the places are empty
    uint32_t retries;
  };
  const Case cases[] = {
      {"empty", std::nullopt, 0},
      {"delivered", ReminderStatus::Sent, 0},
      {"dismissed", ReminderStatus::Dismissed, 0},
      {"given up", ReminderStatus::Failed, 3},
      {"failing", ReminderStatus::Failed, 1},
      {"waiting", ReminderStatus::Pending, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string event = "e" + std::to_string(i);
    std::vector<ReminderTask> beside;
    if (cases[i].held) {
      for (ReminderNotice notice :
           {ReminderNotice::Mail, ReminderNotice::Arrival, ReminderNotice::Deadline}) {
        ReminderTask old =
            add(fmt::format("old{}_{}", i, enum_name(notice)), event, ReminderChannel::Bubble,
                kReminderDispatchT0, *cases[i].held, cases[i].retries, notice);
        // An old error and sent time are put on every held reminder, so the checks below can tell
        // a fresh record from an old one with only its status reset.
        old.last_error = "notification adapter missing";
        old.sent_at = kReminderDispatchT0;
        ASSERT_TRUE(store_->update_reminder_task(old));
        if (notice != ReminderNotice::Deadline) beside.push_back(old);
      }
    }
    ReminderDraft deadline = ReminderDraft::bubble_now("决断事项临近", "确认报价");
    deadline.notice = ReminderNotice::Deadline;
    auto posted = post_reminder(*store_, event, deadline);
    ASSERT_TRUE(posted) << posted.error().to_string();
    // The held reminders have ids beginning with "old", so this prefix shows that the place was
    // given to a new reminder with a new id.
    EXPECT_EQ(posted->id.rfind("reminder_", 0), 0u);
    EXPECT_EQ(stored(posted->id), *posted);
    EXPECT_EQ(posted->notice_kind(), ReminderNotice::Deadline);
    EXPECT_EQ(posted->status, ReminderStatus::Pending);
    EXPECT_EQ(posted->retry_count, 0u);
    EXPECT_EQ(posted->sent_at, std::nullopt);
    EXPECT_EQ(posted->last_error, std::nullopt);
    EXPECT_EQ(posted->title, "决断事项临近");
    EXPECT_EQ(posted->scheduled_at, clock_.now());
    const auto held = on(ReminderChannel::Bubble);
    const auto here = std::count_if(held.begin(), held.end(),
                                    [&](const ReminderTask& t) { return t.event_id == event; });
    // With places held, three reminders were stored and three remain: mail, arrival and the new
    // deadline, the old deadline being gone. In the empty case the count is 0 + 1.
    EXPECT_EQ(here, static_cast<long>(beside.size() + 1));
    for (const ReminderTask& other : beside) EXPECT_EQ(stored(other.id), other);
  }
}

// An arrival is told once: a second one for the same mail leaves the first in its place, however
// it went, and is not stored.
TEST_F(ReminderMirror, AnArrivalIsToldOnce) {
  ReminderDraft arrival = ReminderDraft::bubble_now("重要邮件：报价", "来自 王总");
  arrival.notice = ReminderNotice::Arrival;
  auto first = post_reminder(*store_, "e1", arrival);
  ASSERT_TRUE(first) << first.error().to_string();
  const ChannelAdapters bubble{{ReminderChannel::Bubble, channel_}};
  // The first arrival fails on purpose. Even a failed one keeps its place, and the second post
  // answers with that stored reminder instead of the new draft.
  channel_->failure = "bubble down";
  EXPECT_EQ(dispatch_ids(clock_.now(), bubble).size(), 1u);
  clock_.advance_seconds(60);
  auto second = post_reminder(*store_, "e1", arrival);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->status, ReminderStatus::Failed);
  ASSERT_EQ(on(ReminderChannel::Bubble).size(), 1u);
}

// The same words told again later are a new delivery, not the earlier one replayed.
TEST_F(ReminderMirror, ANoticeToldAgainIsDeliveredAgain) {
  const ChannelAdapters bubble{{ReminderChannel::Bubble, channel_}};
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(
        post_reminder(*store_, "e1", ReminderDraft::bubble_now("决断事项临近", "确认报价")));
    // Event, words and channel are the same in both rounds, so only a new reminder id can make the
    // notification differ. If the id were kept, the first round's run would be reused and the
    // channel would not be called.
    EXPECT_EQ(dispatch_ids(clock_.now(), bubble).size(), 1u) << round;
    clock_.advance_seconds(48 * 3600);
  }
  EXPECT_EQ(channel_->inputs.size(), 2u);
  // Two deliveries but one stored reminder, because the second notice took over the place of the
  // first.
  ASSERT_EQ(on(ReminderChannel::Bubble).size(), 1u);
  EXPECT_EQ(on(ReminderChannel::Bubble)[0].status, ReminderStatus::Sent);
}

// A notice reaches each channel once: a newer one takes over the places of the older one's twins
// (delivered or not), and a twin never goes back to the channel its notice came from.
TEST_F(ReminderMirror, ANewerNoticeTakesEachPlaceOnceAndTwinsNeverReturn) {
  auto robot = std::make_shared<RecordingChannel>();
  // Bubble and system share one recorder and the robot has its own, so the robot can fail alone. A
  // notice told on both of the others gives two inputs in `channel_`.
  const ChannelAdapters all{{ReminderChannel::Bubble, channel_},
                            {ReminderChannel::System, channel_},
                            {ReminderChannel::LocalWebhook, robot}};
  const auto mirror_all = [&] {
    for (ReminderChannel target :
         {ReminderChannel::LocalWebhook, ReminderChannel::System, ReminderChannel::Bubble}) {
      ASSERT_TRUE(mirror_reminders_onto(*store_, target, 3));
    }
  };
  // The arrival notice on the system channel, delivered with its twins; the robot fails.
  add("arrival", "e1", ReminderChannel::System, kReminderDispatchT0);
  clock_.advance_seconds(5);
  mirror_all();
  robot->failure = "robot down";
  // Three attempts are the arrival itself and its two twins. The robot's counts although it fails,
  // and with tries left it remains a possible source for the mirroring that follows.
  EXPECT_EQ(dispatch_ids(clock_.now(), all).size(), 3u);
  // The robot's waiting twin is not handed back to the channels that told it already.
  mirror_all();
  EXPECT_EQ(stored("arrival").status, ReminderStatus::Sent);
  ASSERT_EQ(on(ReminderChannel::Bubble).size(), 1u);
  EXPECT_EQ(on(ReminderChannel::Bubble)[0].status, ReminderStatus::Sent);
  ASSERT_EQ(on(ReminderChannel::LocalWebhook).size(), 1u);
  EXPECT_EQ(on(ReminderChannel::LocalWebhook)[0].status, ReminderStatus::Failed);

  // A day later the deadline's notice: it stands on every channel beside the arrival, which the
  // robot still waits to be told.
  clock_.advance_seconds(86400);
  ReminderDraft deadline = ReminderDraft::bubble_now("决断事项临近", "确认报价");
  deadline.notice = ReminderNotice::Deadline;
  ASSERT_TRUE(post_reminder(*store_, "e1", deadline));
  mirror_all();
  // Run twice on purpose: the second round sees the twins made by the first and must not add to
  // them.
  mirror_all();
  for (ReminderChannel channel :
       {ReminderChannel::Bubble, ReminderChannel::System, ReminderChannel::LocalWebhook}) {
    // Holds one status for each title. How many copies there are is settled further down by the
    // number of attempts.
    std::map<std::string, ReminderStatus> held;
    for (const ReminderTask& t : on(channel)) held[t.title] = t.status;
    EXPECT_EQ(held.size(), 2u) << enum_name(channel);
    EXPECT_EQ(held["决断事项临近"], ReminderStatus::Pending) << enum_name(channel);
    EXPECT_EQ(held["标题 arrival"], channel == ReminderChannel::LocalWebhook
                                        ? ReminderStatus::Failed
                                        : ReminderStatus::Sent)
        << enum_name(channel);
  }
  robot->failure.reset();
  channel_->inputs.clear();
  robot->inputs.clear();
  // The robot's retry is due after its back-off; by then everything waiting goes once.
  clock_.advance_seconds(60);
  // Four attempts are the deadline on each of the three channels plus the arrival the robot still
  // owed. A twin too many would make it five.
  EXPECT_EQ(dispatch_ids(clock_.now(), all).size(), 4u);
  mirror_all();
  EXPECT_TRUE(dispatch_ids(clock_.now(), all).empty());
  ASSERT_EQ(channel_->inputs.size(), 2u);
  for (const auto& input : channel_->inputs) EXPECT_EQ(input.title, "决断事项临近");
  std::vector<std::string> told_robot;
  for (const auto& input : robot->inputs) told_robot.push_back(input.title);
  // Sorted so that the check does not depend on which of the two the pass sent first.
  std::sort(told_robot.begin(), told_robot.end());
  EXPECT_EQ(told_robot, (std::vector<std::string>{"决断事项临近", "标题 arrival"}));
}

TEST(ReminderStatusValue, StringOrSingleKeyMap) {
  // The second column holds either the status name or the error text, so one comparison serves
  // both outcomes. A map is accepted only with a single key, the variant's name, as in
  // {"sent":null}; a second key is refused even if it is a valid name too.
  const std::pair<std::string, std::string> cases[] = {
      {R"("sent")", "sent"},
      {R"({"sent":null})", "sent"},
      {R"({"sent":null,"failed":null})", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {R"("done")",
       "unknown variant `done`, expected one of `pending`, `sent`, `failed`, `dismissed`"},
  };
  for (const auto& [text, expected] : cases) {
    auto value = parse_json_value(text);
    ASSERT_TRUE(value) << text;
    auto status = from_json_value<ReminderStatus>(*value);
    EXPECT_EQ(status ? std::string(enum_name(*status)) : status.error().to_string(), expected)
        << text;
  }
}

}  // namespace
}  // namespace tandrel
