// Thread lines, decision items, wake-ups, agent asks, user assignments and assignment
// candidates in the store: update errors, the one-pending-decision rule, the quoted status
// filters, archiving every thread line, due wake-ups and the nullable columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/store/rows.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::ids;
using store_test::query;

// This is 2023-11-14T22:13:20 UTC. The date texts expected from the database are worked out from
// it, so changing it means changing them as well.
constexpr UtcTime kAgentStoreNow{1'700'000'000, 0};

// Gives a time relative to the frozen clock. An offset of -100 gives 22:11:40 and 3600 gives
// 23:13:20.
UtcTime agent_store_at(int64_t offset_seconds) {
  return UtcTime{kAgentStoreNow.seconds + offset_seconds, 0};
}

// A fatal assertion returns only from this helper, not from the test that called it. The test is
// marked as failed but its next statements still run.
void ok(const CoreResult<void>& r) { ASSERT_TRUE(r) << r.error().to_string(); }

// Goes through the normal creation call and then overwrites the id, state and both times, so that
// ordering and text comparisons are predictable. created_at is the same for all lines, which
// leaves updated_at as the time that tells them apart.
ThreadLine line(const std::string& id, ThreadLineState state, UtcTime updated_at) {
  auto t = ThreadLine::create("Contract", "waiting", ThreadUrgency::Watch, {"event_1"}, "run_1");
  t.id = id;
  t.state = state;
  t.created_at = agent_store_at(-100);
  t.updated_at = updated_at;
  return t;
}

// The event id is a parameter because the rule on pending items applies per event, and created_at
// because it decides which item is the latest.
DecisionItem decision(const std::string& id, const std::string& event_id, DecisionStatus status,
                      UtcTime created_at) {
  auto d = DecisionItem::create(event_id, "Sign?", "please sign", DecisionUrgency::Normal,
                                std::nullopt, "run_1");
  d.id = id;
  d.status = status;
  d.created_at = created_at;
  return d;
}

// The default target lets most wake-ups share one target, so the lookup by target has several rows
// to order. wake_at is given by the caller because both the due check and the list order depend on
// it.
AgentWakeup wakeup(const std::string& id, WakeupStatus status, UtcTime wake_at,
                   const std::string& target_id = "decision_1") {
  auto w = AgentWakeup::create(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, target_id,
                               wake_at, "check", 0);
  w.id = id;
  w.status = status;
  return w;
}

// Uses a clarification because that kind accepts an expiry, whereas creation refuses one for
// approvals. The id, status and creation time are set afterwards, since creation would pick its
// own.
AgentAsk ask(const std::string& id, AskStatus status, UtcTime created_at,
             std::optional<UtcTime> expires_at = std::nullopt) {
  auto a = create_agent_ask(AskKind::Clarification, AskUrgency::Today, "Which one?", {}, {},
                            AskOrigin{AskOrigin::Manual{}}, expires_at);
  EXPECT_TRUE(a);
  a->id = id;
  a->status = status;
  a->created_at = created_at;
  return *a;
}

// Sets the fields by hand, with no creation call. Without a focus argument linked_focus_id stays
// empty, which the test of nullable columns relies on.
UserAssignment assignment(const std::string& id, AssignmentStatus status, UtcTime updated_at,
                          std::optional<std::string> focus = std::nullopt) {
  UserAssignment a;
  a.id = id;
  a.title = "Watch the invoice";
  a.instruction = "Tell me when it arrives";
  a.status = status;
  a.linked_focus_id = std::move(focus);
  a.created_at = agent_store_at(-100);
  a.updated_at = updated_at;
  return a;
}

// Leaves reviewed_at unset, so a candidate starts out as not reviewed whatever status is passed
// in.
AssignmentCandidate assignment_candidate(const std::string& id, AssignmentCandidateStatus status,
                                         UtcTime created_at) {
  AssignmentCandidate c;
  c.id = id;
  c.draft.title = "Watch the invoice";
  c.status = status;
  c.created_by_run_id = "run_1";
  c.created_at = created_at;
  return c;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty in-memory
// database and a clock set to kAgentStoreNow.
class AgentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // store.
    ASSERT_TRUE(s) << s.error().to_string();
    store = *s;
  }
  // Members are initialised in declaration order and destroyed in reverse. The clock therefore has
  // to stand before the scope that refers to it, and the store is released while both still exist.
  ManualClock clock{kAgentStoreNow};
  ScopedClock scoped{clock};
  std::shared_ptr<SqliteStore> store;
};

TEST_F(AgentStore, UpdatesOfMissingIdsAreNotFoundAndInsertNothing) {
  // Each call is wrapped in a function object so that three update methods with different record
  // types can share one loop. The expected texts show that the record names are not uniform: two
  // use spaces and the third an underscore.
  const struct {
    std::function<CoreResult<void>()> call;
    std::string text;
  } cases[] = {
      {[&] {
         return store->update_thread_line(
             line("thread_x", ThreadLineState::Active, kAgentStoreNow));
       },
       "not found: thread line thread_x"},
      {[&] {
         return store->update_decision_item(
             decision("decision_x", "event_1", DecisionStatus::Pending, kAgentStoreNow));
       },
       "not found: decision item decision_x"},
      {[&] {
         return store->update_assignment_candidate(assignment_candidate(
             "candidate_x", AssignmentCandidateStatus::Approved, kAgentStoreNow));
       },
       "not found: assignment_candidate candidate_x"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // Adds the row counts of the three tables. A sum of 0 proves that an update of a missing id does
  // not turn into an insert.
  EXPECT_EQ(query(*store,
                  "SELECT (SELECT count(*) FROM thread_line) + (SELECT count(*) FROM "
                  "decision_item) + (SELECT count(*) FROM assignment_candidate)"),
            "0");

  // Reads of missing ids are absent, not errors.
  auto t = store->get_thread_line("thread_x");
  auto d = store->get_decision_item("decision_x");
  auto w = store->get_agent_wakeup("wakeup_x");
  auto a = store->get_agent_ask("ask_x");
  auto u = store->get_user_assignment("assignment_x");
  auto c = store->get_assignment_candidate("candidate_x");
  auto l = store->latest_decision_item_for_event("event_x");
  // Each result has two layers: the outer one says that the read succeeded, the inner optional
  // that no record was found. Both must be tested, because a failed read would be a different
  // outcome from an absent record.
  EXPECT_TRUE(t && !*t && d && !*d && w && !*w && a && !*a && u && !*u && c && !*c && l && !*l);
}

TEST_F(AgentStore, AnEventHasAtMostOnePendingDecisionItemOnInsert) {
  ok(store->insert_decision_item(
      decision("d1", "event_1", DecisionStatus::Pending, agent_store_at(-3))));
  const std::string duplicate =
      "duplicate record: pending decision item for event event_1 already exists";
  // While a pending item exists, the event refuses a new item of either status tried here, even
  // one that arrives already resolved. Both attempts can use the id d2 because neither is stored.
  for (auto status : {DecisionStatus::Pending, DecisionStatus::Resolved}) {
    auto r = store->insert_decision_item(decision("d2", "event_1", status, agent_store_at(-2)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), duplicate);
  }
  EXPECT_EQ(query(*store, "SELECT group_concat(id) FROM decision_item"), "d1");

  // Once the pending item is resolved, a new one may join; an update may set it back to
  // pending, and then inserts are refused again.
  ok(store->update_decision_item(
      decision("d1", "event_1", DecisionStatus::Resolved, agent_store_at(-3))));
  // With d1 resolved, a dismissed item is accepted and does not block the pending d3 that follows
  // it.
  ok(store->insert_decision_item(
      decision("d2", "event_1", DecisionStatus::Dismissed, agent_store_at(-2))));
  ok(store->insert_decision_item(
      decision("d3", "event_1", DecisionStatus::Pending, agent_store_at(-1))));
  // Updates do not apply the rule that inserts do. Setting d1 back to pending succeeds although d3
  // is pending, so the event then holds two pending items, as the count below confirms.
  ok(store->update_decision_item(
      decision("d1", "event_1", DecisionStatus::Pending, agent_store_at(-3))));
  // The column holds the status as JSON text, so the double quotes are part of the value being
  // compared.
  EXPECT_EQ(query(*store, "SELECT count(*) FROM decision_item WHERE status = '\"pending\"'"), "2");
  auto r = store->insert_decision_item(
      decision("d4", "event_1", DecisionStatus::Pending, agent_store_at(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), duplicate);
  // The rule looks at one event only, so pending items of event_1 do not stop an insert for
  // event_2.
  ok(store->insert_decision_item(
      decision("d5", "event_2", DecisionStatus::Pending, agent_store_at(0))));

  // The latest is chosen by creation time: d3 at -1 is newer than d2 at -2 and d1 at -3. The
  // refused d4 would have been newer still, so this also shows that it left no row behind.
  auto latest = store->latest_decision_item_for_event("event_1");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->id, "d3");
  ok(store->update_decision_item(
      decision("d3", "event_1", DecisionStatus::Dismissed, agent_store_at(-1))));
  latest = store->latest_decision_item_for_event("event_1");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->id, "d3");  // whatever its status
  EXPECT_EQ((*latest)->status, DecisionStatus::Dismissed);
}

TEST_F(AgentStore, StatusFiltersCompareTheQuotedColumnText) {
  // Each of the six tables gets three rows one second apart. The first and third share a status
  // and the middle one differs, so a filter must drop the middle row and keep the order of the
  // other two.
  ok(store->insert_thread_line(line("t1", ThreadLineState::Active, agent_store_at(-3))));
  ok(store->insert_thread_line(line("t2", ThreadLineState::NoThreadLine, agent_store_at(-2))));
  ok(store->insert_thread_line(line("t3", ThreadLineState::Active, agent_store_at(-1))));
  ok(store->insert_decision_item(
      decision("d1", "e1", DecisionStatus::Pending, agent_store_at(-3))));
  ok(store->insert_decision_item(
      decision("d2", "e2", DecisionStatus::Dismissed, agent_store_at(-2))));
  ok(store->insert_decision_item(
      decision("d3", "e3", DecisionStatus::Pending, agent_store_at(-1))));
  // For wake-ups the time given is wake_at and not a creation time, which is why their expected
  // order runs the other way.
  ok(store->upsert_agent_wakeup(wakeup("w1", WakeupStatus::Pending, agent_store_at(-3))));
  ok(store->upsert_agent_wakeup(wakeup("w2", WakeupStatus::FiredWithError, agent_store_at(-2))));
  ok(store->upsert_agent_wakeup(wakeup("w3", WakeupStatus::Pending, agent_store_at(-1))));
  ok(store->upsert_agent_ask(ask("a1", AskStatus::BubbleShown, agent_store_at(-3))));
  ok(store->upsert_agent_ask(ask("a2", AskStatus::Answered, agent_store_at(-2))));
  ok(store->upsert_agent_ask(ask("a3", AskStatus::BubbleShown, agent_store_at(-1))));
  ok(store->upsert_user_assignment(
      assignment("u1", AssignmentStatus::AwaitingUserResponse, agent_store_at(-3))));
  ok(store->upsert_user_assignment(
      assignment("u2", AssignmentStatus::Completed, agent_store_at(-2))));
  ok(store->upsert_user_assignment(
      assignment("u3", AssignmentStatus::AwaitingUserResponse, agent_store_at(-1))));
  ok(store->insert_assignment_candidate(
      assignment_candidate("c1", AssignmentCandidateStatus::Pending, agent_store_at(-3))));
  ok(store->insert_assignment_candidate(
      assignment_candidate("c2", AssignmentCandidateStatus::Rejected, agent_store_at(-2))));
  ok(store->insert_assignment_candidate(
      assignment_candidate("c3", AssignmentCandidateStatus::Pending, agent_store_at(-1))));

  // One row describes one table. id1_text joins the stored status and its length, counting the
  // quotes: "active" has 6 letters plus 2 quotes, so 8. An empty filter returns all rows. Wake-ups
  // come earliest first, the other five lists newest first.
  const struct {
    std::string table, column, id1_text;
    std::function<std::vector<std::string>()> all, filtered;
    std::vector<std::string> want_all, want_filtered;
  } cases[] = {
      {"thread_line",
       "state",
       "\"active\"|8",
       [&] { return ids(store->list_thread_lines({})); },
       [&] { return ids(store->list_thread_lines(ThreadLineState::Active)); },
       {"t3", "t2", "t1"},
       {"t3", "t1"}},
      {"decision_item",
       "status",
       "\"pending\"|9",
       [&] { return ids(store->list_decision_items({})); },
       [&] { return ids(store->list_decision_items(DecisionStatus::Pending)); },
       {"d3", "d2", "d1"},
       {"d3", "d1"}},
      {"agent_wakeup",
       "status",
       "\"pending\"|9",
       [&] { return ids(store->list_agent_wakeups({})); },
       [&] { return ids(store->list_agent_wakeups(WakeupStatus::Pending)); },
       {"w1", "w2", "w3"},
       {"w1", "w3"}},
      {"agent_ask",
       "status",
       "\"bubble_shown\"|14",
       [&] { return ids(store->list_agent_asks({})); },
       [&] { return ids(store->list_agent_asks(AskStatus::BubbleShown)); },
       {"a3", "a2", "a1"},
       {"a3", "a1"}},
      {"user_assignment",
       "status",
       "\"awaiting_user_response\"|24",
       [&] { return ids(store->list_user_assignments({})); },
       [&] { return ids(store->list_user_assignments(AssignmentStatus::AwaitingUserResponse)); },
       {"u3", "u2", "u1"},
       {"u3", "u1"}},
      {"assignment_candidate",
       "status",
       "\"pending\"|9",
       [&] { return ids(store->list_assignment_candidates({})); },
       [&] { return ids(store->list_assignment_candidates(AssignmentCandidateStatus::Pending)); },
       {"c3", "c2", "c1"},
       {"c3", "c1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.all(), c.want_all) << c.table;
    EXPECT_EQ(c.filtered(), c.want_filtered) << c.table;
    // Takes the last id of the filtered list as the row to alter. That is the oldest row for the
    // lists sorted newest first, but w3 for wake-ups.
    const std::string id1 = c.want_filtered.back();
    EXPECT_EQ(query(*store, "SELECT " + c.column + " || '|' || length(" + c.column + ") FROM " +
                                c.table + " WHERE id = '" + id1 + "'"),
              c.id1_text)
        << c.table;
    // A column holding the bare word is not the quoted text the filter binds.
    exec(*store, "UPDATE " + c.table + " SET " + c.column + " = json_extract(" + c.column +
                     ", '$') WHERE id = '" + id1 + "'");
    // The altered row no longer matches, so only the first filtered id remains. This proves that
    // the filter compares the stored text itself, quotes included.
    EXPECT_EQ(c.filtered(), std::vector<std::string>{c.want_filtered.front()}) << c.table;
  }
}

TEST_F(AgentStore, ArchivingEveryThreadLineStampsAndCountsEachOne) {
  // An empty table is a success with a count of 0, not an error.
  auto none = store->archive_all_thread_lines();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);

  ok(store->insert_thread_line(line("t1", ThreadLineState::Active, agent_store_at(-3))));
  ok(store->insert_thread_line(line("t2", ThreadLineState::Archived, agent_store_at(-2))));
  ok(store->insert_thread_line(line("t3", ThreadLineState::ExtractionFailed, agent_store_at(-1))));
  // Moves the clock forward so that the archiving stamp differs from the update times set on
  // insert. Otherwise an old time could pass for a new one.
  clock.advance_seconds(60);
  auto n = store->archive_all_thread_lines();
  ASSERT_TRUE(n) << n.error().to_string();
  // The count includes t2, which was archived already. Archiving does not skip such lines but
  // stamps them again.
  EXPECT_EQ(*n, 3u);
  // Reads the columns directly. updated_at becomes 22:13:20 plus 60 seconds, so 22:14:20, while
  // created_at stays at 22:11:40. The inner ordered select gives group_concat its rows by id.
  EXPECT_EQ(query(*store,
                  "SELECT group_concat(id || ' ' || state || ' ' || updated_at || ' ' || "
                  "created_at, ';') FROM (SELECT * FROM thread_line ORDER BY id)"),
            "t1 \"archived\" 2023-11-14T22:14:20+00:00 2023-11-14T22:11:40+00:00;"
            "t2 \"archived\" 2023-11-14T22:14:20+00:00 2023-11-14T22:11:40+00:00;"
            "t3 \"archived\" 2023-11-14T22:14:20+00:00 2023-11-14T22:11:40+00:00");
  // Reads the lines back through the store as well, so the new state and time must be in the
  // loaded records and not just in the columns.
  auto lines = store->list_thread_lines(ThreadLineState::Archived);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  for (const auto& l : *lines) EXPECT_EQ(l.updated_at, agent_store_at(60));
}

TEST_F(AgentStore, DueWakeupsArePendingAtOrBeforeNowEarliestFirst) {
  // The rows are inserted out of time order, so the expected order must come from the query and
  // not from insertion.
  ok(store->upsert_agent_wakeup(wakeup("due_at_now", WakeupStatus::Pending, kAgentStoreNow)));
  ok(store->upsert_agent_wakeup(wakeup("due_early", WakeupStatus::Pending, agent_store_at(-60))));
  ok(store->upsert_agent_wakeup(wakeup("due_middle", WakeupStatus::Pending, agent_store_at(-30))));
  // This one is a single nanosecond after now and must not count as due. It guards against a
  // comparison that drops the fraction.
  ok(store->upsert_agent_wakeup(
      wakeup("later", WakeupStatus::Pending, {kAgentStoreNow.seconds, 1})));
  // This and the next two are earlier than all the pending ones, so they would head the due list
  // if the status were not checked.
  ok(store->upsert_agent_wakeup(wakeup("fired", WakeupStatus::Fired, agent_store_at(-90))));
  ok(store->upsert_agent_wakeup(wakeup("cancelled", WakeupStatus::Cancelled, agent_store_at(-90))));
  ok(store->upsert_agent_wakeup(
      wakeup("superseded", WakeupStatus::Superseded, agent_store_at(-90))));
  // Belongs to another target but is pending and past its time. The due list has to include it,
  // the list for decision_1 must not.
  ok(store->upsert_agent_wakeup(
      wakeup("other", WakeupStatus::Pending, agent_store_at(-10), "decision_2")));

  // The limit cuts the list after sorting, so a limit of 2 keeps the two earliest. A limit of 0
  // gives an empty list and does not mean unlimited.
  const struct {
    uint64_t limit;
    std::vector<std::string> want;
  } due[] = {
      {50, {"due_early", "due_middle", "other", "due_at_now"}},
      {2, {"due_early", "due_middle"}},
      {0, {}},
  };
  for (const auto& c : due)
    EXPECT_EQ(ids(store->list_due_agent_wakeups(kAgentStoreNow, c.limit)), c.want);

  // The lookup by target ignores whether a wake-up is due, so "later" is listed, and without a
  // status filter the finished ones are listed too. Kind and id must both match: decision_1 under
  // ThreadLine finds nothing.
  const struct {
    WakeupTargetKind kind;
    std::string target;
    std::optional<WakeupStatus> status;
    std::vector<std::string> want;
  } target[] = {
      {WakeupTargetKind::DecisionItem,
       "decision_1",
       std::nullopt,
       {"fired", "cancelled", "superseded", "due_early", "due_middle", "due_at_now", "later"}},
      {WakeupTargetKind::DecisionItem, "decision_1", WakeupStatus::Fired, {"fired"}},
      {WakeupTargetKind::DecisionItem, "decision_2", std::nullopt, {"other"}},
      {WakeupTargetKind::ThreadLine, "decision_1", std::nullopt, {}},
  };
  for (const auto& c : target) {
    auto got = ids(store->list_agent_wakeups_for_target(c.kind, c.target, c.status));
    // The three equal wake_at values have no tie-break: compare them as a set.
    if (c.want.size() > 3) {
      // The size is checked first with a fatal assertion, because the sort below reaches three
      // elements into the list and would run past the end of a shorter one.
      ASSERT_EQ(got.size(), c.want.size());
      std::sort(got.begin(), got.begin() + 3);
      auto want = c.want;
      // Both sides get the same sort of their first three ids, while the remaining four must still
      // agree in exact order.
      std::sort(want.begin(), want.begin() + 3);
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(AgentStore, OptionalColumnsAreNullUntilTheRecordHoldsThem) {
  ok(store->upsert_agent_ask(ask("a1", AskStatus::Pending, agent_store_at(-1))));
  EXPECT_EQ(query(*store, "SELECT expires_at FROM agent_ask"), "NULL");
  // Uses the id a1 again with another status and an expiry one hour after now. The count of 1
  // below shows that the upsert changed the existing row and did not add a second.
  auto second = ask("a1", AskStatus::Dismissed, agent_store_at(-1), agent_store_at(3600));
  ok(store->upsert_agent_ask(second));
  EXPECT_EQ(query(*store, "SELECT count(*) || ' ' || expires_at || ' ' || status FROM agent_ask"),
            "1 2023-11-14T23:13:20+00:00 \"dismissed\"");
  auto got_ask = store->get_agent_ask("a1");
  ASSERT_TRUE(got_ask && *got_ask);
  // Compares the complete record, so the fields that have no check of their own above must also
  // come from the second write.
  EXPECT_EQ(**got_ask, second);

  ok(store->upsert_user_assignment(assignment("u1", AssignmentStatus::Active, agent_store_at(0))));
  ok(store->upsert_user_assignment(
      assignment("u2", AssignmentStatus::Active, agent_store_at(0), "focus_1")));
  // coalesce turns a null column into the visible word NULL, so an empty string in its place would
  // be noticed. The two rows arrive joined by a newline.
  EXPECT_EQ(query(*store,
                  "SELECT coalesce(linked_focus_id, 'NULL') FROM user_assignment "
                  "ORDER BY id"),
            "NULL\nfocus_1");

  auto cand = assignment_candidate("c1", AssignmentCandidateStatus::Pending, agent_store_at(-5));
  ok(store->insert_assignment_candidate(cand));
  EXPECT_EQ(query(*store, "SELECT reviewed_at FROM assignment_candidate"), "NULL");
  // Besides the status this fills reviewed_at from the clock, which is why the column below reads
  // 22:13:20, the frozen time.
  cand.set_review_status(AssignmentCandidateStatus::Approved);
  cand.created_at = agent_store_at(99);  // an update keeps the inserted created_at column
  ok(store->update_assignment_candidate(cand));
  // The created_at column still shows the inserted time, 22:13:20 less 5 seconds, although the
  // record passed to the update says 99 seconds after now.
  EXPECT_EQ(query(*store,
                  "SELECT status || ' ' || reviewed_at || ' ' || created_at FROM "
                  "assignment_candidate"),
            "\"approved\" 2023-11-14T22:13:20+00:00 2023-11-14T22:13:15+00:00");
  auto got = store->get_assignment_candidate("c1");
  ASSERT_TRUE(got && *got);
  // The loaded record equals cand, including its changed created_at, while the column keeps the
  // old value. Reading therefore does not take that field from the column, and after an update the
  // two may differ.
  EXPECT_EQ(**got, cand);
}

}  // namespace
}  // namespace tandrel
