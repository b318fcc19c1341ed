// Records: one field table per record type drives its writer and its three readers, so key
// names and order cannot drift between writing and reading.
//
//   template <> struct Fields<MailImage> {
//     static constexpr std::string_view name = "MailImage";
//     template <class T = MailImage>
//     static inline const auto list = std::tuple{
//         required("id", &T::id),
//         optional("filename", &T::filename),     // std::optional member
//         defaulted("size", &T::size, 0),         // absent (or missing trailing) -> 0
//     };
//   };
//   TANDREL_JSON_EXTERN_CODEC(MailImage);   // in the header, right after the table
//
// and in the family's .cpp, after including core/json/codec_impl.h:
//
//   TANDREL_JSON_INSTANTIATE_CODEC(MailImage);
//
// The engine is compiled there once; a record nested in another is read and written by a call
// into its own instantiation. The list is a variable template over its record only so that it is
// built where it is used: a file that merely includes the header neither compiles the table nor
// runs its initialiser.
//
// A payload struct of a tagged enum also sets `static constexpr bool object_only = true;` and
// its name is "Enum::Variant"; it is then read from objects only and named "struct variant".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.h"

namespace tandrel {

// What an absent key does: Required fails ("missing field"); Optional (std::optional members)
// becomes none, but its array element must still be given; Defaulted takes the default, also as
// a missing trailing array element. Null is decided by the member's codec: only std::optional
// accepts it. OmittedWhenAbsent (std::optional members) reads as Defaulted with none for its
// default, and is the one presence that also changes the writers: a member that holds none is
// left out of the object (and of the value tree) instead of being written as null.
enum class Presence { Required, Optional, Defaulted, OmittedWhenAbsent };

template <class R, class M, class C>
struct FieldSpec {
  using Record = R;
  using Member = M;
  using Codec = C;
  using Pointer = M R::*;
  std::string_view key;
  M R::*member;
  Presence presence;
  M default_value;
  // A second key that fills the same member when reading (empty: none). The writer uses `key`,
  // and a repeat of either key is a duplicate named by `key`.
  std::string_view alias;
};

namespace detail {
template <class C, class M>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The optional first template argument replaces the member type's codec.
template <class C = void, class R, class M>
auto required(std::string_view key, M R::*member) {
  return FieldSpec<R, M, detail::CodecOr<C, M>>{key, member, Presence::Required, M{}, {}};
}
template <class C = void, class R, class M>
auto optional(std::string_view key, M R::*member) {
  static_assert(detail::is_optional<M>::value, "optional fields are std::optional members");
  return FieldSpec<R, M, detail::CodecOr<C, M>>{key, member, Presence::Optional, M{}, {}};
}
template <class C = void, class R, class M, class D>
auto defaulted(std::string_view key, M R::*member, D default_value) {
  return FieldSpec<R, M, detail::CodecOr<C, M>>{
      key, member, Presence::Defaulted, M(std::move(default_value)), {}};
}
// As defaulted, and also read under `alias` (model outputs that name one member two ways).
template <class C = void, class R, class M, class D>
auto defaulted_with_alias(std::string_view key, std::string_view alias, M R::*member,
                          D default_value) {
  return FieldSpec<R, M, detail::CodecOr<C, M>>{key, member, Presence::Defaulted,
                                                M(std::move(default_value)), alias};
}

// A std::optional member that the writers leave out when it holds none.
template <class C = void, class R, class M>
auto omitted_when_absent(std::string_view key, M R::*member) {
  static_assert(detail::is_optional<M>::value, "a field left out when absent is a std::optional");
  return FieldSpec<R, M, detail::CodecOr<C, M>>{key, member, Presence::OmittedWhenAbsent, M{}, {}};
}

// Whether a read key names the field: its key, or its alias when it has one.
template <class F>
bool names_field(const F& f, std::string_view key) {
  return f.key == key || (!f.alias.empty() && f.alias == key);
}

}  // namespace tandrel
