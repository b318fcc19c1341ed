// Delivery of due reminders: each due reminder goes to the adapter of its channel inside a
// send_notification run, and is marked sent, or failed with its back-off; a reminder whose
// channel is off is passed over, one whose channel cannot be reached now waits for a retry.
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

// The texts of a reminder passed over without a run: its channel is switched off (dismissed),
// or cannot be reached now (failed, with why).
inline constexpr std::string_view kReminderChannelOff = "通道未开启，未投递";
inline constexpr std::string_view kReminderChannelUnreachable = "通道无法连接，未投递：{}";

// What one dispatch pass did.
struct ReminderDispatchResult {
  // The reminders attempted on their channel, in order: sent or failed after their change, or
  // still pending while their delivery is under way (a bubble waiting for the screen).
  std::vector<ReminderTask> attempted;
  // The reminders passed over without a run, after their change, in order: dismissed for a
  // channel switched off, failed with their back-off for one that cannot be reached.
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
// used for nothing else in the pass and its reminders are marked failed with
// kReminderChannelUnreachable (an attempt spent, due again after its back-off, so that a probe
// that fails once does not lose them); the caller reports the channel's state from
// `reachability`. Otherwise each notification is delivered in a send_notification run (header
// access, the engine's budget), and the reminder is marked sent now with one notify audit row
// {channel, status "sent"}, or failed with the run error's display text. A channel whose
// delivery ends only later (NotificationChannel::start_delivery) does not hold the pass: its
// reminder stays pending, later passes pass it over while the delivery is under way, and it is
// marked when the delivery settles, on the record as it is then (one sent or dismissed meanwhile
// keeps that). A store error or an input-hash error ends the pass with that error; reminders
// handled before it keep their stored change. Passes, and the marking of a delivery that settles
// later, exclude each other process-wide.
CoreResult<ReminderDispatchResult> dispatch_due_reminders(const CoreEngine& engine, UtcTime now,
                                                          const ChannelAdapters& adapters);

}  // namespace tandrel
