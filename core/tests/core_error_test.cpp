// The core error's texts and codes, and record ids.
#include "core/error/core_error.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/records/record_id.h"

namespace tandrel {
namespace {

TEST(CoreError, TextsAndCodes) {
  struct Row {
    CoreError error;
    std::string text;
    std::string code;
  };
  // Text prefix and code do not follow from each other: Duplicate prints "duplicate record" but
  // has the code "duplicate". Changing one must leave the other alone.
  const Row rows[] = {
      {CoreError::Adapter("x"), "adapter error: x", "adapter_error"},
      {CoreError::Audit("x"), "audit error: x", "audit_error"},
      {CoreError::Classification("x"), "classification error: x", "classification_error"},
      {CoreError::Duplicate("x"), "duplicate record: x", "duplicate"},
      {CoreError::Harness("x"), "harness error: x", "harness_error"},
      {CoreError::NotFound("mail event e1"), "not found: mail event e1", "not_found"},
      {CoreError::Privacy("x"), "privacy violation: x", "privacy_violation"},
      {CoreError::Rule("x"), "rule error: x", "rule_error"},
      {CoreError::Storage("x"), "storage error: x", "storage_error"},
      {CoreError::Validation("x"), "validation error: x", "validation_error"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.to_string(), r.text);
    EXPECT_EQ(r.error.code(), r.code);
  }
  EXPECT_EQ(CoreError::NotFound("x").kind_name(), "NotFound");
}

TEST(CoreError, FromJsonError) {
  EXPECT_EQ(CoreError::from_json_error({"missing field `id`", 3, 14}).to_string(),
            "validation error: missing field `id` at line 3 column 14");
  EXPECT_EQ(CoreError::from_json_error({"bad", 0, 0}).to_string(), "validation error: bad");
  EXPECT_EQ(CoreError::from_sqlite_error("database is locked").to_string(),
            "storage error: database is locked");
}

TEST(RecordId, Version4Layout) {
  // The part after the prefix is a version 4 UUID without hyphens: digit 13 is the version, and
  // digit 17 holds the variant bits, so it is 8, 9, a or b. The length is 9 for "rule_hit_" plus
  // 32 digits, 41 in all.
  const std::regex shape("^rule_hit_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = make_prefixed_id("rule_hit");
    ASSERT_EQ(id.size(), 41u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    // insert reports false when the id is already in the set, which makes it the duplicate check.
    EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
}

}  // namespace
}  // namespace tandrel
