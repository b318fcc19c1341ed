// Delivery of due reminders: each due reminder goes to the adapter of its channel inside a
// send_notification run, and is marked sent, or failed with its back-off; a reminder whose
// channel is off or cannot be reached is passed over.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/pipeline/core_engine.h"
#include "core/records/reminder_task.h"
#include "core/reminder/notification_channel.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The texts of a reminder passed over without an attempt (dismissed): its channel is switched
// off, or cannot be reached (with why).
inline constexpr std::string_view kReminderChannelOff = "通道未开启，未投递";
inline constexpr std::string_view kReminderChannelUnreachable = "通道无法连接，未投递：{}";

// What one dispatch pass did.
struct ReminderDispatchResult {
  // The reminders attempted on their channel, sent or failed, after their change, in order.
  std::vector<ReminderTask> attempted;
  // The reminders passed over because their channel is off or cannot be reached, dismissed,
  // after their change, in order.
  std::vector<ReminderTask> skipped;
  // The channels asked whether they can be reached in this pass: none when one could, else why
  // not.
  std::map<ReminderChannel, std::optional<std::string>> reachability;
};

// One pass over the reminders due at `now` (pending or failed, earliest first). A reminder that
// has spent the engine's max_reminder_attempts is left alone. A channel without an adapter is
// switched off: its reminders are dismissed with kReminderChannelOff (no run, no audit row), so
// that a switched-off route neither fails them nor replays them when it is switched on again.
// Before its first reminder a channel is asked whether it can be reached; one that cannot is
// used for nothing else in the pass and its reminders are dismissed with
// kReminderChannelUnreachable: a missing service is the channel's state, reported by the caller
// from `reachability`, not a failure of every reminder. Otherwise each notification is delivered
// in a send_notification run (header access, the engine's budget), and the reminder is marked
// sent now with one notify audit row {channel, status "sent"}, or failed with the run error's
// display text. A store error or an input-hash error ends the pass with that error; reminders
// handled before it keep their stored change. Passes exclude each other process-wide.
CoreResult<ReminderDispatchResult> dispatch_due_reminders(const CoreEngine& engine, UtcTime now,
                                                          const ChannelAdapters& adapters);

}  // namespace tandrel
