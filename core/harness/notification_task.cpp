#include "core/harness/notification_task.h"

#include <utility>

namespace tandrel {

CoreResult<HarnessOutcome<DeliveryReceipt>> run_send_notification_task(
    Store& store, HarnessRequest request, NotificationChannel& channel,
    const NotificationInput& input) {
  return run_harness_task(
      store, std::move(request), std::nullopt, [&] { return channel.deliver(input); },
      kNoOutputCheck);
}

}  // namespace tandrel
