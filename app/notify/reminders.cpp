// Reminder mirroring and the channel list, the service side of the notification channels.
#include <string>
#include <utility>

#include "app/notify/adapters.h"
#include "app/notify/channel_state.h"
#include "app/notify/notify_service.h"
#include "app/service_context.h"
#include "core/reminder/channel_mirror.h"
#include "core/text/text_helpers.h"

namespace tandrel {

NotifyService::NotifyService(std::shared_ptr<ServiceContext> context,
                             std::shared_ptr<ChannelState> state, Senders senders, Ports ports)
    : context_(std::move(context)),
      state_(std::move(state)),
      senders_(std::move(senders)),
      ports_(std::move(ports)) {}

// Recomputes the row of the local webhook channel from one copy of the settings, so that its
// label, switch and status agree with each other. Other rows stay untouched, and without such a
// row nothing changes.
void NotifyService::refresh_webhook_channel() {
  const auto copy = state_->webhook_settings.copy();
  // A URL of nothing but whitespace counts as none.
  const bool has_url = copy.url && !trim_unicode_whitespace(*copy.url).empty();
  const bool on = copy.enabled && has_url;
  state_->channels.write([&](std::vector<ChannelEntry>& list) {
    for (auto& entry : list) {
      if (entry.id != kLocalWebhookChannelId) continue;
      entry.meta = std::string(webhook_kind_label(copy.kind)) + " 群机器人 · " +
                   (has_url ? "已保存 URL" : "待配置 URL");
      entry.on = on;
      // A missing URL outranks the switch: enabled without a URL is Unconfigured, not Disabled,
      // and only a saved URL with the switch off gives Disabled.
      entry.status = on        ? ChannelStatus::Enabled
                     : has_url ? ChannelStatus::Disabled
                               : ChannelStatus::Unconfigured;
    }
  });
}

// The attempt limit comes from the core's options. On success the mirroring's result is dropped,
// so a caller learns only whether it failed.
AppResult<void> NotifyService::ensure_channel_reminders(ReminderChannel target) {
  auto twins = mirror_reminders_onto(*context_->core->store(), target,
                                     context_->core->options().max_reminder_attempts);
  if (!twins) return unexpected(AppError::Core(std::move(twins).error()));
  return {};
}

// The caller gets its own list; changing it does not change the shared one.
std::vector<ChannelEntry> NotifyService::list_channels() const { return state_->channels.copy(); }

bool NotifyService::channel_on(std::string_view id, bool when_missing) const {
  return channel_row_on(*state_, id, when_missing);
}

AppResult<void> NotifyService::publish_bubble(const BubbleSpecDto& bubble) {
  if (auto r = senders_.bubble_sink->publish(bubble); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  return {};
}

}  // namespace tandrel
