/*
 * Wraps one callback-driven delivery in a harness run: look for a reusable run, record a started
 * one, deliver, then close the run from the callback. Every path ends in one call of `settled`,
 * and the first three exits never reach the channel.
 */
#include "core/harness/notification_task.h"

#include <chrono>
#include <optional>
#include <utility>

namespace tandrel {

void start_send_notification_task(std::shared_ptr<Store> store, HarnessRequest request,
                                  NotificationChannel& channel, const NotificationInput& input,
                                  NotificationRunSettled settled) {
  auto earlier = harness_detail::find_reusable(*store, request);
  if (!earlier) return settled(unexpected(std::move(earlier).error()));
  if (*earlier) return settled(HarnessOutcome<DeliveryReceipt>::reused(std::move(**earlier)));

  auto started = harness_detail::start_run(*store, request, std::nullopt);
  if (!started) return settled(unexpected(std::move(started).error()));
  const auto begin = std::chrono::steady_clock::now();
  // The callback owns the store, the run and `settled`, since it may fire after this function has
  // returned. It is mutable so that the run can be moved out at the end.
  channel.start_delivery(
      input, [store = std::move(store), run = std::move(*started), begin,
              settled = std::move(settled)](CoreResult<DeliveryReceipt> receipt) mutable {
        if (!receipt) {
          return settled(
              unexpected(harness_detail::finish_failed(*store, run, std::move(receipt).error())));
        }
        const uint64_t elapsed = harness_elapsed_ms(std::chrono::steady_clock::now() - begin);
        // The run is closed before it is moved into the outcome. A store error here reaches the
        // caller in place of the receipt, even though the delivery succeeded.
        if (auto done = harness_detail::finish_succeeded(*store, run, elapsed); !done) {
          return settled(unexpected(std::move(done).error()));
        }
        settled(HarnessOutcome<DeliveryReceipt>::completed(std::move(run), std::move(*receipt)));
      });
}

}  // namespace tandrel
