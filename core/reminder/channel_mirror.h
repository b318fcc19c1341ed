// Mirroring bubble reminders onto another switched-on channel (the system toast or the group
// robot), so that a reminder reaches the user on every route they turned on.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/error/core_error.h"
#include "core/records/reminder_task.h"
#include "core/store/store.h"

namespace tandrel {

// Held for the whole of a mirroring or a due-reminder dispatch pass, so that passes started by
// the background tick and by a command thread never deliver one reminder twice or give an
// event two twins on one channel. Process-wide.
std::mutex& reminder_delivery_mutex();

// Whether a reminder still has a delivery ahead of it: pending, or failed with fewer than
// `max_attempts` attempts spent. Sent, dismissed and exhausted reminders are history.
bool reminder_still_to_deliver(const ReminderTask& task, uint32_t max_attempts);

// Gives every bubble reminder still to be delivered a twin on `target`: an event that has no
// reminder on `target` yet gets one pending copy (fresh id, no attempts) of its first such bubble
// reminder in list order (the latest scheduled), with that reminder's title, body and due time.
// Returns the twins stored, in that order. The first store error ends the pass with that error;
// twins stored before it stay.
CoreResult<std::vector<ReminderTask>> mirror_bubble_reminders(Store& store, ReminderChannel target,
                                                              uint32_t max_attempts);

}  // namespace tandrel
