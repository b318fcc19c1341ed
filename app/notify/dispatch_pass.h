// The notification dispatch pass; shared by the dispatch and the channel commands, which change
// reminders a pass could be delivering. Passes take turns under the core's
// reminder_delivery_mutex() (core/reminder/channel_mirror.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/error.h"
#include "core/records/notification_event.h"

namespace tandrel {

class Service;

// Whether the channel row with that id is switched on; `when_missing` when there is no such row.
bool channel_row_on(const Service& service, std::string_view id, bool when_missing);

// The robot target when the webhook is usable: the "local-webhook" row on, the settings
// enabled and a URL that is not blank; the URL trimmed, the secret trimmed (none when blank).
std::optional<WebhookTarget> usable_webhook_target(const Service& service);

// One dispatch pass (see Service::dispatch_notifications); the caller holds
// reminder_delivery_mutex() for the whole pass, twins included, so that a pass of the background
// thread and one of a command never deliver one reminder twice.
AppResult<uint64_t> dispatch_pass(Service& service);

}  // namespace tandrel
