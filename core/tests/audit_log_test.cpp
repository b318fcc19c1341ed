// Audit log entries: construction, the stored form with its free metadata, and the strict
// reader.
#include "core/records/audit_log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Entries are created under a manual clock set to this instant, written to text and compared
// literally, then read back by a strict reader whose errors are matched down to the column.
// Metadata is the free part, able to hold any JSON value, while the members around it are fixed
// and required. The round-trip test builds its entries directly, so each field is known.
constexpr UtcTime kAuditLogT0{1709280000, 0};  // 2024-03-01T08:00:00Z

std::string audit_log_read_error(std::string_view text) {
  auto v = AuditLog::from_json(text);
  return v ? "ok" : v.error().to_string();
}

// Builds arrays within arrays: nested(2) is [[]]. It serves to reach the reader's depth limit.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(AuditLog, CreateAndStoredForm) {
  ManualClock clock(kAuditLogT0);
  ScopedClock scoped(clock);
  // The keys are set out of order and one value is empty. The stored form must sort them and keep
  // the empty one.
  JsonValue note = JsonValue::object();
  note.set("target", "邮箱设置");
  note.set("category", "note");
  note.set("action", "保存");
  note.set("emphasis", "");
  auto a = AuditLog::create(AuditAction::Export, AuditTargetType::Settings, "settings", note);
  auto b = AuditLog::create(AuditAction::Export, AuditTargetType::Settings, "settings", note);
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(a.id.rfind("audit_", 0), 0u);
  EXPECT_EQ(a.id.size(), 6u + 32u);
  EXPECT_NE(a.id, b.id);
  // The ids are made equal so the comparison covers the remaining fields; the times agree because
  // the clock has not moved.
  b.id = a.id;
  EXPECT_EQ(a, b);  // the same target in one action differs only in id
  EXPECT_EQ(a.created_at, kAuditLogT0);

  a.id = "audit_1";
  EXPECT_EQ(a.to_json(),
            R"({"id":"audit_1","action":"export","target_type":"settings","target_id":"settings",)"
            R"("metadata":{"action":"保存","category":"note","emphasis":"","target":"邮箱设置"},)"
            R"("created_at":"2024-03-01T08:00:00Z"})");
  // Null metadata is still written as a member, because the reader requires the key.
  a.metadata = JsonValue();
  EXPECT_EQ(a.to_json(),
            R"({"id":"audit_1","action":"export","target_type":"settings","target_id":"settings",)"
            R"("metadata":null,"created_at":"2024-03-01T08:00:00Z"})");
  EXPECT_EQ(to_json_value(AuditAction::StorageMigration).dump(), "\"storage_migration\"");
  EXPECT_EQ(to_json_value(AuditTargetType::AssignmentCandidate).dump(), "\"assignment_candidate\"");
}

TEST(AuditLog, RoundTripsAnyMetadata) {
  // 18446744073709551615 is the largest unsigned 64-bit integer and must not turn into a
  // floating-point number. 0.25 is exact in binary.
  const std::string metadata[] = {
      "null",
      "true",
      "-7",
      "18446744073709551615",
      "0.25",
      R"("text")",
      "[]",
      "{}",
      R"({"channel":"bubble","status":"sent","n":[1,{"deep":[null,false]}]})",
  };
  for (const auto& m : metadata) {
    auto parsed = parse_json_value(m);
    ASSERT_TRUE(parsed) << m;
    // The time has a non-zero part below the second, so the round trip proves that it is kept too.
    const AuditLog entry{"audit_1",
                         AuditAction::Notify,
                         AuditTargetType::Reminder,
                         "reminder_1",
                         *parsed,
                         UtcTime{kAuditLogT0.seconds, 123'456'789}};
    auto text = entry.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(AuditLog::from_json(*text), entry) << *text;
  }
}

TEST(AuditLog, Reader) {
  // An unfinished object: each use adds the metadata value and the closing brace.
  const std::string head = R"({"id":"a","action":"storage_migration","target_type":"storage",)"
                           R"("target_id":"db","created_at":"2024-03-01T08:00:00Z","metadata":)";
  // A repeated key inside metadata is accepted and the later value wins, whereas a repeated member
  // of the entry itself is an error.
  auto sorted = AuditLog::from_json(head + R"({"b":1,"a":2,"a":3}})");
  ASSERT_TRUE(sorted) << sorted.error().to_string();
  EXPECT_EQ(sorted->action, AuditAction::StorageMigration);
  EXPECT_EQ(sorted->target_type, AuditTargetType::Storage);
  EXPECT_EQ(sorted->metadata.dump(), R"({"a":3,"b":1})");
  // A null value counts as present, unlike a missing key.
  auto null_metadata = AuditLog::from_json(head + "null}");
  ASSERT_TRUE(null_metadata);
  EXPECT_TRUE(null_metadata->metadata.is_null());

  struct Case {
    std::string text;
    std::string expected;
  };
  // The record itself takes one level of depth, so 126 arrays make 127 levels and pass, while 127
  // make 128 and fail. The head is 127 characters long, so the last opening bracket stands at
  // column 127 + 127 = 254.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","action":"fetch","target_type":"event","target_id":"e",)"
       R"("created_at":"2024-03-01T08:00:00Z"})",
       "missing field `metadata` at line 1 column 101"},
      {R"({"id":"a","action":"Export"})",
       "unknown variant `Export`, expected one of `connect`, `fetch`, `rule_hit`, `harness_run`, "
       "`ai_call`, `notify`, `memory_review`, `export`, `storage_migration` at line 1 column 27"},
      {R"({"metadata":null,"metadata":null})", "duplicate field `metadata` at line 1 column 27"},
      {head + "{\"a\":}}", "expected value at line 1 column 133"},
      {head + nested(126) + "}", "ok"},
      {head + nested(127) + "}", "recursion limit exceeded at line 1 column 254"},
      {R"(["a","fetch","event","e",{}])",
       "invalid length 5, expected struct AuditLog with 6 elements at line 1 column 28"},
      {R"(["a","fetch","event","e",{},"2024-03-01T08:00:00Z",])",
       "trailing comma at line 1 column 52"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_log_read_error(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tandrel
