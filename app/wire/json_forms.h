// JSON forms the application layer shares: the reader entry points of its records, member
// writers for hand-built objects in the compact and the two-space indented layout, fields added
// to JSON object values, the float codec whose non-finite values are written as null, and
// percent-encoding of URL components.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/indented.h"
#include "core/json/json.h"

namespace tandrel {

// Reads one T from a text reader positioned before it (whitespace allowed) and leaves the
// reader behind it. Errors carry their position.
template <class T>
JsonResult<T> read_json_at(TextReader& r) {
  auto v = Codec<T>::read(r);
  if (!v) return unexpected(r.fix(std::move(v).error()));
  return v;
}

// Generates, inside a record's struct next to TANDREL_JSON_ENTRY_POINTS (which gives from_json
// for a whole text and from_value for a parsed value), the reader of one value at a text
// reader's position, for records read as a member of an enclosing text:
//   static JsonResult<T> deserialize(TextReader&);
#define TANDREL_JSON_STREAM_READER(T)                                     \
  static ::tandrel::JsonResult<T> deserialize(::tandrel::TextReader& r) { \
    return ::tandrel::read_json_at<T>(r);                                 \
  }

// A 32-bit float member whose non-finite value is written as null instead of failing the write
// (model-reported confidences). Read strictly: a number is required. For field tables:
// `required<F32OrNullCodec>("parser_confidence", &T::parser_confidence)`.
struct F32OrNullCodec {
  static void write(JsonWriter& w, float v) { w.f32(v); }
  static JsonValue to_value(float v) { return Codec<float>::to_value(v); }
  static JsonResult<float> read(TextReader& r) { return Codec<float>::read(r); }
  static JsonResult<float> from_content(const BufferedValue& v) {
    return Codec<float>::from_content(v);
  }
  static JsonResult<float> from_value(const JsonValue& v) { return Codec<float>::from_value(v); }
};

// The value's text as a member value: its stored form, except that a float is written in its
// shortest form and as null when not finite. Fails only when the value's own writer fails.
template <class T>
JsonResult<std::string> member_value_text(const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    JsonWriter w;
    w.f32(value);
    return w.take();
  } else {
    return to_json_text(value);
  }
}

// A value's stored text in the indented layout (the request messages shown to a model).
template <class T>
JsonResult<std::string> to_json_text_indented(const T& value) {
  auto text = to_json_text(value);
  if (!text) return text;
  return indent_json_text(*text);
}

enum class JsonLayout { Compact, Indented };

// A JSON object written member by member into a caller's buffer, for writers that build an
// object by hand. The constructor writes "{", finish() the closing "}".
class JsonObjectWriter {
 public:
  // `depth` is the object's own level in the indented layout (0 at the top).
  explicit JsonObjectWriter(std::string& out, JsonLayout layout = JsonLayout::Compact,
                            int depth = 0);

  // Writes one member: a "," after an earlier member (a line break and the indentation in the
  // indented layout), the key as a JSON string, ":" (": " indented) and the value as
  // member_value_text gives it. Fails only when the value's writer fails; nothing is written then.
  template <class T>
  JsonResult<void> member(std::string_view key, const T& value) {
    auto text = member_value_text(value);
    if (!text) return unexpected(std::move(text).error());
    member_raw(key, *text);
    return {};
  }

  // The same with the value given as compact JSON text.
  void member_raw(std::string_view key, std::string_view compact_value);

  // Writes the closing brace (on its own line in the indented layout when members were written).
  void finish();

 private:
  std::string& out_;
  JsonLayout layout_;
  int depth_;
  bool first_ = true;
};

// Adds one field to a JSON object value under construction: the value's tree form (enums as
// their names, tagged enums as {kind, value}, records as objects, absent optionals as null,
// lists as arrays, floats widened to 64 bits). A key already present takes the new value; the
// object keeps its keys in byte order whatever the order of adding. Never fails.
template <class T>
void set_json_field(JsonValue::Object& object, std::string_view key, const T& value) {
  object.insert_or_assign(std::string(key), Codec<T>::to_value(value));
}

// The text as a JSON string, or null when there is none.
inline JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

// Percent-encodes `input` into `out`, keeping only the unreserved bytes A-Z a-z 0-9 - . _ ~ and
// writing every other byte as "%" and two upper-case hex digits. With `allow_unchanged` set and
// an input made only of unreserved bytes, nothing is appended and true is returned: the caller
// uses the input as it is. Otherwise the whole encoded text is appended and false returned.
bool percent_encode_unreserved(std::string_view input, std::string& out, bool allow_unchanged);

// The encoded text of `input` by the rule above (the input itself when nothing needs encoding).
std::string percent_encode_unreserved(std::string_view input);

}  // namespace tandrel
