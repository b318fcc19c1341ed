// Tagged enums: a std::variant of one struct per kind, written {"kind":"name","value":payload}
// ({"kind":"name"} for a kind without payload) and read back with "kind" and "value" in either
// order, or as the array [name, payload]. When "value" comes first it is buffered and read once
// the kind is known.
//
//   struct WaitingOn {
//     struct Self_ {};
//     struct Person { std::string name; };
//     std::variant<Self_, Person> v;
//   };
//   template <> struct TaggedFields<WaitingOn> {
//     static constexpr std::string_view name = "WaitingOn";
//     template <class T = WaitingOn>   // built only where the codec is compiled (record.h)
//     static inline const auto kinds = std::tuple{
//         unit_kind<typename T::Self_>("self_", "Self_"),  // declared name for error texts
//         newtype_kind("person", &T::Person::name),        // payload: one value of the member
//     };
//   };
//   TANDREL_JSON_EXTERN_CODEC(WaitingOn);
//
// A kind whose payload is a record uses struct_kind<Payload>("name") with Fields<Payload>
// (object_only, named "Enum::Variant"). Kinds are in declaration order, which is also the
// order of the variant's alternatives. Alternatives declared inside the enum's struct must not
// have default member initializers: until the enclosing struct is complete the compiler cannot
// tell that they are default-constructible, and the variant's default constructor disappears.
#pragma once

#include <array>
#include <string>
#include <tuple>
#include <variant>

#include "core/json/enum.h"
#include "core/json/record.h"

namespace tandrel {

template <class A>
struct UnitKind {
  using Alt = A;
  std::string_view name;
  std::string_view declared;
};

template <class A, class M, class C>
struct NewtypeKind {
  using Alt = A;
  using Codec = C;
  std::string_view name;
  M A::*member;
};

template <class A>
struct StructKind {
  using Alt = A;
  std::string_view name;
};

template <class A>
UnitKind<A> unit_kind(std::string_view name, std::string_view declared) {
  return {name, declared};
}
template <class C = void, class A, class M>
NewtypeKind<A, M, detail::CodecOr<C, M>> newtype_kind(std::string_view name, M A::*member) {
  return {name, member};
}
template <class A>
StructKind<A> struct_kind(std::string_view name) {
  return {name};
}

namespace detail {
template <class K>
struct kind_traits;
template <class A>
struct kind_traits<UnitKind<A>> {
  static constexpr bool unit = true;
};
template <class A, class M, class C>
struct kind_traits<NewtypeKind<A, M, C>> {
  static constexpr bool unit = false;
};
template <class A>
struct kind_traits<StructKind<A>> {
  static constexpr bool unit = false;
};
}  // namespace detail

}  // namespace tandrel
