// The delivery route of a reminder: one channel (bubble window, system toast, group-robot
// webhook) takes one notification and reports where it went.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error/core_error.h"
#include "core/records/reminder_task.h"
#include "core/time/utc_time.h"

namespace tandrel {

// What a channel reports for a notification it delivered.
struct DeliveryReceipt {
  // What identifies this delivery on the channel: the stored notification's id for the bubble,
  // the notifier's or sender's reference for the others.
  std::string reference;
  // When the channel finished the delivery.
  UtcTime delivered_at;

  bool operator==(const DeliveryReceipt&) const = default;
};

// Told once how a delivery ended: the receipt, or the error deliver would have returned.
using DeliverySettled = std::function<void(CoreResult<DeliveryReceipt>)>;

// One delivery route. Implementations keep no mutable state and are shared by reference count.
class NotificationChannel {
 public:
  virtual ~NotificationChannel() = default;
  // Delivers one notification on the caller's thread. A failed delivery is CoreError::Adapter
  // with the failure text; an error of the channel's own store or sink is passed on unchanged.
  virtual CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) = 0;
  // Starts one delivery and calls `settled` exactly once with how it ended. A route that
  // finishes on the caller's thread (the default: deliver) calls it before returning; one whose
  // delivery ends only when the user's screen shows it (the bubble window) returns at once and
  // calls it later from a thread of its own, so that nobody waits on a window. `settled` must
  // not wait on that route.
  virtual void start_delivery(const NotificationInput& input, DeliverySettled settled) {
    settled(deliver(input));
  }
  // Why the route cannot be reached at all right now (its service is missing or does not
  // answer), as opposed to failing one notification; none when it can. Asked on the caller's
  // thread before the route's first delivery of a pass. A route without such a service can
  // always be reached.
  virtual std::optional<std::string> unreachable() { return std::nullopt; }
};

// The adapters of one dispatch pass; a channel that is absent has no adapter.
using ChannelAdapters = std::map<ReminderChannel, std::shared_ptr<NotificationChannel>>;

}  // namespace tandrel
