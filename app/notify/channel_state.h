// The notify feature's live state: the channel list with its switches, the group robot's settings
// and the cloud switch. Built once by the composition root (app/compose/app_services.h) and owned
// by the notify service, which alone writes it; the settings blob reads the switches through the
// face the composition root hands the settings store.
//
// Lock order: the channel list's lock before the webhook settings' lock, never the other way
// round; the cloud switch's lock is taken alone. None is held across a call into another feature.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/notify/channels.h"
#include "app/rw_lock.h"
#include "app/stored/webhook_settings.h"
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
