// Plain enums: written as the value's lower-case name, read back from that name (exactly) or
// from a one-key object {"name": null}.
//
//   enum class DecisionUrgency { Low, Normal, Urgent };
//   template <> struct EnumNames<DecisionUrgency> {
//     static constexpr std::string_view name = "DecisionUrgency";
//     static constexpr std::array<std::string_view, 3> names = {"low", "normal", "urgent"};
//   };
//
// The enumerators are 0..N-1 in the order of `names`.
#pragma once

#include <array>
#include <string_view>

#include "core/json/codec.h"

namespace tandrel {

template <class E>
struct EnumNames;

template <class E>
concept HasEnumNames = requires {
  EnumNames<E>::names;
};

// The name of an enum value (its written form).
template <HasEnumNames E>
constexpr std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<size_t>(e)];
}

// Shared name readers over a list of names; they return the index of the name.
struct NameList {
  const std::string_view* names;
  size_t count;
};
// From text: a string, or a one-key object whose value is null.
JsonResult<size_t> read_enum_text(TextReader& r, NameList names);
// From text: a string only ("invalid type: ..., expected variant identifier" otherwise).
JsonResult<size_t> read_variant_name_text(TextReader& r, NameList names);
// Buffered: a string, or a one-key object whose value is null or {}.
JsonResult<size_t> enum_from_content(const BufferedValue& v, NameList names);
// Buffered array element 0: a name or an index below the number of names.
JsonResult<size_t> variant_from_content(const BufferedValue& v, NameList names);
// Parsed value: a string, or a one-key object whose value is null.
JsonResult<size_t> enum_from_value(const JsonValue& v, NameList names);
// The object half of enum_from_value: exactly one member ("invalid value: map, expected map with
// a single key" otherwise, whatever the keys), whose key is a name (checked before the value)
// and whose value is null ("invalid type: ..., expected unit" otherwise).
JsonResult<size_t> enum_from_single_key_map(const JsonValue::Object& o, NameList names);
// The exact match of a decoded name, or the unknown-variant error.
JsonResult<size_t> match_name(std::string_view text, NameList names);

// A plain enum under a table of names: its own (EnumNames<E>, as Codec<E> below) or, for a form
// whose names differ from the stored ones, another. Names has `name` and `names` as EnumNames<E>
// has, in the enumerators' order. For field tables:
// `required<EnumCodec<AuthType, AuthTypeWireNames>>(...)`.
template <class E, class Names>
struct EnumCodec {
  static constexpr NameList list() { return {Names::names.data(), Names::names.size()}; }
  static void write(JsonWriter& w, E e) { w.string(name(e)); }
  static JsonValue to_value(E e) { return JsonValue(name(e)); }
  static JsonResult<E> read(TextReader& r) { return cast(read_enum_text(r, list())); }
  static JsonResult<E> from_content(const BufferedValue& v) {
    return cast(enum_from_content(v, list()));
  }
  static JsonResult<E> from_value(const JsonValue& v) { return cast(enum_from_value(v, list())); }
  static constexpr std::string_view name(E e) { return Names::names[static_cast<size_t>(e)]; }

 private:
  static JsonResult<E> cast(JsonResult<size_t> i) {
    if (!i) return unexpected(std::move(i).error());
    return static_cast<E>(*i);
  }
};

// A plain enum under its own names (EnumNames<E>).
template <HasEnumNames E>
struct Codec<E> : EnumCodec<E, EnumNames<E>> {};

// A text member that holds one of an enum's names when it is written, or that a form sends as
// one, but is read as any text, checked later with messages of its own: written and read as a
// text, and described (core/json/shape.h) as the names of Names (E's own by default).
template <HasEnumNames E, class Names = EnumNames<E>>
struct EnumTextCodec : Codec<std::string> {};

// The value named by a text, matched exactly; an unknown text fails with the unknown-variant
// error listing every name in declaration order.
template <HasEnumNames E>
JsonResult<E> enum_visit_field(std::string_view name) {
  auto i = match_name(name, Codec<E>::list());
  if (!i) return unexpected(std::move(i).error());
  return static_cast<E>(*i);
}

// The value named by the one key of an object value (see enum_from_single_key_map above).
template <HasEnumNames E>
JsonResult<E> enum_from_single_key_map(const JsonValue::Object& o) {
  auto i = enum_from_single_key_map(o, Codec<E>::list());
  if (!i) return unexpected(std::move(i).error());
  return static_cast<E>(*i);
}

}  // namespace tandrel
