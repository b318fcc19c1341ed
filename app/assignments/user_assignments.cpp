// User assignments as the user meets them: saving one from the assignment form (a new one, or
// the editable fields of a stored one) with its trigger wake-up, the list of all of them, and
// the check on demand.
#include <string>
#include <utility>

#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

std::optional<std::string> trimmed_link(const std::optional<std::string>& link) {
  return link ? trim_to_option(*link) : std::nullopt;
}

}  // namespace

AssignmentService::AssignmentService(std::shared_ptr<ServiceContext> context,
                                     AiRuntimeView ai_runtime, Ports ports)
    : context_(std::move(context)), ai_runtime_(std::move(ai_runtime)), ports_(std::move(ports)) {}

AppResult<UserAssignmentDto> AssignmentService::save_user_assignment(
    const UserAssignmentInputDto& input) {
  SqliteStore& store = *context_->core->store();
  const UtcTime now = now_utc();

  UserAssignment assignment;
  const bool edit = input.id && !trim_unicode_whitespace(*input.id).empty();
  if (edit) {
    // The editable fields replace the stored ones in one hold; history, check times and
    // whatever else another writer changed meanwhile stay. The id as the form sent it: an id
    // that only matches once trimmed names no assignment.
    auto edited = store.modify_user_assignment(
        *input.id, [&](UserAssignment& stored) -> CoreResult<ChangeAction> {
          stored.title = trimmed(input.title);
          stored.instruction = trimmed(input.instruction);
          stored.trigger = input.trigger;
          stored.watch_scope = input.watch_scope;
          stored.success_condition = input.success_condition;
          stored.on_unmet_actions = input.on_unmet_actions;
          stored.priority = input.priority;
          stored.linked_focus_id = trimmed_link(input.linked_focus_id);
          stored.linked_mailbox_id = trimmed_link(input.linked_mailbox_id);
          // Saving puts any assignment back in force; a former completion time stays on record.
          stored.status = AssignmentStatus::Active;
          stored.updated_at = now;
          stored.push_history(AssignmentEventKind::Edited, std::nullopt, "用户更新嘱托");
          if (auto valid = stored.validate(); !valid) return unexpected(std::move(valid).error());
          return ChangeAction::Write;
        });
    if (!edited) return unexpected(core_error(std::move(edited).error()));
    if (!*edited) return unexpected(AppError::NotFound("assignment " + *input.id));
    assignment = std::move(**edited);
  } else {
    auto created = UserAssignment::create(trimmed(input.title), trimmed(input.instruction),
                                          input.trigger, input.watch_scope, input.success_condition,
                                          input.on_unmet_actions, input.priority);
    if (!created) return unexpected(core_error(std::move(created).error()));
    assignment = std::move(*created);
    assignment.linked_focus_id = trimmed_link(input.linked_focus_id);
    assignment.linked_mailbox_id = trimmed_link(input.linked_mailbox_id);
    if (auto valid = assignment.validate(); !valid) {
      return unexpected(core_error(std::move(valid).error()));
    }
    if (auto saved = store.upsert_user_assignment(assignment); !saved) {
      return unexpected(core_error(std::move(saved).error()));
    }
  }
  // The old trigger's wake-ups go, then the new trigger places its own.
  if (auto cancelled = ports_.cancel_target_wakeups(WakeupTargetKind::Assignment, assignment.id);
      !cancelled) {
    return unexpected(std::move(cancelled).error());
  }
  if (auto scheduled = ports_.schedule_assignment_wakeup(assignment, now); !scheduled) {
    return unexpected(std::move(scheduled).error());
  }
  if (auto r = record_audit_note(store, "note", "保存嘱托", assignment.title, assignment.id); !r) {
    return unexpected(std::move(r).error());
  }
  return UserAssignmentDto::from_record(assignment);
}

AppResult<std::vector<UserAssignmentDto>> AssignmentService::list_user_assignments() {
  auto assignments = context_->core->store()->list_user_assignments(std::nullopt);
  if (!assignments) return unexpected(core_error(std::move(assignments).error()));
  std::vector<UserAssignmentDto> out;
  out.reserve(assignments->size());
  for (const UserAssignment& assignment : *assignments) {
    out.push_back(UserAssignmentDto::from_record(assignment));
  }
  return out;
}

AppResult<UserAssignmentDto> AssignmentService::review_user_assignment(const std::string& id) {
  return check_assignment(id, now_utc());
}

}  // namespace tandrel
