/*
 * Shows a reminder as a toast that links back to it by its id, and turns the notifier's outcome
 * into a receipt or an error.
 */
#include "app/notify/system_channel.h"

#include <string>
#include <utility>
#include <variant>

namespace tandrel {

std::string reminder_deep_link(std::string_view reminder_id) {
  return "tandrel://reminders/" + std::string(reminder_id);
}

CoreResult<DeliveryReceipt> SystemChannel::deliver(const NotificationInput& input) {
  ToastRequest request{input.title, input.body, reminder_deep_link(input.reminder_id),
                       ToastKind::Reminder, input.event_id};
  DeliveryOutcome outcome = notifier_->show(request);
  // Only Delivered yields a receipt, stamped with the time after show returned; any other outcome
  // becomes an error.
  if (auto* delivered = std::get_if<DeliveryOutcome::Delivered>(&outcome.v)) {
    return DeliveryReceipt{std::move(delivered->receipt_id), now_utc()};
  }
  return unexpected(CoreError::Adapter(outcome.failure_text().value_or("notification failed")));
}

}  // namespace tandrel
