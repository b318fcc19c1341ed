/*
 * Reads JSON straight from the text by moving one byte position, pos_, forward, with no separate
 * token stage. parse_value builds a whole JsonValue by recursion, while ignore_value and
 * pass_over_value step over a value without building it. Containers are walked in a fixed order:
 * enter, then next_element or next_key with a `first` flag that starts true, then leave, then
 * end_seq or end_map. The stepping calls leave the closing bracket unread for the end calls to
 * take. Failures come back as results whose line and column are counted from pos_, and the free
 * functions at the top word the messages for values of the wrong type, length or name.
 */
#include "core/json/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/json/number_format.h"
#include "core/json/plain_bytes.h"
#include "core/text/utf8.h"

namespace tandrel {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads just the field that `kind` selects: U64 with u = 5 gives "integer `5`", I64 with i = -5
// gives "integer `-5`".
std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::F64:
      break;
  }
  std::string f = std::isfinite(n.f) ? format_f64(n.f) : (n.f > 0 ? "inf" : "-inf");
  return "floating point `" + f + "`";
}

std::string describe_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >> 4) out += kHex[c >> 4];
          out += kHex[c & 0x0F];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null:
      return "null";
    case JsonValue::Type::Bool:
      return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::U64:
      // The initializers are positional: kind, u, i, f. The fields that the kind does not select
      // are zero and go unread.
      return describe_number({JsonNumber::Kind::U64, *v.as_u64(), 0, 0});
    case JsonValue::Type::I64:
      return describe_number({JsonNumber::Kind::I64, 0, *v.as_i64(), 0});
    case JsonValue::Type::F64:
      return describe_number({JsonNumber::Kind::F64, 0, 0, *v.as_f64()});
    case JsonValue::Type::String:
      return describe_string(*v.as_string());
    case JsonValue::Type::Array:
      return "sequence";
    case JsonValue::Type::Object:
      return "map";
  }
  return "map";
}

std::string invalid_type(std::string_view found, std::string_view expecting) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expecting;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expecting) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expecting;
  return out;
}

std::string invalid_length(size_t n, std::string_view expecting) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expecting);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// The wording depends on the count: two names give "expected `a` or `b`", three give "expected one
// of `a`, `b`, `c`". `names` must hold at least `count` entries; with a count of zero it is not
// read.
std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  if (count == 0) return out + "there are no variants";
  out += "expected ";
  if (count == 1) return out + "`" + std::string(names[0]) + "`";
  if (count == 2) {
    return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  out += "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Skips the four whitespace bytes JSON allows and shows the next byte without consuming it; the
// result is empty at the end of the text. pos_ does move over the whitespace, so a peek_error made
// next points at the byte found and not at the gap before it.
std::optional<unsigned char> TextReader::peek_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

JsonReadError TextReader::at_index(size_t index, std::string message) const {
  JsonReadError e{std::move(message), 1, 0};
  for (size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  return e;
}

// Counts the byte at pos_ as read, so the column lands on the offending byte: for `[x` with pos_
// at 1 it reports column 2, where error() reports 1. The clamp keeps at_index inside the text when
// pos_ is already at the end.
JsonReadError TextReader::peek_error(std::string message) const {
  return at_index(std::min(text_.size(), pos_ + 1), std::move(message));
}

JsonReadError TextReader::error(std::string message) const {
  return at_index(pos_, std::move(message));
}

// Gives the current position to an error that was made without one. A position already set is
// kept, since pos_ may have moved on from where that error arose.
JsonReadError TextReader::fix(JsonReadError e) const {
  if (e.has_position()) return e;
  return error(std::move(e.message));
}

// depth_ counts down the levels still allowed. With depth_ at 2 it becomes 1 and the opening
// bracket is consumed; at 1 it would reach zero, so it is put back and the container is refused
// with its bracket unread. A successful call is paired with leave() once the elements are done.
JsonResult<void> TextReader::enter() {
  if (--depth_ == 0) {
    ++depth_;
    return fail_peek("recursion limit exceeded");
  }
  bump();
  return {};
}

// The caller has consumed the first letter and passes the rest, such as "ull". What follows the
// word is not looked at: in `nullx` this succeeds, and the `x` is left for whatever reads on.
JsonResult<void> TextReader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    const char got = text_[pos_++];
    if (got != want) return fail("expected ident");
  }
  return {};
}

JsonResult<uint16_t> TextReader::hex_escape() {
  uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char c = text_[pos_++];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return fail("invalid escape");
    }
    n = static_cast<uint16_t>(n * 16 + d);
  }
  return n;
}

// Scans a string after its opening quote; decodes into *out when out is given.
JsonResult<void> TextReader::scan_string(std::string* out) {
  // Each turn takes one plain run, then the byte that stopped it: a closing quote ends the scan,
  // an escape is decoded and the loop goes on, and anything else fails. `out` is appended to and
  // not cleared, and after a failure it may hold the part decoded so far.
  while (true) {
    // The bytes up to the next quote, backslash, control byte or malformed UTF-8 need no
    // decoding: they are taken, and copied, as one run.
    const size_t run = pos_;
    while (pos_ < text_.size()) {
      // load8 reads eight bytes, so at least that many must remain. With 13 plain bytes left in
      // the text, one step takes 8 and the other 5 go singly.
      if (text_.size() - pos_ >= 8 &&
          plain_bytes::plain_ascii(plain_bytes::load8(text_.data() + pos_))) {
        pos_ += 8;
        continue;
      }
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x80) {
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
        continue;
      }
      const size_t length = utf8_sequence_at(text_, pos_).length;
      // Stops on the lead byte of a bad sequence, so the run before it is still copied and the
      // check below can tell what is wrong with it.
      if (length == 0) break;
      pos_ += length;
    }
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // Malformed or cut-off UTF-8 (a valid sequence joined the run above): refused here so
      // that no record ever holds malformed text.
      const size_t lead = pos_;
      const Utf8Sequence sequence = utf8_sequence_at(text_, lead);
      // Text that ends in the middle of a character is reported as an early end, and this must be
      // told apart from bytes that are not UTF-8 at all.
      if (sequence.cut_off) {
        pos_ = text_.size();
        return fail("EOF while parsing a string");
      }
      if (sequence.length == 0) {
        pos_ = lead + 1;
        return fail("invalid unicode code point");
      }
      if (out) out->append(text_.data() + lead, sequence.length);
      pos_ = lead + sequence.length;
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto n1 = hex_escape();
        if (!n1) return unexpected(n1.error());
        uint32_t cp = *n1;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= text_.size()) return fail("EOF while parsing a string");
          if (text_[pos_] != '\\') {
            ++pos_;
            return fail("unexpected end of hex escape");
          }
          ++pos_;
          if (pos_ >= text_.size()) return fail("EOF while parsing a string");
          if (text_[pos_] != 'u') {
            ++pos_;
            return fail("unexpected end of hex escape");
          }
          ++pos_;
          auto n2 = hex_escape();
          if (!n2) return unexpected(n2.error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
          // Each half gives ten bits above 0x10000. For D83D DE00: 0x3D shifted left by 10 is
          // 0xF400, with 0x200 it is 0xF600, and adding 0x10000 gives U+1F600.
          cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000;
        }
        if (out) append_utf8(*out, cp);
        // The code point is already written, so the single-byte append after the switch must be
        // skipped.
        continue;
      }
      default:
        return fail("invalid escape");
    }
    if (out) *out += plain;
  }
}

JsonResult<std::string> TextReader::parse_string() {
  std::string out;
  auto r = scan_string(&out);
  if (!r) return unexpected(std::move(r).error());
  return out;
}

JsonResult<void> TextReader::ignore_string() { return scan_string(nullptr); }

// pos_ must be inside the text, as the first byte is read unchecked; callers here have already
// seen a `-` or a digit. The grammar is walked by hand before any conversion, because from_chars
// alone would also take forms JSON refuses, such as `01` or `1.`.
JsonResult<JsonNumber> TextReader::parse_number() {
  const size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  const auto first = static_cast<unsigned char>(text_[pos_++]);
  if (first == '0') {
    // A leading zero must stand alone: `0` and `0.5` pass, `01` is refused.
    if (auto c = peek(); c && is_digit(*c)) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (auto c = peek()) {
      if (!is_digit(*c)) break;
      ++pos_;
    }
  } else {
    return fail("invalid number");
  }
  bool is_float = false;
  if (auto c = peek(); c && *c == '.') {
    ++pos_;
    auto d = peek();
    if (!d) return fail_peek("EOF while parsing a value");
    if (!is_digit(*d)) return fail_peek("invalid number");
    while (auto e = peek()) {
      if (!is_digit(*e)) break;
      ++pos_;
    }
    is_float = true;
  }
  if (auto c = peek(); c && (*c == 'e' || *c == 'E')) {
    ++pos_;
    if (auto s = peek(); s && (*s == '+' || *s == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    const auto d = static_cast<unsigned char>(text_[pos_++]);
    if (!is_digit(d)) return fail("invalid number");
    while (auto e = peek()) {
      if (!is_digit(*e)) break;
      ++pos_;
    }
    is_float = true;
  }
  // From here b to e is exactly the number's text. An integer that does not fit its 64-bit type
  // falls through to a double: 18446744073709551615 stays U64, while 18446744073709551616 becomes
  // F64 and may lose digits.
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  JsonNumber n{JsonNumber::Kind::U64};
  if (!is_float) {
    if (!negative) {
      auto r = std::from_chars(b, e, n.u);
      if (r.ec == std::errc()) return n;
    } else {
      auto r = std::from_chars(b, e, n.i);
      // -0 is not an integer: it keeps its sign as a float.
      if (r.ec == std::errc() && n.i != 0) {
        n.kind = JsonNumber::Kind::I64;
        return n;
      }
    }
  }
  n.kind = JsonNumber::Kind::F64;
  auto r = std::from_chars(b, e, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; only overflow is an error.
    const double d = std::strtod(std::string(b, e).c_str(), nullptr);
    if (std::isinf(d)) return fail("number out of range");
    n.f = d;
  } else if (r.ec != std::errc()) {
    return fail("invalid number");
  }
  return n;
}

// A string is passed by searching for its closing quote; the escapes, control bytes and UTF-8 that
// scan_string checks are not looked at. Other values go through ignore_value, which does check
// their syntax.
JsonResult<void> TextReader::pass_over_value() {
  auto c = peek_ws();
  if (!c || *c != '"') return ignore_value();
  bump();
  const size_t start = pos_;
  while (true) {
    const void* quote = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
    if (!quote) {
      pos_ = text_.size();
      return fail("EOF while parsing a string");
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - text_.data());
    // A quote closes the string when an even number of backslashes stands right before it, since
    // they pair up as escaped backslashes. In `a\"` the count is 1 and the search goes on; in
    // `a\\"` it is 2 and the string ends. The count stops at `start`, so it does not run back past
    // the opening quote.
    size_t backslashes = 0;
    while (at - backslashes > start && text_[at - backslashes - 1] == '\\') ++backslashes;
    pos_ = at + 1;
    if (backslashes % 2 == 0) return {};
  }
}

// Checks the same syntax as parse_value but builds nothing. Nesting is kept in a vector and not on
// the call stack, so depth_ plays no part here.
JsonResult<void> TextReader::ignore_value() {
  std::vector<char> stack;  // the arrays and objects opened by this skip
  // The innermost open container is held here, outside the stack, so the stack gets its first
  // entry when a second level opens. For `[{"a":1},2]`, `[` is held first and pushed when `{`
  // opens; `}` then brings it back as current, and the last `]` finds the stack empty and ends the
  // skip.
  std::optional<char> enclosing;
  while (true) {
    auto c = peek_ws();
    if (!c) return fail_peek("EOF while parsing a value");
    std::optional<char> frame;
    switch (*c) {
      case 'n':
        bump();
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        bump();
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        bump();
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '"':
        bump();
        if (auto r = ignore_string(); !r) return r;
        break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(*enclosing);
        enclosing.reset();
        bump();
        frame = static_cast<char>(*c);
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          auto r = parse_number();
          if (!r) return unexpected(std::move(r).error());
          break;
        }
        return fail_peek("expected value");
    }
    // False right after an opening bracket, where a first element or the close may come but no
    // comma; true once a value has ended inside a container.
    bool accept_comma;
    char current;
    if (frame) {
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!stack.empty()) {
      accept_comma = true;
      current = stack.back();
      stack.pop_back();
    } else {
      return {};
    }
    // One finished value can close several containers in a row, as in `[[1]]`, so this goes on
    // until a comma or a first element calls for another value, or the outermost container closes.
    while (true) {
      auto n = peek_ws();
      if (!n) {
        return fail_peek(current == '[' ? "EOF while parsing a list"
                                        : "EOF while parsing an object");
      }
      if (*n == ',' && accept_comma) {
        bump();
        break;
      }
      const bool closes = (*n == ']' && current == '[') || (*n == '}' && current == '{');
      if (!closes) {
        if (accept_comma) {
          return fail_peek(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        break;
      }
      bump();
      if (stack.empty()) return {};
      current = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // In an object, the next value is reached by way of its key and colon, both after `{` and
    // after each comma.
    if (current == '{') {
      auto k = peek_ws();
      if (!k) return fail_peek("EOF while parsing an object");
      if (*k != '"') return fail_peek("key must be a string");
      bump();
      if (auto r = ignore_string(); !r) return r;
      if (auto r = parse_object_colon(); !r) return r;
    }
    enclosing = current;
  }
}

// Recurses once per array or object, with enter() bounding the depth. Whitespace before the value
// is skipped; what follows it is left unread for the caller.
JsonResult<JsonValue> TextReader::parse_value() {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a value");
  switch (*c) {
    case 'n':
      bump();
      if (auto r = parse_ident("ull"); !r) return unexpected(std::move(r).error());
      return JsonValue();
    case 't':
      bump();
      if (auto r = parse_ident("rue"); !r) return unexpected(std::move(r).error());
      return JsonValue(true);
    case 'f':
      bump();
      if (auto r = parse_ident("alse"); !r) return unexpected(std::move(r).error());
      return JsonValue(false);
    case '"': {
      bump();
      auto s = parse_string();
      if (!s) return unexpected(std::move(s).error());
      return JsonValue(std::move(*s));
    }
    case '[': {
      if (auto r = enter(); !r) return unexpected(std::move(r).error());
      JsonValue::Array a;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return unexpected(std::move(more).error());
        if (!*more) break;
        auto v = parse_value();
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      // next_element returned false with `]` still unread; end_seq consumes it. The object case
      // below does the same with end_map.
      leave();
      if (auto r = end_seq(); !r) return unexpected(std::move(r).error());
      return JsonValue(std::move(a));
    }
    case '{': {
      if (auto r = enter(); !r) return unexpected(std::move(r).error());
      JsonValue::Object o;
      bool first = true;
      while (true) {
        auto k = next_key(first);
        if (!k) return unexpected(std::move(k).error());
        if (!*k) break;
        if (auto r = parse_object_colon(); !r) return unexpected(std::move(r).error());
        auto v = parse_value();
        if (!v) return v;
        o.insert_or_assign(std::move(**k), std::move(*v));  // a repeated key keeps the later
      }
      leave();
      if (auto r = end_map(); !r) return unexpected(std::move(r).error());
      return JsonValue(std::move(o));
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return unexpected(std::move(n).error());
        // The number keeps the kind parse_number chose, so `5` is stored as U64, `-5` as I64, and
        // `-0` or `5.0` as F64.
        switch (n->kind) {
          case JsonNumber::Kind::U64:
            return JsonValue(n->u);
          case JsonNumber::Kind::I64:
            return JsonValue(n->i);
          case JsonNumber::Kind::F64:
            return JsonValue(n->f);
        }
      }
      return fail_peek("expected value");
  }
}

// Builds the error for a value of the wrong type by looking at what is there. It uses peek(), so
// the caller must have skipped whitespace first; a space here would give "expected value". If the
// value is itself malformed, its own syntax error is returned instead.
JsonReadError TextReader::peek_invalid_type(std::string_view expecting) {
  auto c = peek();
  if (!c) return peek_error("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case 'n':
      bump();
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      bump();
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      auto s = parse_string();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[':
      // Arrays and objects are named without being read, so the error points at their opening
      // bracket; a scalar is read through, so its error points just past it.
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return n.error();
        found = describe_number(*n);
        break;
      }
      return peek_error("expected value");
  }
  return error(invalid_type(found, expecting));
}

// Copies the key, so unlike the view it stays valid when a later key reuses key_scratch_.
JsonResult<std::optional<std::string>> TextReader::next_key(bool& first) {
  auto key = next_key_view(first);
  if (!key) return unexpected(std::move(key).error());
  if (!*key) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**key));
}

// Returns the next key with its quotes consumed, or nothing at `}`, which stays unread for
// end_map. The view points into the text, or into key_scratch_ when the key had to be decoded, so
// it must be used or copied before the next call.
JsonResult<std::optional<std::string_view>> TextReader::next_key_view(bool& first) {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c == '}') return std::optional<std::string_view>();
  if (*c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (first) {
    // On the first call no comma is due, so the byte goes on to the checks below: `{,` therefore
    // fails with "key must be a string" and not with a complaint about a missing comma.
    first = false;
  } else {
    return fail_peek("expected `,` or `}`");
  }
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == '"') {
    bump();
    // Printable ASCII up to the closing quote needs no decoding; anything else (an escape, a
    // control byte, UTF-8, the end of the text) takes the full path from the same place, so its
    // errors are the same.
    const size_t start = pos_;
    for (size_t at = start; at < text_.size(); ++at) {
      const auto b = static_cast<unsigned char>(text_[at]);
      if (b == '"') {
        pos_ = at + 1;
        return std::optional<std::string_view>(text_.substr(start, at - start));
      }
      if (b == '\\' || b < 0x20 || b >= 0x80) break;
    }
    // scan_string appends, so the previous decoded key must be cleared first.
    key_scratch_.clear();
    if (auto s = scan_string(&key_scratch_); !s) return unexpected(std::move(s).error());
    return std::optional<std::string_view>(key_scratch_);
  }
  // An empty object returned at the top, so a `}` here can only follow a comma, as in `{"a":1,}`.
  if (*c == '}') return fail_peek("trailing comma");
  return fail_peek("key must be a string");
}

JsonResult<void> TextReader::parse_object_colon() {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c != ':') return fail_peek("expected `:`");
  bump();
  return {};
}

// Takes the `}` that next_key left. A caller that stops before the last member gets an error from
// the comma instead.
JsonResult<void> TextReader::end_map() {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c == '}') {
    bump();
    return {};
  }
  if (*c == ',') return fail_peek("trailing comma");
  return fail_peek("trailing characters");
}

// False means the list has ended, with `]` left for end_seq. True means an element is due at pos_,
// not that a valid one is there: for `[,` the first call returns true and the element's own reader
// then reports the comma.
JsonResult<bool> TextReader::next_element(bool& first) {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `]`");
  }
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == ']') return fail_peek("trailing comma");
  return true;
}

JsonResult<void> TextReader::end_seq() {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    bump();
    return {};
  }
  // Reached when a caller reads a fixed number of elements and stops. After two elements, `[1,2,]`
  // gives "trailing comma" and `[1,2,3]` gives "trailing characters".
  if (*c == ',') {
    bump();
    auto n = peek_ws();
    if (n && *n == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

// Whitespace may follow the last value; any other byte is an error.
JsonResult<void> TextReader::end() {
  if (peek_ws()) return fail_peek("trailing characters");
  return {};
}

// The text must hold exactly one value: `1 2` parses the 1 and then fails in end(), so the value
// already built is dropped.
JsonResult<JsonValue> parse_json_value(std::string_view text) {
  TextReader r(text);
  auto v = r.parse_value();
  if (!v) return v;
  if (auto e = r.end(); !e) return unexpected(std::move(e).error());
  return v;
}

}  // namespace tandrel
