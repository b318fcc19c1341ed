// Delivery of due reminders: each due reminder goes to the adapter of its channel inside a
// send_notification run, and is marked sent, or failed with its back-off.
#pragma once

#include <vector>

#include "core/error/core_error.h"
#include "core/pipeline/core_engine.h"
#include "core/records/reminder_task.h"
#include "core/reminder/notification_channel.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The failure text of a reminder whose channel has no adapter in the pass.
inline constexpr std::string_view kNotificationAdapterMissing = "notification adapter missing";

// One pass over the reminders due at `now` (pending or failed, earliest first). A reminder that
// has spent the engine's max_reminder_attempts is left alone. Without an adapter for its channel
// a reminder fails with "notification adapter missing" (no run, no audit row); otherwise its
// notification is delivered in a send_notification run (header access, the engine's budget),
// and it is marked sent now with one notify audit row {channel, status "sent"}, or failed with
// the run error's display text. Returns the reminders handled, after their change, in order.
// A store error or an input-hash error ends the pass with that error; reminders handled before
// it keep their stored change. Passes exclude each other process-wide.
CoreResult<std::vector<ReminderTask>> dispatch_due_reminders(const CoreEngine& engine, UtcTime now,
                                                             const ChannelAdapters& adapters);

}  // namespace tandrel
