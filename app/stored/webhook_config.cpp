/*
 * Builds the stored robot configuration from typed values and compiles its JSON codecs.
 */
#include "app/stored/webhook_config.h"

#include <utility>

#include "core/json/codec_impl.h"

namespace tandrel {

WebhookPersistedConfig webhook_config_of(WebhookKind kind, std::vector<std::string> mention_mobiles,
                                         bool enabled) {
  WebhookPersistedConfig config;
  // Stored by name rather than by number; parse_webhook_kind accepts both stored names.
  config.kind = std::string(enum_name(kind));
  config.mention_mobiles = std::move(mention_mobiles);
  config.enabled = enabled;
  return config;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(WebhookPersistedConfig);

}  // namespace tandrel
