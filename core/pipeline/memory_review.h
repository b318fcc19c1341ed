// The user's review of memory candidates: approving one turns it into a memory item (merged into
// an existing item of the same subject when there is one), rejecting one only marks it. Both
// write their memory_review audit row. Nothing is rolled back: each store write stands on its
// own, in the order given below.
#pragma once

#include <string>

#include "core/error/core_error.h"
#include "core/records/memory.h"
#include "core/store/store.h"

namespace tandrel {

// Marks the candidate approved (whatever its status was) and stores it, then merges it into the
// most recently updated item of the same subject, or stores a new private global item made from
// it; writes the audit row {"candidate_id", "status": "approved"} on that item and returns it.
// NotFound "memory candidate {id}" when there is none; store errors as they come. A failure
// after the candidate was stored leaves it approved.
CoreResult<MemoryItem> approve_memory_candidate(Store& store, const std::string& candidate_id);

// Marks the candidate rejected (whatever its status was), stores it, writes the audit row
// {"status": "rejected"} on the candidate and returns it. An item made from an earlier approval
// stays. NotFound "memory candidate {id}" when there is none.
CoreResult<MemoryCandidate> reject_memory_candidate(Store& store, const std::string& candidate_id);

// Folds an approved candidate into an item of the same subject: the candidate's event joins the
// source events once, the first source event leads, the candidate's run becomes the source run,
// the larger confidence wins (a NaN loses), the item counts as approved and is updated now. Its
// own texts, scope, sensitivity, status and times stay.
void merge_approved_candidate(MemoryItem& item, const MemoryCandidate& candidate);

}  // namespace tandrel
