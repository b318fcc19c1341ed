// The application error's display texts and the writer of audit notes: the stored row of a note
// and a failed insert.
#include "app/audit_note.h"

#include <gtest/gtest.h>

#include <string>

#include "app/cloud/sync_error.h"
#include "app/error.h"
#include "core/store/sqlite_store.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// The quarter second shows that the fraction survives: it must reappear as .250 in the stored row
// and in its payload.
constexpr UtcTime kNoteTime{1709280000, 250'000'000};  // 2024-03-01T08:00:00.250Z

// Fails the running test with the store's own error text. EXPECT is used because gtest's ASSERT
// macros cannot sit in a function that returns a value.
std::shared_ptr<SqliteStore> open_memory() {
  auto s = SqliteStore::open_in_memory();
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return *s;
}

// Column 0 of every row of one query, rows joined by "\n".
std::string query(SqliteStore& store, const std::string& sql) {
  // Reads the table beneath the store's typed methods, so a test sees the raw column text. A
  // prepare or step error leaves the lambda as its result and fails the test below; the rows
  // gathered until then are still returned.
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

// The text tells the source and the code tells the class: a core "not found" and the application's
// own differ in prefix but share "not_found", and sync errors of different kinds all end as
// "cloud_sync_error".
TEST(AppError, DisplayTextsAndCodes) {
  const struct {
    AppError error;
    std::string want;
    std::string code;
  } cases[] = {
      {AppError::Core(CoreError::NotFound("mail event evt_1")), "core: not found: mail event evt_1",
       "not_found"},
      {AppError::Core(CoreError::Validation("bad")), "core: validation error: bad",
       "validation_error"},
      {AppError::NotFound("mailbox m1"), "not found: mailbox m1", "not_found"},
      {AppError::NotFound(""), "not found: ", "not_found"},
      {AppError::Validation("IMAP 端口必须大于 0"), "validation: IMAP 端口必须大于 0",
       "validation_error"},
      {AppError::Sync("push failed"), "cloud sync: push failed", "cloud_sync_error"},
      {sync_app_error(SyncError::Decode("bad page")), "cloud sync: decode: bad page",
       "cloud_sync_error"},
      {sync_app_error(SyncError::Transport("timeout")), "cloud sync: transport: timeout",
       "cloud_sync_error"},
      {AppError::BodyAuthorizationRequired("evt_1"), "body_authorization_required: evt_1",
       "body_authorization_required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.want);
    EXPECT_EQ(c.error.code(), c.code) << c.want;
  }
  // Only the Core kind wraps a CoreError. For a validation error core() is null, so callers must
  // test the pointer before reading it, as the ASSERT does here.
  const auto core = AppError::Core(CoreError::Storage("disk full"));
  ASSERT_NE(core.core(), nullptr);
  EXPECT_EQ(*core.core(), CoreError::Storage("disk full"));
  EXPECT_EQ(AppError::Validation("x").core(), nullptr);
}

TEST(AuditNote, StoresTheFourTextsAsAnExportOfSettings) {
  // The clock is declared before the scope that installs it, so the scope ends first and does not
  // outlive the clock it refers to.
  ManualClock clock(kNoteTime);
  ScopedClock scoped(clock);
  auto store = open_memory();
  // The cases share one store, so each has its own target; otherwise the lookup by target would
  // find more than one row. The third emphasis holds quotes and a newline, which must come back
  // JSON-escaped.
  const struct {
    std::string category, action, emphasis, target;
    std::string metadata;  // as stored: members in key order
  } cases[] = {
      {"note", "保存系统设置", "设置", "settings",
       R"({"action":"保存系统设置","category":"note","emphasis":"设置","target":"settings"})"},
      {"note", "删除记忆", "", "mem_1",
       R"({"action":"删除记忆","category":"note","emphasis":"","target":"mem_1"})"},
      {"block", "邮件发送失败", "SMTP 发送失败：\"timeout\"\n", "out_1",
       R"({"action":"邮件发送失败","category":"block","emphasis":"SMTP 发送失败：\"timeout\"\n",)"
       R"("target":"out_1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto written = record_audit_note(*store, c.category, c.action, c.emphasis, c.target);
    ASSERT_TRUE(written) << written.error().to_string();
    auto rows = store->list_audit_logs_for_target(c.target);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto& row = rows->front();
    // With start position 0, rfind can match at index 0 only, so this is a prefix test.
    EXPECT_EQ(row.id.rfind("audit_", 0), 0u);
    EXPECT_EQ(row.action, AuditAction::Export);
    EXPECT_EQ(row.target_type, AuditTargetType::Settings);
    EXPECT_EQ(row.created_at, kNoteTime);
    EXPECT_EQ(row.metadata.dump(), c.metadata);
    // The columns and the payload spell the same values differently: the enum columns keep their
    // JSON quotes, and the time column ends in +00:00 where the payload ends in Z. The metadata is
    // nested in the payload as an object, not as a quoted string.
    EXPECT_EQ(query(*store,
                    "SELECT action || '|' || target_type || '|' || created_at || '|' || "
                    "payload FROM audit_log WHERE id = '" +
                        row.id + "'"),
              R"("export"|"settings"|2024-03-01T08:00:00.250+00:00|{"id":")" + row.id +
                  R"(","action":"export","target_type":"settings","target_id":")" + c.target +
                  R"(","metadata":)" + c.metadata + R"(,"created_at":"2024-03-01T08:00:00.250Z"})");
  }
}

TEST(AuditNote, FailedInsertIsTheCoreError) {
  auto store = open_memory();
  // Dropping the table makes the next insert fail inside SQLite while the connection itself stays
  // usable.
  ASSERT_TRUE(store->with_connection_for_testing(
      [](const sqlite::Database& db) { return db.exec("DROP TABLE audit_log"); }));
  auto r = record_audit_note(*store, "note", "新建规则", "周报", "rule_1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Core);
  // The text is built in layers: "core: " from the application error, "storage error: " from the
  // core error, then SQLite's own message.
  EXPECT_EQ(r.error().to_string(), "core: storage error: no such table: audit_log");
}

}  // namespace
}  // namespace tandrel
