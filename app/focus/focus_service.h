// The focus feature's service: the user's focus projects, saved from the form (create or edit),
// archived and listed, each save keeping the project's due-date wake-up in line. Built by the
// composition root (app/compose/app_services.h) from the shared context and its ports; the chat
// tools save and archive projects through their ports, and the focus commands take it. The hash of
// the project list the AI tasks put into their input hashes is app/focus/focus_projects.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error.h"

namespace tandrel {

struct FocusProject;
struct FocusProjectDto;
struct FocusProjectInputDto;
struct ServiceContext;
struct UtcTime;
enum class WakeupTargetKind;

// Takes no lock of its own; the store serialises each write.
class FocusService {
 public:
  // The wake-up operations a save or an archive calls, with the signatures of the service that
  // owns them (the wake-up feature's), bound by the composition root.
  struct Ports {
    std::function<AppResult<uint64_t>(const FocusProject&, UtcTime)> schedule_focus_due_wakeup;
    std::function<AppResult<uint64_t>(WakeupTargetKind, const std::string&)> cancel_target_wakeups;
  };

  FocusService(std::shared_ptr<ServiceContext> context, Ports ports);
  FocusService(const FocusService&) = delete;
  FocusService& operator=(const FocusService&) = delete;

  // --- focus projects (app/focus/focus_projects.cpp) ---

  // Creates a project (input id absent or blank) or rewrites the stored one with that id (taken
  // as given, untrimmed): title, desired outcome and mailbox scope trimmed (the last two none
  // when blank), keywords by normalize_keywords, archived_at set when the project becomes
  // archived, kept while it stays so and cleared otherwise. Checked by validate_focus_project
  // against every stored project before anything is stored; then stored, its due wake-up placed
  // while active (earlier ones stay) or its pending wake-ups cancelled while paused or archived,
  // and noted "保存焦点". NotFound "focus {id}"; the validation texts as Core; store errors as
  // Core (a failure after the project was stored leaves it stored).
  AppResult<FocusProjectDto> save_focus_project(const FocusProjectInputDto& input);
  // Archives the project (archived_at and updated_at renewed, also for an archived one), stores
  // it, cancels its pending wake-ups and notes "归档焦点". NotFound "focus {id}"; store errors
  // as Core.
  AppResult<FocusProjectDto> archive_focus_project(const std::string& id);
  // Every project of every status, most recently updated first. Store errors as Core.
  AppResult<std::vector<FocusProjectDto>> list_focus_projects();

 private:
  std::shared_ptr<ServiceContext> context_;
  Ports ports_;
};

}  // namespace tandrel
