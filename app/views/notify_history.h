// The delivery history of the reminders as the front end shows it: a pure function of the
// reminders the caller has already read. It reads no store, takes no lock and never fails; every
// clock text is in the user's local time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/reminder_task.h"
#include "core/time/utc_time.h"

namespace tandrel {

// A reminder's channel and status as the delivery history words them, in the enums' order.
struct DeliveryChannelNames {
  static constexpr std::string_view name = "DeliveryChannel";
  static constexpr std::array<std::string_view, 3> names = {"桌面气泡", "OS 原生通知",
                                                            "本地 Webhook"};
};
struct DeliveryStatusNames {
  static constexpr std::string_view name = "DeliveryStatus";
  static constexpr std::array<std::string_view, 4> names = {"待投递", "已送达", "投递失败",
                                                            "已忽略"};
};
static_assert(DeliveryChannelNames::names.size() == EnumNames<ReminderChannel>::names.size());
static_assert(DeliveryStatusNames::names.size() == EnumNames<ReminderStatus>::names.size());

// One reminder as a row of the delivery history.
struct NotifyHistoryItemDto {
  std::string id;
  std::string time;  // `at` as "%m-%d %H:%M" in local time
  // When the row's last step happened: the delivery of a sent reminder, else its last change
  // (made, a failed attempt, passed over, put back for a retry). Also for a screen that shows it
  // in the user's own time zone.
  UtcTime at;
  ReminderChannel channel = ReminderChannel::Bubble;  // written as its DeliveryChannelNames word
  std::string subject;
  ReminderStatus status = ReminderStatus::Pending;  // written as its DeliveryStatusNames word
  std::optional<std::string> detail;
  uint32_t retry_count = 0;
  bool can_retry = false;
  // When the next attempt falls due, for a reminder that still has one (pending, or failed with
  // attempts left); none for one that was sent, passed over or given up.
  std::optional<UtcTime> next_try_at;

  bool operator==(const NotifyHistoryItemDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(NotifyHistoryItemDto)
};

template <>
struct Fields<NotifyHistoryItemDto> {
  static constexpr std::string_view name = "NotifyHistoryItemDto";
  template <class T = NotifyHistoryItemDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("time", &T::time),
      required("at", &T::at),
      required<EnumCodec<ReminderChannel, DeliveryChannelNames>>("channel", &T::channel),
      required("subject", &T::subject),
      required<EnumCodec<ReminderStatus, DeliveryStatusNames>>("status", &T::status),
      optional("detail", &T::detail),
      required("retryCount", &T::retry_count),
      required("canRetry", &T::can_retry),
      optional("nextTryAt", &T::next_try_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(NotifyHistoryItemDto);

// The 50 reminders whose last step happened latest (`at`, stable), newest first, as history rows;
// `max_attempts` tells a failed reminder that is tried again from one given up.
std::vector<NotifyHistoryItemDto> build_notify_history(const std::vector<ReminderTask>& tasks,
                                                       uint32_t max_attempts);

// "{channel label} · {status label}" of each reminder, in order.
std::vector<std::string> reminder_delivery_labels(const std::vector<const ReminderTask*>& tasks);

}  // namespace tandrel
