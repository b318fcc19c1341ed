// The one error type that every operation of the core returns.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_error.h"
#include "core/util/expected.h"

namespace tandrel {

class CoreError {
 public:
  // Declaration order is the order of the display and machine-code tables.
  enum class Kind {
    Adapter,
    Audit,
    Classification,
    Duplicate,
    Harness,
    NotFound,
    Privacy,
    Rule,
    Storage,
    Validation,
  };

  CoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static CoreError Adapter(std::string d) { return {Kind::Adapter, std::move(d)}; }
  static CoreError Audit(std::string d) { return {Kind::Audit, std::move(d)}; }
  static CoreError Classification(std::string d) { return {Kind::Classification, std::move(d)}; }
  static CoreError Duplicate(std::string d) { return {Kind::Duplicate, std::move(d)}; }
  static CoreError Harness(std::string d) { return {Kind::Harness, std::move(d)}; }
  static CoreError NotFound(std::string d) { return {Kind::NotFound, std::move(d)}; }
  static CoreError Privacy(std::string d) { return {Kind::Privacy, std::move(d)}; }
  static CoreError Rule(std::string d) { return {Kind::Rule, std::move(d)}; }
  static CoreError Storage(std::string d) { return {Kind::Storage, std::move(d)}; }
  static CoreError Validation(std::string d) { return {Kind::Validation, std::move(d)}; }

  // An error of the SQLite layer, carrying that layer's own text.
  static CoreError from_sqlite_error(std::string_view sqlite_message);
  // A JSON reading or writing error: Validation with the error's display text.
  static CoreError from_json_error(const JsonReadError& e);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Display text: "{kind text}: {detail}", e.g. "duplicate record: x".
  std::string to_string() const;
  // Machine code stored in HarnessRun.error_code, e.g. "duplicate", "not_found".
  std::string code() const;
  // The variant's name as a debug rendering shows it ("NotFound").
  std::string_view kind_name() const;

  bool operator==(const CoreError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <class T>
using CoreResult = Expected<T, CoreError>;

}  // namespace tandrel
