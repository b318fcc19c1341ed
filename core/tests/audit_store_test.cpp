// The audit log table: its columns, the newest-first listings with their limit and target
// filter, and a stored row its reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/audit_log.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::query;

// entry() adds its offsets to this base, while the hand-written bad row further down spells the
// same instant as literal text. Changing the base means changing that text too.
constexpr UtcTime kAuditStoreT0{1709280000, 0};  // 2024-03-01T08:00:00Z

std::shared_ptr<SqliteStore> open_memory() {
  auto s = SqliteStore::open_in_memory();
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return *s;
}

// create() is given neither an id nor a time, so both are overwritten here with fixed values. That
// lets a test name its rows and choose their order: an offset of 20 gives created_at 1709280020.
AuditLog entry(std::string id, std::string target_id, int64_t seconds_after_t0) {
  auto a = AuditLog::create(AuditAction::HarnessRun, AuditTargetType::Event, std::move(target_id),
                            JsonValue::object());
  a.id = std::move(id);
  a.created_at = UtcTime{kAuditStoreT0.seconds + seconds_after_t0, 0};
  return a;
}

// Keeps the order the store returned. A failed listing becomes a single element starting with
// "error: ", so one comparison against a list of strings covers both outcomes.
std::vector<std::string> ids(const CoreResult<std::vector<AuditLog>>& rows) {
  std::vector<std::string> out;
  if (!rows) return {"error: " + rows.error().to_string()};
  for (const auto& r : *rows) out.push_back(r.id);
  return out;
}

TEST(AuditStore, RowColumnsAndReadBack) {
  auto store = open_memory();
  auto a = entry("audit_1", "evt_1", 0);
  a.created_at.nanos = 500'000'000;
  a.metadata.set("model", "fast");
  ASSERT_TRUE(store->insert_audit_log(a));
  // The action and target type columns hold JSON text, quotes included, while the two ids are
  // bare. The half second set above is written as .500.
  EXPECT_EQ(
      query(*store, "SELECT id, action, target_type, target_id, created_at FROM audit_log", 5),
      R"(audit_1|"harness_run"|"event"|evt_1|2024-03-01T08:00:00.500+00:00)");
  auto back = store->list_audit_logs(10);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  // Comparing the whole record also covers the metadata, which the SELECT above leaves out.
  EXPECT_EQ(back->front(), a);

  // An id that exists is refused by the database, and the first row stays.
  auto again = store->insert_audit_log(entry("audit_1", "evt_2", 5));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "storage error: UNIQUE constraint failed: audit_log.id");
  EXPECT_EQ(query(*store, "SELECT target_id FROM audit_log"), "evt_1");
}

TEST(AuditStore, ListingsAreNewestFirstWithLimitAndTarget) {
  auto store = open_memory();
  // Inserted out of time order, so the order comes from created_at alone.
  for (const auto& a : {entry("b", "evt_1", 20), entry("d", "evt_2", 40), entry("a", "evt_1", 10),
                        entry("c", "mailbox_1", 30)}) {
    ASSERT_TRUE(store->insert_audit_log(a));
  }
  // A limit of 0 gives no rows, not an unlimited listing. UINT64_MAX is beyond SQLite's signed
  // 64-bit integers, yet must still return the four rows.
  const struct {
    uint64_t limit;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {1, {"d"}},
      {3, {"d", "c", "b"}},
      {500, {"d", "c", "b", "a"}},
      {UINT64_MAX, {"d", "c", "b", "a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(store->list_audit_logs(c.limit)), c.want) << "limit " << c.limit;
  }
  EXPECT_EQ(ids(store->list_audit_logs_for_target("evt_1")), (std::vector<std::string>{"b", "a"}));
  // "evt" is a prefix of stored targets, so an empty result shows that the whole target id has to
  // match.
  EXPECT_EQ(ids(store->list_audit_logs_for_target("evt")), std::vector<std::string>{});
}

TEST(AuditStore, RowItsReaderRefusesFailsTheWholeListing) {
  auto store = open_memory();
  ASSERT_TRUE(store->insert_audit_log(entry("newer", "evt_1", 60)));
  // Written with raw SQL because the columns are complete and just the payload lacks
  // `target_type`. The error shows that the reader takes that field from the payload; column 30 is
  // the payload's closing brace.
  exec(*store,
       R"(INSERT INTO audit_log (id, action, target_type, target_id, created_at, payload) VALUES
          ('bad', '"export"', '"settings"', 'evt_1', '2024-03-01T08:00:00+00:00',
           '{"id":"bad","action":"export"}'))");
  const std::string want =
      "error: storage error: Conversion error from type Text at index: 0, missing field "
      "`target_type` at line 1 column 30";
  EXPECT_EQ(ids(store->list_audit_logs(10)), std::vector<std::string>{want});
  EXPECT_EQ(ids(store->list_audit_logs_for_target("evt_1")), std::vector<std::string>{want});
  // A limit that stops before the bad row never reads it.
  EXPECT_EQ(ids(store->list_audit_logs(1)), std::vector<std::string>{"newer"});
}

}  // namespace
}  // namespace tandrel
