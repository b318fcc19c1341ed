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
#include "core/json/view.h"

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
  static bool holds(const void* m) {
    if constexpr (detail::is_optional<M>::value) {
      return static_cast<const M*>(m)->has_value();
    } else {
      return true;
    }
  }

  template <class V>
  static JsonResult<void> store(V v, void* m) {
    if (!v) return unexpected(std::move(v).error());
    *static_cast<M*>(m) = std::move(*v);
    return {};
  }

  static constexpr record_engine::MemberOps ops{&write,      &to_value, &read, &from_content,
                                                &from_value, &assign,   &holds};
};

// A record's codec: its field table handed to the engine (core/json/record_engine.h), which
// does the reading and writing. The codec of a view (core/json/view.h) hands the engine its
// record's table, with the view's keys, fields, member codecs and extras, and the record within
// the view (or the view itself, when it has extras).
template <class V>
struct RecordCodec {
  // What the engine reads and writes (the record, or a view with extras), the record whose field
  // table it follows, and that table.
  using S = codec_subject_t<V>;
  using R = view_record_t<V>;
  using F = Fields<R>;
  using List = std::decay_t<decltype(F::template list<>)>;
  static constexpr size_t N = std::tuple_size_v<List>;
  static constexpr size_t E = view_detail::extras_count<V>();
  static constexpr bool is_view = !std::is_same_v<R, V>;

  static constexpr bool object_only() {
    if constexpr (requires { Fields<V>::object_only; }) {
      return Fields<V>::object_only;
    } else {
      return false;
    }
  }

  static void write(JsonWriter& w, const S& r) { record_engine::write(w, &r, table()); }
  static JsonValue to_value(const S& r) { return record_engine::to_value(&r, table()); }
  static JsonResult<V> read(TextReader& r) {
    return filled([&](S& out) { return record_engine::read(r, &out, table()); });
  }
  static JsonResult<V> from_content(const BufferedValue& v) {
    return filled([&](S& out) { return record_engine::from_content(v, &out, table()); });
  }
  static JsonResult<V> from_value(const JsonValue& v) {
    return filled([&](S& out) { return record_engine::from_value(v, &out, table()); });
  }

 private:
  template <class Fill>
  static JsonResult<V> filled(Fill&& fill) {
    V out{};
    if (auto e = fill(static_cast<S&>(out)); !e) return unexpected(std::move(e).error());
    return out;
  }

  template <size_t I>
  static void* member_at(void* record) {
    R& r = *static_cast<S*>(record);
    return &(r.*(std::get<I>(F::template list<>).member));
  }

  template <size_t J>
  static void* extra_at(void* record) {
    return &(static_cast<S*>(record)->*(extra_spec<V, J>().member));
  }

  template <size_t J>
  static record_engine::Field extra_field(std::string_view key, std::string_view alias) {
    const auto& spec = extra_spec<V, J>();
    using Spec = std::decay_t<decltype(spec)>;
    return {key,
            alias,
            spec.presence,
            &extra_at<J>,
            &spec.default_value,
            &RecordMemberOps<typename Spec::Codec, typename Spec::Member>::ops};
  }

  template <size_t I>
  static record_engine::Field field(std::string_view key, std::string_view alias) {
    using Spec = std::tuple_element_t<I, List>;
    const auto& spec = std::get<I>(F::template list<>);
    return {key,
            alias,
            spec.presence,
            &member_at<I>,
            &spec.default_value,
            &RecordMemberOps<field_codec_t<V, Spec>, typename Spec::Member>::ops};
  }

  // The fields the engine reads by: the record's, or those the view keeps, under its keys.
  struct FieldList {
    std::array<record_engine::Field, N + E> fields;
    size_t count = 0;
  };

  template <size_t... I>
  static FieldList record_fields(std::index_sequence<I...>) {
    return {
        {field<I>(std::get<I>(F::template list<>).key, std::get<I>(F::template list<>).alias)...},
        N};
  }

  // The view's key for each field (and for its alias), then for each extra, made once for the
  // table's whole life.
  struct ViewKeys {
    std::array<std::string, N + E> keys;
    std::array<std::string, N + E> aliases;
  };

  static std::string view_key(std::string_view key) {
    return key.empty() ? std::string() : Fields<V>::KeyPolicy::key(key);
  }

  template <size_t... I, size_t... J>
  static ViewKeys view_keys(std::index_sequence<I...>, std::index_sequence<J...>) {
    return {{view_key(std::get<I>(F::template list<>).key)..., view_key(extra_spec<V, J>().key)...},
            {view_key(std::get<I>(F::template list<>).alias)...,
             view_key(extra_spec<V, J>().alias)...}};
  }

  static FieldList view_fields(const ViewKeys& k) {
    static_assert(view_members_are_exact<V, List>,
                  "a view names only members whose type no other field of the record has");
    FieldList out{};
    visit_view_fields<V>(
        [&](auto i) { out.fields[out.count++] = field<i>(k.keys[i], k.aliases[i]); },
        [&](auto j) { out.fields[out.count++] = extra_field<j>(k.keys[N + j], k.aliases[N + j]); });
    return out;
  }

  static FieldList fields() {
    if constexpr (is_view) {
      static const ViewKeys keys =
          view_keys(std::make_index_sequence<N>{}, std::make_index_sequence<E>{});
      return view_fields(keys);
    } else {
      return record_fields(std::make_index_sequence<N>{});
    }
  }

  static const record_engine::Table& table() {
    static const FieldList list = fields();
    static const record_engine::Table t{
        Fields<V>::name, object_only(), list.fields.data(), list.count,
        record_engine::written_keys(list.fields.data(), list.count)};
    return t;
  }
};

}  // namespace tandrel
