#include "app/stored/stored_settings.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(UserSettingsBlob);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AppSettingsBlob);

}  // namespace tandrel
