// Reminder mirroring and the channel list, the service side of the notification channels.
#include <utility>

#include "app/service.h"
#include "core/reminder/channel_mirror.h"

namespace tandrel {

AppResult<void> Service::ensure_channel_reminders(ReminderChannel target) {
  auto twins = mirror_reminders_onto(*core->store(), target, core->options().max_reminder_attempts);
  if (!twins) return unexpected(AppError::Core(std::move(twins).error()));
  return {};
}

std::vector<ChannelEntry> Service::list_channels() {
  refresh_webhook_channel();
  return channels.copy();
}

}  // namespace tandrel
