// Readers of single values from JSON text, from buffered values and from parsed values, shared
// by every record, enum and list reader. Text readers take the reader positioned before the
// value (whitespace allowed) and place their errors; buffered and parsed-value readers return
// errors without position.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/json/buffered.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/time/utc_time.h"

namespace tandrel {

JsonResult<std::string> read_string(TextReader& r);
JsonResult<bool> read_bool(TextReader& r);
JsonResult<uint16_t> read_u16(TextReader& r);
JsonResult<uint32_t> read_u32(TextReader& r);
JsonResult<uint64_t> read_u64(TextReader& r);
JsonResult<int32_t> read_i32(TextReader& r);
JsonResult<int64_t> read_i64(TextReader& r);
// Any number, rounded to the nearest 32-bit float (beyond the range: an infinity).
JsonResult<float> read_f32(TextReader& r);
JsonResult<double> read_f64(TextReader& r);
JsonResult<UtcTime> read_datetime(TextReader& r);
// The literal null; anything else is "invalid type: ..., expected unit".
JsonResult<void> read_null(TextReader& r);
// After an unknown key: the colon, then one whole value skipped.
JsonResult<void> skip_field(TextReader& r);
// Whether the next value is the literal null, which is then taken ("expected ident" for a
// misspelt one). Used by the optional-value readers.
JsonResult<bool> take_null(TextReader& r);

// Integer range checks shared by the three paths; errors without position.
struct IntRange {
  std::string_view width;  // "u16", "u32", "u64", "i32", "i64"
  int64_t min;
  uint64_t max;
};
template <class I>
constexpr IntRange int_range_of(std::string_view width) {
  return {width, static_cast<int64_t>(std::numeric_limits<I>::min()),
          static_cast<uint64_t>(std::numeric_limits<I>::max())};
}
// Checks a number token against the range; on success the value as u64 (if >= 0) or i64.
JsonResult<JsonNumber> check_int(const JsonNumber& n, const IntRange& range);
JsonResult<JsonNumber> int_from_content(const BufferedValue& v, const IntRange& range);
JsonResult<JsonNumber> int_from_value(const JsonValue& v, const IntRange& range);
JsonResult<JsonNumber> read_int(TextReader& r, const IntRange& range);

float f32_from_double(double d);
JsonResult<double> number_from_content(const BufferedValue& v, std::string_view expecting);
JsonResult<double> number_from_value(const JsonValue& v, std::string_view expecting);

JsonResult<bool> bool_from_content(const BufferedValue& v);
JsonResult<bool> bool_from_value(const JsonValue& v);
JsonResult<std::string> string_from_value(const JsonValue& v);
JsonResult<UtcTime> datetime_from_value(const JsonValue& v);

inline constexpr std::string_view kExpectDatetime = "an RFC 3339 formatted date and time string";

}  // namespace tandrel
