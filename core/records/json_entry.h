// The entry points every record offers, written once: its stored text, its value tree, and
// reading one whole stored text back.
#pragma once

#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/json/json.h"

namespace tandrel {

// The record's stored JSON text. Fails with CoreError::Validation only for a value its own
// reader would refuse (a non-finite required float).
template <class T>
CoreResult<std::string> record_to_json(const T& record) {
  auto text = to_json_text(record);
  if (!text) return unexpected(CoreError::from_json_error(text.error()));
  return std::move(*text);
}

// Declares the four entry points inside a record's struct:
//   CoreResult<std::string> to_json() const;
//   JsonValue to_json_value() const;
//   static JsonResult<T> from_json(std::string_view text);    // a repeated key fails
//   static JsonResult<T> from_value(const JsonValue& value);  // a parsed value; no positions
// They are defined, with the record's codec, by TANDREL_JSON_DEFINE_ENTRY_POINTS in the
// family's .cpp; the header declares the codec with TANDREL_JSON_EXTERN_CODEC after the table.
#define TANDREL_JSON_ENTRY_POINTS(T)                                \
  ::tandrel::CoreResult<std::string> to_json() const;               \
  ::tandrel::JsonValue to_json_value() const;                       \
  static ::tandrel::JsonResult<T> from_json(std::string_view text); \
  static ::tandrel::JsonResult<T> from_value(const ::tandrel::JsonValue& value);

// In the family's .cpp, inside namespace tandrel and after including core/json/codec_impl.h:
// defines the entry points of T and instantiates its codec. Use with a trailing `;`.
#define TANDREL_JSON_DEFINE_ENTRY_POINTS(T)                                                 \
  ::tandrel::CoreResult<std::string> T::to_json() const {                                   \
    return ::tandrel::record_to_json(*this);                                                \
  }                                                                                         \
  ::tandrel::JsonValue T::to_json_value() const { return ::tandrel::to_json_value(*this); } \
  ::tandrel::JsonResult<T> T::from_json(std::string_view text) {                            \
    return ::tandrel::from_json_text<T>(text);                                              \
  }                                                                                         \
  ::tandrel::JsonResult<T> T::from_value(const ::tandrel::JsonValue& value) {               \
    return ::tandrel::from_json_value<T>(value);                                            \
  }                                                                                         \
  TANDREL_JSON_INSTANTIATE_CODEC(T)

}  // namespace tandrel
