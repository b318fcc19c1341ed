// The harness task send_notification: one delivery of one reminder's notification through one
// channel, recorded as a harness run (and reused when the same notification was delivered).
#pragma once

#include "core/harness/harness.h"
#include "core/reminder/notification_channel.h"

namespace tandrel {

// The output schema of a send_notification run.
inline constexpr std::string_view kNotificationReceiptSchema = "tandrel.notification_receipt.v1";

// Runs send_notification: reuses an earlier succeeded run of the request's input hash without
// calling the channel, or delivers `input` through `channel` once inside a recorded run. The
// run keeps the local cost the harness gives it. Returns the outcome (the receipt for a fresh
// delivery), the channel's error after the run was recorded as failed, or a store error.
CoreResult<HarnessOutcome<DeliveryReceipt>> run_send_notification_task(
    Store& store, HarnessRequest request, NotificationChannel& channel,
    const NotificationInput& input);

}  // namespace tandrel
