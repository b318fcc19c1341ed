// The store operations of mailbox accounts, rules, rule candidates, rule hits, mail events and
// outgoing messages, and the purge of a mailbox's local data.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/sqlite_store.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Checks what the mail side of the store keeps, refuses, lists, renumbers and purges, against
// in-memory databases. A test opens a store, builds records with the make_ helpers, writes them
// through store calls, then compares what the store reads back with what raw SQL finds in the
// tables, so that a column disagreeing with its payload shows up. Raw SQL also plants rows with
// unreadable payloads, and triggers that make a delete fail. Times are counted from one fixed
// moment, because the listings are ordered by time. Events may still be waiting for their
// full-text rows after a write, so catch_up_search_index runs before that table is read directly.
constexpr int64_t kDay = 86400;
// This moment is 2023-11-14T22:13:20 UTC. Expected strings depend on it: forty days later is the
// 2023-12-24T22:13:20+00:00 that the expiry test looks for, so moving it means changing those
// strings too.
const UtcTime kMailStoreT0{1'700'000'000, 0};

UtcTime mail_store_at(int64_t offset_seconds) {
  return UtcTime{kMailStoreT0.seconds + offset_seconds, 0};
}

// Gives the caller a database of its own with nothing in it. Tests that loop over cases open one
// per case, since the cases reuse ids and UIDs that the unique keys would refuse in a shared
// store.
std::shared_ptr<SqliteStore> mail_store_open_memory() {
  auto s = SqliteStore::open_in_memory();
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return *s;
}

// Being a void function, it can use ASSERT, but a failed ASSERT returns from this helper alone and
// the calling test runs on. A caller that cannot go on without the statement has to ask
// HasFatalFailure afterwards.
void mail_store_exec(SqliteStore& store, const std::string& sql) {
  auto r = store.with_connection_for_testing(
      [&](const sqlite::Database& db) { return db.exec(sql.c_str()); });
  ASSERT_TRUE(r) << r.error().to_string();
}

// The first column of every row, rows joined by ",".
std::string mail_store_query(SqliteStore& store, const std::string& sql) {
  std::string out;
  auto r = store.with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
    auto st = sqlite::Statement::prepare(db, sql);
    if (!st) return unexpected(st.error());
    // A flag is used, not a test for empty output, so that an empty first value still counts as a
    // row: the values "" and "a" give ",a".
    bool first = true;
    while (true) {
      auto row = st->step();
      if (!row) return unexpected(row.error());
      // A step that succeeds but yields no row is the end of the result, and the one way out of
      // the loop without an error.
      if (!*row) return {};
      out += (first ? "" : ",") + st->column_text(0);
      first = false;
    }
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return out;
}

// The defaults give mail with no Message-ID received at the base time, so a test names just the
// fields it is about. Within one store the caller must vary the UID per mailbox, and the
// Message-ID where there is one, or the insert is refused.
MailEvent make_event(const std::string& id, const std::string& mailbox, const std::string& uid,
                     std::optional<std::string> message_id = std::nullopt,
                     UtcTime received = kMailStoreT0) {
  IncomingMessage m;
  m.mailbox_id = mailbox;
  m.message_uid = uid;
  m.message_id = std::move(message_id);
  m.sender = "alice@example.com";
  // The listing test of 9,001 events compares subjects with "Subject " plus the id to tell whether
  // an event was decoded from its own row, so this form must stay in step with it.
  m.subject = "Subject " + id;
  m.received_at = received;
  MailEvent e = MailEvent::create(m);
  // Set after create, so that the test can refer to the event by a name it chose.
  e.id = id;
  return e;
}

MailboxAccount make_account(const std::string& id, const std::string& email) {
  MailboxAccount a;
  a.id = id;
  a.email = email;
  a.created_at = kMailStoreT0;
  a.updated_at = kMailStoreT0;
  return a;
}

// Priority and update time are parameters because the rule listing sorts by them; the type stays
// Keyword, which the column check expects to find as "keyword" with its quotes.
MailRule make_rule(const std::string& id, int32_t priority, UtcTime updated, bool enabled) {
  MailRule r = MailRule::create(RuleType::Keyword, "invoice", RulePredicate{}, RuleAction::AiJudge,
                                priority);
  r.id = id;
  r.updated_at = updated;
  r.enabled = enabled;
  return r;
}

// Pending is the default because expiry touches candidates in that state alone; the creation time
// is what gets compared with the cutoff and what orders the listing.
RuleCandidate make_candidate(const std::string& id, UtcTime created,
                             RuleCandidateStatus status = RuleCandidateStatus::Pending) {
  RuleCandidate c = RuleCandidate::create(RuleCandidateDraft{}, "run_1");
  c.id = id;
  c.created_at = created;
  c.status = status;
  return c;
}

// The mailbox is fixed to mb1, the one the purge tests empty, which is how they show that a draft
// outlives the purge of its mailbox.
OutgoingMessage make_outgoing(const std::string& id, OutgoingStatus status, UtcTime updated) {
  OutgoingDraft d;
  d.id = id;
  d.mailbox_id = "mb1";
  d.subject = "Re: " + id;
  OutgoingMessage m = OutgoingMessage::create(d);
  m.status = status;
  m.updated_at = updated;
  return m;
}

// Takes a list of any record type that has an id, and copies the ids out, so it can be given a
// temporary such as the dereferenced result of a list call.
std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST(MailStore, MissingIdsReadAsAbsentFailUpdatesAndDeleteQuietly) {
  auto store = mail_store_open_memory();
  // The star takes the value out of the call's result, and that value is itself an optional. An
  // unknown id is therefore a successful read of nothing, not an error.
  EXPECT_EQ(*store->get_mailbox_account("nope"), std::nullopt);
  EXPECT_EQ(*store->get_mail_rule("nope"), std::nullopt);
  EXPECT_EQ(*store->get_rule_candidate("nope"), std::nullopt);
  EXPECT_EQ(*store->get_mail_event("nope"), std::nullopt);
  EXPECT_EQ(*store->get_outgoing_message("nope"), std::nullopt);

  struct Case {
    std::function<CoreResult<void>()> update;
    std::string expected;
  };
  // Updates differ from reads and deletes here: an unknown id is an error that names the record,
  // so a caller learns that its change went nowhere.
  const std::vector<Case> updates = {
      {[&] { return store->update_mail_event(make_event("event_x", "mb1", "1")); },
       "not found: mail event event_x"},
      {[&] {
         return store->update_rule_candidate(make_candidate("rule_candidate_x", kMailStoreT0));
       },
       "not found: rule candidate rule_candidate_x"},
  };
  for (const auto& c : updates) {
    auto r = c.update();
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().to_string(), c.expected);
  }

  // Deleting what is not there succeeds, so a delete can be repeated without a check beforehand.
  EXPECT_TRUE(store->delete_mailbox_account("nope"));
  EXPECT_TRUE(store->delete_mail_rule("nope"));
  EXPECT_TRUE(store->delete_outgoing_message("nope"));
}

TEST(MailStore, RecordsReadBackWholeAndUpsertsReplace) {
  auto store = mail_store_open_memory();
  MailboxAccount a = make_account("mb1", "a@example.com");
  ASSERT_TRUE(store->upsert_mailbox_account(a));
  // The second upsert carries the same id with changed fields; the read below must equal this
  // later version, with nothing of the first left over.
  a.last_seen_uid = "42";
  a.status = MailboxStatus::Paused;
  ASSERT_TRUE(store->upsert_mailbox_account(a));
  EXPECT_EQ(*store->get_mailbox_account("mb1"), a);
  // Enum columns hold JSON text, quotes included. SQL that filters on them must compare with
  // '"paused"', not 'paused'.
  EXPECT_EQ(mail_store_query(*store, "SELECT status FROM mailbox_account"), "\"paused\"");

  const MailRule rule = make_rule("rule_1", 3, kMailStoreT0, false);
  ASSERT_TRUE(store->upsert_mail_rule(rule));
  EXPECT_EQ(*store->get_mail_rule("rule_1"), rule);
  // The rule's sort and filter fields live in columns beside the payload. Reading them with SQL
  // shows that they follow the record: priority 3 as a number, enabled false as 0.
  EXPECT_EQ(mail_store_query(
                *store, "SELECT rule_type || ' ' || priority || ' ' || enabled FROM mail_rule"),
            "\"keyword\" 3 0");

  const RuleCandidate cand = make_candidate("rc_1", kMailStoreT0);
  ASSERT_TRUE(store->insert_rule_candidate(cand));
  EXPECT_EQ(*store->get_rule_candidate("rc_1"), cand);
  // An insert, unlike an upsert, refuses an id that is already stored, even when the record is
  // identical.
  EXPECT_FALSE(store->insert_rule_candidate(cand));

  const OutgoingMessage out = make_outgoing("out_1", OutgoingStatus::Draft, kMailStoreT0);
  ASSERT_TRUE(store->upsert_outgoing_message(out));
  EXPECT_EQ(*store->get_outgoing_message("out_1"), out);
  ASSERT_TRUE(store->delete_outgoing_message("out_1"));
  EXPECT_EQ(*store->get_outgoing_message("out_1"), std::nullopt);
}

TEST(MailStore, MailEventKeysAndFindByUidOrMessageId) {
  auto store = mail_store_open_memory();
  // Two events without a Message-ID in one mailbox are both stored.
  ASSERT_TRUE(store->insert_mail_event(make_event("e1", "mb1", "1")));
  ASSERT_TRUE(store->insert_mail_event(make_event("e2", "mb1", "2")));
  ASSERT_TRUE(store->insert_mail_event(make_event("e4", "mb1", "4", "<m4@x>")));
  // UID 1 and this Message-ID are both taken in mb1. Storing them again under mb2 works because
  // both unique keys begin with the mailbox.
  ASSERT_TRUE(store->insert_mail_event(make_event("f1", "mb2", "1", "<m4@x>")));

  struct Refused {
    MailEvent event;
    std::string expected;
  };
  // Each row breaks exactly one key, so the error shows which one refused it: e3 has a new id and
  // Message-ID but a used UID, e5 a new id and UID but a used Message-ID, and the second e1 has a
  // mailbox to itself but a used id.
  const std::vector<Refused> refused = {
      {make_event("e3", "mb1", "1", "<new@x>"),
       "storage error: UNIQUE constraint failed: mail_event.mailbox_id, mail_event.message_uid"},
      {make_event("e5", "mb1", "5", "<m4@x>"),
       "storage error: UNIQUE constraint failed: mail_event.mailbox_id, mail_event.message_id"},
      {make_event("e1", "mb3", "9"), "storage error: UNIQUE constraint failed: mail_event.id"},
  };
  for (const auto& c : refused) {
    auto r = store->insert_mail_event(c.event);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().to_string(), c.expected);
  }

  struct Find {
    std::string mailbox, uid;
    std::optional<std::string> message_id;
    std::optional<std::string> found;
  };
  // The lookup tries the UID first and then the Message-ID, both inside the given mailbox. The
  // last row shows that limit: its UID and its Message-ID are stored, but neither in mb3, so
  // nothing is found.
  const std::vector<Find> finds = {
      {"mb1", "1", "<other@x>", "e1"},  // the UID decides, whatever the Message-ID
      {"mb1", "9", "<m4@x>", "e4"},     // a new UID with a known Message-ID
      {"mb1", "9", std::nullopt, std::nullopt},
      {"mb2", "2", std::nullopt, std::nullopt},  // e2's UID in another mailbox
      {"mb3", "1", "<m4@x>", std::nullopt},
  };
  for (const auto& f : finds) {
    auto r = store->find_mail_event_by_message(f.mailbox, f.uid, f.message_id);
    ASSERT_TRUE(r) << r.error().to_string();
    // The found event is reduced to an optional id, so that finding nothing and finding the wrong
    // event are both caught by one comparison.
    EXPECT_EQ(*r ? std::optional((*r)->id) : std::nullopt, f.found) << f.mailbox << " " << f.uid;
  }
}

TEST(MailStore, UpdateMailEventRewritesItsColumnsAndSearchText) {
  auto store = mail_store_open_memory();
  MailEvent e = make_event("e1", "mb1", "1", "<m1@x>");
  ASSERT_TRUE(store->insert_mail_event(e));
  e.set_decision(MailDecision::Important, "boss", PrivacyLevel::S3MailHeader);
  // The word "budget" enters the event here, after the insert; its subject is just "Subject e1".
  // The search below can find it only if the update renewed the search text as well as the
  // payload.
  e.ai_summary = "quarterly budget review";
  ASSERT_TRUE(store->update_mail_event(e));
  EXPECT_EQ(*store->get_mail_event("e1"), e);
  // Read from the columns, not the payload, since an update that rewrote the payload alone would
  // still pass the read above.
  EXPECT_EQ(mail_store_query(
                *store, "SELECT decision || ' ' || (processed_at IS NOT NULL) FROM mail_event"),
            "\"important\" 1");
  // No catch_up_search_index is called first: a search has to find what was just written by
  // itself.
  auto found = store->search_mail_events("budget", 10);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(ids_of(*found), std::vector<std::string>{"e1"});
}

TEST(MailStore, ListsComeInTheirOrderAndFilter) {
  auto store = mail_store_open_memory();
  for (const auto& [id, email] : std::vector<std::pair<std::string, std::string>>{
           {"m1", "bob@x"}, {"m2", "Zed@x"}, {"m3", "alice@x"}}) {
    ASSERT_TRUE(store->upsert_mailbox_account(make_account(id, email)));
  }
  // Byte order: capitals before lower case.
  EXPECT_EQ(ids_of(*store->list_mailbox_accounts()), (std::vector<std::string>{"m2", "m3", "m1"}));

  // This rule has the latest update time but the lowest priority and must still come last. The two
  // rules of priority 10 are then ordered by update time, newest first, which puts high_new ahead
  // of high_old.
  ASSERT_TRUE(store->upsert_mail_rule(make_rule("low", 5, mail_store_at(100), true)));
  ASSERT_TRUE(store->upsert_mail_rule(make_rule("high_old", 10, mail_store_at(1), true)));
  ASSERT_TRUE(store->upsert_mail_rule(make_rule("high_new", 10, mail_store_at(2), true)));
  EXPECT_EQ(ids_of(*store->list_mail_rules()),
            (std::vector<std::string>{"high_new", "high_old", "low"}));

  ASSERT_TRUE(store->insert_rule_candidate(make_candidate("c_old", mail_store_at(1))));
  ASSERT_TRUE(store->insert_rule_candidate(make_candidate("c_new", mail_store_at(2))));
  EXPECT_EQ(ids_of(*store->list_rule_candidates()), (std::vector<std::string>{"c_new", "c_old"}));

  RuleHitEvent h1 = RuleHitEvent::create("low", "e1");
  h1.hit_at = mail_store_at(1);
  RuleHitEvent h2 = RuleHitEvent::create("low", "e2");
  h2.hit_at = mail_store_at(2);
  ASSERT_TRUE(store->insert_rule_hit_event(h1));
  ASSERT_TRUE(store->insert_rule_hit_event(h2));
  // A deleted rule leaves its hits.
  ASSERT_TRUE(store->delete_mail_rule("low"));
  // Hits come newest first as well, so h2, hit one second later, precedes h1.
  EXPECT_EQ(*store->list_rule_hit_events(), (std::vector<RuleHitEvent>{h2, h1}));

  ASSERT_TRUE(
      store->insert_mail_event(make_event("e_old", "mb1", "1", std::nullopt, mail_store_at(1))));
  ASSERT_TRUE(
      store->insert_mail_event(make_event("e_new", "mb2", "1", std::nullopt, mail_store_at(2))));
  // The listing spans mailboxes and goes by received time alone: e_new of mb2 precedes e_old of
  // mb1.
  EXPECT_EQ(ids_of(*store->list_mail_events()), (std::vector<std::string>{"e_new", "e_old"}));

  ASSERT_TRUE(
      store->upsert_outgoing_message(make_outgoing("d1", OutgoingStatus::Draft, mail_store_at(1))));
  ASSERT_TRUE(
      store->upsert_outgoing_message(make_outgoing("s1", OutgoingStatus::Sent, mail_store_at(3))));
  ASSERT_TRUE(
      store->upsert_outgoing_message(make_outgoing("d2", OutgoingStatus::Draft, mail_store_at(2))));
  // With no status given, messages of every status are listed, latest update first. s1 was stored
  // between the two drafts but updated last, so it leads.
  EXPECT_EQ(ids_of(*store->list_outgoing_messages(std::nullopt)),
            (std::vector<std::string>{"s1", "d2", "d1"}));
  EXPECT_EQ(ids_of(*store->list_outgoing_messages(OutgoingStatus::Draft)),
            (std::vector<std::string>{"d2", "d1"}));
}

// Both listings of the mail give it newest received first, mail received at the same moment in
// the order it was stored, whatever order it was stored in; a time with a fraction of a second
// sorts after the whole second before it.
TEST(MailStore, EventListingsAreNewestFirstAndStableForEqualTimes) {
  auto store = mail_store_open_memory();
  // Three events share second 5 and are stored with others between them, so their order a, b, c in
  // the result can come only from the order of storing. e_frac, at 5.5 seconds, must come ahead of
  // the three.
  const std::vector<std::pair<std::string, UtcTime>> stored = {
      {"e_mid_a", mail_store_at(5)},  {"e_old", mail_store_at(1)},
      {"e_mid_b", mail_store_at(5)},  {"e_frac", UtcTime{kMailStoreT0.seconds + 5, 500'000'000}},
      {"e_new", mail_store_at(9)},    {"e_mid_c", mail_store_at(5)},
      {"e_oldest", mail_store_at(0)},
  };
  // One mailbox accepts a UID once, so a counter supplies a new one per event.
  int uid = 0;
  for (const auto& [id, at] : stored) {
    ASSERT_TRUE(
        store->insert_mail_event(make_event(id, "mb1", std::to_string(++uid), std::nullopt, at)));
  }
  const std::vector<std::string> expected = {"e_new",   "e_frac", "e_mid_a", "e_mid_b",
                                             "e_mid_c", "e_old",  "e_oldest"};
  EXPECT_EQ(ids_of(*store->list_mail_events()), expected);
  EXPECT_EQ(ids_of(*store->list_mail_events_without_bodies()), expected);
  // The order SQLite gives through an index of the received time.
  mail_store_exec(*store, "CREATE INDEX test_received ON mail_event(received_at DESC)");
  // INDEXED BY makes SQLite refuse the query if it cannot use this index, so the order seen really
  // is the index's. Entries with equal keys are kept by rowid, which gives the storing order for
  // equal times that the store's listings must match.
  EXPECT_EQ(mail_store_query(*store,
                             "SELECT id FROM mail_event INDEXED BY test_received "
                             "ORDER BY received_at DESC"),
            "e_new,e_frac,e_mid_a,e_mid_b,e_mid_c,e_old,e_oldest");
  // Each event comes back whole in its place.
  auto listed = store->list_mail_events();
  ASSERT_TRUE(listed);
  // Right ids in the right places do not prove that the rest of the event came along, so the
  // listed events are compared with single reads in full.
  for (const MailEvent& e : *listed) EXPECT_EQ(e, **store->get_mail_event(e.id));
  // Mail stored newest first already comes back as it was stored.
  auto sorted = mail_store_open_memory();
  uid = 0;
  // The ids run against the alphabet, so a listing that fell back to ordering by id would give e_a
  // first and fail.
  for (const std::string id : {"e_c", "e_b", "e_a"}) {
    // Raised in a statement of its own because the call below uses it twice, for the UID and for
    // the time. Arguments have no fixed order of evaluation, so raising it inside the call would
    // leave the time uncertain. The times come out as 9, 8 and 7 seconds.
    ++uid;
    ASSERT_TRUE(sorted->insert_mail_event(
        make_event(id, "mb1", std::to_string(uid), std::nullopt, mail_store_at(10 - uid))));
  }
  EXPECT_EQ(ids_of(*sorted->list_mail_events()), (std::vector<std::string>{"e_c", "e_b", "e_a"}));
}

// A listing of more mail than is decoded at once, on several threads: every event comes back in
// its place, newest received first; and rows refused in a later batch fail the listing with the
// error of the first of them in the order they are read.
TEST(MailStore, ListingsOfMuchMailAreTheSameAsOneByOne) {
  auto store = mail_store_open_memory();
  ASSERT_TRUE(store->insert_mail_event(make_event("e_0", "mb1", "0")));
  // 9,000 more stored with SQL alone from the first one's row: their received times repeat,
  // every 60th, and come in no order.
  mail_store_exec(*store,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000) "
                  "INSERT INTO mail_event (id, mailbox_id, message_uid, decision, received_at, "
                  "payload) SELECT 'e_' || i, mailbox_id, i, decision, t, "
                  "json_set(payload, '$.id', 'e_' || i, '$.message_uid', CAST(i AS TEXT), "
                  "'$.received_at', t, '$.subject', 'Subject e_' || i) FROM mail_event, "
                  "(SELECT i, printf('2026-05-%02dT08:00:00Z', 1 + (i * 7) % 60 % 28) AS t FROM n) "
                  "WHERE id = 'e_0'");
  // SQLite's own sort serves as the yardstick, with rowid settling equal times, so the store's
  // ordering is checked against something that does not share its code.
  const std::string expected =
      mail_store_query(*store, "SELECT id FROM mail_event ORDER BY received_at DESC, rowid ASC");
  // Both listings are read before the loop starts, from the same rows, and must agree with the
  // same expected order.
  for (auto listed : {store->list_mail_events(), store->list_mail_events_without_bodies()}) {
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 9001u);
    std::string ids;
    for (const MailEvent& e : *listed) {
      ids += (ids.empty() ? "" : ",") + e.id;
      // Decoded from its own row, not a neighbour's.
      ASSERT_EQ(e.subject, "Subject " + e.id);
    }
    EXPECT_EQ(ids, expected);
  }
  // The listing reads the newest stored first, in batches of a few thousand rows decoded on
  // several threads: e_4999 is read a batch before e_3999, so its refusal is the one told, though
  // the batch after it holds a refusal too.
  mail_store_exec(*store, "UPDATE mail_event SET payload = '{\"id\":3}' WHERE id = 'e_4999'");
  // This payload fails in another way, with a repeated field, so the error text tells which of the
  // two rows was reported.
  mail_store_exec(*store,
                  "UPDATE mail_event SET payload = '{\"id\":\"e_3999\",\"id\":\"x\"}' "
                  "WHERE id = 'e_3999'");
  // The number 3 stands at column 7 of {"id":3}, the place the message names. The listing without
  // bodies must refuse the row with the same words.
  for (auto listed : {store->list_mail_events(), store->list_mail_events_without_bodies()}) {
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().to_string(),
              "storage error: Conversion error from type Text at index: 0, invalid type: integer "
              "`3`, expected a string at line 1 column 7");
  }
}

TEST(MailStore, ExpireStaleRuleCandidatesOnlyTouchesOldPendingOnes) {
  // Expiry stamps reviewed_at with the current time, so the clock is pinned to day 40 to make that
  // stamp predictable. The clock is declared ahead of the ScopedClock that uses it and so outlives
  // it.
  ManualClock clock(mail_store_at(40 * kDay));
  ScopedClock scoped(clock);
  auto store = mail_store_open_memory();
  const UtcTime cutoff = mail_store_at(10 * kDay);  // "30 days ago"
  ASSERT_TRUE(store->insert_rule_candidate(make_candidate("old", mail_store_at(9 * kDay))));
  ASSERT_TRUE(store->insert_rule_candidate(make_candidate("young", mail_store_at(11 * kDay))));
  // Created exactly at the cutoff, this one must stay pending: a candidate expires only when it is
  // strictly older.
  ASSERT_TRUE(store->insert_rule_candidate(make_candidate("at_cutoff", cutoff)));
  // The oldest of the four, at day 0, but already decided; age alone must not expire it.
  ASSERT_TRUE(store->insert_rule_candidate(
      make_candidate("approved", mail_store_at(0), RuleCandidateStatus::Approved)));

  auto n = store->expire_stale_rule_candidates(cutoff);
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 1u);
  const auto old = *store->get_rule_candidate("old");
  EXPECT_EQ(old->status, RuleCandidateStatus::Expired);
  EXPECT_EQ(old->reviewed_at, mail_store_at(40 * kDay));
  // All rows are read back to show that the other three kept their status and got no review time,
  // with "-" standing for NULL.
  EXPECT_EQ(mail_store_query(*store,
                             "SELECT id || ' ' || status || ' ' || coalesce(reviewed_at, '-') "
                             "FROM rule_candidate ORDER BY id"),
            "approved \"approved\" -,at_cutoff \"pending\" -,"
            "old \"expired\" 2023-12-24T22:13:20+00:00,young \"pending\" -");
}

// Rows of the other tables that do or do not refer to the events of mailbox mb1.
void seed_purge_fixture(SqliteStore& store) {
  ASSERT_TRUE(store.upsert_mailbox_account(make_account("mb1", "a@x")));
  for (const char* id : {"e1", "e2", "e3"}) {
    ASSERT_TRUE(store.insert_mail_event(make_event(id, "mb1", id)));
  }
  ASSERT_TRUE(store.insert_mail_event(make_event("k1", "mb2", "e1")));
  ASSERT_TRUE(
      store.upsert_outgoing_message(make_outgoing("out1", OutgoingStatus::Draft, kMailStoreT0)));
  for (const char* id : {"e1", "e2", "e3", "k1"}) {
    RuleHitEvent h = RuleHitEvent::create("rule_1", id);
    ASSERT_TRUE(store.insert_rule_hit_event(h));
  }
  // Event "5" has an empty payload, so a purge can find it by its columns alone. The SELECT
  // inserts give every event, k1 included, one row per table. The JSON rows cover the ways of
  // naming an event: mi_single in the single field, mi_list as the second entry of a list, and
  // a_thread as the second reference, whose kind is "thread", so matching goes by id whatever the
  // kind. mi_number holds the number 5, which must not match the id "5".
  mail_store_exec(store, R"sql(
    INSERT INTO mail_event (id, mailbox_id, message_uid, decision, received_at, payload)
      VALUES ('5', 'mb1', '5', '"pending"', 't', '{}');
    INSERT INTO reminder_task (id, event_id, channel, status, scheduled_at, payload)
      SELECT 'r_' || id, id, '"bubble"', '"pending"', 't', '{}' FROM mail_event;
    INSERT INTO harness_run (id, event_id, task_type, status, input_hash, payload)
      SELECT 'h_' || id, id, '"extract_action"', '"succeeded"', 'x', '{}' FROM mail_event;
    INSERT INTO decision_item (id, event_id, status, created_at, payload)
      SELECT 'd_' || id, id, '"pending"', 't', '{}' FROM mail_event;
    INSERT INTO memory_candidate (id, event_id, status, payload, created_at)
      SELECT 'mc_' || id, id, '"pending"', '{}', 't' FROM mail_event;
    INSERT INTO notification_event (id, reminder_id, event_id, channel, shown_at, payload)
      VALUES ('n_e1', 'r_e1', 'e1', 'bubble', 't', '{}');
    INSERT INTO memory_item (id, status, payload, updated_at) VALUES
      ('mi_single', '"active"', '{"source_event_id":"e2","source_event_ids":[]}', 't'),
      ('mi_list', '"active"', '{"source_event_id":"k1","source_event_ids":["k1","e3"]}', 't'),
      ('mi_number', '"active"', '{"source_event_id":5,"source_event_ids":[]}', 't'),
      ('mi_keep', '"active"', '{"source_event_id":"k1","source_event_ids":["k1"]}', 't');
    INSERT INTO thread_line (id, state, source_run_id, created_at, updated_at, payload) VALUES
      ('t_mixed', '"active"', 'run', 't', 't', '{"member_event_ids":["k1","e2"]}'),
      ('t_keep', '"active"', 'run', 't', 't', '{"member_event_ids":["k1"]}');
    INSERT INTO agent_ask (id, kind, urgency, status, created_at, payload) VALUES
      ('a_thread', '"nudge"', '"today"', '"pending"', 't',
       '{"context_refs":[{"kind":"thread","id":"x"},{"kind":"thread","id":"e3"}]}'),
      ('a_keep', '"nudge"', '"today"', '"pending"', 't', '{"context_refs":[{"kind":"event","id":"k1"}]}');
  )sql");
}

// What stays of the fixture, one table per line; the full-text table as it holds the events once
// the events waiting for their rows have them.
std::string purge_fixture_rows(SqliteStore& store) {
  // Full-text rows are written later than their events, so without this the snapshot would depend
  // on how far that work had got, and two snapshots could differ with no change to the mail.
  EXPECT_TRUE(store.catch_up_search_index());
  std::string out;
  // The order here is the order of lines in the expected text. Rule hits are listed by event_id
  // because the fixture does not choose their own ids, so those could not be written into an
  // expectation.
  for (const char* table :
       {"mail_event", "mail_event_fts", "reminder_task", "harness_run", "decision_item",
        "memory_candidate", "rule_hit_event", "memory_item", "thread_line", "agent_ask",
        "notification_event", "mailbox_account", "outgoing_message"}) {
    // A full-text row is named by the event of its rowid.
    const std::string sql =
        std::string(table) == "mail_event_fts"
            ? "SELECT m.id FROM mail_event_fts f JOIN mail_event m ON m.rowid = f.rowid "
              "ORDER BY m.id"
        : std::string(table) == "rule_hit_event"
            ? "SELECT event_id FROM rule_hit_event ORDER BY event_id"
            : "SELECT id FROM " + std::string(table) + " ORDER BY id";
    out += std::string(table) + ": " + mail_store_query(store, sql) + "\n";
  }
  return out;
}

// The server's numbering taken by a mailbox whose mail is stored: by Message-ID each stored mail
// takes the UID the server gives it now; on a renumbering the rest of the old numbering is
// retired; the last seen UID goes to the lowest UID stored mail holds, and what lies below it is
// counted as left on the server.
TEST(MailStore, AdoptingTheServersNumberingGivesStoredMailItsUids) {
  struct Stored {
    std::string uid;
    std::optional<std::string> message_id;
  };
  // One row describes the account and its mail before, the server's list, and the state wanted
  // after. A retired UID is written as the old UID, "@" and the old UIDVALIDITY, so 7 under
  // numbering 100 becomes "7@100" and no longer stands in the way of a new 7.
  struct Case {
    const char* name;
    std::optional<uint32_t> known;  // the account's UIDVALIDITY before
    std::vector<Stored> stored;
    std::vector<ServerMessage> server;  // numbered with UIDVALIDITY 200
    bool needs_ids;
    std::vector<std::string> uids_after;  // in the order stored
    std::optional<std::string> last_seen;
    std::optional<uint64_t> left;
    uint64_t matched;
    uint64_t gone;
  };
  // Traced for the fourth case: the stored mail with UID 9 is found on the server at 3 and at 5
  // and takes 3. The last seen UID becomes 3, the lowest stored, and the server's 1 and 2 below it
  // are counted as left, giving 2. In the swap case, writing either new UID straight over the old
  // would collide with the other mail, as a mailbox holds a UID once.
  const Case cases[] = {
      {"the first numbering seen, nothing retired: only the value is kept",
       std::nullopt,
       {{"5", "<a@x>"}, {"6", "<b@x>"}},
       {},
       false,
       {"5", "6"},
       "6",
       std::nullopt,
       0,
       0},
      {"renumbered: found by Message-ID, the rest retired, mail without an id too",
       100,
       {{"5", "<a@x>"}, {"6", "<b@x>"}, {"7", "<c@x>"}, {"8", std::nullopt}},
       {{1, "<a@x>"}, {2, " <b@x> "}, {3, "<new@x>"}, {4, std::nullopt}},
       true,
       {"1", "2", "7@100", "8@100"},
       "1",
       0,
       2,
       2},
      {"renumbered so that two stored mails swap their UIDs",
       100,
       {{"1", "<a@x>"}, {"2", "<b@x>"}},
       {{1, "<b@x>"}, {2, "<a@x>"}},
       true,
       {"2", "1"},
       "1",
       0,
       2,
       0},
      {"older mail below the stored mail stayed on the server; a copy takes its lowest UID",
       100,
       {{"9", "<a@x>"}},
       {{1, "<old1@x>"}, {2, "<old2@x>"}, {3, "<a@x>"}, {4, "<new@x>"}, {5, "<a@x>"}},
       true,
       {"3"},
       "3",
       2,
       1,
       0},
      {"two stored forms of one Message-ID: one takes the UID, the other is retired",
       100,
       {{"5", "<a@x>"}, {"6", "a@x"}},
       {{1, "<a@x>"}},
       true,
       {"1", "6@100"},
       "1",
       0,
       1,
       1},
      {"nothing of the stored mail is on the server: the next fetch starts over",
       100,
       {{"5", "<a@x>"}},
       {{1, "<other@x>"}},
       true,
       {"5@100"},
       std::nullopt,
       std::nullopt,
       0,
       1},
      {"mail retired by an earlier build, the account's numbering forgotten: the retired mail "
       "is found, the mail in force stays, even where a retired one would take its UID",
       std::nullopt,
       {{"3@100", "<a@x>"}, {"4@100", "<b@x>"}, {"10", "<n@x>"}, {"2", std::nullopt}},
       {{1, "<a@x>"}, {2, "<b@x>"}, {10, "<n@x>"}, {11, "<x@x>"}},
       true,
       {"1", "4@100", "10", "2"},
       "1",
       0,
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = mail_store_open_memory();
    MailboxAccount a;
    a.id = "mb";
    a.email = "me@x";
    a.uid_validity = c.known;
    // All cases start from the same last seen UID. Just the first keeps it, since nothing is
    // renumbered there; the case that finds none of its mail clears it.
    a.last_seen_uid = "6";
    ASSERT_TRUE(store->upsert_mailbox_account(a));
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      IncomingMessage m;
      m.mailbox_id = "mb";
      m.message_uid = c.stored[i].uid;
      m.message_id = c.stored[i].message_id;
      m.sender = "s@x";
      m.subject = "s";
      MailEvent e = MailEvent::create(m);
      ASSERT_TRUE(store->insert_mail_event(e));
      // The ids come from create, not from the test, so they are collected here to read the events
      // back in the order they were stored.
      ids.push_back(e.id);
    }
    // Asked before adopting, since afterwards the answer is no. It is yes when the known numbering
    // differs from 200, and also, as the last case shows, when no numbering is known but retired
    // UIDs are stored.
    auto needs = store->mailbox_numbering_needs_ids("mb", 200);
    ASSERT_TRUE(needs) << needs.error().to_string();
    EXPECT_EQ(*needs, c.needs_ids);
    auto done = store->adopt_mailbox_numbering("mb", 200, c.server);
    ASSERT_TRUE(done) << done.error().to_string();
    // Counts as a renumbering only if the account knew another value before. In the last case none
    // was known, so mail in force is not retired: "2" has no Message-ID to be found by, yet keeps
    // its UID.
    EXPECT_EQ(done->renumbered, c.known.has_value());
    EXPECT_EQ(std::pair(done->matched, done->gone), std::pair(c.matched, c.gone));
    std::vector<std::string> uids;
    for (const std::string& id : ids) {
      auto e = store->get_mail_event(id);
      ASSERT_TRUE(e && *e);
      uids.push_back((*e)->message_uid);
      // The payload and its column say the same.
      EXPECT_EQ(
          mail_store_query(*store, "SELECT message_uid FROM mail_event WHERE id = '" + id + "'"),
          (*e)->message_uid);
    }
    EXPECT_EQ(uids, c.uids_after);
    auto after = store->get_mailbox_account("mb");
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->uid_validity, 200u);
    EXPECT_EQ((*after)->last_seen_uid, c.last_seen);
    EXPECT_EQ((*after)->mail_left_on_server, c.left);
    // Known now: nothing more to do.
    EXPECT_FALSE(store->mailbox_numbering_needs_ids("mb", 200).value());
    // Adopting the same numbering twice must match and retire nothing, so a repeated call does no
    // harm to the UIDs just given.
    auto again = store->adopt_mailbox_numbering("mb", 200, c.server);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->matched + again->gone, 0u);
  }
  // An account that is not there changes nothing.
  auto store = mail_store_open_memory();
  EXPECT_FALSE(store->mailbox_numbering_needs_ids("none", 200).value());
  auto none = store->adopt_mailbox_numbering("none", 200, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->renumbered);
}

TEST(MailStore, PurgeRemovesTheMailboxEventsAndEverythingReferringToThem) {
  auto store = mail_store_open_memory();
  seed_purge_fixture(*store);
  ASSERT_FALSE(HasFatalFailure());

  // A mailbox with no mail is purged successfully with a count of 0, and must leave the fixture
  // untouched for the purge that follows.
  auto none = store->purge_mailbox_data("mb_empty");
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(*none, 0u);

  auto n = store->purge_mailbox_data("mb1");
  ASSERT_TRUE(n) << n.error().to_string();
  // The count is of events alone: e1, e2, e3 and "5". The rows removed with them from other tables
  // are not included.
  EXPECT_EQ(*n, 4u);
  // Thread lines, asks and memory items naming a purged event go whole, even when they also name
  // k1 of mb2; a JSON number 5 is not the id "5". Notifications, the account and its drafts stay.
  EXPECT_EQ(purge_fixture_rows(*store),
            "mail_event: k1\n"
            "mail_event_fts: k1\n"
            "reminder_task: r_k1\n"
            "harness_run: h_k1\n"
            "decision_item: d_k1\n"
            "memory_candidate: mc_k1\n"
            "rule_hit_event: k1\n"
            "memory_item: mi_keep,mi_number\n"
            "thread_line: t_keep\n"
            "agent_ask: a_keep\n"
            "notification_event: n_e1\n"
            "mailbox_account: mb1\n"
            "outgoing_message: out1\n");
  // The full-text triggers work again after the purge.
  ASSERT_TRUE(store->insert_mail_event(make_event("e9", "mb1", "9")));
  ASSERT_TRUE(store->catch_up_search_index());
  EXPECT_EQ(
      mail_store_query(*store,
                       "SELECT m.id FROM mail_event_fts f JOIN mail_event m ON m.rowid = f.rowid "
                       "ORDER BY m.id"),
      "e9,k1");
  // The join above passes over a full-text row that has no event, so the table is also counted by
  // itself: e9 and k1 make 2.
  EXPECT_EQ(mail_store_query(*store, "SELECT count(*) FROM mail_event_fts"), "2");
}

TEST(MailStore, PurgeRollsBackWholeWhenAStatementFails) {
  // The failure is placed in three different tables in turn, to cover different points of the
  // purge. The fixture has rows to delete in all three, without which the trigger would not fire.
  for (const char* table : {"reminder_task", "thread_line", "agent_ask"}) {
    SCOPED_TRACE(table);
    auto store = mail_store_open_memory();
    seed_purge_fixture(*store);
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = purge_fixture_rows(*store);
    // RAISE(ABORT) undoes the failing statement but leaves earlier ones of the transaction in
    // place. The unchanged snapshot below therefore needs the purge itself to roll back.
    mail_store_exec(*store, std::string("CREATE TEMP TRIGGER inject BEFORE DELETE ON ") + table +
                                " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto r = store->purge_mailbox_data("mb1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "storage error: injected");
    EXPECT_EQ(purge_fixture_rows(*store), before);
    // The connection left the transaction: the next write commits on its own.
    ASSERT_TRUE(store->delete_outgoing_message("out1"));
    EXPECT_EQ(mail_store_query(*store, "SELECT count(*) FROM outgoing_message"), "0");
  }
}

TEST(MailStore, ABadPayloadFailsItsWholeListing) {
  struct Case {
    std::string insert;
    std::function<CoreResult<void>(SqliteStore&)> list;
    std::string expected;
  };
  // The three listings return different record types; dropping the value and keeping the error
  // lets them share one function signature in the table.
  auto void_of = [](auto r) -> CoreResult<void> {
    if (!r) return unexpected(r.error());
    return {};
  };
  // The planted rows have '0' as their sorting time, which as text comes before a year starting
  // with 2, so newest-first order puts them after the good row. The messages give the place of the
  // error: {"id":"r_bad"} is 14 characters long, and the missing field is noticed at its closing
  // brace, column 14.
  const std::vector<Case> cases = {
      {"INSERT INTO mail_rule (id, rule_type, priority, enabled, payload, updated_at) "
       "VALUES ('r_bad', '\"keyword\"', 1, 1, '{\"id\":\"r_bad\"}', '0')",
       [&](SqliteStore& s) { return void_of(s.list_mail_rules()); },
       "storage error: Conversion error from type Text at index: 0, missing field `rule_type` at "
       "line 1 column 14"},
      {"INSERT INTO outgoing_message (id, mailbox_id, status, created_at, updated_at, payload) "
       "VALUES ('o_bad', 'mb1', '\"draft\"', 't', '0', 'not json')",
       [&](SqliteStore& s) { return void_of(s.list_outgoing_messages(OutgoingStatus::Draft)); },
       "storage error: Conversion error from type Text at index: 0, expected ident at line 1 "
       "column 2"},
      {"INSERT INTO mail_event (id, mailbox_id, message_uid, decision, received_at, payload) "
       "VALUES ('e_bad', 'mb1', '9', '\"pending\"', '0', "
       "'{\"id\":\"e_bad\",\"id\":\"e_bad\"}')",
       [&](SqliteStore& s) { return void_of(s.list_mail_events()); },
       "storage error: Conversion error from type Text at index: 0, duplicate field `id` at line "
       "1 column 18"},
  };
  for (const auto& c : cases) {
    auto store = mail_store_open_memory();
    // A good row sorts before the bad one; nothing of it may come back.
    ASSERT_TRUE(store->upsert_mail_rule(make_rule("r_good", 1, kMailStoreT0, true)));
    ASSERT_TRUE(store->upsert_outgoing_message(
        make_outgoing("o_good", OutgoingStatus::Draft, kMailStoreT0)));
    ASSERT_TRUE(store->insert_mail_event(make_event("e_good", "mb1", "1")));
    mail_store_exec(*store, c.insert);
    auto r = c.list(*store);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().to_string(), c.expected);
  }
}

}  // namespace
}  // namespace tandrel
