// Memory drawn from mail as the privacy gate sees it. A memory the assistant proposed from a
// mail (and the user approved) still tells what that mail said, so it goes to a model only as
// far as texts written from that mail go: not under the headers-only setting, and not while the
// rules as they are now, or the mail's stored decision, protect or ignore it. What the user
// wrote, or the chat proposed, names no stored mail and goes at every level. Memory marked
// sensitive never goes (memory_reaches_model).
#pragma once

#include "core/error/core_error.h"
#include "core/pipeline/privacy_gate.h"

namespace tandrel {

class Store;

// Whether the item's title and summary may be part of a model request under the gate: false
// when it is sensitive, or when one of its source ids (source_event_id, source_event_ids) names a
// stored mail and the setting is headers-only or the gate protects or ignores that mail. A source
// that names no stored mail holds nothing back. Store read errors are returned.
CoreResult<bool> memory_texts_open(Store& store, const PrivacyGate& gate, const MemoryItem& item);

}  // namespace tandrel
