// Pulled changes that wait for the user: the store side of holding one, and of letting it go
// once a version of its record was applied. Which changes wait is the adapters' and the settings
// step's to decide; asking the user and applying the answer is CloudService's
// (app/cloud/cloud_service.h).
//
// A record has at most one held row. A newer pulled version takes the row over (pending again,
// not yet asked); the same or an older version leaves it as it is, so a rejected version pulled
// again is not asked about twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/sync_engine.h"

namespace tandrel {

// The most changes that may wait at once. Past it a pull that would hold one more fails, so its
// cursor stays and nothing is dropped unseen.
inline constexpr uint64_t kMaxPendingCloudChanges = 1000;

// The record id of the settings' held row.
inline constexpr std::string_view kHeldSettingsRecordId = "default";

// The origin value of the approval ask that lists the held changes (AskOrigin::Candidate): one
// such ask is open at a time, a newer one supersedes it.
inline constexpr std::string_view kCloudChangeAskOrigin = "cloud_sync";

// Whether the candidate id of an ask option names a batch of held cloud changes ("cloudchg_..."),
// which CloudService::approve_cloud_changes and reject_cloud_changes answer.
bool is_cloud_change_batch(std::string_view id);

// Holds `object`, version `version_ms`, of the record `record_id` of kind `kind` (a wire name),
// to be shown as `changes`. Decode "more than 1000 cloud changes await confirmation" when the row
// would be a new one and 1000 are pending; Storage on a store failure.
SyncResult<void> hold_cloud_change(Store& store, std::string_view kind, std::string_view record_id,
                                   int64_t version_ms, std::vector<std::string> changes,
                                   JsonValue object);

// Drops the record's held row (pending or rejected) when it holds `applied_ms` or an older
// version: the record now stands at least as new. Storage on a store failure.
SyncResult<void> release_cloud_change(Store& store, std::string_view kind,
                                      std::string_view record_id, int64_t applied_ms);

// Remote text shown in a change line: trimmed, at most `max_chars` characters, a cut one ending
// in "…".
std::string shown_text(std::string_view text, size_t max_chars = 40);

}  // namespace tandrel
