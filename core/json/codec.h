// How each kind of value is written and read on the three reading paths. Codec<T> offers:
//   write(JsonWriter&, const T&)          the stored text form
//   to_value(const T&) -> JsonValue        the in-memory tree (objects sorted by key)
//   read(TextReader&) -> JsonResult<T>     streaming from text; errors placed
//   from_content(const BufferedValue&)     the buffered path; errors without position
//   from_value(const JsonValue&)           the parsed-value path; errors without position
// Records (Fields<T>), plain enums (EnumNames<T>) and tagged enums (TaggedFields<T>) are
// described in record.h, enum.h and tagged.h; the engines of records and tagged enums are in
// codec_impl.h, compiled once per type.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/buffered.h"
#include "core/json/primitives.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/time/utc_time.h"

namespace tandrel {

template <class T, class Enable = void>
struct Codec;

// The field table of a record (core/json/record.h) and the kind table of a tagged enum
// (core/json/tagged.h).
template <class T>
struct Fields;
template <class T>
struct TaggedFields;

template <class T>
concept HasFields = requires {
  Fields<T>::name;
};
template <class T>
concept HasTaggedFields = requires {
  TaggedFields<T>::name;
};
template <class T>
concept HasFieldTable = HasFields<T> || HasTaggedFields<T>;

// Whether the field table of T, a view (core/json/view.h), lists members of T's own.
template <class T>
concept HasViewExtras = requires {
  Fields<T>::template extras<>;
};

// What the codec of T writes: T itself, or for a view of a record (core/json/view.h) that adds no
// member the record, so that a member holding the record can be written as its view as well.
template <class T>
struct CodecSubject {
  using type = T;
};
template <class T>
requires requires { typename Fields<T>::ViewOf; } &&(!HasViewExtras<T>)struct CodecSubject<T> {
  using type = typename Fields<T>::ViewOf;
};
template <class T>
using codec_subject_t = typename CodecSubject<T>::type;

// The codec of a record or tagged enum. Only declared here: a file that writes or reads one
// calls the one instantiation its family's .cpp makes (TANDREL_JSON_INSTANTIATE_CODEC, with the
// engines of core/json/codec_impl.h) instead of compiling the reader and writer for it again.
template <HasFieldTable T>
struct Codec<T> {
  static void write(JsonWriter& w, const codec_subject_t<T>& v);
  static JsonValue to_value(const codec_subject_t<T>& v);
  static JsonResult<T> read(TextReader& r);
  static JsonResult<T> from_content(const BufferedValue& v);
  static JsonResult<T> from_value(const JsonValue& v);
};

// The shape of a record, tagged enum or record with a hand-written writer, told to a visitor
// (core/json/shape.h); compiled beside the record's codec (core/json/shape_impl.h).
class JsonShapes;
template <class T>
void table_shape(JsonShapes& s);

// After a record's field table (or a tagged enum's kind table) in its header: the codec, and the
// shape where the record has one, are instantiated elsewhere, so no file compiles them again on
// its way (a record whose shape is compiled nowhere simply has none to call). Use with a
// trailing `;`.
#define TANDREL_JSON_EXTERN_CODEC(T)          \
  extern template struct ::tandrel::Codec<T>; \
  extern template void ::tandrel::table_shape<T>(::tandrel::JsonShapes&)

template <>
struct Codec<std::string> {
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
  static JsonResult<std::string> read(TextReader& r) { return read_string(r); }
  static JsonResult<std::string> from_content(const BufferedValue& v) {
    return string_from_content(v);
  }
  static JsonResult<std::string> from_value(const JsonValue& v) { return string_from_value(v); }
};

template <>
struct Codec<bool> {
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static JsonValue to_value(bool v) { return JsonValue(v); }
  static JsonResult<bool> read(TextReader& r) { return read_bool(r); }
  static JsonResult<bool> from_content(const BufferedValue& v) { return bool_from_content(v); }
  static JsonResult<bool> from_value(const JsonValue& v) { return bool_from_value(v); }
};

template <class I>
constexpr std::string_view int_width_name() {
  if constexpr (std::is_same_v<I, uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, int8_t>) return "i8";
  if constexpr (std::is_same_v<I, int16_t>) return "i16";
  if constexpr (std::is_same_v<I, int32_t>) return "i32";
  if constexpr (std::is_same_v<I, int64_t>) return "i64";
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr IntRange range() { return int_range_of<I>(int_width_name<I>()); }
  static I cast(const JsonNumber& n) {
    return n.kind == JsonNumber::Kind::U64 ? static_cast<I>(n.u) : static_cast<I>(n.i);
  }
  static void write(JsonWriter& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
  static JsonValue to_value(I v) { return JsonValue(v); }
  static JsonResult<I> read(TextReader& r) {
    auto n = read_int(r, range());
    if (!n) return unexpected(std::move(n).error());
    return cast(*n);
  }
  static JsonResult<I> from_content(const BufferedValue& v) {
    auto n = int_from_content(v, range());
    if (!n) return unexpected(std::move(n).error());
    return cast(*n);
  }
  static JsonResult<I> from_value(const JsonValue& v) {
    auto n = int_from_value(v, range());
    if (!n) return unexpected(std::move(n).error());
    return cast(*n);
  }
};

// A 32-bit float. A non-finite value has no stored form that reads back (null is refused by
// the reader), so writing one fails the whole write rather than storing an unreadable record.
template <>
struct Codec<float> {
  static void write(JsonWriter& w, float v) {
    if (!std::isfinite(v)) {
      w.fail("field `" + std::string(w.current_key()) +
             "` holds a non-finite number, which cannot be stored");
    }
    w.f32(v);
  }
  // Value trees widen to 64 bits (0.85f becomes 0.8500000238418579).
  static JsonValue to_value(float v) {
    if (!std::isfinite(v)) return JsonValue();
    return JsonValue(static_cast<double>(v));
  }
  static JsonResult<float> read(TextReader& r) { return read_f32(r); }
  static JsonResult<float> from_content(const BufferedValue& v) {
    auto d = number_from_content(v, "f32");
    if (!d) return unexpected(std::move(d).error());
    return f32_from_double(*d);
  }
  static JsonResult<float> from_value(const JsonValue& v) {
    auto d = number_from_value(v, "f32");
    if (!d) return unexpected(std::move(d).error());
    return f32_from_double(*d);
  }
};

template <>
struct Codec<double> {
  static void write(JsonWriter& w, double v) {
    if (!std::isfinite(v)) {
      w.fail("field `" + std::string(w.current_key()) +
             "` holds a non-finite number, which cannot be stored");
    }
    w.f64(v);
  }
  static JsonValue to_value(double v) {
    if (!std::isfinite(v)) return JsonValue();
    return JsonValue(v);
  }
  static JsonResult<double> read(TextReader& r) { return read_f64(r); }
  static JsonResult<double> from_content(const BufferedValue& v) {
    return number_from_content(v, "f64");
  }
  static JsonResult<double> from_value(const JsonValue& v) { return number_from_value(v, "f64"); }
};

template <>
struct Codec<UtcTime> {
  static void write(JsonWriter& w, UtcTime t) { w.time(t); }
  static JsonValue to_value(UtcTime t) { return JsonValue(format_rfc3339(t)); }
  static JsonResult<UtcTime> read(TextReader& r) { return read_datetime(r); }
  static JsonResult<UtcTime> from_content(const BufferedValue& v) {
    return datetime_from_content(v);
  }
  static JsonResult<UtcTime> from_value(const JsonValue& v) { return datetime_from_value(v); }
};

// A free JSON value, held as a tree and written as its own text (keys sorted).
template <>
struct Codec<JsonValue> {
  static void write(JsonWriter& w, const JsonValue& v) { w.raw(v.dump()); }
  static JsonValue to_value(const JsonValue& v) { return v; }
  static JsonResult<JsonValue> read(TextReader& r) { return r.parse_value(); }
  static JsonResult<JsonValue> from_content(const BufferedValue& v) { return v.to_json_value(); }
  static JsonResult<JsonValue> from_value(const JsonValue& v) { return v; }
};

// Absent is null; null reads as absent. Non-finite optional floats are written as null.
template <class T>
struct Codec<std::optional<T>> {
  using Inner = Codec<T>;
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (v && !std::isfinite(*v)) {
        w.null();
        return;
      }
    }
    if (v) {
      Inner::write(w, *v);
    } else {
      w.null();
    }
  }
  static JsonValue to_value(const std::optional<T>& v) {
    return v ? Inner::to_value(*v) : JsonValue();
  }
  static JsonResult<std::optional<T>> read(TextReader& r) {
    auto is_null = take_null(r);
    if (!is_null) return unexpected(std::move(is_null).error());
    if (*is_null) return std::optional<T>();
    return wrap(Inner::read(r));
  }
  static JsonResult<std::optional<T>> from_content(const BufferedValue& v) {
    if (v.is_null()) return std::optional<T>();
    return wrap(Inner::from_content(v));
  }
  static JsonResult<std::optional<T>> from_value(const JsonValue& v) {
    if (v.is_null()) return std::optional<T>();
    return wrap(Inner::from_value(v));
  }

 private:
  static JsonResult<std::optional<T>> wrap(JsonResult<T> r) {
    if (!r) return unexpected(std::move(r).error());
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  using Inner = Codec<T>;
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.raw('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) w.raw(',');
      Inner::write(w, v[i]);
    }
    w.raw(']');
  }
  static JsonValue to_value(const std::vector<T>& v) {
    JsonValue::Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(Inner::to_value(e));
    return JsonValue(std::move(a));
  }
  static JsonResult<std::vector<T>> read(TextReader& r) {
    auto c = r.peek_ws();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != '[') return unexpected(r.peek_invalid_type("a sequence"));
    if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
    std::vector<T> out;
    bool first = true;
    while (true) {
      auto more = r.next_element(first);
      if (!more) return unexpected(std::move(more).error());
      if (!*more) break;
      auto e = Inner::read(r);
      if (!e) return unexpected(r.fix(std::move(e).error()));
      out.push_back(std::move(*e));
    }
    r.leave();
    if (auto e = r.end_seq(); !e) return unexpected(std::move(e).error());
    return out;
  }
  static JsonResult<std::vector<T>> from_content(const BufferedValue& v) {
    const auto* a = v.as_array();
    if (!a) return json_error(invalid_type(describe_content(v), "a sequence"));
    std::vector<T> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
      auto x = Inner::from_content(e);
      if (!x) return unexpected(std::move(x).error());
      out.push_back(std::move(*x));
    }
    return out;
  }
  static JsonResult<std::vector<T>> from_value(const JsonValue& v) {
    const auto* a = v.as_array();
    if (!a) return json_error(invalid_type(describe_value(v), "a sequence"));
    std::vector<T> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
      auto x = Inner::from_value(e);
      if (!x) return unexpected(std::move(x).error());
      out.push_back(std::move(*x));
    }
    return out;
  }
};

// A copyable owning box, for tagged enums that hold a value of their own kind (escalate, any,
// on_event). Always holds a value.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&& o) noexcept : p_(std::make_unique<T>(std::move(*o.p_))) {}
  Box& operator=(const Box& o) {
    *p_ = *o.p_;
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    *p_ = std::move(*o.p_);
    return *this;
  }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
struct Codec<Box<T>> {
  using Inner = Codec<T>;
  static void write(JsonWriter& w, const Box<T>& v) { Inner::write(w, *v); }
  static JsonValue to_value(const Box<T>& v) { return Inner::to_value(*v); }
  static JsonResult<Box<T>> read(TextReader& r) { return wrap(Inner::read(r)); }
  static JsonResult<Box<T>> from_content(const BufferedValue& v) {
    return wrap(Inner::from_content(v));
  }
  static JsonResult<Box<T>> from_value(const JsonValue& v) { return wrap(Inner::from_value(v)); }

 private:
  static JsonResult<Box<T>> wrap(JsonResult<T> r) {
    if (!r) return unexpected(std::move(r).error());
    return Box<T>(std::move(*r));
  }
};

// Calls fn(std::integral_constant<size_t, I>, element) for each tuple element in order while
// fn returns true; returns false when fn stopped it.
template <class Tuple, class Fn>
bool for_each_while(const Tuple& t, Fn&& fn) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (fn(std::integral_constant<size_t, I>{}, std::get<I>(t)) && ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

}  // namespace tandrel
