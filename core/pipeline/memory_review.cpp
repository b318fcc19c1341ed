/*
 * Carries out the user's verdict on a memory candidate: it loads the candidate, stores its new
 * status and finishes with an audit row. Approval has a step in between, which merges the
 * candidate into a stored item of the same subject or inserts a new item. The writes are separate
 * store calls in that order, and the first failure ends the work.
 */
#include "core/pipeline/memory_review.h"

#include <algorithm>
#include <cmath>

#include "core/records/audit_log.h"

namespace tandrel {
namespace {

CoreResult<MemoryCandidate> load_candidate(Store& store, const std::string& id) {
  auto found = store.get_memory_candidate(id);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return unexpected(CoreError::NotFound("memory candidate " + id));
  return std::move(**found);
}

CoreResult<void> write_review_row(Store& store, const std::string& target_id, JsonValue metadata) {
  return store.insert_audit_log(AuditLog::create(AuditAction::MemoryReview, AuditTargetType::Memory,
                                                 target_id, std::move(metadata)));
}

}  // namespace

// Merging the same candidate again adds no second event id. With ids [a], a candidate from b gives
// [a, b] and source_event_id stays a, while source_run_id moves to the newly merged candidate.
// Confidence never drops: 0.6 merged with 0.7 gives 0.7, and with 0.5 stays 0.6.
void merge_approved_candidate(MemoryItem& item, const MemoryCandidate& candidate) {
  auto& ids = item.source_event_ids;
  if (std::find(ids.begin(), ids.end(), candidate.event_id) == ids.end()) {
    ids.push_back(candidate.event_id);
  }
  // The list cannot be empty here, since it now holds at least the candidate's event id, so
  // front() is valid.
  item.source_event_id = ids.front();
  item.source_run_id = candidate.created_by_run_id;
  item.confidence = std::fmax(item.confidence, candidate.confidence);
  item.approved_by_user = true;
  item.updated_at = now_utc();
}

CoreResult<MemoryItem> approve_memory_candidate(Store& store, const std::string& candidate_id) {
  auto candidate = load_candidate(store, candidate_id);
  if (!candidate) return unexpected(std::move(candidate).error());
  candidate->set_review_status(MemoryCandidateStatus::Approved);
  // Built even when a merge follows, because same_subject compares two items.
  MemoryItem fresh = MemoryItem::from_candidate(*candidate, true);
  if (auto r = store.update_memory_candidate(*candidate); !r) return unexpected(r.error());

  auto items = store.list_memory_items();
  if (!items) return unexpected(std::move(items).error());
  MemoryItem result;
  auto same = std::find_if(items->begin(), items->end(), [&](const MemoryItem& item) {
    return MemoryItem::same_subject(item, fresh);
  });
  if (same != items->end()) {
    // Merged into the item as stored now, so a status the user set meanwhile (a todo done, an
    // item archived) stays.
    auto merged =
        store.modify_memory_item(same->id, [&](MemoryItem& item) -> CoreResult<ChangeAction> {
          merge_approved_candidate(item, *candidate);
          return ChangeAction::Write;
        });
    if (!merged) return unexpected(std::move(merged).error());
    // Reached when the item found in the list is gone by the time it is modified.
    if (!*merged) return unexpected(CoreError::NotFound("memory item " + same->id));
    result = std::move(**merged);
  } else {
    result = std::move(fresh);
    if (auto r = store.insert_memory_item(result); !r) return unexpected(r.error());
  }

  JsonValue metadata = JsonValue::object();
  // The row's target is the memory item, so the candidate's id is kept in the metadata; a
  // rejection targets the candidate itself and needs no such entry.
  metadata.set("candidate_id", JsonValue(candidate->id));
  metadata.set("status", JsonValue("approved"));
  if (auto r = write_review_row(store, result.id, std::move(metadata)); !r) {
    return unexpected(r.error());
  }
  return result;
}

CoreResult<MemoryCandidate> reject_memory_candidate(Store& store, const std::string& candidate_id) {
  auto candidate = load_candidate(store, candidate_id);
  if (!candidate) return unexpected(std::move(candidate).error());
  candidate->set_review_status(MemoryCandidateStatus::Rejected);
  if (auto r = store.update_memory_candidate(*candidate); !r) return unexpected(r.error());
  JsonValue metadata = JsonValue::object();
  metadata.set("status", JsonValue("rejected"));
  if (auto r = write_review_row(store, candidate->id, std::move(metadata)); !r) {
    return unexpected(r.error());
  }
  return std::move(*candidate);
}

}  // namespace tandrel
