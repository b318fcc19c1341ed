#include "app/wire/webhook_config.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(WebhookPersistedConfig);

}  // namespace tandrel
