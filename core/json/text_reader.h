// The JSON text reader every record reader works on: one forward pass over UTF-8 text, a
// nesting budget, and errors placed by line and byte column.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_error.h"
#include "core/json/value.h"

namespace tandrel {

// A number token as the reader classes it.
struct JsonNumber {
  enum class Kind { U64, I64, F64 } kind;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `5.0`", "string \"x\"", ...: how error texts name a found value.
std::string describe_number(const JsonNumber& n);
std::string describe_string(std::string_view s);
std::string describe_value(const JsonValue& v);

// "invalid type: {found}, expected {expecting}" and its sibling texts.
std::string invalid_type(std::string_view found, std::string_view expecting);
std::string invalid_value(std::string_view found, std::string_view expecting);
std::string invalid_length(size_t n, std::string_view expecting);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (two names: "`a` or `b`").
std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count);

inline constexpr int kJsonDepthBudget = 128;

class TextReader {
 public:
  explicit TextReader(std::string_view text, int depth_budget = kJsonDepthBudget)
      : text_(text), depth_(depth_budget), outer_depth_(depth_budget - 1) {}

  // Keys of the outermost object whose values the record reader passes over (pass_over_value,
  // never decoded), so that their fields take their absent values. None by default; the keys
  // must outlive the reader.
  void skip_outer_keys(std::span<const std::string_view> keys) { skipped_keys_ = keys; }
  // Whether `key`, just read in the object being read, is one of those: only in the outermost
  // object, never in one nested in it.
  bool skips(std::string_view key) const {
    if (skipped_keys_.empty() || depth_ != outer_depth_) return false;
    for (std::string_view k : skipped_keys_) {
      if (k == key) return true;
    }
    return false;
  }

  // Skips the four JSON whitespace bytes, then returns the next byte without taking it.
  std::optional<unsigned char> peek_ws();
  std::optional<unsigned char> peek() const {
    if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_]);
    return std::nullopt;
  }
  void bump() { ++pos_; }
  size_t pos() const { return pos_; }

  // An error at the byte being looked at (counted in the column), or after the bytes taken.
  JsonReadError peek_error(std::string message) const;
  JsonReadError error(std::string message) const;
  // Gives an error that has no position yet the position after the bytes taken so far.
  JsonReadError fix(JsonReadError e) const;
  unexpected<JsonReadError> fail_peek(std::string m) const { return unexpected(peek_error(m)); }
  unexpected<JsonReadError> fail(std::string m) const { return unexpected(error(m)); }

  // At '[' or '{' (looked at, not taken): spends one level of the budget and takes the byte.
  JsonResult<void> enter();
  void leave() { ++depth_; }

  // After the first letter of a literal was taken: the rest of it ("ull", "rue", "alse").
  JsonResult<void> parse_ident(std::string_view rest);
  // After the opening quote: the decoded text, validated as UTF-8.
  JsonResult<std::string> parse_string();
  JsonResult<void> ignore_string();
  // At '-' or a digit (not taken).
  JsonResult<JsonNumber> parse_number();
  // One whole value of any kind, skipped with a stack of its own: no depth limit.
  JsonResult<void> ignore_value();
  // As ignore_value, but a string is only looked through for its closing quote (one after an
  // odd run of backslashes is escaped): its text is never decoded, so neither its escapes nor
  // its UTF-8 are checked. For the members a reader leaves out (skip_outer_keys), which are
  // mostly long texts.
  JsonResult<void> pass_over_value();
  // One whole value as a tree, within the depth budget.
  JsonResult<JsonValue> parse_value();
  // The invalid-type error for the value at the reader, naming what was found; scalars are
  // taken first so that the found part can name them. Syntax errors met on the way win.
  JsonReadError peek_invalid_type(std::string_view expecting);

  // Object protocol: the next key (nullopt at '}', which stays unread), the colon, the end.
  JsonResult<std::optional<std::string>> next_key(bool& first);
  // next_key without a string of its own: a key of plain ASCII is a view of the text, any other
  // is decoded into the reader's scratch and viewed there. Either stays valid until the next
  // call. A record reader meets every key of every payload, so this spares it one copy each.
  JsonResult<std::optional<std::string_view>> next_key_view(bool& first);
  JsonResult<void> parse_object_colon();
  JsonResult<void> end_map();
  // Array protocol: whether another element follows (false at ']', which stays unread).
  JsonResult<bool> next_element(bool& first);
  JsonResult<void> end_seq();
  // Only whitespace may be left.
  JsonResult<void> end();

 private:
  JsonResult<void> scan_string(std::string* out);
  JsonResult<uint16_t> hex_escape();
  JsonReadError at_index(size_t index, std::string message) const;

  std::string_view text_;
  size_t pos_ = 0;
  int depth_;
  int outer_depth_;  // depth_ inside the outermost object or array
  std::span<const std::string_view> skipped_keys_;
  std::string key_scratch_;
};

// Reads one whole text into a parsed value; only whitespace may follow it.
JsonResult<JsonValue> parse_json_value(std::string_view text);

}  // namespace tandrel
