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
// A view may also add members of its own, shown beside the record's (a record joined with what
// the page needs of other records): it derives from its record and declares them, and its table
// lists them as `extras`, field specs over the view declared as a record's are (their keys too
// pass through the key policy). They follow the record's fields, each where the view gives it:
// at the end, or after a field of the record with placed_after.
//
//   struct OutgoingMessageDto : OutgoingMessage {
//     std::string mailbox_email;
//     ...
//   };
//   template <> struct Fields<OutgoingMessageDto> : CamelCaseView<OutgoingMessage> {
//     static constexpr std::string_view name = "OutgoingMessageDto";
//     template <class T = OutgoingMessageDto>
//     static inline const auto extras = std::tuple{
//         placed_after(&OutgoingMessage::mailbox_id, required("mailbox_email",
//         &T::mailbox_email))};
//   };
//
// The codec of a view with extras writes and reads the view itself, which holds them, rather
// than its record.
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

// A view that adds members of its own (see the top of this file).
template <class V>
concept ViewWithExtras = RecordView<V> && HasViewExtras<V>;

// The record whose field table T follows: T's own, or the record a view shows.
template <class T>
struct ViewRecord {
  using type = T;
};
template <RecordView V>
struct ViewRecord<V> {
  using type = typename Fields<V>::ViewOf;
};
template <class T>
using view_record_t = typename ViewRecord<T>::type;

// An extra of a view written after the record's field `after` rather than at the end.
template <class P, class Spec>
struct PlacedExtra {
  P after;
  Spec spec;
};

template <class R, class M, class Spec>
PlacedExtra<M R::*, Spec> placed_after(M R::*after, Spec spec) {
  return {after, std::move(spec)};
}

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

// An entry of a view's extras: its field spec, and the record field it follows when placed.
template <class E>
struct extra_entry {
  using Spec = E;
  static const Spec& spec(const E& e) { return e; }
  template <class P>
  static bool follows(const E&, P) {
    return false;
  }
  static constexpr bool placed = false;
};
template <class P, class S>
struct extra_entry<PlacedExtra<P, S>> {
  using Spec = S;
  static const Spec& spec(const PlacedExtra<P, S>& e) { return e.spec; }
  template <class Q>
  static bool follows(const PlacedExtra<P, S>& e, Q field) {
    if constexpr (std::is_same_v<P, Q>) {
      return e.after == field;
    } else {
      return false;
    }
  }
  static constexpr bool placed = true;
};

template <class V>
using extras_t = std::decay_t<decltype(Fields<V>::template extras<>)>;

template <class V>
constexpr size_t extras_count() {
  if constexpr (ViewWithExtras<V>) {
    return std::tuple_size_v<extras_t<V>>;
  } else {
    return 0;
  }
}

// Calls on_extra(integral_constant<J>) for each extra J of V placed after the record field
// `field`, or, for a null `field`, for each extra not placed.
template <class V, class P, class OnExtra>
void visit_extras_at(P field, const OnExtra& on_extra) {
  const auto& extras = Fields<V>::template extras<>;
  [&]<size_t... J>(std::index_sequence<J...>) {
    (
        [&] {
          using Entry = extra_entry<std::tuple_element_t<J, extras_t<V>>>;
          if constexpr (std::is_null_pointer_v<P>) {
            if constexpr (!Entry::placed) on_extra(std::integral_constant<size_t, J>{});
          } else {
            if (Entry::follows(std::get<J>(extras), field)) {
              on_extra(std::integral_constant<size_t, J>{});
            }
          }
        }(),
        ...);
  }
  (std::make_index_sequence<extras_count<V>()>{});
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

// The field spec of extra J of view V.
template <ViewWithExtras V, size_t J>
const auto& extra_spec() {
  using Entry = view_detail::extra_entry<std::tuple_element_t<J, view_detail::extras_t<V>>>;
  return Entry::spec(std::get<J>(Fields<V>::template extras<>));
}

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

// Calls on_field(integral_constant<I>) for each field I of the record that view V keeps and
// on_extra(integral_constant<J>) for each of its extras J, in the order V writes them.
template <RecordView V, class OnField, class OnExtra>
void visit_view_fields(const OnField& on_field, const OnExtra& on_extra) {
  const auto& list = Fields<view_record_t<V>>::template list<>;
  using List = std::decay_t<decltype(list)>;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if constexpr (keeps_field_v<V, std::tuple_element_t<I, List>>) {
            on_field(std::integral_constant<size_t, I>{});
          }
          if constexpr (ViewWithExtras<V>) {
            view_detail::visit_extras_at<V>(std::get<I>(list).member, on_extra);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<std::tuple_size_v<List>>{});
  if constexpr (ViewWithExtras<V>) view_detail::visit_extras_at<V>(nullptr, on_extra);
}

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
