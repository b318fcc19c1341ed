// Mirroring reminders onto the other switched-on channels (bubble window, system toast, group
// robot), so that a reminder reaches the user once on every route they turned on.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/error/core_error.h"
#include "core/records/reminder_task.h"
#include "core/store/store.h"

namespace tandrel {

// The one lock that makes a reminder be delivered once. Held for the whole of a mirroring or a
// due-reminder dispatch pass, so that passes started by the background tick and by a command
// thread never deliver one reminder twice or give an event two twins on one channel; the
// application holds it across its whole delivery turn (the twins, then the pass) and across a
// change to a reminder that a pass could be delivering. Recursive, so that a thread that holds it
// calls mirror_reminders_onto and dispatch_due_reminders, which take it themselves, and no
// caller needs a second lock beside it. Process-wide.
std::recursive_mutex& reminder_delivery_mutex();

// Whether a reminder still has a delivery ahead of it: pending, or failed with fewer than
// `max_attempts` attempts spent. Sent, dismissed and exhausted reminders are history.
bool reminder_still_to_deliver(const ReminderTask& task, uint32_t max_attempts);

// Gives every reminder still to be delivered a twin on `target`, whatever channel it was made
// for: the pipeline puts its reminders on one channel and the test delivery and the deadline
// reviews on the bubble, and each must reach every route the user switched on. An event that
// has no reminder on `target` yet gets one pending copy (fresh id, no attempts) of its first
// such reminder in list order (the latest scheduled), with that reminder's title, body and due
// time. Returns the twins stored, in that order. The first store error ends the pass with that
// error; twins stored before it stay.
CoreResult<std::vector<ReminderTask>> mirror_reminders_onto(Store& store, ReminderChannel target,
                                                            uint32_t max_attempts);

}  // namespace tandrel
