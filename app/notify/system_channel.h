// The system channel: a reminder shown as a toast of the operating system.
#pragma once

#include <memory>
#include <string_view>

#include "core/records/notification_event.h"
#include "core/reminder/notification_channel.h"

namespace tandrel {

// The in-app address a reminder toast points at: "tandrel://reminders/{reminder id}".
std::string reminder_deep_link(std::string_view reminder_id);

class SystemChannel final : public NotificationChannel {
 public:
  explicit SystemChannel(std::shared_ptr<ToastNotifier> notifier)
      : notifier_(std::move(notifier)) {}

  // Shows the notification's title and body as a reminder toast linking to the reminder, about
  // the notification's mail (the one its "open" action shows). A shown toast gives the notifier's
  // reference, delivered now; a skipped or failed toast is CoreError::Adapter with the outcome's
  // failure text.
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override;
  // Whether the notifier's service can be reached (ToastNotifier::unreachable).
  std::optional<std::string> unreachable() override { return notifier_->unreachable(); }

 private:
  std::shared_ptr<ToastNotifier> notifier_;
};

}  // namespace tandrel
