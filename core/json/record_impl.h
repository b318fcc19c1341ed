// The codecs of records: each record's field table turned into the table the record engine
// (core/json/record_engine.h) reads and writes by. Included only by the .cpp files that
// instantiate record codecs (through core/json/codec_impl.h); every other file sees the
// declarations of core/json/record.h and links against those instantiations.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/record.h"
#include "core/json/record_engine.h"

namespace tandrel {

// A member type's codec as the engine calls it, once per codec and member type.
template <class C, class M>
struct RecordMemberOps {
  static void write(JsonWriter& w, const void* m) { C::write(w, *static_cast<const M*>(m)); }
  static JsonValue to_value(const void* m) { return C::to_value(*static_cast<const M*>(m)); }
  static JsonResult<void> read(TextReader& r, void* m) { return store(C::read(r), m); }
  static JsonResult<void> from_content(const BufferedValue& v, void* m) {
    return store(C::from_content(v), m);
  }
  static JsonResult<void> from_value(const JsonValue& v, void* m) {
    return store(C::from_value(v), m);
  }
  static void assign(void* m, const void* v) { *static_cast<M*>(m) = *static_cast<const M*>(v); }

  template <class V>
  static JsonResult<void> store(V v, void* m) {
    if (!v) return unexpected(std::move(v).error());
    *static_cast<M*>(m) = std::move(*v);
    return {};
  }

  static constexpr record_engine::MemberOps ops{&write,        &to_value,   &read,
                                                &from_content, &from_value, &assign};
};

// A record's codec: its field table handed to the engine (core/json/record_engine.h), which
// does the reading and writing.
template <class R>
struct RecordCodec {
  using F = Fields<R>;
  using List = std::decay_t<decltype(F::template list<>)>;
  static constexpr size_t N = std::tuple_size_v<List>;

  static constexpr bool object_only() {
    if constexpr (requires { F::object_only; }) {
      return F::object_only;
    } else {
      return false;
    }
  }

  static void write(JsonWriter& w, const R& r) { record_engine::write(w, &r, table()); }
  static JsonValue to_value(const R& r) { return record_engine::to_value(&r, table()); }
  static JsonResult<R> read(TextReader& r) {
    return filled([&](R& out) { return record_engine::read(r, &out, table()); });
  }
  static JsonResult<R> from_content(const BufferedValue& v) {
    return filled([&](R& out) { return record_engine::from_content(v, &out, table()); });
  }
  static JsonResult<R> from_value(const JsonValue& v) {
    return filled([&](R& out) { return record_engine::from_value(v, &out, table()); });
  }

 private:
  template <class Fill>
  static JsonResult<R> filled(Fill&& fill) {
    R out{};
    if (auto e = fill(out); !e) return unexpected(std::move(e).error());
    return out;
  }

  template <size_t I>
  static void* member_at(void* record) {
    return &(static_cast<R*>(record)->*(std::get<I>(F::template list<>).member));
  }

  template <size_t I>
  static record_engine::Field field() {
    const auto& spec = std::get<I>(F::template list<>);
    using Spec = std::decay_t<decltype(spec)>;
    return {spec.key,
            spec.alias,
            spec.presence,
            &member_at<I>,
            &spec.default_value,
            &RecordMemberOps<typename Spec::Codec, typename Spec::Member>::ops};
  }

  template <size_t... I>
  static std::array<record_engine::Field, N> fields(std::index_sequence<I...>) {
    return {field<I>()...};
  }

  static const record_engine::Table& table() {
    static const std::array<record_engine::Field, N> list = fields(std::make_index_sequence<N>{});
    static const record_engine::Table t{F::name, object_only(), list.data(), N,
                                        record_engine::written_keys(list.data(), N)};
    return t;
  }
};

}  // namespace tandrel
