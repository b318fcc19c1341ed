/*
 * Reads single values from text, buffered values and parsed values. A text reader peeks at the
 * first byte to choose between a type error and parsing, while the other two paths ask the value
 * for its kind. Integers from all three paths meet in check_int, so their limits and messages
 * agree. That shared check knows no position, so the text path has to add one before it returns
 * the error.
 */
#include "core/json/primitives.h"

#include <cfloat>
#include <cmath>

namespace tandrel {
namespace {

// A leading plus or point does not start a JSON number, so such input takes the invalid-type path
// and never reaches parse_number.
bool starts_number(unsigned char c) { return c == '-' || (c >= '0' && c <= '9'); }

// A string value from text, or the invalid-type error naming `expecting`.
JsonResult<std::string> read_text(TextReader& r, std::string_view expecting) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '"') return unexpected(r.peek_invalid_type(expecting));
  // The opening quote is taken here, so parse_string starts at the first byte of the contents.
  r.bump();
  return r.parse_string();
}

// The narrowing casts lose nothing, because read_int has already held the number to the limits of
// I. check_int leaves the kind unchanged, so the kind still tells which member carries the value.
template <class I>
JsonResult<I> read_typed_int(TextReader& r, std::string_view width) {
  auto n = read_int(r, int_range_of<I>(width));
  if (!n) return unexpected(std::move(n).error());
  if (n->kind == JsonNumber::Kind::U64) return static_cast<I>(n->u);
  return static_cast<I>(n->i);
}

JsonResult<double> read_number(TextReader& r, std::string_view expecting) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (!starts_number(*c)) return unexpected(r.peek_invalid_type(expecting));
  auto n = r.parse_number();
  if (!n) return unexpected(std::move(n).error());
  switch (n->kind) {
    // Integers above 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992 under the
    // default rounding mode.
    case JsonNumber::Kind::U64: return static_cast<double>(n->u);
    case JsonNumber::Kind::I64: return static_cast<double>(n->i);
    case JsonNumber::Kind::F64: break;
  }
  return n->f;
}

}  // namespace

JsonResult<std::string> read_string(TextReader& r) { return read_text(r, "a string"); }

JsonResult<bool> read_bool(TextReader& r) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c == 't') {
    r.bump();
    // The first letter has already been taken, so only the rest of the literal is matched.
    if (auto e = r.parse_ident("rue"); !e) return unexpected(std::move(e).error());
    return true;
  }
  if (*c == 'f') {
    r.bump();
    if (auto e = r.parse_ident("alse"); !e) return unexpected(std::move(e).error());
    return false;
  }
  return unexpected(r.peek_invalid_type("a boolean"));
}

JsonResult<JsonNumber> check_int(const JsonNumber& n, const IntRange& range) {
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      // No lower bound is needed for an unsigned value, as the minimum of an integer type is zero
      // or less. For u16, 65535 passes and 65536 fails.
      if (n.u <= range.max) return n;
      return json_error(invalid_value(describe_number(n), range.width));
    case JsonNumber::Kind::I64:
      // Only the lower bound is tested, which relies on this kind being used for negative values.
      // For u16 the minimum is 0, so -1 is an invalid value.
      if (n.i >= range.min) return n;
      return json_error(invalid_value(describe_number(n), range.width));
    case JsonNumber::Kind::F64: break;
  }
  // A number of the F64 kind is reported as a wrong type, not a wrong value, even if it is whole.
  return json_error(invalid_type(describe_number(n), range.width));
}

JsonResult<JsonNumber> read_int(TextReader& r, const IntRange& range) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (!starts_number(*c)) return unexpected(r.peek_invalid_type(range.width));
  auto n = r.parse_number();
  if (!n) return n;
  auto checked = check_int(*n, range);
  if (!checked) return unexpected(r.fix(std::move(checked).error()));
  return checked;
}

JsonResult<JsonNumber> int_from_content(const BufferedValue& v, const IntRange& range) {
  // The unsigned form is asked for first, so that a non-negative number meets the upper bound in
  // check_int; the signed form is left for the rest.
  if (auto u = v.as_u64()) return check_int({JsonNumber::Kind::U64, *u, 0, 0}, range);
  if (auto i = v.as_i64()) return check_int({JsonNumber::Kind::I64, 0, *i, 0}, range);
  return json_error(invalid_type(describe_content(v), range.width));
}

JsonResult<JsonNumber> int_from_value(const JsonValue& v, const IntRange& range) {
  if (auto u = v.as_u64()) return check_int({JsonNumber::Kind::U64, *u, 0, 0}, range);
  if (auto i = v.as_i64()) return check_int({JsonNumber::Kind::I64, 0, *i, 0}, range);
  return json_error(invalid_type(describe_value(v), range.width));
}

JsonResult<uint16_t> read_u16(TextReader& r) { return read_typed_int<uint16_t>(r, "u16"); }
JsonResult<uint32_t> read_u32(TextReader& r) { return read_typed_int<uint32_t>(r, "u32"); }
JsonResult<uint64_t> read_u64(TextReader& r) { return read_typed_int<uint64_t>(r, "u64"); }
JsonResult<int32_t> read_i32(TextReader& r) { return read_typed_int<int32_t>(r, "i32"); }
JsonResult<int64_t> read_i64(TextReader& r) { return read_typed_int<int64_t>(r, "i64"); }

float f32_from_double(double d) {
  // Halfway between FLT_MAX and the next power of two rounds to infinity; below, to FLT_MAX.
  constexpr double kOverflow = 3.4028235677973366e+38;
  // NaN must be tested first: its comparisons with the bound are both false, so it would otherwise
  // reach the cast. The result is a quiet NaN whatever the input's payload.
  if (std::isnan(d)) return std::nanf("");
  // 1e39 becomes infinity, while 3.4028235e38, slightly above FLT_MAX but below the bound, becomes
  // FLT_MAX.
  if (d >= kOverflow) return INFINITY;
  if (d <= -kOverflow) return -INFINITY;
  return static_cast<float>(d);
}

JsonResult<float> read_f32(TextReader& r) {
  auto d = read_number(r, "f32");
  if (!d) return unexpected(std::move(d).error());
  return f32_from_double(*d);
}

JsonResult<double> read_f64(TextReader& r) { return read_number(r, "f64"); }

// Integers are accepted wherever a float is expected and are widened to double, so 5 reads as 5.0.
JsonResult<double> number_from_content(const BufferedValue& v, std::string_view expecting) {
  if (auto u = v.as_u64()) return static_cast<double>(*u);
  if (auto i = v.as_i64()) return static_cast<double>(*i);
  if (auto f = v.as_f64()) return *f;
  return json_error(invalid_type(describe_content(v), expecting));
}

JsonResult<double> number_from_value(const JsonValue& v, std::string_view expecting) {
  double d;
  // d is uninitialised until number_as_double succeeds, so it is read only on that branch.
  if (v.number_as_double(d)) return d;
  return json_error(invalid_type(describe_value(v), expecting));
}

JsonResult<UtcTime> read_datetime(TextReader& r) {
  auto s = read_text(r, kExpectDatetime);
  if (!s) return unexpected(std::move(s).error());
  auto t = parse_rfc3339(*s);
  // The whole string has been taken by now, so the reader places a bad date after it, with the
  // date parser's own message.
  if (!t) return r.fail(t.error());
  return *t;
}

JsonResult<void> read_null(TextReader& r) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != 'n') return unexpected(r.peek_invalid_type("unit"));
  r.bump();
  return r.parse_ident("ull");
}

// The key must already have been read. The colon has to go first, because ignore_value expects to
// start at a value.
JsonResult<void> skip_field(TextReader& r) {
  if (auto e = r.parse_object_colon(); !e) return e;
  return r.ignore_value();
}

JsonResult<bool> take_null(TextReader& r) {
  auto c = r.peek_ws();
  // End of text and any other first byte give false, not an error: the byte is only peeked at, so
  // the caller can go on to read the value and report what is wrong. Once an n is taken there is
  // no way back, and a misspelt null fails.
  if (!c || *c != 'n') return false;
  r.bump();
  if (auto e = r.parse_ident("ull"); !e) return unexpected(std::move(e).error());
  return true;
}

JsonResult<bool> bool_from_content(const BufferedValue& v) {
  if (auto b = v.as_bool()) return *b;
  return json_error(invalid_type(describe_content(v), "a boolean"));
}

JsonResult<bool> bool_from_value(const JsonValue& v) {
  if (auto b = v.as_bool()) return *b;
  return json_error(invalid_type(describe_value(v), "a boolean"));
}

JsonResult<std::string> string_from_value(const JsonValue& v) {
  // as_string gives a pointer into v; the result holds a copy and does not depend on v's lifetime.
  if (auto s = v.as_string()) return *s;
  return json_error(invalid_type(describe_value(v), "a string"));
}

// Uses the same expected-type wording and date parser as read_datetime, but its errors stay
// without a position because there is no text to point into.
JsonResult<UtcTime> datetime_from_value(const JsonValue& v) {
  const auto* s = v.as_string();
  if (!s) return json_error(invalid_type(describe_value(v), kExpectDatetime));
  auto t = parse_rfc3339(*s);
  if (!t) return json_error(t.error());
  return *t;
}

}  // namespace tandrel
