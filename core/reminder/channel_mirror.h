// Posting a new notice about a mail in its place on a channel, and mirroring notices onto the
// other switched-on channels (bubble window, system toast, group robot), so that each reaches
// the user once on every route they turned on.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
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

// An event has one place on each channel for each kind of notice (ReminderNotice), holding its
// latest notice of that kind there (the store keeps at most one reminder per event, channel and
// notice, and the cloud knows a reminder by its mail, channel and notice). A notice is told once
// per channel, and a notice of one kind never takes the place of another kind's: the arrival of
// important mail, the mail's own reminder at its time and a deadline review each reach the user.

// Posts a new notice about `event_id` on `draft.channel`, of the draft's kind, due at the draft's
// time: pending, with a fresh id and no attempts. An arrival is told once: a place that holds one
// keeps it, and that one is returned. Any other notice takes the event's place for its kind on
// that channel whatever the place holds: a notice already delivered, dismissed or given up is
// done with, and one still waiting is older news of the same kind that the new one supersedes.
// Holds reminder_delivery_mutex(), so that no pass is delivering the reminder it replaces.
// Returns the reminder the place holds then; a store error as it is.
CoreResult<ReminderTask> post_reminder(Store& store, const std::string& event_id,
                                       ReminderDraft draft);

// Gives every notice still to be delivered a twin on `target`, whatever channel it was made
// for: the pipeline puts its notices on one channel and the test delivery and the deadline
// reviews on the bubble, and each must reach every route the user switched on. The twin is the
// same notice on another route: the notice's kind, title, body, due time and creation time, a
// fresh id and no attempts. It takes the event's place for that kind on `target` when the place
// is empty or holds an older notice (made before this one, delivered or not), and leaves alone a
// place that holds this notice or a newer one: each notice reaches each route once, and the
// newest of each kind holds its place. Returns the twins stored, in list order (latest scheduled
// first). The first store error ends the pass with that error; twins stored before it stay.
CoreResult<std::vector<ReminderTask>> mirror_reminders_onto(Store& store, ReminderChannel target,
                                                            uint32_t max_attempts);

}  // namespace tandrel
