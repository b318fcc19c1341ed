// What a delivery pass reads off the channel list and the webhook settings; shared by the
// notify service and the ask bubbles, which show only while the bubble row is on.
#pragma once

#include <optional>
#include <string_view>

#include "core/records/notification_event.h"

namespace tandrel {

struct ServiceContext;

// Whether the channel row with that id is switched on; `when_missing` when there is no such row.
bool channel_row_on(const ServiceContext& context, std::string_view id, bool when_missing);

// The robot target when the webhook is usable: the "local-webhook" row on, the settings
// enabled and a URL that is not blank; the URL trimmed, the secret trimmed (none when blank).
std::optional<WebhookTarget> usable_webhook_target(const ServiceContext& context);

}  // namespace tandrel
