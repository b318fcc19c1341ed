// The bubble channel: a reminder recorded as a notification and shown in the bubble window.
#pragma once

#include <cstdint>
#include <memory>

#include "app/notify/adapters.h"
#include "core/reminder/notification_channel.h"

namespace tandrel {

class Store;

// How long the bubbles of reminders stay up before they hide themselves.
inline constexpr uint32_t kReminderBubbleDismissMs = 12000;

class BubbleChannel final : public NotificationChannel {
 public:
  BubbleChannel(std::shared_ptr<Store> store, std::shared_ptr<BubbleSink> sink,
                uint32_t auto_dismiss_ms)
      : store_(std::move(store)), sink_(std::move(sink)), auto_dismiss_ms_(auto_dismiss_ms) {}

  // Stores a NotificationEvent (channel "bubble") for the reminder's mail event and publishes
  // its bubble: mailbox, sender and subject of the event (empty, empty and the reminder's title
  // when no stored event has the id), importance "important" or "normal" from its decision, the
  // AI summary only at privacy level s4_mail_body and when not blank (as stored), and the id of
  // the event's latest succeeded classification run. The receipt's reference is the stored
  // notification's id, delivered now. A store error ends it before anything is shown; a sink
  // error is returned as it came, and the stored notification stays.
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<BubbleSink> sink_;
  uint32_t auto_dismiss_ms_;
};

}  // namespace tandrel
