/*
 * Packs four caller texts into one audit log row and inserts it; the dropping variant takes the
 * same path with a fixed category and discards the result.
 */
#include "app/audit_note.h"

#include <string>

#include "core/records/audit_log.h"

namespace tandrel {

AppResult<void> record_audit_note(SqliteStore& store, std::string_view category,
                                  std::string_view action, std::string_view emphasis,
                                  std::string_view target) {
  JsonValue metadata = JsonValue::object();
  metadata.set("category", JsonValue(category));
  metadata.set("action", JsonValue(action));
  metadata.set("emphasis", JsonValue(emphasis));
  metadata.set("target", JsonValue(target));
  // Action and target type are the same for each note, so only the target and the metadata tell
  // one note from another. The target is stored in both places.
  const auto row = AuditLog::create(AuditAction::Export, AuditTargetType::Settings,
                                    std::string(target), std::move(metadata));
  if (auto r = store.insert_audit_log(row); !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  return {};
}

void record_note_or_drop(SqliteStore& store, std::string_view action, std::string_view emphasis,
                         std::string_view target) {
  (void)record_audit_note(store, "note", action, emphasis, target);
}

}  // namespace tandrel
