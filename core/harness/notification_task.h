// The harness task send_notification: one delivery of one reminder's notification through one
// channel, recorded as a harness run (and reused when the same notification was delivered).
#pragma once

#include <functional>
#include <memory>

#include "core/harness/harness.h"
#include "core/reminder/notification_channel.h"

namespace tandrel {

// The output schema of a send_notification run.
inline constexpr std::string_view kNotificationReceiptSchema = "tandrel.notification_receipt.v1";

// How a send_notification run ended: the outcome (the receipt for a fresh delivery), the
// channel's error after the run was recorded as failed, or a store error.
using NotificationRunSettled = std::function<void(CoreResult<HarnessOutcome<DeliveryReceipt>>)>;

// Runs send_notification: reuses an earlier succeeded run of the request's input hash without
// calling the channel, or records the run as running and starts the delivery of `input` through
// `channel` (NotificationChannel::start_delivery), finishing the run as succeeded or failed when
// the delivery settles. The run keeps the local cost the harness gives it. `settled` is called
// exactly once, after the run was recorded: before this returns for a reused run, a store error
// or a channel that finishes at once; later, on the channel's own thread, for one that settles
// later. The store is held until then.
void start_send_notification_task(std::shared_ptr<Store> store, HarnessRequest request,
                                  NotificationChannel& channel, const NotificationInput& input,
                                  NotificationRunSettled settled);

}  // namespace tandrel
