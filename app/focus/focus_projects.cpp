// The user's operations on focus projects: saving the form (create or edit), archiving and
// listing. Saving checks the limit of two active top projects against the projects stored
// before the write, so two saves at the same moment can together pass it.
#include "app/focus/focus_projects.h"

#include <utility>

#include "app/audit_note.h"
#include "app/focus/focus_service.h"
#include "app/service_context.h"
#include "app/wire/core_views.h"
#include "core/json/json.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// An absent text stays absent; a present one goes through trim_to_option, so a blank field is
// stored as none.
std::optional<std::string> trimmed_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trim_to_option(*text);
}

// Decides between create and edit: an absent id and one of only whitespace both mean a new
// project.
bool is_blank_id(const std::optional<std::string>& id) {
  return !id || trim_unicode_whitespace(*id).empty();
}

}  // namespace

FocusService::FocusService(std::shared_ptr<ServiceContext> context, Ports ports)
    : context_(std::move(context)), ports_(std::move(ports)) {}

AppResult<FocusProjectDto> FocusService::save_focus_project(const FocusProjectInputDto& input) {
  auto& store = *context_->core->store();
  // Read once, so the edit time, the archive time and the wake-up call of one save share the same
  // moment.
  const UtcTime now = now_utc();
  const std::string title(trim_unicode_whitespace(input.title));
  FocusProject project;
  if (!is_blank_id(input.id)) {
    auto found = store.get_focus_project(*input.id);
    if (!found) return unexpected(core_error(std::move(found).error()));
    if (!*found) return unexpected(AppError::NotFound("focus " + *input.id));
    // The edit starts from the stored record, so whatever the form does not set, such as the id,
    // is kept.
    project = std::move(**found);
    project.title = title;
    project.waiting_on = input.waiting_on;
    project.desired_outcome = trimmed_option(input.desired_outcome);
    project.due_at = input.due_at;
    project.priority = input.priority;
    project.status = input.status;
    project.keywords = normalize_keywords(input.keywords);
    project.mailbox_scope = trimmed_option(input.mailbox_scope);
    project.updated_at = now;
    // A project archived on Monday and saved again on Friday, still archived, keeps Monday; saved
    // as active or paused it loses the time, and a later archiving stamps a new one.
    if (project.status != FocusStatus::Archived) {
      project.archived_at.reset();
    } else if (!project.archived_at) {
      project.archived_at = now;
    }
  } else {
    project = FocusProject::create(title, input.waiting_on, trimmed_option(input.desired_outcome),
                                   input.due_at, input.priority, normalize_keywords(input.keywords),
                                   trimmed_option(input.mailbox_scope));
    // create() is not given the status, so the form's choice is applied afterwards, with the
    // archive time it calls for.
    project.status = input.status;
    if (project.status == FocusStatus::Archived) project.archived_at = now;
  }

  // Read before the write, so on an edit this list still holds the project's earlier version
  // beside the new one being checked.
  auto existing = store.list_focus_projects(std::nullopt);
  if (!existing) return unexpected(core_error(std::move(existing).error()));
  if (auto ok = validate_focus_project(project, *existing); !ok) {
    return unexpected(core_error(std::move(ok).error()));
  }
  if (auto r = store.upsert_focus_project(project); !r) {
    return unexpected(core_error(std::move(r).error()));
  }

  // Follows the write, so a form that is refused or fails to store leaves the wake-ups as they
  // were.
  if (project.status == FocusStatus::Active) {
    if (auto n = ports_.schedule_focus_due_wakeup(project, now); !n) {
      return unexpected(std::move(n).error());
    }
  } else if (auto n = ports_.cancel_target_wakeups(WakeupTargetKind::FocusProject, project.id);
             !n) {
    return unexpected(std::move(n).error());
  }
  // The last step: an error here reaches the caller although the project and its wake-ups are
  // already changed.
  if (auto r = record_audit_note(store, "note", "保存焦点", project.title, project.id); !r) {
    return unexpected(std::move(r).error());
  }
  return FocusProjectDto::from_record(project);
}

// Skips validate_focus_project, as archiving cannot add an active project. Store, cancel and note
// run in the same order as in a save, so a late failure likewise leaves the project archived.
AppResult<FocusProjectDto> FocusService::archive_focus_project(const std::string& id) {
  auto& store = *context_->core->store();
  auto found = store.get_focus_project(id);
  if (!found) return unexpected(core_error(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("focus " + id));
  FocusProject project = std::move(**found);
  project.archive();
  if (auto r = store.upsert_focus_project(project); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  if (auto n = ports_.cancel_target_wakeups(WakeupTargetKind::FocusProject, project.id); !n) {
    return unexpected(std::move(n).error());
  }
  if (auto r = record_audit_note(store, "note", "归档焦点", project.title, project.id); !r) {
    return unexpected(std::move(r).error());
  }
  return FocusProjectDto::from_record(project);
}

AppResult<std::vector<FocusProjectDto>> FocusService::list_focus_projects() {
  // No status is passed, so archived and paused projects are listed too.
  auto projects = context_->core->store()->list_focus_projects(std::nullopt);
  if (!projects) return unexpected(core_error(std::move(projects).error()));
  return build_focus_project_dtos(*projects);
}

AppResult<std::optional<std::string>> hash_focus_projects(
    const std::vector<FocusProject>& projects) {
  // An empty list gives none, not the hash of "[]", so callers can tell it apart.
  if (projects.empty()) return std::optional<std::string>{};
  std::string text = "[";
  // Joins the projects' JSON as [A,B] without spaces. The order counts: the same two projects
  // listed as B, A hash differently.
  for (size_t i = 0; i < projects.size(); ++i) {
    auto one = to_json_text(projects[i]);
    // One project that cannot be written fails the whole hash, so no hash of a partial list is
    // returned.
    if (!one) return unexpected(AppError::Core(CoreError::Validation(one.error().to_string())));
    if (i > 0) text += ",";
    text += *one;
  }
  text += "]";
  return std::optional<std::string>(sha256_hex(text));
}

}  // namespace tandrel
