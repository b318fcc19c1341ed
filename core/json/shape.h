// The JSON shape of values, told to a visitor: what the writers write and the readers read, for
// tools that describe the wire forms (the front end's record types are generated from it). A
// record's or tagged enum's shape is read from the same field or kind table its writer and
// readers use (or, for a hand-written writer, its member table, written.h); the shapes of the
// other kinds of value (texts, numbers, lists, ...) are the templates below.
//
// The shape of a table is only declared here (table_shape), as a codec is in codec.h: the family
// .cpp that instantiates a record's codec, or holds its hand-written writer, also instantiates
// its shape (core/json/shape_impl.h), from the table its codec already built. A tool therefore
// compiles no table of its own, and a record whose shape nobody instantiates fails its link.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/codec.h"
#include "core/json/enum.h"
#include "core/json/record.h"
#include "core/json/tagged.h"
#include "core/json/value.h"
#include "core/json/view.h"
#include "core/json/written.h"

namespace tandrel {

class JsonShapes;

// Tells `shapes` the shape of one value; the visitor calls it when it wants that shape.
using ShapeFn = void (*)(JsonShapes& shapes);

class JsonShapes {
 public:
  enum class Scalar {
    Text,
    Boolean,
    Number,
    // RFC 3339 text.
    Time,
    // Any JSON value.
    Any,
    // A number written as null when it is not finite, and read as a number only.
    NumberOrNull,
  };

  virtual ~JsonShapes() = default;

  virtual void scalar(Scalar kind) = 0;
  // The value or null (a std::optional).
  virtual void nullable(ShapeFn value) = 0;
  virtual void list(ShapeFn element) = 0;
  // A plain enum: one of its names, as text.
  virtual void names(std::string_view name, const std::string_view* names, size_t count) = 0;
  // A record, written as an object. `self` tells this record apart from another of the same
  // name. True when the visitor wants its members now; then field() follows for each member in
  // order, and end_record(). A member of presence OmittedWhenAbsent is left out rather than
  // written null.
  virtual bool record(std::string_view name, ShapeFn self) = 0;
  virtual void field(std::string_view key, Presence presence, ShapeFn value) = 0;
  virtual void end_record() = 0;
  // A tagged enum, written {"kind": name} or {"kind": name, "value": payload}; as record().
  virtual bool tagged(std::string_view name, ShapeFn self) = 0;
  // One kind of it; no payload when `payload` is null.
  virtual void kind(std::string_view name, ShapeFn payload) = 0;
  virtual void end_tagged() = 0;
};

template <class T>
void shape_of(JsonShapes& s);

// The shape of a value under a codec of its own (a field table's `required<SomeCodec>(...)`): a
// specialization, visible where the records that use the codec have their shapes instantiated
// (app/wire/codec_shapes.h), says what the codec writes and reads, with a static
// `shape(JsonShapes&)`.
template <class C>
struct CodecShape;

// An enum under names of its own: those names, under the table's name.
template <class E, class Names>
struct CodecShape<EnumCodec<E, Names>> {
  static void shape(JsonShapes& s) {
    s.names(Names::name, Names::names.data(), Names::names.size());
  }
};

// A text that holds one of an enum's names: those names.
template <class E, class Names>
struct CodecShape<EnumTextCodec<E, Names>> {
  static void shape(JsonShapes& s) {
    s.names(Names::name, Names::names.data(), Names::names.size());
  }
};

// A member shown by a view of its record: the view's shape.
template <class V>
struct CodecShape<AsView<V>> {
  static void shape(JsonShapes& s) { shape_of<V>(s); }
};

// table_shape<T>, the shape of a record, tagged enum or record with a hand-written writer from its
// table, is declared in codec.h; see the top of this file for where it is compiled.

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<Box<T>> : std::true_type {};
}  // namespace detail

template <class T>
void shape_of(JsonShapes& s) {
  if constexpr (std::is_same_v<T, std::string>) {
    s.scalar(JsonShapes::Scalar::Text);
  } else if constexpr (std::is_same_v<T, bool>) {
    s.scalar(JsonShapes::Scalar::Boolean);
  } else if constexpr (std::is_arithmetic_v<T>) {
    s.scalar(JsonShapes::Scalar::Number);
  } else if constexpr (std::is_same_v<T, UtcTime>) {
    s.scalar(JsonShapes::Scalar::Time);
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    s.scalar(JsonShapes::Scalar::Any);
  } else if constexpr (detail::is_optional<T>::value) {
    s.nullable(&shape_of<typename T::value_type>);
  } else if constexpr (detail::is_vector<T>::value) {
    s.list(&shape_of<typename T::value_type>);
  } else if constexpr (detail::is_box<T>::value) {
    shape_of<std::decay_t<decltype(*std::declval<const T&>())>>(s);
  } else if constexpr (HasEnumNames<T>) {
    s.names(EnumNames<T>::name, EnumNames<T>::names.data(), EnumNames<T>::names.size());
  } else if constexpr (HasFieldTable<T> || HasWrittenFields<T>) {
    table_shape<T>(s);
  } else {
    static_assert(sizeof(T) == 0, "a value whose JSON shape is not known");
  }
}

}  // namespace tandrel
