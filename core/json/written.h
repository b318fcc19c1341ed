// Records whose writer is made by hand (they are only written, never read back, and leave some
// absent members out where a field table would write null): one member table per record says
// what the writer writes, in order, so the writer and the front end's record types read one list.
//
//   template <> struct WrittenFields<ThreadLineDto> {
//     static constexpr std::string_view name = "ThreadLineDto";
//     template <class T = ThreadLineDto>
//     static inline const auto list = std::tuple{
//         written("id", &T::id),                            // always written; none as null
//         written_if_present("errorCode", &T::error_code),  // left out when none
//     };
//   };
//
// The writer calls visit_written(record, visit), which hands visit(key, value) each member to
// write: the member itself, or the held value of a present member that is left out when absent.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tandrel {

template <class T>
struct WrittenFields;

template <class T>
concept HasWrittenFields = requires { WrittenFields<T>::name; };

template <class R, class M>
struct WrittenField {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
  // An optional member whose absence leaves the key out instead of writing null.
  bool omitted_when_absent;
};

template <class R, class M>
WrittenField<R, M> written(std::string_view key, M R::*member) {
  return {key, member, false};
}

template <class R, class M>
WrittenField<R, M> written_if_present(std::string_view key, M R::*member) {
  static_assert(
      requires(const M& m) { m.has_value(); }, "a member left out when absent is a std::optional");
  return {key, member, true};
}

// Calls visit(key, value) for each member in table order, skipping absent members that are left
// out when absent and passing the held value of present ones.
template <HasWrittenFields T, class Visit>
void visit_written(const T& record, Visit&& visit) {
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& value = record.*(field.member);
              if constexpr (requires { value.has_value(); }) {
                if (field.omitted_when_absent) {
                  if (value) visit(field.key, *value);
                  return;
                }
              }
              visit(field.key, value);
            }(),
            ...);
      },
      WrittenFields<T>::template list<>);
}

}  // namespace tandrel
