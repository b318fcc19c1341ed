// The assignment input: everything needed to create or change a user assignment, as the chat
// assistant's create_assignment and edit_assignment tools give it in their arguments. Its keys
// are camelCase; everything nested in the tagged terms keeps its snake_case names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/assignment.h"
#include "core/records/assignment_terms.h"
#include "core/records/json_entry.h"

namespace tandrel {

struct UserAssignmentInputDto {
  std::optional<std::string> id;  // the assignment being changed; none for a new one
  std::string title;
  std::string instruction;
  AssignmentTrigger trigger;
  WatchScope watch_scope;
  SuccessCondition success_condition;
  std::vector<UnmetAction> on_unmet_actions;
  AssignmentPriority priority = AssignmentPriority::Normal;
  std::optional<std::string> linked_focus_id;
  std::optional<std::string> linked_mailbox_id;

  bool operator==(const UserAssignmentInputDto&) const = default;
  // from_value reads an object (unknown keys skipped unread, the first missing required member
  // named in the order title, instruction, trigger, watchScope, successCondition, priority) or
  // an array in member order (at least up to priority, at most ten elements). Form only: no
  // length, range or content limit is applied.
  TANDREL_JSON_ENTRY_POINTS(UserAssignmentInputDto)
};

// id and the two links take null or absence as none; onUnmetActions may be absent (no actions)
// but not null.
template <>
struct Fields<UserAssignmentInputDto> {
  static constexpr std::string_view name = "UserAssignmentInputDto";
  template <class T = UserAssignmentInputDto>
  static inline const auto list = std::tuple{
      defaulted("id", &T::id, std::nullopt),
      required("title", &T::title),
      required("instruction", &T::instruction),
      required("trigger", &T::trigger),
      required("watchScope", &T::watch_scope),
      required("successCondition", &T::success_condition),
      defaulted("onUnmetActions", &T::on_unmet_actions, std::vector<UnmetAction>{}),
      required("priority", &T::priority),
      defaulted("linkedFocusId", &T::linked_focus_id, std::nullopt),
      defaulted("linkedMailboxId", &T::linked_mailbox_id, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(UserAssignmentInputDto);

}  // namespace tandrel
