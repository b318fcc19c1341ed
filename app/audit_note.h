// Audit notes: the rows of the audit log that the application writes after a user-visible
// change, each carrying four texts the caller chooses and the audit timeline shows.
#pragma once

#include <string_view>

#include "app/error.h"
#include "core/store/sqlite_store.h"

namespace tandrel {

// Writes one audit note now: action export, target type settings, target id `target`, and the
// metadata {"action", "category", "emphasis", "target"} holding the four texts as given (an
// empty text stays an empty string). A failed insert is AppError::Core with the store's error;
// the caller's own change, made before the note, stays. No retry.
AppResult<void> record_audit_note(SqliteStore& store, std::string_view category,
                                  std::string_view action, std::string_view emphasis,
                                  std::string_view target);

// An audit note of category "note" whose own failure changes nothing for the caller: a settings
// load that goes on, or a refusal already on its way to the caller. A failed insert is dropped.
void record_note_or_drop(SqliteStore& store, std::string_view action, std::string_view emphasis,
                         std::string_view target);

}  // namespace tandrel
