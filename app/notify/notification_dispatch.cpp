// Notification dispatch: one delivery pass over the due reminders with the channels that are
// switched on in the channel list.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/audit_note.h"
#include "app/notify/bubble_channel.h"
#include "app/notify/channel_state.h"
#include "app/notify/channels.h"
#include "app/notify/notify_service.h"
#include "app/notify/outgoing_reminder_check.h"
#include "app/notify/system_channel.h"
#include "app/notify/webhook_channel.h"
#include "app/service_context.h"
#include "core/pipeline/reminder_dispatch.h"
#include "core/reminder/channel_mirror.h"
#include "core/text/redaction.h"
#include "core/text/text_helpers.h"

namespace tandrel {

bool channel_row_on(const ChannelState& state, std::string_view id, bool when_missing) {
  return state.channels.read([&](const std::vector<ChannelEntry>& rows) {
    for (const ChannelEntry& row : rows) {
      if (row.id == id) return row.on;
    }
    return when_missing;
  });
}

std::optional<WebhookTarget> usable_webhook_target(const ChannelState& state) {
  if (!channel_row_on(state, kLocalWebhookChannelId, false)) return std::nullopt;
  const WebhookSettings settings = state.webhook_settings.copy();
  if (!settings.enabled || !settings.url) return std::nullopt;
  const std::string_view url = trim_unicode_whitespace(*settings.url);
  if (url.empty()) return std::nullopt;
  WebhookTarget target{std::string(url), std::nullopt, settings.kind};
  if (settings.secret) {
    const std::string_view secret = trim_unicode_whitespace(*settings.secret);
    if (!secret.empty()) target.secret = std::string(secret);
  }
  return target;
}

AppResult<uint64_t> NotifyService::dispatch_pass() {
  ServiceContext& context = *context_;
  ChannelState& state = *state_;
  if (!earlier_tests_ended_) {
    if (auto r = end_earlier_test_deliveries(); !r) return unexpected(std::move(r).error());
    earlier_tests_ended_ = true;
  }
  if (const auto webhook = usable_webhook_target(state)) {
    // The robot's token sits in its URL; a failure text that still names it must not reach a
    // stored row.
    register_webhook_secrets(*context.core->store()->secrets(), *webhook);
    if (auto r = ensure_channel_reminders(ReminderChannel::LocalWebhook); !r) {
      return unexpected(std::move(r).error());
    }
  }
  if (channel_row_on(state, kDesktopChannelId, false)) {
    if (auto r = ensure_channel_reminders(ReminderChannel::System); !r) {
      return unexpected(std::move(r).error());
    }
  }
  if (channel_row_on(state, "bubble", true)) {
    if (auto r = ensure_channel_reminders(ReminderChannel::Bubble); !r) {
      return unexpected(std::move(r).error());
    }
  }

  ChannelAdapters adapters;
  if (channel_row_on(state, "bubble", true)) {
    adapters[ReminderChannel::Bubble] = std::make_shared<BubbleChannel>(
        context.core->store(), senders_.bubble_sink, kReminderBubbleDismissMs);
  }
  if (channel_row_on(state, kDesktopChannelId, false)) {
    adapters[ReminderChannel::System] = std::make_shared<SystemChannel>(senders_.toast_notifier);
  }
  if (auto webhook = usable_webhook_target(state)) {
    const auto mentions =
        state.webhook_settings.read([](const WebhookSettings& w) { return w.mention_mobiles; });
    adapters[ReminderChannel::LocalWebhook] = std::make_shared<RuleCheckedChannel>(
        std::make_shared<WebhookChannel>(std::move(*webhook), mentions, senders_.webhook_sender),
        context.core);
  }

  auto handled = dispatch_due_reminders(*context.core, now_utc(), adapters);
  if (!handled) return unexpected(AppError::Core(std::move(handled).error()));
  // A notification service that cannot be reached is the channel's state, told once when it
  // is found missing, not a failure of each reminder it would have carried.
  if (auto desktop = handled->reachability.find(ReminderChannel::System);
      desktop != handled->reachability.end()) {
    const bool newly_unreachable = state.channels.write([&](std::vector<ChannelEntry>& rows) {
      return note_desktop_reachability(rows, desktop->second);
    });
    if (newly_unreachable) {
      if (auto r = record_audit_note(*context.core->store(), "note", "系统通知无法连接",
                                     *desktop->second, kDesktopChannelId);
          !r) {
        return unexpected(std::move(r).error());
      }
    }
  }
  const uint64_t count = handled->attempted.size();
  if (count == 0) return count;
  if (auto r = record_audit_note(*context.core->store(), "note", "通知投递",
                                 fmt::format("{} 条", count), "notify-dispatch");
      !r) {
    return unexpected(std::move(r).error());
  }
  return count;
}

AppResult<uint64_t> NotifyService::dispatch_notifications() {
  std::lock_guard lock(reminder_delivery_mutex());
  return dispatch_pass();
}

}  // namespace tandrel
