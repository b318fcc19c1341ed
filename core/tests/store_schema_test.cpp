// The database as a whole: the schema objects, re-opening, the repairs of older payloads, the
// migration of a file of the earlier layout, the write-ahead log, the prepared statements a
// connection keeps, the reset, the sync cursors and the connection lock.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/schema.h"
#include "core/store/sqlite.h"
#include "core/store/sqlite_store.h"
#include "testing/test_folder.h"

namespace tandrel {
namespace {

std::shared_ptr<SqliteStore> store_schema_open_memory() {
  auto s = SqliteStore::open_in_memory();
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return *s;
}

// Runs one query under the store's lock and returns its first column of every row, joined by
// "|" between columns and "\n" between rows.
std::string store_schema_query(SqliteStore& store, const std::string& sql) {
  std::string out;
  auto r = store.with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
    auto st = sqlite::Statement::prepare(db, sql);
    if (!st) return unexpected(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return unexpected(row.error());
      if (!*row) break;
      if (!out.empty()) out += "\n";
      out += st->column_text(0);
    }
    return {};
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return out;
}

void store_schema_exec(SqliteStore& store, const std::string& sql) {
  auto r = store.with_connection_for_testing(
      [&](const sqlite::Database& db) { return db.exec(sql.c_str()); });
  ASSERT_TRUE(r) << r.error().to_string();
}

TEST(StoreSchema, FreshFileHasEveryObjectAndReopeningChangesNothing) {
  const testing::TestFolder folder("tandrel_schema_test");
  const std::filesystem::path& dir = folder.path();
  const auto path = dir / "tandrel.sqlite3";
  std::string first;
  {
    auto store = SqliteStore::open(path);
    ASSERT_TRUE(store) << store.error().to_string();
    auto& s = **store;
    const std::string counts =
        "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
        "'mail_event_fts%' AND name NOT LIKE 'sqlite_%') || ',' || "
        "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger') || ',' || "
        "(SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%') || ',' "
        "|| (SELECT count(*) FROM sqlite_master WHERE name = 'mail_event_fts')";
    EXPECT_EQ(store_schema_query(s, counts), "24,3,22,1");
    EXPECT_EQ(store_schema_query(s, "PRAGMA foreign_keys"), "1");
    first =
        store_schema_query(s, "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master");
  }
  auto again = SqliteStore::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(store_schema_query(**again,
                               "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master"),
            first);
}

TEST(StoreSchema, RepairsMendOlderPayloads) {
  auto store = store_schema_open_memory();
  store_schema_exec(
      *store,
      R"(INSERT INTO mailbox_account (id, email, status, payload, created_at, updated_at) VALUES
          ('m1', 'a@x', '"connected"', '{"id":"m1"}', 't', 't'),
          ('m2', 'b@x', '"connected"', '{"id":"m2","body_cache_policy":null}', 't', 't'),
          ('m3', 'c@x', '"connected"', '{"id":"m3","body_cache_policy":"store_headers_only"}',
           't', 't'),
          ('m4', 'd@x', '"connected"', '{"id":"m4","uid_validity":200}', 't', 't'),
          ('m5', 'e@x', '"connected"', '{"id":"m5","uid_validity":300}', 't', 't');)");
  // An event stored before the AI-tier keys existed, and one whose FTS row went missing.
  store_schema_exec(
      *store,
      R"(INSERT INTO mail_event (id, mailbox_id, message_uid, message_id, decision, received_at,
            payload) VALUES
          ('e1', 'm1', '1', NULL, '"pending"', 't',
           '{"id":"e1","subject":"Quarterly plan","ai_model_used":"x"}'),
          ('e2', 'm1', '2', NULL, '"pending"', 't',
           '{"id":"e2","subject":"Lunch","ai_tier_used":null,"ai_model_used":null,
             "ai_degraded_from_tier":null,"ai_degrade_reason":null}'),
          ('e4', 'm4', '7@100', NULL, '"pending"', 't', '{"id":"e4","message_uid":"7@100"}'),
          ('e5', 'm5', '7', NULL, '"pending"', 't', '{"id":"e5","message_uid":"7"}');)");
  // As the earlier layout kept them: every event indexed at once, none waiting.
  ASSERT_TRUE(store->catch_up_search_index());
  store_schema_exec(
      *store,
      R"(DELETE FROM mail_event_fts WHERE rowid = (SELECT rowid FROM mail_event WHERE id = 'e2');
          PRAGMA user_version = 0;)");
  // As a file of the layout before this one: the repairs run.
  ASSERT_TRUE(store->migrate());
  EXPECT_EQ(store_schema_query(
                *store,
                "SELECT id || '=' || coalesce(json_extract(payload, '$.body_cache_policy'), "
                "json_type(payload, '$.body_cache_policy')) FROM mailbox_account ORDER BY id"),
            "m1=store_full\nm2=null\nm3=store_headers_only\nm4=store_full\nm5=store_full");
  // The account whose mail a renumbering retired forgets its numbering, so that its next sync
  // looks for that mail again; the other keeps its own.
  EXPECT_EQ(store_schema_query(*store,
                               "SELECT id || '=' || coalesce(json_extract(payload, "
                               "'$.uid_validity'), 'none') FROM mailbox_account "
                               "WHERE id IN ('m4', 'm5') ORDER BY id"),
            "m4=none\nm5=300");
  EXPECT_EQ(store_schema_query(
                *store,
                "SELECT json_type(payload, '$.ai_tier_used') || json_type(payload, "
                "'$.ai_model_used') || json_type(payload, '$.ai_degraded_from_tier') || "
                "json_type(payload, '$.ai_degrade_reason') FROM mail_event WHERE id = 'e1'"),
            "nullnullnullnull");
  // Exactly one FTS row per event, the missing one back.
  EXPECT_EQ(
      store_schema_query(*store,
                         "SELECT m.id || ':' || count(*) FROM mail_event_fts f JOIN mail_event m "
                         "ON m.rowid = f.rowid GROUP BY m.id ORDER BY m.id"),
      "e1:1\ne2:1\ne4:1\ne5:1");
  EXPECT_EQ(store_schema_query(*store, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  // At the current version the repairs do not run again: a row broken now stays broken.
  store_schema_exec(*store, "UPDATE mail_event SET payload = '{\"id\":\"e1\"}' WHERE id = 'e1'");
  ASSERT_TRUE(store->migrate());
  EXPECT_EQ(store_schema_query(*store, "SELECT count(*) FROM mail_event_fts"), "4");
  EXPECT_EQ(
      store_schema_query(*store,
                         "SELECT json_type(payload, '$.ai_tier_used') IS NULL FROM mail_event "
                         "WHERE id = 'e1'"),
      "1");
}

TEST(StoreSchema, ResetKeepsSyncCursors) {
  auto store = store_schema_open_memory();
  ASSERT_TRUE(store->upsert_sync_state("rule", 42, std::nullopt, UtcTime{1709280000, 0}));
  store_schema_exec(*store,
                    R"(INSERT INTO mail_rule (id, rule_type, priority, enabled, payload, updated_at)
          VALUES ('r1', '"block"', 1, 1, '{}', 't');)");
  ASSERT_TRUE(store->reset_all_data());
  EXPECT_EQ(store_schema_query(*store, "SELECT count(*) FROM mail_rule"), "0");
  EXPECT_EQ(*store->get_sync_pull_cursor("rule"), 42);
}

TEST(StoreSchema, SyncCursors) {
  auto store = store_schema_open_memory();
  EXPECT_EQ(*store->get_sync_pull_cursor("memory"), 0);
  const UtcTime t1{1709280000, 0}, t2{1709280001, 500000000};
  for (const char* kind : {"settings", "rule", "reminder", "memory", "mail_event"}) {
    ASSERT_TRUE(store->upsert_sync_state(kind, 1, 100, t1));
  }
  // No push time keeps the stored one; cursor and time are always replaced.
  ASSERT_TRUE(store->upsert_sync_state("rule", 7, std::nullopt, t2));
  ASSERT_TRUE(store->upsert_sync_state("memory", 8, 200, t2));
  auto rows = store->list_sync_states();
  ASSERT_TRUE(rows) << rows.error().to_string();
  std::string kinds;
  for (const auto& r : *rows) kinds += r.kind + " ";
  EXPECT_EQ(kinds, "mail_event memory reminder rule settings ");
  EXPECT_EQ((*rows)[3], (SyncCursorRow{"rule", 7, 100, t2}));
  EXPECT_EQ((*rows)[1], (SyncCursorRow{"memory", 8, 200, t2}));
  EXPECT_EQ(
      store_schema_query(*store, "SELECT updated_at FROM cloud_sync_state WHERE kind = 'rule'"),
      "2024-03-01T08:00:01.500+00:00");
  // A stored time that does not parse fails the whole listing.
  store_schema_exec(*store,
                    "UPDATE cloud_sync_state SET updated_at = 'yesterday' WHERE kind = 'rule'");
  auto bad = store->list_sync_states();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "storage error: Conversion error from type Text at index: 3, input contains invalid "
            "characters");
}

TEST(StoreSchema, ColumnEncodings) {
  EXPECT_EQ(store_rows::encode_time(UtcTime{1709280000, 0}), "2024-03-01T08:00:00+00:00");
  EXPECT_EQ(store_rows::encode_time(UtcTime{1709280001, 500000000}),
            "2024-03-01T08:00:01.500+00:00");
  EXPECT_LT(store_rows::encode_time(UtcTime{1709280000, 0}),
            store_rows::encode_time(UtcTime{1709280001, 500000000}));
}

TEST(StoreSchema, InMemoryStoresAreIndependent) {
  auto a = store_schema_open_memory();
  auto b = store_schema_open_memory();
  ASSERT_TRUE(a->upsert_sync_state("rule", 5, std::nullopt, UtcTime{}));
  EXPECT_EQ(*b->get_sync_pull_cursor("rule"), 0);
}

TEST(StoreSchema, AbandonedHolderPoisonsTheLock) {
  auto store = store_schema_open_memory();
  EXPECT_THROW(
      (void)store->with_connection_for_testing([](const sqlite::Database&) -> CoreResult<void> {
        throw std::runtime_error("abandoned mid-way");
      }),
      std::runtime_error);
  auto after = store->migrate();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "storage error: sqlite connection lock poisoned");
  EXPECT_FALSE(store->get_sync_pull_cursor("rule"));
}

TEST(StoreSchema, BadPathsAreRefused) {
  auto nul = SqliteStore::open(std::filesystem::path(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), CoreError::Kind::Storage);
  auto bad_utf8 = SqliteStore::open(std::filesystem::path(std::string("/tmp/\xFF.sqlite3")));
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().to_string(), "storage error: database path is not valid Unicode");
  auto missing_dir = SqliteStore::open("/nonexistent-dir/x/tandrel.sqlite3");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind(), CoreError::Kind::Storage);
}

TEST(StoreSchema, AFileOpensWithTheWriteAheadLog) {
  const testing::TestFolder folder("tandrel_wal_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  auto store = SqliteStore::open(path);
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_EQ(store_schema_query(**store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(store_schema_query(**store, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(store_schema_query(**store, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(store_schema_query(**store, "PRAGMA foreign_keys"), "1");
  // Pages are read through a mapping of the file.
  EXPECT_EQ(store_schema_query(**store, "PRAGMA mmap_size"), "268435456");
  // The log is the owner's alone, like the file.
  struct stat st {};
  ASSERT_EQ(::stat((path.string() + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // VACUUM leaves nothing in the log.
  ASSERT_TRUE((*store)->vacuum());
  ASSERT_EQ(::stat((path.string() + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// The full-text table and its triggers as files of the earlier layout have them: rows found by
// an unindexed event_id column.
constexpr const char* kEarlierFts = R"sql(
DROP TRIGGER mail_event_fts_au;
DROP TRIGGER mail_event_fts_ad;
DROP TABLE mail_event_fts;
CREATE VIRTUAL TABLE mail_event_fts USING fts5(
  event_id UNINDEXED, subject, sender, body_preview, ai_summary, tokenize = 'trigram');
CREATE TRIGGER mail_event_fts_ai AFTER INSERT ON mail_event BEGIN
  INSERT INTO mail_event_fts(event_id, subject, sender, body_preview, ai_summary) VALUES (
    new.id, coalesce(json_extract(new.payload, '$.subject'), ''),
    coalesce(json_extract(new.payload, '$.sender'), ''),
    coalesce(json_extract(new.payload, '$.body_preview'), ''),
    coalesce(json_extract(new.payload, '$.ai_summary'), ''));
END;
CREATE TRIGGER mail_event_fts_au AFTER UPDATE ON mail_event BEGIN
  DELETE FROM mail_event_fts WHERE event_id = old.id;
  INSERT INTO mail_event_fts(event_id, subject, sender, body_preview, ai_summary) VALUES (
    new.id, coalesce(json_extract(new.payload, '$.subject'), ''),
    coalesce(json_extract(new.payload, '$.sender'), ''),
    coalesce(json_extract(new.payload, '$.body_preview'), ''),
    coalesce(json_extract(new.payload, '$.ai_summary'), ''));
END;
CREATE TRIGGER mail_event_fts_ad AFTER DELETE ON mail_event BEGIN
  DELETE FROM mail_event_fts WHERE event_id = old.id;
END;
PRAGMA user_version = 0;
)sql";

MailEvent store_schema_mail(int n, const std::string& subject, const std::string& preview) {
  IncomingMessage m;
  m.mailbox_id = "mb";
  m.message_uid = std::to_string(n);
  m.sender = "sender" + std::to_string(n) + "@corp.example";
  m.subject = subject;
  m.received_at = UtcTime{1700000000 + n, 0};
  MailEvent e = MailEvent::create(m);
  e.id = "e" + std::to_string(n);
  e.body_preview = preview;
  return e;
}

std::vector<std::string> search_ids(SqliteStore& store, const std::string& q) {
  auto r = store.search_mail_events(q, 10);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  std::vector<std::string> out;
  if (r) {
    for (const auto& e : *r) out.push_back(e.id);
  }
  return out;
}

TEST(StoreSchema, AFileOfTheEarlierLayoutMigratesOnceAndLosesNothing) {
  const testing::TestFolder folder("tandrel_migrate_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  std::vector<MailEvent> before;
  {
    auto made = SqliteStore::open(path);
    ASSERT_TRUE(made) << made.error().to_string();
    SqliteStore& old = **made;
    store_schema_exec(old, kEarlierFts);
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail(1, "Quarterly plan", "numbers inside")));
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail(2, "项目进度周报", "本周完成前端")));
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail(3, "Lunch on Friday", "the usual place")));
    // An update moves the event's full-text row to the end of the old table.
    MailEvent first = store_schema_mail(1, "Quarterly plan, revised", "numbers inside");
    ASSERT_TRUE(old.update_mail_event(first));
    EXPECT_EQ(store_schema_query(old, "SELECT group_concat(event_id) FROM mail_event_fts"),
              "e2,e3,e1");
    auto listed = old.list_mail_events();
    ASSERT_TRUE(listed);
    before = *listed;
  }

  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  EXPECT_EQ(store_schema_query(store, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  EXPECT_EQ(store_schema_query(store,
                               "SELECT instr(sql, 'event_id') FROM sqlite_master "
                               "WHERE name = 'mail_event_fts'"),
            "0");
  auto after = store.list_mail_events();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, before);
  // One full-text row per event, under the event's rowid, and a sound index.
  EXPECT_EQ(store_schema_query(store,
                               "SELECT group_concat(m.id) FROM mail_event_fts f JOIN mail_event m "
                               "ON m.rowid = f.rowid"),
            "e1,e2,e3");
  EXPECT_EQ(store_schema_query(store, "SELECT count(*) FROM mail_event_fts"), "3");
  store_schema_exec(store, "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
  EXPECT_EQ(search_ids(store, "revised"), std::vector<std::string>{"e1"});
  EXPECT_EQ(search_ids(store, "项目进度"), std::vector<std::string>{"e2"});
  EXPECT_EQ(search_ids(store, "usual"), std::vector<std::string>{"e3"});

  // The triggers follow inserts, updates and deletes by rowid; an update that leaves the texts
  // alone leaves the row alone.
  ASSERT_TRUE(store.insert_mail_event(store_schema_mail(4, "Invoice 77", "please pay")));
  MailEvent lunch = (*after)[0];
  ASSERT_EQ(lunch.id, "e3");
  lunch.set_decision(MailDecision::Ignored, std::string("by hand"), PrivacyLevel::S1Rules);
  ASSERT_TRUE(store.update_mail_event(lunch));
  lunch.subject = "Dinner on Friday";
  ASSERT_TRUE(store.update_mail_event(lunch));
  EXPECT_EQ(search_ids(store, "lunch"), std::vector<std::string>{});
  EXPECT_EQ(search_ids(store, "dinner"), std::vector<std::string>{"e3"});
  store_schema_exec(store, "DELETE FROM mail_event WHERE id = 'e2'");
  EXPECT_EQ(search_ids(store, "项目进度"), std::vector<std::string>{});
  // VACUUM keeps every event's rowid, so each still finds its row.
  ASSERT_TRUE(store.vacuum());
  EXPECT_EQ(store_schema_query(store,
                               "SELECT group_concat(m.id) FROM mail_event_fts f JOIN mail_event m "
                               "ON m.rowid = f.rowid"),
            "e1,e3,e4");
  EXPECT_EQ(search_ids(store, "invoice"), std::vector<std::string>{"e4"});
  store_schema_exec(store, "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");

  // A second open finds the file at its version and changes nothing.
  const std::string schema = store_schema_query(store,
                                                "SELECT group_concat(name || ':' || sql, ';') FROM "
                                                "sqlite_master");
  opened->reset();
  auto again = SqliteStore::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(store_schema_query(**again,
                               "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master"),
            schema);
}

// The reminders as the layout before this one kept them: one per event and channel, no kinds.
const char* const kRemindersWithoutNotice = R"sql(
DROP TABLE reminder_task;
CREATE TABLE reminder_task (
  id TEXT PRIMARY KEY,
  event_id TEXT NOT NULL,
  channel TEXT NOT NULL,
  status TEXT NOT NULL,
  scheduled_at TEXT NOT NULL,
  payload TEXT NOT NULL,
  UNIQUE(event_id, channel)
);
PRAGMA user_version = 4;
)sql";

// Each stored reminder becomes the mail's own; its other notices can then stand beside it, and
// the mail still has one of each kind on a channel.
TEST(StoreSchema, RemindersOfTheEarlierLayoutBecomeTheMailsOwn) {
  const testing::TestFolder folder("tandrel_migrate_reminders_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  ReminderTask own =
      ReminderTask::create("e1", ReminderDraft{"回复老板", "老板在等你的答复",
                                               UtcTime{1767225600, 0}, ReminderChannel::Bubble});
  {
    auto made = SqliteStore::open(path);
    ASSERT_TRUE(made) << made.error().to_string();
    store_schema_exec(**made, kRemindersWithoutNotice);
    auto payload = own.to_json();
    ASSERT_TRUE(payload);
    // The mail's own reminder is written as the earlier layout wrote it.
    auto written = (*made)->with_connection_for_testing([&](const sqlite::Database& db) {
      auto st = sqlite::Statement::prepare(
          db,
          "INSERT INTO reminder_task (id, event_id, channel, status, scheduled_at, payload) "
          "VALUES (?1, 'e1', '\"bubble\"', '\"pending\"', '2026-01-01T00:00:00Z', ?2)");
      if (!st) return CoreResult<void>(unexpected(st.error()));
      st->bind_all(own.id, *payload);
      return st->run();
    });
    ASSERT_TRUE(written) << written.error().to_string();
  }

  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  EXPECT_EQ(store_schema_query(store, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  EXPECT_TRUE(std::filesystem::exists(layout_copy_path(path, 4)));
  auto listed = store.list_reminder_tasks();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(*listed, std::vector<ReminderTask>{own});
  auto found = store.find_reminder_task("e1", ReminderChannel::Bubble);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::optional<ReminderTask>(own));

  ReminderTask arrival = ReminderTask::create(
      "e1", ReminderDraft{"重要邮件：预算", "来自 王总", UtcTime{1767225600, 0},
                          ReminderChannel::Bubble, ReminderNotice::Arrival});
  ASSERT_TRUE(store.insert_reminder_task(arrival));
  ReminderTask second_own = ReminderTask::create(
      "e1", ReminderDraft{"又一条", "", UtcTime{1767225600, 0}, ReminderChannel::Bubble});
  EXPECT_FALSE(store.insert_reminder_task(second_own));
  auto found_again = store.find_reminder_task("e1", ReminderChannel::Bubble);
  ASSERT_TRUE(found_again);
  EXPECT_EQ((*found_again)->id, own.id);
  EXPECT_EQ(
      store_schema_query(store, "SELECT trim(notice, '\"') FROM reminder_task ORDER BY notice"),
      "arrival\nmail");
}

// How many events the full-text table holds and how many wait for their rows.
std::string indexed_and_waiting(SqliteStore& store) {
  return store_schema_query(store,
                            "SELECT (SELECT count(*) FROM mail_event_fts) || '+' || "
                            "(SELECT count(*) FROM mail_event WHERE rowid NOT IN "
                            "(SELECT rowid FROM mail_event_fts))");
}

TEST(StoreSchema, NewEventsAreIndexedInBatchesAndEverySearchSeesThemAll) {
  auto store = store_schema_open_memory();
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(
        store->insert_mail_event(store_schema_mail(n, "Weekly report " + std::to_string(n), "x")));
  }
  EXPECT_EQ(indexed_and_waiting(*store), "0+5");
  // A waiting event's updates and its removal leave the full-text table alone.
  MailEvent third = store_schema_mail(3, "Quarterly plan", "x");
  ASSERT_TRUE(store->update_mail_event(third));
  store_schema_exec(*store, "DELETE FROM mail_event WHERE id = 'e5'");
  EXPECT_EQ(indexed_and_waiting(*store), "0+4");
  // A search first writes the waiting rows, with the texts the events hold now.
  EXPECT_EQ(search_ids(*store, "quarterly"), std::vector<std::string>{"e3"});
  EXPECT_EQ(search_ids(*store, "report 4").front(), "e4");
  EXPECT_EQ(indexed_and_waiting(*store), "4+0");
  // An indexed event's update and removal reach its row at once.
  third.subject = "Budget";
  ASSERT_TRUE(store->update_mail_event(third));
  store_schema_exec(*store, "DELETE FROM mail_event WHERE id = 'e4'");
  EXPECT_EQ(store_schema_query(
                *store,
                "SELECT group_concat(subject, ',') FROM (SELECT subject FROM mail_event_fts "
                "ORDER BY rowid)"),
            "Weekly report 1,Weekly report 2,Budget");
  // Without a search, a batch is written once enough events wait.
  const int batch = static_cast<int>(store_ops::kPendingFtsBatch);
  for (int n = 10; n < 10 + batch - 1; ++n)
    ASSERT_TRUE(store->insert_mail_event(store_schema_mail(n, "b", "x")));
  EXPECT_EQ(indexed_and_waiting(*store), fmt::format("3+{}", batch - 1));
  ASSERT_TRUE(store->insert_mail_event(store_schema_mail(10 + batch - 1, "b", "x")));
  EXPECT_EQ(indexed_and_waiting(*store), fmt::format("{}+0", 3 + batch));
  store_schema_exec(*store,
                    "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
}

// The triggers of the layout before events waited for their full-text rows: each one indexed in
// its own commit, and no list of waiting events.
constexpr const char* kImmediateFts = R"sql(
DROP TRIGGER mail_event_fts_au;
DROP TRIGGER mail_event_fts_ad;
CREATE TRIGGER mail_event_fts_ai AFTER INSERT ON mail_event BEGIN
  INSERT INTO mail_event_fts(rowid, subject, sender, body_preview, ai_summary) VALUES (
    new.rowid, coalesce(json_extract(new.payload, '$.subject'), ''),
    coalesce(json_extract(new.payload, '$.sender'), ''),
    coalesce(json_extract(new.payload, '$.body_preview'), ''),
    coalesce(json_extract(new.payload, '$.ai_summary'), ''));
END;
CREATE TRIGGER mail_event_fts_ad AFTER DELETE ON mail_event BEGIN
  DELETE FROM mail_event_fts WHERE rowid = old.rowid;
END;
PRAGMA user_version = 1;
)sql";

TEST(StoreSchema, AFileWhoseEventsWereIndexedAtOnceMigratesToBatches) {
  const testing::TestFolder folder("tandrel_migrate_batches_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  {
    auto made = SqliteStore::open(path);
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(
        (*made)->insert_mail_event(store_schema_mail(1, "Quarterly plan", "numbers inside")));
    ASSERT_TRUE((*made)->insert_mail_event(store_schema_mail(2, "项目进度周报", "本周完成前端")));
    ASSERT_TRUE((*made)->catch_up_search_index());
    store_schema_exec(**made, kImmediateFts);
    EXPECT_EQ(store_schema_query(**made, "SELECT count(*) FROM mail_event_fts"), "2");
  }
  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  EXPECT_EQ(store_schema_query(store, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  EXPECT_EQ(indexed_and_waiting(store), "2+0");
  ASSERT_TRUE(store.insert_mail_event(store_schema_mail(3, "Lunch on Friday", "the usual place")));
  EXPECT_EQ(indexed_and_waiting(store), "2+1");
  EXPECT_EQ(search_ids(store, "quarterly"), std::vector<std::string>{"e1"});
  EXPECT_EQ(search_ids(store, "项目进度"), std::vector<std::string>{"e2"});
  EXPECT_EQ(search_ids(store, "usual"), std::vector<std::string>{"e3"});
  store_schema_exec(store, "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
}

// The layout before this one: new events listed in a table of their own until their full-text
// rows were written, with the triggers that kept the list, and the mail indexed by received time.
constexpr const char* kListedFts = R"sql(
CREATE INDEX idx_mail_event_received ON mail_event(received_at DESC);
DROP TRIGGER mail_event_fts_au;
DROP TRIGGER mail_event_fts_ad;
CREATE TABLE mail_event_fts_pending (rowid INTEGER PRIMARY KEY);
CREATE TRIGGER mail_event_fts_ai AFTER INSERT ON mail_event BEGIN
  INSERT INTO mail_event_fts_pending(rowid) VALUES (new.rowid);
END;
CREATE TRIGGER mail_event_fts_au AFTER UPDATE OF payload ON mail_event
WHEN (json_extract(old.payload, '$.subject') IS NOT json_extract(new.payload, '$.subject')
  OR json_extract(old.payload, '$.sender') IS NOT json_extract(new.payload, '$.sender')
  OR json_extract(old.payload, '$.body_preview') IS NOT json_extract(new.payload, '$.body_preview')
  OR json_extract(old.payload, '$.ai_summary') IS NOT json_extract(new.payload, '$.ai_summary'))
  AND old.rowid NOT IN (SELECT rowid FROM mail_event_fts_pending)
BEGIN
  DELETE FROM mail_event_fts WHERE rowid = old.rowid;
  INSERT INTO mail_event_fts(rowid, subject, sender, body_preview, ai_summary) VALUES (
    new.rowid, coalesce(json_extract(new.payload, '$.subject'), ''),
    coalesce(json_extract(new.payload, '$.sender'), ''),
    coalesce(json_extract(new.payload, '$.body_preview'), ''),
    coalesce(json_extract(new.payload, '$.ai_summary'), ''));
END;
CREATE TRIGGER mail_event_fts_ad AFTER DELETE ON mail_event BEGIN
  DELETE FROM mail_event_fts WHERE rowid = old.rowid;
  DELETE FROM mail_event_fts_pending WHERE rowid = old.rowid;
END;
PRAGMA user_version = 2;
)sql";

// A mail of that file with its bodies, so the migration can be seen to keep them.
MailEvent store_schema_mail_with_bodies(int n, const std::string& subject) {
  MailEvent e = store_schema_mail(n, subject, "preview " + std::to_string(n));
  e.body_text = "正文 " + std::to_string(n) + "\nsecond line";
  e.body_html = "<p>正文 " + std::to_string(n) + "</p>";
  e.body_images = {
      MailImage{"img" + std::to_string(n), std::string("logo.png"), "image/png", "iVBORw0KGgo="}};
  return e;
}

TEST(StoreSchema, AFileThatListedItsWaitingEventsMigratesAndLosesNothing) {
  const testing::TestFolder folder("tandrel_migrate_listed_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  std::vector<MailEvent> before;
  {
    auto made = SqliteStore::open(path);
    ASSERT_TRUE(made) << made.error().to_string();
    SqliteStore& old = **made;
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail_with_bodies(1, "Quarterly plan")));
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail_with_bodies(2, "项目进度周报")));
    ASSERT_TRUE(old.catch_up_search_index());
    store_schema_exec(old, kListedFts);
    // Two events still listed when the file was closed, one of them changed since.
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail_with_bodies(3, "Lunch on Friday")));
    ASSERT_TRUE(old.insert_mail_event(store_schema_mail_with_bodies(4, "Invoice 77")));
    ASSERT_TRUE(old.update_mail_event(store_schema_mail_with_bodies(4, "Invoice 78")));
    EXPECT_EQ(store_schema_query(old,
                                 "SELECT (SELECT count(*) FROM mail_event_fts) || '+' || "
                                 "(SELECT count(*) FROM mail_event_fts_pending)"),
              "2+2");
    auto listed = old.list_mail_events();
    ASSERT_TRUE(listed);
    before = *listed;
  }

  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  EXPECT_EQ(store_schema_query(store, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  EXPECT_EQ(store_schema_query(store,
                               "SELECT count(*) FROM sqlite_master WHERE name IN "
                               "('mail_event_fts_pending', 'mail_event_fts_ai', "
                               "'idx_mail_event_received')"),
            "0");
  // Every mail whole, bodies included, and each with its full-text row.
  auto after = store.list_mail_events();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, before);
  ASSERT_EQ(after->size(), 4u);
  EXPECT_EQ((*after)[0].body_images.size(), 1u);
  EXPECT_EQ(indexed_and_waiting(store), "4+0");
  store_schema_exec(store, "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
  EXPECT_EQ(search_ids(store, "quarterly"), std::vector<std::string>{"e1"});
  EXPECT_EQ(search_ids(store, "项目进度"), std::vector<std::string>{"e2"});
  EXPECT_EQ(search_ids(store, "lunch"), std::vector<std::string>{"e3"});
  EXPECT_EQ(search_ids(store, "invoice 78"), std::vector<std::string>{"e4"});
  EXPECT_EQ(search_ids(store, "77"), std::vector<std::string>{});
  // The migrated file's new events wait as this layout has them.
  ASSERT_TRUE(store.insert_mail_event(store_schema_mail_with_bodies(5, "Weekly report")));
  EXPECT_EQ(indexed_and_waiting(store), "4+1");
  EXPECT_EQ(search_ids(store, "weekly"), std::vector<std::string>{"e5"});
  EXPECT_EQ(indexed_and_waiting(store), "5+0");
}

// Turns a file of this layout into one of the layout before it: each event's whole record, its
// bodies included, in its payload, and no table of bodies.
void keep_bodies_in_payloads(SqliteStore& store, const std::vector<MailEvent>& events) {
  for (const MailEvent& e : events) {
    auto whole = e.to_json();
    ASSERT_TRUE(whole);
    auto r = store.with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
      auto st = sqlite::Statement::prepare(db, "UPDATE mail_event SET payload = ?2 WHERE id = ?1");
      if (!st) return unexpected(st.error());
      st->bind_all(e.id, *whole);
      return st->run();
    });
    ASSERT_TRUE(r) << r.error().to_string();
  }
  store_schema_exec(store,
                    "DROP TRIGGER mail_event_body_ad; DROP TABLE mail_event_body; "
                    "PRAGMA user_version = 3;");
}

// Mail of every body shape: text, HTML and an image (texts with escapes, a NUL and characters of
// every UTF-8 length); HTML and an image without text; a text without a preview; no body at all.
std::vector<MailEvent> mail_with_bodies() {
  std::vector<MailEvent> out;
  MailEvent whole = store_schema_mail(1, "Quarterly plan", "numbers inside");
  whole.body_text = std::string("预算 \"Q3\" \\ tab\t é 😀 nul:") + '\0' + "end";
  whole.body_html = "<p style=\"x\">预算</p>";
  whole.body_images = {{"img1", "a.png", "image/png", "iVBORw0KGgo="}};
  whole.body_attachments = {{"attachment_1", "报价.pdf", "application/pdf", 12345, "2"}};
  out.push_back(whole);
  MailEvent html = store_schema_mail(2, "项目进度周报", "本周完成前端");
  html.body_html = "<div>本周完成前端</div>";
  html.body_images = {{"img2", std::nullopt, "image/gif", "R0lGOD=="}};
  out.push_back(html);
  out.push_back(store_schema_mail(3, "Lunch on Friday", "the usual place"));
  MailEvent text = store_schema_mail(4, "Invoice 77", "");
  text.body_preview.reset();
  text.body_text = "please pay by Friday";
  out.push_back(text);
  return out;
}

TEST(StoreSchema, AFileThatKeptBodiesInItsPayloadsMovesThemApartOnceAndLosesNothing) {
  const testing::TestFolder folder("tandrel_migrate_bodies_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  const std::vector<MailEvent> events = mail_with_bodies();
  std::vector<MailEvent> before;
  {
    auto made = SqliteStore::open(path);
    ASSERT_TRUE(made) << made.error().to_string();
    SqliteStore& old = **made;
    for (const MailEvent& e : events) ASSERT_TRUE(old.insert_mail_event(e));
    ASSERT_TRUE(old.catch_up_search_index());
    keep_bodies_in_payloads(old, events);
    // A member this program does not know, as a later one may have written.
    store_schema_exec(old,
                      "UPDATE mail_event SET payload = json_set(payload, '$.later_member', 5) "
                      "WHERE id = 'e3'");
    EXPECT_EQ(store_schema_query(old,
                                 "SELECT count(*) FROM mail_event WHERE instr(payload, "
                                 "'\"body_html\":\"<')"),
              "2");
  }
  // Newest received first.
  before.assign(events.rbegin(), events.rend());

  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  SqliteStore& store = **opened;
  EXPECT_EQ(store_schema_query(store, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  auto after = store.list_mail_events();
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(*after, before);
  // No payload holds a body any more, each event with one has its row, and the rest is as it was.
  EXPECT_EQ(store_schema_query(store,
                               "SELECT count(*) FROM mail_event WHERE json_type(payload, "
                               "'$.body_text') IS NOT NULL OR json_type(payload, '$.body_html') "
                               "IS NOT NULL OR json_type(payload, '$.body_images') IS NOT NULL"),
            "0");
  EXPECT_EQ(store_schema_query(store,
                               "SELECT group_concat(event_id) FROM (SELECT event_id FROM "
                               "mail_event_body ORDER BY event_id)"),
            "e1,e2,e4");
  EXPECT_EQ(store_schema_query(store,
                               "SELECT json_extract(payload, '$.later_member') FROM mail_event "
                               "WHERE id = 'e3'"),
            "5");
  // Every mail is found as before, with its bodies, and the full-text table is sound.
  EXPECT_EQ(search_ids(store, "quarterly"), std::vector<std::string>{"e1"});
  EXPECT_EQ(search_ids(store, "本周完成"), std::vector<std::string>{"e2"});
  EXPECT_EQ(search_ids(store, "usual"), std::vector<std::string>{"e3"});
  EXPECT_EQ(search_ids(store, "invoice"), std::vector<std::string>{"e4"});
  auto hit = store.search_mail_events("numbers", 5);
  ASSERT_TRUE(hit && hit->size() == 1);
  EXPECT_EQ(hit->front(), events[0]);
  store_schema_exec(store, "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
  // The listing without bodies reads the heads alone, and the text of the event without preview.
  auto light = store.list_mail_events_without_bodies();
  ASSERT_TRUE(light) << light.error().to_string();
  ASSERT_EQ(light->size(), 4u);
  EXPECT_EQ((*light)[0].body_text, "please pay by Friday");
  EXPECT_EQ((*light)[3].body_text, std::nullopt);
  EXPECT_EQ((*light)[3].body_attachments, events[0].body_attachments);

  // A second open finds the file at its version and changes nothing.
  const std::string all =
      store_schema_query(store, "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master") +
      store_schema_query(store, "SELECT group_concat(payload) FROM mail_event_body");
  opened->reset();
  auto again = SqliteStore::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(store_schema_query(**again,
                               "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master") +
                store_schema_query(**again, "SELECT group_concat(payload) FROM mail_event_body"),
            all);
}

// The names of the folder's entries, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file of the layout before the bodies moved apart, holding `events`, with a copy kept by a
// move before that one beside it.
void make_earlier_layout_file(const std::filesystem::path& path,
                              const std::vector<MailEvent>& events) {
  auto made = SqliteStore::open(path);
  ASSERT_TRUE(made) << made.error().to_string();
  for (const MailEvent& e : events) ASSERT_TRUE((*made)->insert_mail_event(e));
  keep_bodies_in_payloads(**made, events);
  for (const char* stale : {".layout2.bak", ".layout2.bak-wal"}) {
    std::ofstream(path.string() + stale) << "kept by the move before";
  }
}

// The file as the earlier layout reads it, opened with SQLite alone (the store would move it):
// its layout number, whether it is sound, and each event read whole from its payload.
struct EarlierLayoutView {
  std::string user_version;
  std::string integrity;
  std::string body_table;
  std::vector<MailEvent> events;
};

EarlierLayoutView read_as_earlier_layout(const std::filesystem::path& path) {
  EarlierLayoutView view;
  auto db = sqlite::Database::open(path.string());
  EXPECT_TRUE(db) << db.error().to_string();
  if (!db) return view;
  const auto text = [&](std::string_view sql) {
    auto st = sqlite::Statement::prepare(*db, sql);
    EXPECT_TRUE(st) << st.error().to_string();
    std::vector<std::string> rows;
    while (st) {
      auto row = st->step();
      if (!row || !*row) break;
      rows.push_back(st->column_text(0));
    }
    return rows;
  };
  view.user_version = text("PRAGMA user_version").at(0);
  view.integrity = text("PRAGMA integrity_check").at(0);
  const auto tables = text("SELECT name FROM sqlite_master WHERE name = 'mail_event_body'");
  view.body_table = tables.empty() ? "" : tables[0];
  for (const std::string& payload : text("SELECT payload FROM mail_event ORDER BY id")) {
    auto e = MailEvent::from_json(payload);
    EXPECT_TRUE(e) << e.error().to_string();
    if (e) view.events.push_back(*e);
  }
  return view;
}

// Before the layout moves, the file as it was goes into a copy beside it, which the earlier
// layout reads whole; the copy of the move before goes once this move has succeeded, and a file
// that needs no move (a new one, one already moved) makes no copy.
TEST(StoreSchema, AMoveOfTheLayoutKeepsACopyThatTheEarlierLayoutReads) {
  const testing::TestFolder folder("tandrel_layout_copy_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  const std::vector<MailEvent> events = mail_with_bodies();
  make_earlier_layout_file(path, events);

  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(store_schema_query(**opened, "PRAGMA user_version"),
            std::to_string(store_schema::kSchemaVersion));
  const auto copy = layout_copy_path(path, 3);
  EXPECT_EQ(copy.filename(), "tandrel.sqlite3.layout3.bak");
  EXPECT_EQ(entries_of(folder.path()),
            (std::vector<std::string>{"tandrel.sqlite3", "tandrel.sqlite3-shm",
                                      "tandrel.sqlite3-wal", "tandrel.sqlite3.layout3.bak"}));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const EarlierLayoutView back = read_as_earlier_layout(copy);
  EXPECT_EQ(back.user_version, "3");
  EXPECT_EQ(back.integrity, "ok");
  EXPECT_EQ(back.body_table, "");
  EXPECT_EQ(back.events, events);

  // The moved file opens again without a move; the copy stays as the way back.
  opened->reset();
  const auto copied = std::filesystem::last_write_time(copy);
  ASSERT_TRUE(SqliteStore::open(path));
  EXPECT_EQ(entries_of(folder.path()).back(), "tandrel.sqlite3.layout3.bak");
  EXPECT_EQ(std::filesystem::last_write_time(copy), copied);
  EXPECT_EQ(read_as_earlier_layout(copy).events, events);

  const testing::TestFolder fresh("tandrel_layout_copy_fresh_test");
  ASSERT_TRUE(SqliteStore::open(fresh.path() / "tandrel.sqlite3"));
  EXPECT_EQ(entries_of(fresh.path()), std::vector<std::string>{"tandrel.sqlite3"});
}

// A move that fails leaves the file at its layout, and keeps both the copy it made and the one
// of the move before.
TEST(StoreSchema, AMoveThatFailsLeavesTheFileAndEveryCopyAsTheyWere) {
  const testing::TestFolder folder("tandrel_layout_copy_failed_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  const std::vector<MailEvent> events = mail_with_bodies();
  make_earlier_layout_file(path, events);
  {
    auto db = sqlite::Database::open(path.string());
    ASSERT_TRUE(db);
    // Put in from outside: no event may change, so the move cannot take the bodies out.
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER refuse_changes BEFORE UPDATE ON mail_event "
                 "BEGIN SELECT RAISE(ABORT, 'refused by hand'); END"));
  }

  auto opened = SqliteStore::open(path);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().to_string().find("refused by hand"), std::string::npos)
      << opened.error().to_string();
  const auto names = entries_of(folder.path());
  EXPECT_NE(std::find(names.begin(), names.end(), "tandrel.sqlite3.layout2.bak"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "tandrel.sqlite3.layout3.bak"), names.end());
  EXPECT_EQ(read_as_earlier_layout(path).events, events);
  EXPECT_EQ(read_as_earlier_layout(path).user_version, "3");
  EXPECT_EQ(read_as_earlier_layout(layout_copy_path(path, 3)).events, events);
}

TEST(StoreSchema, APayloadThatIsNotJsonStaysAsItWasWhenBodiesMoveApart) {
  const testing::TestFolder folder("tandrel_migrate_bad_payload_test");
  const auto path = folder.path() / "tandrel.sqlite3";
  const std::vector<MailEvent> events = mail_with_bodies();
  {
    auto made = SqliteStore::open(path);
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE((*made)->insert_mail_event(events[0]));
    ASSERT_TRUE((*made)->insert_mail_event(events[1]));
    keep_bodies_in_payloads(**made, {events[0], events[1]});
    // Written past the update trigger, which reads payloads: a file broken from outside.
    store_schema_exec(**made,
                      "DROP TRIGGER mail_event_fts_au; "
                      "UPDATE mail_event SET payload = '{\"body_text\": \"cut' WHERE id = 'e2'");
  }
  auto opened = SqliteStore::open(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(store_schema_query(**opened, "SELECT payload FROM mail_event WHERE id = 'e2'"),
            "{\"body_text\": \"cut");
  EXPECT_EQ(store_schema_query(**opened, "SELECT group_concat(event_id) FROM mail_event_body"),
            "e1");
  auto one = (*opened)->get_mail_event("e1");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, events[0]);
  EXPECT_FALSE((*opened)->get_mail_event("e2"));
}

// New events take rowids above every indexed one, also once the highest events are gone: each
// still waits for its row and is found.
TEST(StoreSchema, EventsStoredAfterTheNewestWereDeletedStillGetTheirRows) {
  auto store = store_schema_open_memory();
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(store->insert_mail_event(store_schema_mail(n, "Report " + std::to_string(n), "x")));
  }
  ASSERT_TRUE(store->catch_up_search_index());
  store_schema_exec(*store, "DELETE FROM mail_event WHERE id IN ('e3', 'e4')");
  ASSERT_TRUE(store->insert_mail_event(store_schema_mail(5, "Quarterly plan", "x")));
  EXPECT_EQ(indexed_and_waiting(*store), "2+1");
  // The waiting event's change is what gets indexed.
  ASSERT_TRUE(store->update_mail_event(store_schema_mail(5, "Quarterly budget", "x")));
  EXPECT_EQ(search_ids(*store, "quarterly budget"), std::vector<std::string>{"e5"});
  EXPECT_EQ(search_ids(*store, "plan"), std::vector<std::string>{});
  EXPECT_EQ(indexed_and_waiting(*store), "3+0");
  store_schema_exec(*store, "DELETE FROM mail_event WHERE id = 'e5'");
  ASSERT_TRUE(store->insert_mail_event(store_schema_mail(6, "Lunch on Friday", "x")));
  EXPECT_EQ(search_ids(*store, "lunch"), std::vector<std::string>{"e6"});
  store_schema_exec(*store,
                    "INSERT INTO mail_event_fts(mail_event_fts) VALUES ('integrity-check')");
}

// The number of statements the connection holds prepared for the store's own texts.
int prepared_statements(SqliteStore& store) {
  int n = 0;
  auto r = store.with_connection_for_testing([&](const sqlite::Database& db) -> CoreResult<void> {
    for (sqlite3_stmt* st = sqlite3_next_stmt(db.get(), nullptr); st;
         st = sqlite3_next_stmt(db.get(), st)) {
      // The full-text table prepares statements of its own as it grows.
      if (std::string(sqlite3_sql(st)).find("'main'.'mail_event_fts_") == std::string::npos) ++n;
    }
    return {};
  });
  EXPECT_TRUE(r);
  return n;
}

TEST(StoreSchema, AConnectionKeepsItsStatementsPrepared) {
  auto store = store_schema_open_memory();
  ASSERT_TRUE(store->insert_mail_event(store_schema_mail(1, "Quarterly plan", "numbers")));
  ASSERT_TRUE(store->get_mail_event("e1"));
  // The inserts below write the full-text rows of the waiting events now and then.
  ASSERT_TRUE(store->catch_up_search_index());
  const int kept = prepared_statements(*store);
  for (int n = 2; n < 50; ++n) {
    ASSERT_TRUE(store->insert_mail_event(store_schema_mail(n, "Quarterly plan", "numbers")));
    auto got = store->get_mail_event("e" + std::to_string(n));
    ASSERT_TRUE(got && *got);
  }
  EXPECT_EQ(prepared_statements(*store), kept);

  // One text used twice at once gets two statements; each runs with its own values.
  auto r = store->with_connection_for_testing([](const sqlite::Database& db) -> CoreResult<void> {
    const std::string sql = "SELECT id FROM mail_event WHERE message_uid = ?1";
    auto outer = sqlite::Statement::prepare(db, sql);
    if (!outer) return unexpected(outer.error());
    outer->bind_all("3");
    auto inner = sqlite::Statement::prepare(db, sql);
    if (!inner) return unexpected(inner.error());
    inner->bind_all("4");
    EXPECT_TRUE(*outer->step());
    EXPECT_TRUE(*inner->step());
    EXPECT_EQ(outer->column_text(0), "e3");
    EXPECT_EQ(inner->column_text(0), "e4");
    return {};
  });
  ASSERT_TRUE(r) << r.error().to_string();
  // A kept statement comes back with nothing bound.
  r = store->with_connection_for_testing([](const sqlite::Database& db) -> CoreResult<void> {
    auto st = sqlite::Statement::prepare(db, "SELECT id FROM mail_event WHERE message_uid = ?1");
    if (!st) return unexpected(st.error());
    EXPECT_FALSE(*st->step());
    return {};
  });
  ASSERT_TRUE(r) << r.error().to_string();
  // A kept statement follows a change of the schema.
  store_schema_exec(*store, "CREATE INDEX idx_test_uid ON mail_event(message_uid)");
  auto got = store->get_mail_event("e7");
  ASSERT_TRUE(got && *got);
}

}  // namespace
}  // namespace tandrel
