// For the .cpp that instantiates a family's codecs (or holds a hand-written writer) whose
// records cross to the pages: the walkers of the field, kind and member tables behind
// table_shape (core/json/shape.h) and the macro that instantiates one record's shape there, once.
//
//   #include "core/json/shape_impl.h"
//   TANDREL_JSON_INSTANTIATE_SHAPE(FocusHitDto);   // inside namespace tandrel
#pragma once

#include <string>
#include <tuple>
#include <type_traits>

#include "core/json/shape.h"

namespace tandrel {

// The shape a field table's member has under its codec: its type's own, or its codec's.
template <class C, class M>
constexpr ShapeFn member_shape() {
  if constexpr (std::is_same_v<C, Codec<M>>) {
    return &shape_of<M>;
  } else {
    static_assert(
        requires { &CodecShape<C>::shape; },
        "a codec of its own needs a CodecShape specialization");
    return &CodecShape<C>::shape;
  }
}

namespace detail {
template <class K>
struct newtype_member;
template <class A, class M, class C>
struct newtype_member<NewtypeKind<A, M, C>> {
  using type = M;
};
}  // namespace detail

// A record with a field table: each member's key, presence and shape, in the table's order.
// `self` is the function the visitor knows the record by. A view tells its record's fields,
// those it keeps, under its keys and with its member codecs.
template <HasFields T>
void record_shape(JsonShapes& s, ShapeFn self) {
  if (!s.record(Fields<T>::name, self)) return;
  if constexpr (RecordView<T>) {
    const auto& list = Fields<view_record_t<T>>::template list<>;
    using Policy = typename Fields<T>::KeyPolicy;
    visit_view_fields<T>(
        [&](auto i) {
          const auto& f = std::get<i>(list);
          using F = std::decay_t<decltype(f)>;
          s.field(Policy::key(f.key), f.presence,
                  member_shape<field_codec_t<T, F>, typename F::Member>());
        },
        [&](auto j) {
          const auto& f = extra_spec<T, j>();
          using F = std::decay_t<decltype(f)>;
          s.field(Policy::key(f.key), f.presence,
                  member_shape<typename F::Codec, typename F::Member>());
        });
  } else {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::decay_t<decltype(f)>;
                s.field(f.key, f.presence, member_shape<typename F::Codec, typename F::Member>());
              }(),
              ...);
        },
        Fields<T>::template list<>);
  }
  s.end_record();
}

// The payload record of one kind of a tagged enum: it has no codec of its own, so its shape is
// compiled with its enum's.
template <HasFields T>
void payload_shape(JsonShapes& s) {
  record_shape<T>(s, &payload_shape<T>);
}

// A tagged enum: each kind's name and payload shape, in the kind table's order.
template <HasTaggedFields T>
void tagged_shape(JsonShapes& s) {
  if (!s.tagged(TaggedFields<T>::name, &table_shape<T>)) return;
  std::apply(
      [&](const auto&... k) {
        (
            [&] {
              using K = std::decay_t<decltype(k)>;
              if constexpr (detail::kind_traits<K>::unit) {
                s.kind(k.name, nullptr);
              } else if constexpr (requires { k.member; }) {
                s.kind(k.name,
                       member_shape<typename K::Codec, typename detail::newtype_member<K>::type>());
              } else {
                s.kind(k.name, &payload_shape<typename K::Alt>);
              }
            }(),
            ...);
      },
      TaggedFields<T>::template kinds<>);
  s.end_tagged();
}

// A record with a hand-written writer, from its WrittenFields table.
template <HasWrittenFields T>
void written_shape(JsonShapes& s) {
  if (!s.record(WrittenFields<T>::name, &table_shape<T>)) return;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::decay_t<decltype(f)>::Member;
              s.field(f.key, Presence::Required, &shape_of<M>);
            }(),
            ...);
      },
      WrittenFields<T>::template list<>);
  s.end_record();
}

template <class T>
void table_shape(JsonShapes& s) {
  static_assert(HasFieldTable<T> || HasWrittenFields<T>, "a shape needs a field or member table");
  if constexpr (HasFields<T>) {
    record_shape<T>(s, &table_shape<T>);
  } else if constexpr (HasTaggedFields<T>) {
    tagged_shape<T>(s);
  } else {
    written_shape<T>(s);
  }
}

}  // namespace tandrel

// The explicit instantiation of the shape of a record, tagged enum or record with a hand-written
// writer, beside its codec or writer. Use with a trailing `;`.
#define TANDREL_JSON_INSTANTIATE_SHAPE(T) \
  template void ::tandrel::table_shape<T>(::tandrel::JsonShapes&)
