// The notify feature's live state: the channel list with its switches, the group robot's settings
// and the cloud switch. Built once by the composition root (app/compose/app_services.h) and owned
// by the notify service; the settings feature, which loads, saves and shows the robot's settings
// and the switches, and the keepers of the settings blob (app/settings/settings_keeping.h), which
// holds the switches, are handed it too. Each lock is taken in the order of
// app/settings/live_settings.h.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/notify/channels.h"
#include "app/rw_lock.h"
#include "app/wire/webhook_settings.h"
#include "core/records/notification_event.h"

namespace tandrel {

struct ChannelState {
  RwLock<std::vector<ChannelEntry>> channels;
  RwLock<WebhookSettings> webhook_settings;
  // The cloud channel switch.
  RwLock<bool> cloud_on;
};

// Whether the channel row with that id is switched on; `when_missing` when there is no such row.
bool channel_row_on(const ChannelState& state, std::string_view id, bool when_missing);

// The robot target when the webhook is usable: the "local-webhook" row on, the settings
// enabled and a URL that is not blank; the URL trimmed, the secret trimmed (none when blank).
std::optional<WebhookTarget> usable_webhook_target(const ChannelState& state);

}  // namespace tandrel
