#include "core/pipeline/reminder_dispatch.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/harness/notification_task.h"
#include "core/records/audit_log.h"
#include "core/reminder/channel_mirror.h"

namespace tandrel {
namespace {

using NotificationRun = CoreResult<HarnessOutcome<DeliveryReceipt>>;

// The reminders whose delivery has started and not yet settled (a bubble on its way to the
// screen). Guarded by reminder_delivery_mutex(): a pass passes them over, so that a reminder is
// not delivered a second time while its first delivery is still under way.
std::set<std::string>& in_flight() {
  static std::set<std::string> ids;
  return ids;
}

// Records how a delivery ended on the reminder as it is stored now: sent, with one notify audit
// row {channel, status "sent"}, or failed with the run error's display text and its back-off. A
// reminder that no longer waits for a delivery (sent, dismissed) keeps what it became meanwhile.
// Returns the reminder after the change, none when it is gone; the store's error.
CoreResult<std::optional<ReminderTask>> settle_reminder(Store& store, const std::string& id,
                                                        const NotificationRun& run) {
  bool sent = false;
  auto changed = store.modify_reminder_task(id, [&](ReminderTask& t) -> CoreResult<ChangeAction> {
    if (t.status != ReminderStatus::Pending && t.status != ReminderStatus::Failed) {
      return ChangeAction::Keep;
    }
    if (run) {
      t.mark_sent(now_utc());
      sent = true;
    } else {
      mark_reminder_failed(t, run.error().to_string());
    }
    return ChangeAction::Write;
  });
  if (!changed) return unexpected(std::move(changed).error());
  if (sent && *changed) {
    JsonValue metadata = JsonValue::object();
    metadata.set("channel", to_json_value((*changed)->channel));
    metadata.set("status", JsonValue("sent"));
    if (auto r = store.insert_audit_log(AuditLog::create(
            AuditAction::Notify, AuditTargetType::Reminder, id, std::move(metadata)));
        !r) {
      return unexpected(std::move(r).error());
    }
  }
  return changed;
}

// What the pass and the channel's thread share about one delivery: whether the pass still waits
// for it, and how it ended if it ended while the pass waited.
struct Settling {
  std::mutex mutex;
  bool pass_went_on = false;
  std::optional<NotificationRun> ended;
};

CoreResult<void> fail_and_store(Store& store, ReminderTask& task, std::string error) {
  mark_reminder_failed(task, std::move(error));
  return store.update_reminder_task(task);
}

// Passed over: dismissed, so that it is neither due again nor counted as a failed delivery.
CoreResult<void> skip_and_store(Store& store, ReminderTask& task, std::string why) {
  task.status = ReminderStatus::Dismissed;
  task.last_error = std::move(why);
  task.updated_at = now_utc();
  return store.update_reminder_task(task);
}

}  // namespace

CoreResult<ReminderDispatchResult> dispatch_due_reminders(const CoreEngine& engine, UtcTime now,
                                                          const ChannelAdapters& adapters) {
  std::lock_guard lock(reminder_delivery_mutex());
  Store& store = *engine.store();
  auto due = store.list_due_reminder_tasks(now);
  if (!due) return unexpected(std::move(due).error());

  ReminderDispatchResult result;
  for (ReminderTask& task : *due) {
    if (task.retry_count >= engine.options().max_reminder_attempts) continue;
    if (in_flight().contains(task.id)) continue;

    auto adapter = adapters.find(task.channel);
    if (adapter == adapters.end() || !adapter->second) {
      if (auto r = skip_and_store(store, task, std::string(kReminderChannelOff)); !r) {
        return unexpected(std::move(r).error());
      }
      result.skipped.push_back(std::move(task));
      continue;
    }
    auto known = result.reachability.find(task.channel);
    if (known == result.reachability.end()) {
      known = result.reachability.emplace(task.channel, adapter->second->unreachable()).first;
    }
    if (known->second) {
      // The channel is on but cannot be reached now (a notification service slow to answer, or
      // restarting): the reminder waits its back-off and is tried again while it has attempts,
      // rather than being dropped for a moment's absence.
      std::string why = fmt::format(kReminderChannelUnreachable, *known->second);
      if (auto r = fail_and_store(store, task, std::move(why)); !r) {
        return unexpected(std::move(r).error());
      }
      result.skipped.push_back(std::move(task));
      continue;
    }

    const NotificationInput input = task.to_notification();
    auto hash = harness_input_hash(input);
    if (!hash) return unexpected(std::move(hash).error());
    HarnessRequest request;
    request.event_id = task.event_id;
    request.task_type = HarnessTaskType::SendNotification;
    request.access_level = AccessLevel::Header;
    request.input_hash = std::move(*hash);
    request.output_schema = std::string(kNotificationReceiptSchema);
    request.budget_ms = engine.options().harness_budget_ms;

    auto settling = std::make_shared<Settling>();
    in_flight().insert(task.id);
    start_send_notification_task(
        engine.harness(), std::move(request), *adapter->second, input,
        [settling, store = engine.store(), id = task.id](NotificationRun run) {
          {
            std::lock_guard held(settling->mutex);
            if (!settling->pass_went_on) {
              settling->ended = std::move(run);
              return;
            }
          }
          // Ended later, on the channel's thread: recorded in turn with the passes. A store error
          // leaves the reminder due, so that a later pass delivers it again.
          std::lock_guard turn(reminder_delivery_mutex());
          in_flight().erase(id);
          (void)settle_reminder(*store, id, run);
        });
    std::optional<NotificationRun> ended;
    {
      std::lock_guard held(settling->mutex);
      settling->pass_went_on = true;
      ended = std::move(settling->ended);
    }
    if (!ended) {
      // On its way (a bubble waiting for the screen): it settles later, on its own.
      result.attempted.push_back(std::move(task));
      continue;
    }
    in_flight().erase(task.id);
    auto settled = settle_reminder(store, task.id, *ended);
    if (!settled) return unexpected(std::move(settled).error());
    result.attempted.push_back(*settled ? std::move(**settled) : std::move(task));
  }
  return result;
}

}  // namespace tandrel
