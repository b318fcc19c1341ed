#include "app/cloud/cloud_held.h"

#include <fmt/format.h>

#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {

SyncResult<void> hold_cloud_change(Store& store, std::string_view kind, std::string_view record_id,
                                   int64_t version_ms, std::vector<std::string> changes,
                                   JsonValue object) {
  CloudHeldChange held;
  held.id = cloud_held_change_id(kind, record_id);
  held.kind = std::string(kind);
  held.record_id = std::string(record_id);
  held.status = CloudHeldStatus::Pending;
  held.version_ms = version_ms;
  held.changes = std::move(changes);
  held.object = std::move(object);
  held.held_at = now_utc();

  auto replaced = store.modify_cloud_held_change(
      held.id, [&](CloudHeldChange& row) -> CoreResult<ChangeAction> {
        if (row.version_ms >= version_ms) return ChangeAction::Keep;
        row = held;
        return ChangeAction::Write;
      });
  if (!replaced) return unexpected(sync_error_from_core(replaced.error()));
  if (*replaced) return {};

  auto pending = store.count_cloud_held_changes(CloudHeldStatus::Pending);
  if (!pending) return unexpected(sync_error_from_core(pending.error()));
  if (*pending >= kMaxPendingCloudChanges) {
    return unexpected(SyncError::Decode(
        fmt::format("more than {} cloud changes await confirmation", kMaxPendingCloudChanges)));
  }
  if (auto saved = store.upsert_cloud_held_change(held); !saved) {
    return unexpected(sync_error_from_core(saved.error()));
  }
  return {};
}

SyncResult<void> release_cloud_change(Store& store, std::string_view kind,
                                      std::string_view record_id, int64_t applied_ms) {
  auto released = store.modify_cloud_held_change(
      cloud_held_change_id(kind, record_id), [&](CloudHeldChange& row) -> CoreResult<ChangeAction> {
        return row.version_ms <= applied_ms ? ChangeAction::Delete : ChangeAction::Keep;
      });
  if (!released) return unexpected(sync_error_from_core(released.error()));
  return {};
}

std::string shown_text(std::string_view text, size_t max_chars) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (char_count(t) <= max_chars) return std::string(t);
  // truncate_chars ends its cut in "..."; the one-character ellipsis takes the last place.
  std::string cut = truncate_chars(t, max_chars - 1);
  cut.resize(cut.size() - 3);
  return cut + "…";
}

}  // namespace tandrel
