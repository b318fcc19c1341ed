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

  // Shows the reminder's bubble and settles once the bubble window has it on the screen (the
  // sink's publish_watched), from the sink's thread; it never waits for the screen itself.
  // The bubble is the delivery's: it is recorded as one NotificationEvent (channel "bubble") per
  // reminder, stored by the first attempt and refreshed (shown now, the mail's current state) by
  // each later one, so that a retry replaces the card of an earlier attempt that came late
  // instead of stacking a second one; an attempt after the user already answered that bubble
  // shows nothing again and settles as delivered. The bubble has the mailbox, sender and
  // subject of the reminder's mail event, importance "important" or "normal" from its decision,
  // the AI summary only at privacy level s4_mail_body and when not blank (as stored), and the id
  // of the event's latest succeeded classification run. A reminder whose event names no stored
  // mail (the test delivery) shows its own title and body, and no mail event to open (an empty
  // eventId). The receipt's reference is the notification's id, delivered when it settles. A
  // store error ends it before anything is shown; a sink error is what it settles with, and the
  // stored notification stays.
  void start_delivery(const NotificationInput& input, DeliverySettled settled) override;

  // start_delivery, waiting on this thread until it settles; for callers that may wait on the
  // bubble window (the dispatch does not).
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<BubbleSink> sink_;
  uint32_t auto_dismiss_ms_;
};

}  // namespace tandrel
