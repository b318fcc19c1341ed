// A JSON value held aside while reading: a tagged object whose "value" comes before its "kind"
// cannot be read until the kind is known, so the value is buffered whole and read afterwards.
// Unlike JsonValue, objects keep their members in document order, repeated keys included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_error.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct BufferedEntry;

struct BufferedValue {
  using Array = std::vector<BufferedValue>;
  using Object = std::vector<BufferedEntry>;
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> v;

  bool is_null() const { return v.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const uint64_t* as_u64() const { return std::get_if<uint64_t>(&v); }
  const int64_t* as_i64() const { return std::get_if<int64_t>(&v); }
  const double* as_f64() const { return std::get_if<double>(&v); }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const Object* as_object() const { return std::get_if<Object>(&v); }

  // Reads one whole value from the text, within the reader's nesting budget.
  static JsonResult<BufferedValue> read(TextReader& r);
  // The same tree from a parsed value (objects in key order, since a JsonValue has no other).
  static BufferedValue from_json_value(const JsonValue& v);
  // The parsed value of this tree; of repeated keys the later one is kept.
  JsonValue to_json_value() const;
};

struct BufferedEntry {
  std::string key;
  BufferedValue value;
};

// How error texts name a buffered value ("integer `5`", "map", ...).
std::string describe_content(const BufferedValue& v);

// Member readers over buffered values. Their errors carry no position: the text reader that
// buffered the value places them when they leave it.
JsonResult<std::string> string_from_content(const BufferedValue& v);
JsonResult<std::optional<std::string>> optional_string_from_content(const BufferedValue& v);
JsonResult<std::vector<std::string>> string_list_from_content(const BufferedValue& v);
JsonResult<UtcTime> datetime_from_content(const BufferedValue& v);
JsonResult<std::optional<UtcTime>> optional_datetime_from_content(const BufferedValue& v);
JsonResult<uint32_t> u32_from_content(const BufferedValue& v);
JsonResult<std::optional<uint32_t>> optional_u32_from_content(const BufferedValue& v);
JsonResult<int64_t> i64_value_from_content_map(const BufferedValue& v);
// null passes; anything else is "invalid type: ..., expected unit variant {enum}::{variant}".
JsonResult<void> check_unit_variant_content(const BufferedValue& v, std::string_view enum_name,
                                            std::string_view variant_name);

}  // namespace tandrel
