// The non-secret part of the group-robot configuration, stored as compact JSON text in its own
// credential entry. The robot URL and the signing secret are separate secrets and never part of
// it.
#pragma once

#include <string>
#include <vector>

#include "app/wire/json_forms.h"
#include "core/records/json_entry.h"
#include "core/records/notification_event.h"  // WebhookKind

namespace tandrel {

struct WebhookPersistedConfig {
  // The robot kind as text ("dingtalk" or "wecom_bot" when written by the service). Kept free:
  // an unknown kind reads here and is refused only where it is parsed into the channel's kind.
  std::string kind = "dingtalk";
  // Mobile numbers mentioned in robot messages.
  std::vector<std::string> mention_mobiles;
  bool enabled = false;

  bool operator==(const WebhookPersistedConfig&) const = default;
  TANDREL_JSON_ENTRY_POINTS(WebhookPersistedConfig)
  TANDREL_JSON_STREAM_READER(WebhookPersistedConfig)
};

// All three members are required; the array form has exactly three elements.
template <>
struct Fields<WebhookPersistedConfig> {
  static constexpr std::string_view name = "WebhookPersistedConfig";
  template <class T = WebhookPersistedConfig>
  static inline const auto list = std::tuple{
      required("kind", &T::kind),
      required("mention_mobiles", &T::mention_mobiles),
      required("enabled", &T::enabled),
  };
};
TANDREL_JSON_EXTERN_CODEC(WebhookPersistedConfig);

// The configuration stored for a robot of this kind, these mentions and this switch; the kind
// by its stored name ("dingtalk" or "wecom_bot").
WebhookPersistedConfig webhook_config_of(WebhookKind kind, std::vector<std::string> mention_mobiles,
                                         bool enabled);

}  // namespace tandrel
