#include "core/reminder/channel_mirror.h"

#include <utility>

namespace tandrel {

std::recursive_mutex& reminder_delivery_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool reminder_still_to_deliver(const ReminderTask& task, uint32_t max_attempts) {
  switch (task.status) {
    case ReminderStatus::Pending:
      return true;
    case ReminderStatus::Failed:
      return task.retry_count < max_attempts;
    case ReminderStatus::Sent:
    case ReminderStatus::Dismissed:
      return false;
  }
  return false;
}

CoreResult<ReminderTask> post_reminder(Store& store, const std::string& event_id,
                                       ReminderDraft draft) {
  std::lock_guard lock(reminder_delivery_mutex());
  const bool supersedes = draft.notice != ReminderNotice::Arrival;
  // A fresh id also keeps the delivery apart from that of the notice it replaces: the same
  // texts told again must not be taken for a delivery already made.
  return store.place_reminder_task(ReminderTask::create(event_id, std::move(draft)),
                                   [&](const ReminderTask&) { return supersedes; });
}

CoreResult<std::vector<ReminderTask>> mirror_reminders_onto(Store& store, ReminderChannel target,
                                                            uint32_t max_attempts) {
  std::lock_guard lock(reminder_delivery_mutex());
  auto all = store.list_reminder_tasks();
  if (!all) return unexpected(std::move(all).error());
  std::vector<ReminderTask> twins;
  for (const ReminderTask& task : *all) {
    if (task.channel == target) continue;
    // Twinning delivered or abandoned reminders would replay the whole history on a channel
    // the moment it is switched on.
    if (!reminder_still_to_deliver(task, max_attempts)) continue;
    ReminderTask twin = ReminderTask::create(
        task.event_id, ReminderDraft{task.title, task.body, task.scheduled_at, target,
                                     task.notice_kind(), task.summary});
    twin.created_at = task.created_at;
    auto placed = store.place_reminder_task(
        twin, [&](const ReminderTask& stored) { return stored.created_at < task.created_at; });
    if (!placed) return unexpected(std::move(placed).error());
    if (placed->id == twin.id) twins.push_back(std::move(twin));
  }
  return twins;
}

}  // namespace tandrel
