/*
 * Turns an error's kind into its three fixed texts and builds errors from the SQLite and JSON
 * layers. Display text, machine code and kind name all come from one table row, picked by the
 * enum's numeric value.
 */
#include "core/error/core_error.h"

#include <array>

namespace tandrel {
namespace {

struct KindText {
  std::string_view name;
  std::string_view display;
  std::string_view code;
};

// Rows stand in the order of CoreError::Kind, since text_of indexes without a bounds check.
// Kind::Duplicate has the value 3 and reads the fourth row, code "duplicate". A new kind needs its
// row at the same position and a larger array size.
constexpr std::array<KindText, 10> kKinds = {{
    {"Adapter", "adapter error", "adapter_error"},
    {"Audit", "audit error", "audit_error"},
    {"Classification", "classification error", "classification_error"},
    {"Duplicate", "duplicate record", "duplicate"},
    {"Harness", "harness error", "harness_error"},
    {"NotFound", "not found", "not_found"},
    {"Privacy", "privacy violation", "privacy_violation"},
    {"Rule", "rule error", "rule_error"},
    {"Storage", "storage error", "storage_error"},
    {"Validation", "validation error", "validation_error"},
}};

const KindText& text_of(CoreError::Kind k) { return kKinds[static_cast<size_t>(k)]; }

}  // namespace

CoreError CoreError::from_sqlite_error(std::string_view sqlite_message) {
  return Storage(std::string(sqlite_message));
}

CoreError CoreError::from_json_error(const JsonReadError& e) { return Validation(e.to_string()); }

std::string CoreError::to_string() const {
  std::string out(text_of(kind_).display);
  out += ": ";
  out += detail_;
  return out;
}

std::string CoreError::code() const { return std::string(text_of(kind_).code); }

std::string_view CoreError::kind_name() const { return text_of(kind_).name; }

}  // namespace tandrel
