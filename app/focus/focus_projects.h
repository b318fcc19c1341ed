// What the AI tasks take from the focus projects besides their prompt lines: the hash of the
// project list that goes into a run's input hash. The focus-project operations (list, save,
// archive) are the focus service's, app/focus/focus_service.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "core/records/focus_project.h"

namespace tandrel {

// SHA-256 of the compact JSON list of the projects, in list order; none for an empty list.
AppResult<std::optional<std::string>> hash_focus_projects(
    const std::vector<FocusProject>& projects);

}  // namespace tandrel
