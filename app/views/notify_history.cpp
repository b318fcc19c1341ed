#include "app/views/notify_history.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "app/views/local_calendar.h"
#include "app/views/newest_first.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/records/reminder_task.h"
#include "core/reminder/channel_mirror.h"

namespace tandrel {

namespace {

std::string_view channel_label(ReminderChannel channel) {
  return EnumCodec<ReminderChannel, DeliveryChannelNames>::name(channel);
}

std::string_view status_label(ReminderStatus status) {
  return EnumCodec<ReminderStatus, DeliveryStatusNames>::name(status);
}

}  // namespace

std::vector<std::string> reminder_delivery_labels(const std::vector<const ReminderTask*>& tasks) {
  std::vector<std::string> labels;
  labels.reserve(tasks.size());
  for (const ReminderTask* task : tasks) {
    labels.push_back(
        fmt::format("{} · {}", channel_label(task->channel), status_label(task->status)));
  }
  return labels;
}

std::vector<NotifyHistoryItemDto> build_notify_history(const std::vector<ReminderTask>& tasks,
                                                       uint32_t max_attempts) {
  constexpr size_t kLimit = 50;
  // A failed reminder's due time is its next attempt, up to half an hour ahead: shown as when it
  // happened, and sorted by it, the row would claim a time to come and stand above what did.
  const auto happened = [](const ReminderTask& t) {
    return t.status == ReminderStatus::Sent ? t.sent_at.value_or(t.updated_at) : t.updated_at;
  };
  std::vector<size_t> order = newest_first(tasks, happened);
  if (order.size() > kLimit) order.resize(kLimit);
  std::vector<NotifyHistoryItemDto> rows;
  rows.reserve(order.size());
  for (size_t index : order) {
    const ReminderTask& t = tasks[index];
    NotifyHistoryItemDto row;
    row.id = t.id;
    row.at = happened(t);
    row.time = month_day_minute_label(row.at);
    if (reminder_still_to_deliver(t, max_attempts)) row.next_try_at = t.scheduled_at;
    row.channel = t.channel;
    row.subject = t.title;
    row.status = t.status;
    row.detail = t.last_error;
    row.retry_count = t.retry_count;
    row.can_retry = t.status == ReminderStatus::Failed;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(NotifyHistoryItemDto);
TANDREL_JSON_INSTANTIATE_SHAPE(NotifyHistoryItemDto);

}  // namespace tandrel
