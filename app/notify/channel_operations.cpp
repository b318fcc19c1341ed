// The notification screen's operations: switching a channel, a test delivery through the live
// channels and the retry of a failed delivery.
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/audit_note.h"
#include "app/notify/channel_state.h"
#include "app/notify/notify_service.h"
#include "app/service_context.h"
#include "core/records/record_id.h"
#include "core/reminder/channel_mirror.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The event every test delivery is stored for and its title, which the twins on the other
// channels keep too.
constexpr std::string_view kTestDeliveryEvent = "manual-event";
constexpr std::string_view kTestDeliveryTitle = "坦德尔投递测试";

bool is_test_delivery(const ReminderTask& task) {
  return task.title == kTestDeliveryTitle && task.event_id.size() > kTestDeliveryEvent.size() &&
         task.event_id.starts_with(kTestDeliveryEvent) &&
         task.event_id[kTestDeliveryEvent.size()] == '_';
}

}  // namespace

AppResult<bool> NotifyService::toggle_channel(const std::string& id) {
  // The switch is kept with the settings; while those cannot be read it would be saved over them.
  if (auto writable = ports_.check_settings_writable(); !writable) {
    return unexpected(std::move(writable).error());
  }
  const bool cloud = state_->cloud_on.copy();
  std::optional<AppError> refused;
  // What was switched, so that a switch that cannot be kept is taken back.
  enum class Switched { Nothing, Row, Robot } switched = Switched::Nothing;
  bool now_on = false;
  state_->channels.write([&](std::vector<ChannelEntry>& rows) {
    ChannelEntry* row = nullptr;
    for (ChannelEntry& r : rows) {
      if (r.id == id) row = &r;
    }
    if (row == nullptr) {
      refused = AppError::NotFound(fmt::format("channel {}", id));
      return;
    }
    if (row->kind == ChannelKind::Cloud && !cloud) return;
    if (row->id != kLocalWebhookChannelId) {
      row->on = !row->on;
      now_on = row->on;
      // The cloud rows follow the cloud switch and are not kept.
      if (row->kind == ChannelKind::Local) switched = Switched::Row;
      return;
    }
    const bool turning_on = !row->on;
    state_->webhook_settings.write([&](WebhookSettings& w) {
      if (turning_on && (!w.url || trim_unicode_whitespace(*w.url).empty())) {
        refused = AppError::Validation("请先在设置页填写本地 Webhook URL");
        return;
      }
      row->on = turning_on;
      w.enabled = turning_on;
      now_on = turning_on;
      switched = Switched::Robot;
    });
  });
  if (refused) return unexpected(std::move(*refused));

  // Kept at once: the robot's switch in the webhook configuration, the others in the settings
  // blob. A switch that cannot be kept is taken back (while the row still holds it), so that what
  // the screen shows is what the next start loads.
  AppResult<void> kept;
  if (switched == Switched::Robot) {
    kept = save_webhook_settings(state_->webhook_settings.copy());
  } else if (switched == Switched::Row) {
    kept = ports_.persist_settings();
  }
  if (!kept) {
    state_->channels.write([&](std::vector<ChannelEntry>& rows) {
      for (ChannelEntry& r : rows) {
        if (r.id != id || r.on != now_on) continue;
        r.on = !now_on;
        if (switched == Switched::Robot) {
          state_->webhook_settings.write([&](WebhookSettings& w) { w.enabled = !now_on; });
        }
      }
    });
    refresh_webhook_channel();
    return unexpected(std::move(kept).error());
  }
  refresh_webhook_channel();
  return channel_row_on(*state_, id, false);
}

AppResult<std::string> NotifyService::send_test_delivery() {
  std::lock_guard lock(reminder_delivery_mutex());
  const std::string event_id = make_prefixed_id(kTestDeliveryEvent);
  const bool webhook_live = usable_webhook_target(*state_).has_value();
  const bool bubble_live = channel_row_on(*state_, "bubble", true);
  const bool desktop_live = channel_row_on(*state_, "desktop", false);
  if (!webhook_live && !bubble_live && !desktop_live) {
    return unexpected(AppError::Validation("请先启用桌面气泡 / 系统原生通知，或配置本地 Webhook"));
  }
  // The one test reminder goes on a live channel, so that it never fails for want of a
  // channel; the pass gives it its twins on the other live ones.
  ReminderDraft draft{std::string(kTestDeliveryTitle), "桌面通知通道测试", now_utc(),
                      ReminderChannel::Bubble};
  if (!bubble_live && desktop_live) {
    draft.channel = ReminderChannel::System;
  } else if (!bubble_live) {
    draft.body = "本地 Webhook 通道测试";
    draft.channel = ReminderChannel::LocalWebhook;
  }
  if (auto r = context_->core->store()->insert_reminder_task(ReminderTask::create(event_id, draft));
      !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  test_events_.insert(event_id);
  auto attempted = dispatch_pass();
  if (!attempted) return unexpected(std::move(attempted).error());
  if (auto r = record_audit_note(*context_->core->store(), "note", "发送测试投递",
                                 fmt::format("{} 个通道", *attempted), event_id);
      !r) {
    return unexpected(std::move(r).error());
  }
  return fmt::format("测试投递已发送到 {} 个通道", *attempted);
}

AppResult<void> NotifyService::end_earlier_test_deliveries() {
  Store& store = *context_->core->store();
  auto all = store.list_reminder_tasks();
  if (!all) return unexpected(AppError::Core(std::move(all).error()));
  const uint32_t attempts = context_->core->options().max_reminder_attempts;
  for (ReminderTask& task : *all) {
    if (!is_test_delivery(task) || test_events_.contains(task.event_id)) continue;
    const bool waiting = task.status == ReminderStatus::Pending ||
                         (task.status == ReminderStatus::Failed && task.retry_count < attempts);
    if (!waiting) continue;
    std::string why(kTestDeliveryEndedWithItsRun);
    if (task.status == ReminderStatus::Failed && task.last_error) {
      why += fmt::format(fmt::runtime(kTestDeliveryEarlierFailure), *task.last_error);
    }
    task.status = ReminderStatus::Dismissed;
    task.last_error = std::move(why);
    task.updated_at = now_utc();
    if (auto r = store.update_reminder_task(task); !r) {
      return unexpected(AppError::Core(std::move(r).error()));
    }
  }
  return {};
}

AppResult<std::string> NotifyService::retry_notification(const std::string& reminder_id) {
  // The check and the reset happen while no pass runs: a pass delivering this reminder right
  // now would otherwise see its "sent" overwritten by the reset and deliver it again.
  std::lock_guard lock(reminder_delivery_mutex());
  auto all = context_->core->store()->list_reminder_tasks();
  if (!all) return unexpected(AppError::Core(std::move(all).error()));
  std::optional<ReminderTask> task;
  for (ReminderTask& t : *all) {
    if (t.id == reminder_id) {
      task = std::move(t);
      break;
    }
  }
  if (!task) return unexpected(AppError::NotFound(fmt::format("notification {}", reminder_id)));
  if (task->status != ReminderStatus::Failed) {
    return unexpected(AppError::Validation("只有失败的投递可以重试"));
  }
  task->reset_for_retry();
  // Retried by the user's hand, it is this run's own.
  if (is_test_delivery(*task)) test_events_.insert(task->event_id);
  if (auto r = context_->core->store()->update_reminder_task(*task); !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  auto attempted = dispatch_pass();
  if (!attempted) return unexpected(std::move(attempted).error());
  if (auto r = record_audit_note(*context_->core->store(), "note", "重试通知投递", task->title,
                                 task->id);
      !r) {
    return unexpected(std::move(r).error());
  }
  return fmt::format("已重试 {} 条投递", *attempted);
}

}  // namespace tandrel
