// The activity timeline: one row per audit entry, as the snapshot, the audit list and the chat
// assistant's audit trail show it. Audit notes carry their four texts in the entry's metadata;
// other entries get labels derived from their action and target type. Nothing here reads the
// store or fails.
#pragma once

#include <string>
#include <vector>

#include "app/wire/core_views.h"
#include "core/records/audit_log.h"

namespace tandrel {

// One AuditEntryDto per entry, in the given order: time "%H:%M:%S" in local time, and category,
// action, emphasis and target from the metadata strings of those names (an empty string counts),
// else "note", the action's label, audit_emphasis_label and the entry's target id.
std::vector<AuditEntryDto> collect_activity_log_rows(const std::vector<AuditLog>& entries);

// The label of the entry's target type; for harness_run the entry's metadata task_type decides
// ("邮件分类" and the like), "AI 任务" when it names none of the labelled tasks.
// The text under `key` of the entry's metadata; none when absent or not a string.
const std::string* audit_metadata_text(const AuditLog& entry, std::string_view key);

std::string audit_emphasis_label(AuditTargetType target_type, const AuditLog& entry);

}  // namespace tandrel
