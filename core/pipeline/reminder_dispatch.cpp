#include "core/pipeline/reminder_dispatch.h"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <utility>

#include "core/harness/notification_task.h"
#include "core/records/audit_log.h"
#include "core/reminder/channel_mirror.h"

namespace tandrel {
namespace {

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

    auto run =
        run_send_notification_task(*engine.harness(), std::move(request), *adapter->second, input);
    if (!run) {
      if (auto r = fail_and_store(store, task, run.error().to_string()); !r) {
        return unexpected(std::move(r).error());
      }
      result.attempted.push_back(std::move(task));
      continue;
    }

    task.mark_sent(now_utc());
    if (auto r = store.update_reminder_task(task); !r) return unexpected(std::move(r).error());
    JsonValue metadata = JsonValue::object();
    metadata.set("channel", to_json_value(task.channel));
    metadata.set("status", JsonValue("sent"));
    if (auto r = store.insert_audit_log(AuditLog::create(
            AuditAction::Notify, AuditTargetType::Reminder, task.id, std::move(metadata)));
        !r) {
      return unexpected(std::move(r).error());
    }
    result.attempted.push_back(std::move(task));
  }
  return result;
}

}  // namespace tandrel
