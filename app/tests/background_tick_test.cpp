// The background tick in a real store under a manual clock: its summary, the catch-up window,
// the cap on due wake-ups, the one pending backstop sweep, a failing wake-up among others, ask
// maintenance, memory-candidate expiry, the thread rescan after new mail from a scripted IMAP
// server, the one delivery of the new mail's reminders, and the worker thread that a stop ends at
// once.
#include "app/agent/background_tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/scripted_imap_fixture.h"
#include "app/tests/service_test_support.h"
#include "app/wakeups/wakeup_service.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// The nanoseconds are not zero, so a test can step one nanosecond back (500 to 499) without
// borrowing from the seconds.
constexpr UtcTime kBackgroundTickNow{1'750'000'000, 500};
constexpr int64_t kHour = 3600;

// Moves by whole seconds and keeps the nanoseconds, so a distance from now is exact; a negative
// argument gives a time in the past.
UtcTime background_tick_after(int64_t seconds) {
  return UtcTime{kBackgroundTickNow.seconds + seconds, kBackgroundTickNow.nanos};
}

// Builds the whole summary line for exact comparison. Only the five counts passed in can vary; AI
// runs, bubbles, deliveries, candidates and rule suggestions are fixed at 0, so a tick that moves
// one of those has to be checked by substring. For example, summary_with(2, 0, 0, 1) reads as two
// derived asks and one expired candidate.
std::string summary_with(uint64_t derived, uint64_t wakeups, uint64_t maintained = 0,
                         uint64_t expired = 0, uint64_t new_mail = 0) {
  return "后台轮询完成：新增 " + std::to_string(new_mail) + " 封，AI 处理 0 封，维护询问 " +
         std::to_string(maintained) + " 条，派生询问 " + std::to_string(derived) +
         " 条，询问气泡 0 条，唤醒 " + std::to_string(wakeups) +
         " 条，投递 0 条，候选 +0，规则建议 +0，过期记忆候选 " + std::to_string(expired) + " 条";
}

// Puts wake-ups and asks straight into the store in the state a test needs, runs one tick on the
// calling thread, and reads the rows back. Since the manual clock moves only when a test moves it,
// each boundary can be hit exactly.
class BackgroundTick : public testing_support::ServiceTest {
 protected:
  // A failed tick is reported here and gives an empty string, which then also fails the comparison
  // with any expected summary.
  std::string tick() {
    auto r = service->agent().background_tick();
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : std::string();
  }

  // Returns the wake-up as stored, so the test can find it again by id after a tick. The default
  // gap is six hours; two wake-ups for one target within it collapse, so tests that want several
  // to fire give each its own target.
  AgentWakeup put(WakeupKind kind, WakeupTargetKind target_kind, const std::string& target,
                  UtcTime at, uint32_t gap = 21600) {
    auto w = AgentWakeup::create(kind, target_kind, target, at, "test", gap);
    EXPECT_TRUE(store().upsert_agent_wakeup(w));
    return w;
  }

  // A wake-up aimed at the wrong kind of target: it fires and does nothing else.
  AgentWakeup put_inert(const std::string& target, UtcTime at) {
    return put(WakeupKind::FocusReview, WakeupTargetKind::Global, target, at);
  }

  // Two layers are checked: the outer result for a store error, the inner optional for a missing
  // row. Either one fails the test and yields a default object in place of a bad dereference.
  AgentWakeup stored(const std::string& id) {
    auto w = store().get_agent_wakeup(id);
    EXPECT_TRUE(w && *w) << id;
    return w && *w ? **w : AgentWakeup{};
  }

  // Filters on Pending, so wake-ups that have fired or been superseded do not show up in the
  // counts made from it.
  std::vector<AgentWakeup> pending_of(WakeupTargetKind kind, const std::string& target) {
    auto r = store().list_agent_wakeups_for_target(kind, target, WakeupStatus::Pending);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<AgentWakeup>{};
  }

  // Creates the ask in the ordinary way and then overwrites its status, channel plan and times.
  // That lets a test start from, say, a bubble shown ten minutes ago without running the steps
  // that lead there.
  AgentAsk put_ask(AskKind kind, AskStatus status, ChannelPlan plan,
                   std::optional<UtcTime> shown_at, std::optional<UtcTime> expires_at) {
    auto ask = create_agent_ask(kind, AskUrgency::Today, "要看一下吗？", {}, {},
                                AskOrigin{AskOrigin::Manual{}}, std::nullopt);
    EXPECT_TRUE(ask);
    ask->status = status;
    ask->channel_plan = plan;
    ask->bubble_shown_at = shown_at;
    ask->expires_at = expires_at;
    EXPECT_TRUE(store().upsert_agent_ask(*ask));
    return *ask;
  }

  AgentAsk stored_ask(const std::string& id) {
    auto a = store().get_agent_ask(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : AgentAsk{};
  }

  // Order matters: the scope refers to the clock, so the clock must be built first and destroyed
  // last.
  ManualClock clock{kBackgroundTickNow};
  ScopedClock scoped{clock};
};

// The expected line is written out in full rather than built by summary_with, so the helper's
// wording is itself held to a literal.
TEST_F(BackgroundTick, AQuietTickCountsNothingAndRecordsItsTime) {
  EXPECT_EQ(tick(),
            "后台轮询完成：新增 0 封，AI 处理 0 封，维护询问 0 条，派生询问 0 条，询问气泡 0 "
            "条，唤醒 0 条，投递 0 条，候选 +0，规则建议 +0，过期记忆候选 0 条");
  EXPECT_EQ(service->last_tick_at.copy(), kBackgroundTickNow);
  // Without new mail no thread rescan is looked for or placed.
  EXPECT_TRUE(pending_of(WakeupTargetKind::Global, "thread_rescan").empty());
}

// Probes both sides of the catch-up limit. A gap of exactly the window is still an ordinary tick,
// and one nanosecond more is a catch-up. The window is 120 s for polls of 5 and 30 s and 1800 s
// for a poll of 1200 s. A first tick has no earlier time to measure from and is no catch-up.
TEST_F(BackgroundTick, CatchUpStartsOneNanosecondPastTheWindow) {
  struct Case {
    std::string name;
    uint32_t poll_seconds;
    std::optional<UtcTime> last_tick_at;
    bool catch_up;
    uint64_t interval;
  };
  // The last number is the interval the service really uses: a poll of 5 s is raised to 10, the
  // others stay as set.
  const Case cases[] = {
      {"first tick", 60, std::nullopt, false, 60},
      {"poll 30: exactly 120 s", 30, background_tick_after(-120), false, 30},
      {"poll 30: 120 s and 1 ns", 30,
       UtcTime{kBackgroundTickNow.seconds - 120, kBackgroundTickNow.nanos - 1}, true, 30},
      {"poll 5: 120 s and 1 ns", 5,
       UtcTime{kBackgroundTickNow.seconds - 120, kBackgroundTickNow.nanos - 1}, true, 10},
      {"poll 1200: exactly 1800 s", 1200, background_tick_after(-1800), false, 1200},
      {"poll 1200: 1800 s and 1 ns", 1200,
       UtcTime{kBackgroundTickNow.seconds - 1800, kBackgroundTickNow.nanos - 1}, true, 1200},
  };
  // The store is kept across the cases, so each case takes a fresh target; a wake-up left by an
  // earlier case would otherwise count as a sibling.
  int n = 0;
  for (const Case& c : cases) {
    service->user_settings.write([&](UserSettings& s) { s.poll_seconds = c.poll_seconds; });
    // Must be set again for each case, since the previous tick has overwritten it with the current
    // time.
    service->last_tick_at.write([&](std::optional<UtcTime>& at) { at = c.last_tick_at; });
    EXPECT_EQ(service->agent().background_interval_secs(), c.interval) << c.name;

    // A sibling fired a moment ago makes this wake-up collapse; only a catch-up tick says so.
    const std::string target = "target_" + std::to_string(++n);
    // The sibling fired 1 s ago, well inside the six-hour gap, so the wake-up due 5 s ago has to
    // be superseded instead of firing.
    AgentWakeup sibling = put_inert(target, background_tick_after(-10));
    sibling.mark_fired(background_tick_after(-1));
    ASSERT_TRUE(store().upsert_agent_wakeup(sibling));
    const AgentWakeup due = put_inert(target, background_tick_after(-5));
    tick();
    const AgentWakeup collapsed = stored(due.id);
    EXPECT_EQ(collapsed.status, WakeupStatus::Superseded) << c.name;
    // The status is the same in both kinds of tick; only the reason tells them apart, and an
    // ordinary tick leaves it unset.
    EXPECT_EQ(collapsed.last_error,
              c.catch_up ? std::optional<std::string>("catch_up_collapsed") : std::nullopt)
        << c.name;
    EXPECT_EQ(service->last_tick_at.copy(), kBackgroundTickNow) << c.name;
  }
}

// Covers the cap of fifty wake-ups per tick, which of the due ones go first, and that the rest
// wait for the next tick instead of being lost. Each has its own target so that none collapses
// into another.
TEST_F(BackgroundTick, SixtyDueWakeupsRunFiftyAtATimeEvenOffline) {
  // A mailbox that cannot be reached is a failed sync result, not the end of the tick.
  MailboxAccount offline;
  offline.id = "mailbox_offline";
  offline.email = "me@example.com";
  offline.imap_host = "127.0.0.1";
  offline.imap_port = 1;
  offline.credential_ref = "secret";
  offline.status = MailboxStatus::Connected;
  ASSERT_TRUE(store().upsert_mailbox_account(offline));

  std::vector<AgentWakeup> due;
  for (int i = 0; i < 60; ++i) {
    // Stored latest first, so the store's order and not the insertion order decides.
    due.insert(due.begin(),
               put_inert("target_" + std::to_string(i), background_tick_after(-1 - i)));
  }
  // The backstop sweep that the tick places is 24 hours away, so it adds nothing to this count or
  // to the next.
  EXPECT_EQ(tick(), summary_with(0, 50));
  // The vector runs from the oldest due time to the newest: index 0 was due 60 s ago, index 49 was
  // due 11 s ago, and indexes 50 to 59 were due 10 s to 1 s ago. The oldest fifty must fire first.
  for (size_t i = 0; i < due.size(); ++i) {
    EXPECT_EQ(stored(due[i].id).status, i < 50 ? WakeupStatus::Fired : WakeupStatus::Pending) << i;
  }
  clock.advance_seconds(60);
  EXPECT_EQ(tick(), summary_with(0, 10));
  for (const AgentWakeup& w : due) EXPECT_EQ(stored(w.id).status, WakeupStatus::Fired);
}

// The reason for a failed sync reaches the user by three ways: the last progress report, the
// mail-changed event and the audit note. All three must carry the same text.
TEST_F(BackgroundTick, AFailedSyncOfTheTickEndsWithItsReasonOnTheSink) {
  MailboxAccount offline;
  offline.id = "mailbox_offline";
  offline.email = "me@example.com";
  offline.imap_host = "127.0.0.1";
  offline.imap_port = 1;
  offline.credential_ref = "secret";
  offline.status = MailboxStatus::Connected;
  ASSERT_TRUE(store().upsert_mailbox_account(offline));

  std::vector<SyncProgressDto> reports;
  std::vector<MailChangedDto> changes;
  ASSERT_TRUE(
      service->agent().background_tick(SyncSinks([&](SyncProgressDto d) { reports.push_back(d); },
                                                 [&](MailChangedDto d) { changes.push_back(d); })));
  // Only the first and the last report are pinned; the stages between them are left open.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().stage, MailboxSyncStage::Queued);
  const SyncProgressDto& last = reports.back();
  EXPECT_EQ(last.mailbox_id, "mailbox_offline");
  EXPECT_EQ(last.stage, MailboxSyncStage::Failed);
  EXPECT_EQ(last.label, "同步失败");
  EXPECT_TRUE(last.done);
  EXPECT_FALSE(last.ok);
  // The same reason the audit log keeps, and the end of the intake carries.
  ASSERT_TRUE(last.detail);
  // The wording is not fixed here, only that there is some; the later checks compare the other two
  // places with this text.
  EXPECT_FALSE(last.detail->empty());
  // Comparing the whole list also proves that the failed sync announced its end exactly once.
  EXPECT_EQ(changes, (std::vector<MailChangedDto>{
                         {"mailbox_offline", last.detail, MailChangeCause::Sync, std::nullopt}}));
  const std::vector<Note> notes = audit_notes(*service);
  EXPECT_NE(
      std::find(notes.begin(), notes.end(), Note{"邮箱同步失败", *last.detail, "mailbox_offline"}),
      notes.end());
}

// Follows one sweep through its life: placed by the first tick, left alone while pending, fired
// when due, and replaced by one successor.
TEST_F(BackgroundTick, ExactlyOneBackstopSweepStaysPending) {
  tick();
  auto sweeps = pending_of(WakeupTargetKind::Global, "global");
  ASSERT_EQ(sweeps.size(), 1u);
  const AgentWakeup first = sweeps[0];
  EXPECT_EQ(first.kind, WakeupKind::BackstopSweep);
  EXPECT_EQ(first.wake_at, background_tick_after(24 * kHour));

  // A tick while a sweep is pending must keep it: the same id shows that it was neither replaced
  // nor doubled.
  clock.advance_seconds(kHour);
  tick();
  sweeps = pending_of(WakeupTargetKind::Global, "global");
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].id, first.id);

  // When it comes due it fills the backstop and the tick places the next one.
  clock.set(background_tick_after(24 * kHour + 1));
  EXPECT_EQ(tick(), summary_with(0, 1));
  EXPECT_EQ(stored(first.id).status, WakeupStatus::Fired);
  sweeps = pending_of(WakeupTargetKind::Global, "global");
  ASSERT_EQ(sweeps.size(), 1u);
  // The next sweep is counted from the tick that fired the last one, not from its planned time.
  // The tick ran at 24 h + 1 s, so the new one is due at 48 h + 1 s.
  EXPECT_EQ(sweeps[0].wake_at, background_tick_after(48 * kHour + 1));
}

// Two mails of one sender with one subject form the cluster whose refresh fails. The error must
// stay with its own wake-up, end up in the row and in the audit log, and not stop the loop.
TEST_F(BackgroundTick, AFailingWakeupIsRecordedAndTheOthersStillRun) {
  // A thread rescan whose refresh cannot route its one cluster.
  for (const char* id : {"e1", "e2"}) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.sender = "wang@a.com";
    m.subject = "合同续签";
    m.received_at = background_tick_after(-kHour);
    MailEvent e = MailEvent::create(m);
    e.id = id;
    e.decision = MailDecision::Normal;
    e.ai_processed_at = background_tick_after(-kHour);
    ASSERT_TRUE(store().insert_mail_event(e));
  }
  service->ai_runtime->write([](AiRuntime& r) {
    r.enabled = true;
    r.capable_model = "";
  });
  // Due 20 s ago, so it runs before the other, which was due 10 s ago. That the second one fires
  // therefore shows that the tick went on after the failure.
  const AgentWakeup failing = put(WakeupKind::ThreadRescan, WakeupTargetKind::Global,
                                  "thread_rescan", background_tick_after(-20), 1800);
  const AgentWakeup later = put_inert("other", background_tick_after(-10));

  const std::string summary = tick();
  // One, not two: a wake-up that ended with an error is left out of the count.
  EXPECT_NE(summary.find("唤醒 1 条"), std::string::npos) << summary;
  const AgentWakeup failed = stored(failing.id);
  EXPECT_EQ(failed.status, WakeupStatus::FiredWithError);
  // A failed wake-up still gets its firing time, and its status is no longer Pending.
  EXPECT_EQ(failed.fired_at, kBackgroundTickNow);
  EXPECT_EQ(failed.last_error, "validation: capable_unavailable");
  const Note expected{"Agent 唤醒失败", "validation: capable_unavailable", failing.id};
  size_t noted = 0;
  // Adds one for each equal note, so the check below catches a failure noted twice as well as one
  // not noted.
  for (const Note& note : audit_notes(*service)) noted += note == expected;
  EXPECT_EQ(noted, 1u);
  EXPECT_EQ(stored(later.id).status, WakeupStatus::Fired);
}

// Two rules are tried at their limits. A bubble that has been up for its full 120 s falls back to
// the sentinel channel and is pending again, while at 119 s it stays. A non-approval ask expires
// as soon as its expiry time is reached, equality included.
TEST_F(BackgroundTick, AskMaintenanceLapsesBubblesAndExpiresAsks) {
  using Bubble = ChannelPlan::BubbleThenSentinel;
  const ChannelPlan bubble{Bubble{120}};
  const ChannelPlan sentinel{ChannelPlan::SentinelOnly{}};
  const AgentAsk lapsed =
      put_ask(AskKind::Nudge, AskStatus::BubbleShown, bubble, background_tick_after(-120), {});
  const AgentAsk showing =
      put_ask(AskKind::Nudge, AskStatus::BubbleShown, bubble, background_tick_after(-119), {});
  // Both rules apply to this one: it loses its bubble plan and also expires in the same tick.
  const AgentAsk lapsed_and_due = put_ask(AskKind::Nudge, AskStatus::BubbleShown, bubble,
                                          background_tick_after(-600), background_tick_after(-1));
  const AgentAsk due_now =
      put_ask(AskKind::Nudge, AskStatus::Pending, sentinel, {}, kBackgroundTickNow);
  // An hour past its expiry, yet it must stay pending: this maintenance does not expire approvals.
  const AgentAsk approval =
      put_ask(AskKind::Approval, AskStatus::Pending, sentinel, {}, background_tick_after(-kHour));

  // Three asks changed, not four steps: the one that lapsed and expired counts once.
  EXPECT_EQ(tick(), summary_with(0, 0, 3));
  struct Want {
    const AgentAsk& ask;
    AskStatus status;
    ChannelPlan plan;
  };
  // A lapsed bubble is recognised by its plan as well as its status; the plan must have become
  // sentinel-only.
  const Want wants[] = {
      {lapsed, AskStatus::Pending, sentinel},         {showing, AskStatus::BubbleShown, bubble},
      {lapsed_and_due, AskStatus::Expired, sentinel}, {due_now, AskStatus::Expired, sentinel},
      {approval, AskStatus::Pending, sentinel},
  };
  for (const Want& w : wants) {
    const AgentAsk after_tick = stored_ask(w.ask.id);
    EXPECT_EQ(after_tick.status, w.status) << w.ask.id;
    EXPECT_EQ(after_tick.channel_plan, w.plan) << w.ask.id;
  }
}

// The limit is strict here, unlike the expiry of asks: a candidate exactly thirty days old is
// kept, and one nanosecond older it expires.
TEST_F(BackgroundTick, UnreviewedMemoryCandidatesExpireAfterThirtyDays) {
  auto add = [&](const std::string& id, UtcTime created_at) {
    MemoryCandidate c;
    c.id = id;
    c.event_id = "event_1";
    c.title = "张总";
    c.summary = "常联系";
    c.created_by_run_id = "run_1";
    c.created_at = created_at;
    // Inside a lambda a failed ASSERT leaves only the lambda, so the test itself would go on to
    // the checks below.
    ASSERT_TRUE(store().insert_memory_candidate(c));
  };
  add("candidate_old",
      UtcTime{kBackgroundTickNow.seconds - 30 * 86'400, kBackgroundTickNow.nanos - 1});
  add("candidate_edge", background_tick_after(-30 * 86'400));

  // The first candidate pass runs before the expiry, so both got their approval asks.
  EXPECT_EQ(tick(), summary_with(2, 0, 0, 1));
  EXPECT_EQ((*store().get_memory_candidate("candidate_old"))->status,
            MemoryCandidateStatus::Expired);
  EXPECT_EQ((*store().get_memory_candidate("candidate_edge"))->status,
            MemoryCandidateStatus::Pending);
  // One note covers the whole expiry pass and carries the number of candidates; its target is a
  // fixed name, not a candidate's id.
  const Note expected{"记忆候选超期归档", "1 条候选超过 30 天未处理", "memory-candidate-ttl"};
  size_t noted = 0;
  for (const Note& note : audit_notes(*service)) noted += note == expected;
  EXPECT_EQ(noted, 1u);
}

// Races expiry against answering on the same asks. Either side may win an ask, but the loser must
// leave the winner's state alone, so the test accepts both outcomes and checks that the answer's
// result agrees with the stored row.
TEST_F(BackgroundTick, TicksBesideAnswersNeverUndoAnAnswer) {
  // Each tick a second later expires one more ask while the user answers them in the same order.
  constexpr int kAsks = 30;
  std::vector<AgentAsk> open;
  for (int i = 0; i < kAsks; ++i) {
    // Ask i expires i seconds from now, and the ticker sets the clock to just that second in step
    // i. Since equality counts as expired, each step makes one more ask due.
    open.push_back(put_ask(AskKind::Nudge, AskStatus::Pending,
                           ChannelPlan{ChannelPlan::SentinelOnly{}}, {}, background_tick_after(i)));
  }
  // Slot i is written by the user thread alone and read after both joins, so it needs no lock. An
  // empty slot means that the answer was accepted.
  std::vector<std::optional<AppError>> answers(kAsks);
  // Holds both threads until each is ready, so that the two loops overlap as far as possible.
  std::latch start(2);
  std::thread ticker([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kAsks; ++i) {
      clock.set(background_tick_after(i));
      tick();
    }
  });
  std::thread user([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kAsks; ++i) {
      auto r = service->agent().answer_agent_ask(open[i].id, "ack", std::nullopt, "sentinel");
      if (!r) answers[i] = r.error();
    }
  });
  ticker.join();
  user.join();

  for (int i = 0; i < kAsks; ++i) {
    // An accepted answer must still stand after every later tick, and a refused one is allowed
    // only because the ask had already expired. An accepted answer over an expired row, or the
    // reverse, would be a lost update.
    const AgentAsk ask = stored_ask(open[i].id);
    if (!answers[i]) {
      EXPECT_EQ(ask.status, AskStatus::Answered) << i;
    } else {
      EXPECT_EQ(answers[i]->to_string(), "core: validation error: agent ask is already terminal")
          << i;
      EXPECT_EQ(ask.status, AskStatus::Expired) << i;
    }
  }
}

TEST_F(BackgroundTick, TheWorkerTicksAtOnceAndStopsMidSleep) {
  // A long interval: the stop must end the sleep, not wait it out.
  service->user_settings.write([](UserSettings& s) { s.poll_seconds = 900; });
  // The worker reports from its own thread; the promise carries the first result back to the test.
  std::promise<AppResult<std::string>> first;
  auto first_result = first.get_future();
  bool reported = false;
  {
    BackgroundWorker worker(service->services.agent, [&](const AppResult<std::string>& r) {
      // A promise can be set only once and throws on a second try, so later reports are ignored.
      if (!reported) first.set_value(r);
      reported = true;
    });
    // The first tick must come at once, not after the 900 s interval. The time limit lets the test
    // fail instead of hanging when no tick comes.
    ASSERT_EQ(first_result.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto result = first_result.get();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, summary_with(0, 0));
    worker.stop();
    // A second stop must be harmless, as must the destructor that follows at the end of the block.
    worker.stop();
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(service->last_tick_at.copy(), kBackgroundTickNow);
}

// --- new mail from a scripted IMAP server ---

std::string raw_mail(uint32_t uid) {
  // The UID goes into sender, subject, Message-ID and body, so each mail is distinct, while every
  // sender stays in example.com, where one domain rule can match them all. The empty line before
  // the body ends the headers.
  const std::string n = std::to_string(uid);
  return "From: s" + n + "@example.com\r\nSubject: Mail " + n + "\r\nMessage-ID: <m" + n +
         "@example.com>\r\nDate: Wed, 05 Mar 2025 10:00:00 +0800\r\n\r\nBody " + n + "\r\n";
}

// Runs the tick against a scripted server that has one unseen message for each new connection.
// Every sync thus finds exactly one new mail per mailbox, without the test having to add any.
class BackgroundTickMail : public ScriptedImap {
 protected:
  void SetUp() override {
    ScriptedImap::SetUp();
    // A skip in the base's SetUp returns only from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    // Done before the app opens, so AI settings in the environment of the machine cannot change
    // what the ticks do.
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    // Every connection finds one new message, UID 100 + the connection's number.
    serve(testing::simple_imap_script(
        [](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
          // The UID grows with the connection number, so a second sync finds a new message and not
          // the one already stored.
          const uint32_t uid = 100 + static_cast<uint32_t>(c.number());
          if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
            c.send("* SEARCH " + std::to_string(uid) + "\r\n");
          } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
            const std::string body = raw_mail(uid);
            // The number in braces is the IMAP literal's length in bytes and must match the body
            // exactly; the client takes that many bytes as content and expects the closing
            // parenthesis right after them.
            c.send("* 1 FETCH (UID " + std::to_string(uid) + " BODY[] {" +
                   std::to_string(body.size()) + "}\r\n" + body + ")\r\n");
          }
          // Every command ends in its tagged reply, including those for which the script has sent
          // no data first.
          c.reply(cmd, "OK done");
          return true;
        }));
    ASSERT_TRUE(store().upsert_mailbox_account(account("me@example.com")));
  }
  void TearDown() override {
    // The app is closed while its server still exists; only then does the base take the server
    // down.
    service_.reset();
    ScriptedImap::TearDown();
  }

  SqliteStore& store() { return *service_->core->store(); }

  // Gives the due times of the pending rescans in the store's order, and checks on the way that
  // each has the kind, gap and reason of one planned after new mail.
  std::vector<UtcTime> rescan_times() {
    auto r = store().list_agent_wakeups_for_target(WakeupTargetKind::Global, "thread_rescan",
                                                   WakeupStatus::Pending);
    EXPECT_TRUE(r);
    std::vector<UtcTime> out;
    // Both branches give a temporary vector, which the range loop keeps alive until it ends.
    for (const AgentWakeup& w : r ? *r : std::vector<AgentWakeup>{}) {
      EXPECT_EQ(w.kind, WakeupKind::ThreadRescan);
      EXPECT_EQ(w.min_gap_seconds, 1800u);
      EXPECT_EQ(w.reason, "new mail batch thread rescan");
      out.push_back(w.wake_at);
    }
    return out;
  }

  std::string tick() {
    auto r = service_->agent().background_tick();
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : std::string();
  }

  // Built before SetUp opens the app and destroyed after TearDown has closed it, so the app runs
  // under the manual clock for its whole life.
  ManualClock clock_{kBackgroundTickNow};
  ScopedClock scoped_{clock_};
  std::shared_ptr<TestApp> service_;
};

// A tick with new mail wants a rescan 1800 s ahead, but plans none if one is already pending
// within that span. The three ticks cover no rescan, one inside the span and one just outside it.
TEST_F(BackgroundTickMail, NewMailPlansARescanUnlessOneIsDueWithinHalfAnHour) {
  EXPECT_NE(tick().find("新增 1 封"), std::string::npos);
  EXPECT_EQ(rescan_times(), (std::vector<UtcTime>{background_tick_after(1800)}));

  // Ten minutes later the pending rescan is within the next half hour: nothing is added.
  clock_.advance_seconds(600);
  EXPECT_NE(tick().find("新增 1 封"), std::string::npos);
  // The tick runs at 600 s, so its span reaches to 2400 s and the rescan due at 1800 s falls
  // inside it.
  EXPECT_EQ(rescan_times(), (std::vector<UtcTime>{background_tick_after(1800)}));

  // One due 1 s beyond the half hour does not count; scheduling places the new one beside it.
  ASSERT_TRUE(service_->wakeups().cancel_target_wakeups(WakeupTargetKind::Global, "thread_rescan"));
  // With the first rescan cancelled, this is the only one pending. It is due at 2401 s, one second
  // after the span of a tick at 600 s ends.
  const auto beyond =
      AgentWakeup::create(WakeupKind::ThreadRescan, WakeupTargetKind::Global, "thread_rescan",
                          background_tick_after(600 + 1801), "new mail batch thread rescan", 1800);
  ASSERT_TRUE(store().upsert_agent_wakeup(beyond));
  EXPECT_NE(tick().find("新增 1 封"), std::string::npos);
  // The new rescan is due at 2400 s and the older one stays at 2401 s: two that close together are
  // not merged when they are scheduled.
  EXPECT_EQ(rescan_times(), (std::vector<UtcTime>{background_tick_after(600 + 1800),
                                                  background_tick_after(600 + 1801)}));
}

TEST_F(BackgroundTickMail, TheTicksSyncReportsItsStagesLikeACommandsSync) {
  auto r = service_->agent().background_tick(recorder());
  ASSERT_TRUE(r) << r.error().to_string();
  // Guards the index from the end used below; stages between the first and the last two are not
  // pinned.
  ASSERT_GE(stages_.size(), 3u);
  EXPECT_EQ(stages_.front(), "queued");
  EXPECT_EQ(stages_[stages_.size() - 2], "processing:待处理 1 封");
  EXPECT_EQ(stages_.back(), "completed:已同步 1 封新邮件");
}

TEST_F(BackgroundTickMail, TheRemindersOfNewMailAreDeliveredOnceAfterAllMailboxes) {
  MailboxAccount second = account("other@example.com");
  // Needs an id of its own, so that the store holds two mailboxes and one tick syncs both.
  second.id = "mailbox_2";
  ASSERT_TRUE(store().upsert_mailbox_account(second));
  // Mail of the domain is notify-only: each new mail gets a reminder due at once, which reaches
  // the desktop notification service and, through its twin, the bubble.
  ASSERT_TRUE(store().upsert_mail_rule(
      MailRule::create(RuleType::SenderDomain, "example.com", {}, RuleAction::NotifyOnly, 0)));
  // Picks out the delivery notes, so that the other notes of a sync do not disturb the count.
  auto deliveries = [&] {
    std::vector<Note> out;
    for (const Note& note : audit_notes(*service_)) {
      if (note.action == "通知投递") out.push_back(note);
    }
    return out;
  };
  // Two mailboxes with one new mail each, and each mail's reminder reaching both desktop and
  // bubble, make 2 x 2 = 4. One note for all four shows a single delivery; one per mailbox would
  // give two notes of a smaller number.
  const Note both{"通知投递", "4 条", "notify-dispatch"};

  // The syncs inside a tick leave the delivery to the tick, which counts it as its own.
  const std::string summary = tick();
  EXPECT_NE(summary.find("新增 2 封"), std::string::npos) << summary;
  EXPECT_NE(summary.find("投递 4 条"), std::string::npos) << summary;
  EXPECT_EQ(deliveries(), std::vector<Note>{both});

  // A sync of every mailbox asked for by the user delivers once too, after the last mailbox.
  auto synced = service_->mail().sync_all_mailboxes(SyncProgressSink{});
  ASSERT_TRUE(synced) << synced.error().to_string();
  ASSERT_EQ(synced->size(), 2u);
  // The same count again, because the new connections brought one new mail per mailbox; the
  // reminders of the tick are not sent a second time.
  EXPECT_EQ(deliveries(), (std::vector<Note>{both, both}));
}

}  // namespace
}  // namespace tandrel
