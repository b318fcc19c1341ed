// Views: a record shown under other keys, without a second list of its fields. A view is a
// struct that derives from its record and adds no member; its field table names the record and a
// key policy, and the record's own field table, with each key passed through the policy, is then
// the view's. The record's fields are so stated once, and a view cannot drift from them.
//
//   struct FocusProjectDto : FocusProject {
//     static FocusProjectDto from_record(const FocusProject& p) { return {p}; }
//     bool operator==(const FocusProjectDto&) const = default;
//     TANDREL_JSON_ENTRY_POINTS(FocusProjectDto)
//   };
//   template <> struct Fields<FocusProjectDto> : CamelCaseView<FocusProject> {
//     static constexpr std::string_view name = "FocusProjectDto";
//   };
//   TANDREL_JSON_EXTERN_CODEC(FocusProjectDto);   // and TANDREL_JSON_INSTANTIATE_CODEC in a .cpp
//
// A view may also leave some of the record's fields out, and give a field a codec of its own (a
// member record shown by its view, a float written null when not finite, an enum under other
// names), both by member, each a member whose type no other field of the record has:
//
//     static constexpr auto left_out = std::tuple{&AgentAsk::answered_with};
//     static constexpr auto codecs = std::tuple{
//         member_codec<AsView<AssignmentCandidateDraftDto>>(&AssignmentCandidate::draft)};
//
// A member is named by its pointer but found by its type, so a member the view names that is no
// field of the record names the field of its type instead.
//
// Presence, defaults, aliases and order stay the record's. Another key policy is a struct with
// a static `std::string key(std::string_view declared)`, given as the table's KeyPolicy. The
// codec of a view writes from the record (a view is one, so it writes itself too) and reads a
// view; see AsView below for a member that holds the record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/codec.h"

namespace tandrel {

// Keys as declared in snake_case become camelCase: an underscore is dropped and the letter after
// it raised ("due_at" -> "dueAt", "rate_7d" -> "rate7d").
struct CamelCaseKeys {
  static std::string key(std::string_view declared) {
    std::string out;
    out.reserve(declared.size());
    bool raise = false;
    for (char c : declared) {
      if (c == '_') {
        raise = !out.empty();
        continue;
      }
      out += raise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      raise = false;
    }
    return out;
  }
};

// The codec C for the member `member` of a view's record.
template <class C, class R, class M>
struct MemberCodec {
  using Codec = C;
  using Pointer = M R::*;
  Pointer member;
};

template <class C, class R, class M>
constexpr MemberCodec<C, R, M> member_codec(M R::*member) {
  return {member};
}

// The base of a view's field table: the record it shows, its keys in camelCase, every field kept
// with its own codec. A view's table hides `left_out` or `codecs` with its own.
template <class R>
struct CamelCaseView {
  using ViewOf = R;
  using KeyPolicy = CamelCaseKeys;
  static constexpr std::tuple<> left_out{};
  static constexpr std::tuple<> codecs{};
};

template <class V>
concept RecordView = HasFields<V> && requires {
  typename Fields<V>::ViewOf;
};

namespace view_detail {
template <class Tuple, class P>
struct has_type : std::false_type {};
template <class... E, class P>
struct has_type<std::tuple<E...>, P> : std::bool_constant<(std::is_same_v<E, P> || ...)> {};

// The codec of the first entry for a member of pointer type P, else Default.
template <class Tuple, class P, class Default>
struct codec_for {
  using type = Default;
};
template <class E, class... Rest, class P, class Default>
struct codec_for<std::tuple<E, Rest...>, P, Default> {
  using type = std::conditional_t<std::is_same_v<typename E::Pointer, P>, typename E::Codec,
                                  typename codec_for<std::tuple<Rest...>, P, Default>::type>;
};

template <class List, class P>
struct fields_of_type;
template <class... S, class P>
struct fields_of_type<std::tuple<S...>, P>
    : std::integral_constant<size_t, (size_t{std::is_same_v<typename S::Pointer, P>} + ...)> {};
template <class List, class... P>
constexpr bool each_one_field(std::tuple<P...>*) {
  return ((fields_of_type<List, P>::value == 1) && ...);
}
template <class List, class... E>
constexpr bool each_one_field_of_entries(std::tuple<E...>*) {
  return ((fields_of_type<List, typename E::Pointer>::value == 1) && ...);
}

template <class V>
using left_out_t = std::remove_cv_t<decltype(Fields<V>::left_out)>;
template <class V>
using codecs_t = std::remove_cv_t<decltype(Fields<V>::codecs)>;
}  // namespace view_detail

// The members a view names, to leave out or to give a codec, are found by their type when the
// codec is compiled, so that neither the codec nor the shape of a field left out or given another
// codec is compiled at all; each must therefore be of a type no other field of the record has.
// Whether that holds for view V over its record's field list List:
template <RecordView V, class List>
inline constexpr bool view_members_are_exact =
    view_detail::each_one_field<List>(static_cast<view_detail::left_out_t<V>*>(nullptr)) &&
    view_detail::each_one_field_of_entries<List>(static_cast<view_detail::codecs_t<V>*>(nullptr));

// Whether T, a record or a view, writes and reads the record field Spec (a FieldSpec).
template <class T, class Spec>
inline constexpr bool keeps_field_v = true;
template <RecordView V, class Spec>
inline constexpr bool keeps_field_v<V, Spec> =
    !view_detail::has_type<view_detail::left_out_t<V>, typename Spec::Pointer>::value;

// The codec by which T, a record or a view, writes and reads the record field Spec.
template <class T, class Spec>
struct field_codec {
  using type = typename Spec::Codec;
};
template <RecordView V, class Spec>
struct field_codec<V, Spec> {
  using type = typename view_detail::codec_for<view_detail::codecs_t<V>, typename Spec::Pointer,
                                               typename Spec::Codec>::type;
};
template <class T, class Spec>
using field_codec_t = typename field_codec<T, Spec>::type;

// A member that holds a record, shown as that record's view V (or, for AsView<std::vector<V>>, a
// list of them): written by V's codec, read as a V and kept as the record.
template <class V>
struct AsView {
  using Record = codec_subject_t<V>;
  static void write(JsonWriter& w, const Record& r) { Codec<V>::write(w, r); }
  static JsonValue to_value(const Record& r) { return Codec<V>::to_value(r); }
  static JsonResult<Record> read(TextReader& r) { return kept(Codec<V>::read(r)); }
  static JsonResult<Record> from_content(const BufferedValue& v) {
    return kept(Codec<V>::from_content(v));
  }
  static JsonResult<Record> from_value(const JsonValue& v) { return kept(Codec<V>::from_value(v)); }

 private:
  static JsonResult<Record> kept(JsonResult<V> v) {
    if (!v) return unexpected(std::move(v).error());
    return Record(static_cast<Record&&>(*v));
  }
};

template <class V>
struct AsView<std::vector<V>> {
  using Record = codec_subject_t<V>;
  using List = std::vector<Record>;
  static void write(JsonWriter& w, const List& list) {
    w.raw('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) w.raw(',');
      Codec<V>::write(w, list[i]);
    }
    w.raw(']');
  }
  static JsonValue to_value(const List& list) {
    JsonValue::Array a;
    a.reserve(list.size());
    for (const auto& e : list) a.push_back(Codec<V>::to_value(e));
    return JsonValue(std::move(a));
  }
  static JsonResult<List> read(TextReader& r) { return kept(Codec<std::vector<V>>::read(r)); }
  static JsonResult<List> from_content(const BufferedValue& v) {
    return kept(Codec<std::vector<V>>::from_content(v));
  }
  static JsonResult<List> from_value(const JsonValue& v) {
    return kept(Codec<std::vector<V>>::from_value(v));
  }

 private:
  static JsonResult<List> kept(JsonResult<std::vector<V>> v) {
    if (!v) return unexpected(std::move(v).error());
    List out;
    out.reserve(v->size());
    for (V& e : *v) out.push_back(static_cast<Record&&>(e));
    return out;
  }
};

}  // namespace tandrel
