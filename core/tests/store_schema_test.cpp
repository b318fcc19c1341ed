// The database as a whole: the schema objects, re-opening, the repairs of older payloads, the
// reset, the sync cursors and the connection lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

std::shared_ptr<SqliteStore> open_memory() {
  auto s = SqliteStore::open_in_memory();
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return *s;
}

// Runs one query under the store's lock and returns its first column of every row, joined by
// "|" between columns and "\n" between rows.
std::string query(SqliteStore& store, const std::string& sql) {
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

void exec(SqliteStore& store, const std::string& sql) {
  auto r = store.with_connection_for_testing(
      [&](const sqlite::Database& db) { return db.exec(sql.c_str()); });
  ASSERT_TRUE(r) << r.error().to_string();
}

TEST(StoreSchema, FreshFileHasEveryObjectAndReopeningChangesNothing) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "tandrel_schema_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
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
    EXPECT_EQ(query(s, counts), "23,3,23,1");
    EXPECT_EQ(query(s, "PRAGMA foreign_keys"), "1");
    first = query(s, "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master");
  }
  auto again = SqliteStore::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(query(**again, "SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master"),
            first);
}

TEST(StoreSchema, RepairsMendOlderPayloads) {
  auto store = open_memory();
  exec(*store,
       R"(INSERT INTO mailbox_account (id, email, status, payload, created_at, updated_at) VALUES
          ('m1', 'a@x', '"connected"', '{"id":"m1"}', 't', 't'),
          ('m2', 'b@x', '"connected"', '{"id":"m2","body_cache_policy":null}', 't', 't'),
          ('m3', 'c@x', '"connected"', '{"id":"m3","body_cache_policy":"store_headers_only"}',
           't', 't');)");
  // An event stored before the AI-tier keys existed, and one whose FTS row went missing.
  exec(*store,
       R"(INSERT INTO mail_event (id, mailbox_id, message_uid, message_id, decision, received_at,
            payload) VALUES
          ('e1', 'm1', '1', NULL, '"pending"', 't',
           '{"id":"e1","subject":"Quarterly plan","ai_model_used":"x"}'),
          ('e2', 'm1', '2', NULL, '"pending"', 't',
           '{"id":"e2","subject":"Lunch","ai_tier_used":null,"ai_model_used":null,
             "ai_degraded_from_tier":null,"ai_degrade_reason":null}');
          DELETE FROM mail_event_fts WHERE event_id = 'e2';)");
  ASSERT_TRUE(store->migrate());
  EXPECT_EQ(query(*store,
                  "SELECT id || '=' || coalesce(json_extract(payload, '$.body_cache_policy'), "
                  "json_type(payload, '$.body_cache_policy')) FROM mailbox_account ORDER BY id"),
            "m1=store_full\nm2=null\nm3=store_headers_only");
  EXPECT_EQ(query(*store,
                  "SELECT json_type(payload, '$.ai_tier_used') || json_type(payload, "
                  "'$.ai_model_used') || json_type(payload, '$.ai_degraded_from_tier') || "
                  "json_type(payload, '$.ai_degrade_reason') FROM mail_event WHERE id = 'e1'"),
            "nullnullnullnull");
  // Exactly one FTS row per event, the missing one back.
  EXPECT_EQ(query(*store,
                  "SELECT event_id || ':' || count(*) FROM mail_event_fts GROUP BY event_id "
                  "ORDER BY event_id"),
            "e1:1\ne2:1");
  // A second run finds nothing more to do.
  ASSERT_TRUE(store->migrate());
  EXPECT_EQ(query(*store, "SELECT count(*) FROM mail_event_fts"), "2");
}

TEST(StoreSchema, ResetKeepsSyncCursors) {
  auto store = open_memory();
  ASSERT_TRUE(store->upsert_sync_state("rule", 42, std::nullopt, UtcTime{1709280000, 0}));
  exec(*store,
       R"(INSERT INTO mail_rule (id, rule_type, priority, enabled, payload, updated_at)
          VALUES ('r1', '"block"', 1, 1, '{}', 't');)");
  ASSERT_TRUE(store->reset_all_data());
  EXPECT_EQ(query(*store, "SELECT count(*) FROM mail_rule"), "0");
  EXPECT_EQ(*store->get_sync_pull_cursor("rule"), 42);
}

TEST(StoreSchema, SyncCursors) {
  auto store = open_memory();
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
  EXPECT_EQ(query(*store, "SELECT updated_at FROM cloud_sync_state WHERE kind = 'rule'"),
            "2024-03-01T08:00:01.500+00:00");
  // A stored time that does not parse fails the whole listing.
  exec(*store, "UPDATE cloud_sync_state SET updated_at = 'yesterday' WHERE kind = 'rule'");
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
  auto a = open_memory();
  auto b = open_memory();
  ASSERT_TRUE(a->upsert_sync_state("rule", 5, std::nullopt, UtcTime{}));
  EXPECT_EQ(*b->get_sync_pull_cursor("rule"), 0);
}

TEST(StoreSchema, AbandonedHolderPoisonsTheLock) {
  auto store = open_memory();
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

}  // namespace
}  // namespace tandrel
