// The user's decision on an assignment candidate: approval puts a new assignment into force with
// its first check, rejection only marks the candidate; either way the candidate's open approval
// ask is withdrawn. Both also run when the user answers the candidate's approval ask.
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/assignments/assignment_service.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

AppError candidate_not_found(const std::string& id) {
  return AppError::NotFound("assignment candidate " + id);
}

}  // namespace

AppResult<UserAssignmentDto> AssignmentService::approve_assignment_candidate(
    const std::string& id) {
  SqliteStore& store = *context_->core->store();
  UserAssignment assignment;
  {
    std::lock_guard decision(assignment_decision_mutex_);
    auto loaded = store.get_assignment_candidate(id);
    if (!loaded) return unexpected(core_error(std::move(loaded).error()));
    if (!*loaded) return unexpected(candidate_not_found(id));
    const AssignmentCandidate& candidate = **loaded;
    // A decided candidate stays decided: approving it again would put a second copy of the
    // same assignment into force.
    if (candidate.status != AssignmentCandidateStatus::Pending) {
      return unexpected(AppError::Validation("该嘱托候选已经处理过"));
    }
    if (auto valid = validate_assignment_candidate(candidate.draft); !valid) {
      return unexpected(core_error(std::move(valid).error()));
    }
    const AssignmentCandidateDraft& draft = candidate.draft;
    auto made =
        UserAssignment::create(draft.title, draft.instruction, draft.trigger, draft.watch_scope,
                               draft.success_condition, draft.on_unmet_actions, draft.priority);
    if (!made) return unexpected(core_error(std::move(made).error()));
    assignment = std::move(*made);
    assignment.linked_focus_id = draft.linked_focus_id;
    assignment.linked_mailbox_id = draft.linked_mailbox_id;
    assignment.push_history(AssignmentEventKind::Edited, candidate.created_by_run_id,
                            fmt::format("由候选 {} 创建", candidate.id));

    // The assignment is stored first: a failed write leaves the candidate pending, so the
    // approval can simply be tried again.
    if (auto saved = store.upsert_user_assignment(assignment); !saved) {
      return unexpected(core_error(std::move(saved).error()));
    }
    bool still_pending = true;
    auto marked = store.modify_assignment_candidate(
        id, [&](AssignmentCandidate& live) -> CoreResult<ChangeAction> {
          if (live.status != AssignmentCandidateStatus::Pending) {
            still_pending = false;
            return ChangeAction::Keep;
          }
          live.set_review_status(AssignmentCandidateStatus::Approved);
          return ChangeAction::Write;
        });
    if (!marked) return unexpected(core_error(std::move(marked).error()));
    if (!*marked) return unexpected(candidate_not_found(id));
    // Only a writer outside this service can have decided it meanwhile.
    if (!still_pending) return unexpected(AppError::Validation("该嘱托候选已经处理过"));
  }

  if (auto scheduled = ports_.schedule_assignment_wakeup(assignment, now_utc()); !scheduled) {
    return unexpected(std::move(scheduled).error());
  }
  if (auto noted =
          record_audit_note(store, "note", "创建嘱托候选", assignment.title, assignment.id);
      !noted) {
    return unexpected(std::move(noted).error());
  }
  // Its approval ask, whichever path decided it, asks about nothing any more.
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  return UserAssignmentDto::from_record(assignment);
}

AppResult<AssignmentCandidateDto> AssignmentService::reject_assignment_candidate(
    const std::string& id) {
  SqliteStore& store = *context_->core->store();
  std::optional<AssignmentCandidate> rejected;
  {
    std::lock_guard decision(assignment_decision_mutex_);
    auto marked = store.modify_assignment_candidate(
        id, [](AssignmentCandidate& live) -> CoreResult<ChangeAction> {
          live.set_review_status(AssignmentCandidateStatus::Rejected);
          return ChangeAction::Write;
        });
    if (!marked) return unexpected(core_error(std::move(marked).error()));
    if (!*marked) return unexpected(candidate_not_found(id));
    rejected = std::move(**marked);
  }
  if (auto noted =
          record_audit_note(store, "note", "拒绝嘱托候选", rejected->draft.title, rejected->id);
      !noted) {
    return unexpected(std::move(noted).error());
  }
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  return AssignmentCandidateDto::from_record(*rejected);
}

}  // namespace tandrel
