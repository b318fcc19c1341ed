// Chat sessions and turns in the store: one active session, appending turns that move their
// session, the turn update, the listings, and the rollback of both transactions.
#include <gtest/gtest.h>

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

// All times in these tests are offsets from this instant, 2023-11-14T22:13:20 UTC. An expected
// string is that time plus the offset, so -25 reads 22:12:55 and 5 reads 22:13:25.
constexpr UtcTime kChatStoreNow{1'700'000'000, 0};

UtcTime chat_store_at(int64_t offset_seconds) {
  return UtcTime{kChatStoreNow.seconds + offset_seconds, 0};
}

// ASSERT_TRUE needs a function returning void, and on failure it returns from this helper only.
// The calling test records the failure and runs on.
void chat_store_ok(const CoreResult<void>& r) { ASSERT_TRUE(r) << r.error().to_string(); }

// Each session's id, status column, payload status, archived_at, last_activity_at column and
// payload turn count, one line per session in id order.
const char* const kSessionRows =
    "SELECT id || ' ' || status || ' ' || json_extract(payload, '$.status') || ' ' || "
    "coalesce(json_extract(payload, '$.archived_at'), '-') || ' ' || last_activity_at || ' ' || "
    "coalesce(json_extract(payload, '$.turn_count'), '-') FROM chat_session ORDER BY id";

// Each test gets its own fixture, so it starts with an empty in-memory store and a clock standing
// at kChatStoreNow.
class ChatStore : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so no test dereferences a null store.
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store = *s;
  }

  // Fixed ids and times replace whatever new_chat_session filled in, so rows can be compared as
  // exact text. The start lies 1000 seconds back, before every activity time used here.
  ChatSession session(const std::string& id, ChatSessionStatus status, UtcTime last_activity) {
    auto s = new_chat_session("title");
    s.id = id;
    s.status = status;
    s.started_at = chat_store_at(-1000);
    s.last_activity_at = last_activity;
    return s;
  }

  // The id also goes into the text, and the role is User until a test changes it.
  ChatTurn turn(const std::string& id, const std::string& session_id, uint32_t seq,
                UtcTime created_at) {
    auto t = new_chat_turn(session_id, seq, ChatRole::User,
                           ChatContent{ChatContent::UserText{"hello " + id}});
    t.id = id;
    t.created_at = created_at;
    return t;
  }

  ManualClock clock{kChatStoreNow};
  // Takes the clock above by reference, so it must be declared after it. Members are destroyed in
  // reverse order: the store goes first, then this, then the clock.
  ScopedClock scoped{clock};
  std::shared_ptr<SqliteStore> store;
};

TEST_F(ChatStore, SavingAnActiveSessionArchivesEveryOtherActiveOne) {
  // Saving the active session again replaces its row and does not archive it.
  chat_store_ok(
      store->save_chat_session(session("chat_a", ChatSessionStatus::Active, chat_store_at(-30))));
  // Only the activity differs from the first save, -25 instead of -30, so 22:12:55 in the listing
  // below proves that the row was replaced.
  chat_store_ok(
      store->save_chat_session(session("chat_a", ChatSessionStatus::Active, chat_store_at(-25))));
  chat_store_ok(
      store->save_chat_session(session("chat_b", ChatSessionStatus::Archived, chat_store_at(-20))));
  // A second active row, as only a store from before the rule could hold.
  auto c = session("chat_c", ChatSessionStatus::Archived, chat_store_at(-10));
  // A count other than 0 shows later that archiving a session keeps the rest of its payload.
  c.turn_count = 4;
  chat_store_ok(store->save_chat_session(c));
  // Written in SQL because saving chat_c as active would archive chat_a. The status lives in two
  // places and both must change: the column holds JSON text with its quotes, while json_extract
  // returns the payload value without them.
  exec(*store,
       "UPDATE chat_session SET status = '\"active\"', payload = json_set(payload, '$.status', "
       "'active') WHERE id = 'chat_c'");
  // Saving an archived session archives nobody.
  chat_store_ok(
      store->save_chat_session(session("chat_d", ChatSessionStatus::Archived, chat_store_at(-5))));
  EXPECT_EQ(query(*store, kSessionRows),
            "chat_a \"active\" active - 2023-11-14T22:12:55+00:00 0\n"
            "chat_b \"archived\" archived - 2023-11-14T22:13:00+00:00 0\n"
            "chat_c \"active\" active - 2023-11-14T22:13:10+00:00 4\n"
            "chat_d \"archived\" archived - 2023-11-14T22:13:15+00:00 0");

  // Moving the clock separates the archiving time, 22:13:27, from the activity of chat_e,
  // 22:13:20.
  clock.advance_seconds(7);
  chat_store_ok(
      store->save_chat_session(session("chat_e", ChatSessionStatus::Active, chat_store_at(0))));
  // Both active rows are archived at the clock's time. chat_b and chat_d were saved as archived
  // already, so their archived_at stays empty and prints as "-".
  EXPECT_EQ(query(*store, kSessionRows),
            "chat_a \"archived\" archived 2023-11-14T22:13:27+00:00 2023-11-14T22:12:55+00:00 0\n"
            "chat_b \"archived\" archived - 2023-11-14T22:13:00+00:00 0\n"
            "chat_c \"archived\" archived 2023-11-14T22:13:27+00:00 2023-11-14T22:13:10+00:00 4\n"
            "chat_d \"archived\" archived - 2023-11-14T22:13:15+00:00 0\n"
            "chat_e \"active\" active - 2023-11-14T22:13:20+00:00 0");
  // The archived payloads still read back, with their activity unchanged.
  auto archived = store->list_chat_sessions(ChatSessionStatus::Archived);
  ASSERT_TRUE(archived) << archived.error().to_string();
  // Newest activity comes first: -5, -10, -20, -25. Index 1 below is therefore chat_c, the row
  // that was edited in SQL.
  EXPECT_EQ(ids(archived), (std::vector<std::string>{"chat_d", "chat_c", "chat_b", "chat_a"}));
  EXPECT_EQ((*archived)[1].archived_at, chat_store_at(7));
  EXPECT_EQ((*archived)[1].last_activity_at, chat_store_at(-10));
  // An empty filter lists sessions of both statuses.
  EXPECT_EQ(ids(store->list_chat_sessions({})),
            (std::vector<std::string>{"chat_e", "chat_d", "chat_c", "chat_b", "chat_a"}));
}

TEST_F(ChatStore, LatestSessionIsTheActiveOneEvenWhenAnArchivedOneIsNewer) {
  // Two layers are checked: the call succeeds, and the optional inside it is empty. Having no
  // active session is not an error.
  auto none = store->latest_chat_session_with_status();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  chat_store_ok(store->save_chat_session(
      session("chat_old", ChatSessionStatus::Archived, chat_store_at(-100))));
  none = store->latest_chat_session_with_status();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  chat_store_ok(
      store->save_chat_session(session("chat_a", ChatSessionStatus::Active, chat_store_at(-50))));
  chat_store_ok(
      store->save_chat_session(session("chat_new", ChatSessionStatus::Archived, chat_store_at(0))));
  // chat_new is 50 seconds more recent than chat_a but archived, so picking by activity alone
  // would return the wrong session.
  auto latest = store->latest_chat_session_with_status();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->id, "chat_a");
}

TEST_F(ChatStore, AppendingTurnsMovesTheSessionsActivityAndCount) {
  chat_store_ok(
      store->save_chat_session(session("chat_a", ChatSessionStatus::Active, chat_store_at(-100))));
  // Inserted out of order: the listing still follows seq.
  chat_store_ok(store->append_chat_turn(turn("turn_1", "chat_a", 1, chat_store_at(-30))));
  chat_store_ok(store->append_chat_turn(turn("turn_3", "chat_a", 3, chat_store_at(-20))));
  // Its time, -40, is earlier than both turns before it, so a store that kept the maximum would
  // show 22:13:00 instead of 22:12:40.
  chat_store_ok(store->append_chat_turn(turn("turn_2", "chat_a", 2, chat_store_at(-40))));
  EXPECT_EQ(ids(store->list_chat_turns("chat_a")),
            (std::vector<std::string>{"turn_1", "turn_2", "turn_3"}));
  EXPECT_EQ(ids(store->list_chat_turns("chat_none")), std::vector<std::string>{});
  // The last appended turn's time wins, even when it is earlier.
  EXPECT_EQ(query(*store,
                  "SELECT last_activity_at || ' ' || json_extract(payload, "
                  "'$.last_activity_at') || ' ' || json_extract(payload, '$.turn_count') "
                  "FROM chat_session"),
            "2023-11-14T22:12:40+00:00 2023-11-14T22:12:40+00:00 3");
  auto s = store->latest_chat_session_with_status();
  // s may hold a value and still contain no session, so error() is read only when the call itself
  // failed.
  ASSERT_TRUE(s && *s) << (s ? "" : s.error().to_string());
  EXPECT_EQ((*s)->turn_count, 3u);
  EXPECT_EQ((*s)->last_activity_at, chat_store_at(-40));

  // A seq already used fails on the UNIQUE constraint and changes nothing.
  auto dup = store->append_chat_turn(turn("turn_dup", "chat_a", 2, chat_store_at(0)));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(),
            "storage error: UNIQUE constraint failed: chat_turn.session_id, chat_turn.seq");
  // The rejected turn carried offset 0. Had its session update survived, the time would read
  // 22:13:20 and the count 4.
  EXPECT_EQ(query(*store,
                  "SELECT (SELECT count(*) FROM chat_turn) || ' ' || last_activity_at || "
                  "' ' || json_extract(payload, '$.turn_count') FROM chat_session"),
            "3 2023-11-14T22:12:40+00:00 3");

  // A session without a turn count (absent or null) counts from 0; a turn of an unknown session
  // is stored and moves nothing.
  const struct {
    // An SQL expression that yields the new payload. It is applied without a WHERE clause, as the
    // table holds one session.
    std::string edit, turn_id;
    uint32_t seq;
  } missing_counts[] = {
      {"json_remove(payload, '$.turn_count')", "turn_4", 4},
      {"json_set(payload, '$.turn_count', json('null'))", "turn_5", 5},
  };
  // Each pass needs an unused seq. The first leaves a count of 1, which the second overwrites with
  // null, so the result is 1 again and not 2.
  for (const auto& c : missing_counts) {
    exec(*store, "UPDATE chat_session SET payload = " + c.edit);
    chat_store_ok(store->append_chat_turn(turn(c.turn_id, "chat_a", c.seq, chat_store_at(0))));
    EXPECT_EQ(query(*store, "SELECT json_extract(payload, '$.turn_count') FROM chat_session"), "1")
        << c.edit;
  }
  chat_store_ok(store->append_chat_turn(turn("turn_orphan", "chat_none", 1, chat_store_at(5))));
  EXPECT_EQ(ids(store->list_chat_turns("chat_none")), std::vector<std::string>{"turn_orphan"});
  // Still the time of turn_5, offset 0. The orphan's offset of 5 would have shown as 22:13:25.
  EXPECT_EQ(query(*store, "SELECT last_activity_at FROM chat_session"),
            "2023-11-14T22:13:20+00:00");
}

TEST_F(ChatStore, UpdatingATurnKeepsItsSessionAndSeq) {
  auto missing = store->update_chat_turn(turn("turn_x", "chat_a", 1, chat_store_at(0)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: chat_turn turn_x");
  EXPECT_EQ(query(*store, "SELECT count(*) FROM chat_turn"), "0");

  chat_store_ok(store->append_chat_turn(turn("turn_1", "chat_a", 1, chat_store_at(-10))));
  // The same id with another session and seq. The columns keep chat_a and 1 while role and
  // created_at follow the update; the payload is stored as given, so its seq reads 7.
  auto changed = turn("turn_1", "chat_b", 7, chat_store_at(0));
  changed.role = ChatRole::Confirmation;
  chat_store_ok(store->update_chat_turn(changed));
  EXPECT_EQ(query(*store,
                  "SELECT session_id || ' ' || seq || ' ' || role || ' ' || created_at || "
                  "' ' || json_extract(payload, '$.seq') FROM chat_turn"),
            "chat_a 1 \"confirmation\" 2023-11-14T22:13:20+00:00 7");
}

TEST_F(ChatStore, AFailureInsideATransactionLeavesNothingOfIt) {
  chat_store_ok(
      store->save_chat_session(session("chat_a", ChatSessionStatus::Active, chat_store_at(-100))));
  chat_store_ok(store->append_chat_turn(turn("turn_1", "chat_a", 1, chat_store_at(-90))));
  const std::string before_sessions = query(*store, kSessionRows);
  const std::string before_turns = query(*store, "SELECT group_concat(id) FROM chat_turn");

  const struct {
    std::string trigger;  // fails the transaction's last statement
    // Held as a callable so that the store call runs only once the trigger is in place.
    std::function<CoreResult<void>()> call;
  } cases[] = {
      {"BEFORE UPDATE ON chat_session",
       [&] { return store->append_chat_turn(turn("turn_2", "chat_a", 2, chat_store_at(0))); }},
      {"BEFORE INSERT ON chat_session",
       [&] {
         return store->save_chat_session(
             session("chat_b", ChatSessionStatus::Active, chat_store_at(0)));
       }},
  };
  for (const auto& c : cases) {
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. The earlier
    // statements, the inserted turn or the archiving of chat_a, disappear only if the store rolls
    // back.
    exec(*store, "CREATE TEMP TRIGGER injected_failure " + c.trigger +
                     " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    auto r = c.call();
    // Dropped before any assertion can leave the test, and because the next case creates a trigger
    // of the same name.
    exec(*store, "DROP TRIGGER temp.injected_failure");
    ASSERT_FALSE(r) << c.trigger;
    EXPECT_EQ(r.error().to_string(), "storage error: injected failure");
    EXPECT_EQ(query(*store, kSessionRows), before_sessions) << c.trigger;
    EXPECT_EQ(query(*store, "SELECT group_concat(id) FROM chat_turn"), before_turns) << c.trigger;
  }
  // The connection is out of the transaction again: the next append commits.
  chat_store_ok(store->append_chat_turn(turn("turn_2", "chat_a", 2, chat_store_at(0))));
  // turn_1 and turn_2 make 2; the failed attempt at turn_2 left neither a count nor a row that
  // would block its id or seq.
  EXPECT_EQ(query(*store, "SELECT json_extract(payload, '$.turn_count') FROM chat_session"), "2");
}

}  // namespace
}  // namespace tandrel
