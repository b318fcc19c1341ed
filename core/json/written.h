// Records whose writer is made by hand (they are only written, never read back, and are written
// member by member by a writer of their own: the snapshot and its re-reads, the shell's event
// payloads): one member table per record says what the writer writes, in order, so the writer
// and the front end's record types read one list.
//
//   template <> struct WrittenFields<BubbleFocusEventPayload> {
//     static constexpr std::string_view name = "BubbleFocusEventPayload";
//     template <class T = BubbleFocusEventPayload>
//     static inline const auto list = std::tuple{written("event_id", &T::event_id)};
//   };
//
// The writer calls visit_written(record, visit), which hands visit(key, value) each member to
// write. A record that leaves absent members out has a field table instead (the presence
// OmittedWhenAbsent of core/json/record.h).
#pragma once

#include <string_view>
#include <tuple>

namespace tandrel {

template <class T>
struct WrittenFields;

template <class T>
concept HasWrittenFields = requires {
  WrittenFields<T>::name;
};

template <class R, class M>
struct WrittenField {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
};

template <class R, class M>
WrittenField<R, M> written(std::string_view key, M R::*member) {
  return {key, member};
}

// Calls visit(key, value) for each member in table order.
template <HasWrittenFields T, class Visit>
void visit_written(const T& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.key, record.*(field.member)), ...); },
             WrittenFields<T>::template list<>);
}

}  // namespace tandrel
