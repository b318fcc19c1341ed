// Notification dispatch: one delivery pass over the due reminders with the channels that are
// switched on in the channel list.
#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <utility>

#include "app/audit_note.h"
#include "app/notify/system_channel.h"
#include "app/service.h"
#include "core/pipeline/reminder_dispatch.h"

namespace tandrel {
namespace {

bool row_on(const Service& service, std::string_view id, bool when_missing) {
  return service.channels.read([&](const std::vector<ChannelEntry>& rows) {
    for (const ChannelEntry& row : rows) {
      if (row.id == id) return row.on;
    }
    return when_missing;
  });
}

}  // namespace

// Only the system channel has a delivery object so far; the bubble window and the group robot
// get theirs with their features, and until then their due reminders fail in the pass with
// "notification adapter missing" and no robot twins are made.
AppResult<void> Service::dispatch_notifications() {
  const bool desktop_on = row_on(*this, "desktop", false);
  if (desktop_on) {
    if (auto r = ensure_channel_reminders(ReminderChannel::System); !r) return r;
  }

  ChannelAdapters adapters;
  if (desktop_on)
    adapters[ReminderChannel::System] = std::make_shared<SystemChannel>(toast_notifier);

  // The pass takes the process-wide delivery lock itself, so passes of the background tick and
  // of a command never deliver one reminder twice.
  auto handled = dispatch_due_reminders(*core, now_utc(), adapters);
  if (!handled) return unexpected(AppError::Core(std::move(handled).error()));
  if (handled->empty()) return {};
  return record_audit_note(*core->store(), "note", "通知投递",
                           fmt::format("{} 条", handled->size()), "notify-dispatch");
}

}  // namespace tandrel
