#include "app/cloud/sync_wire.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(PullResponse);
TANDREL_JSON_DEFINE_ENTRY_POINTS(PushResponse);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RegisterDeviceResponse);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RegisterDeviceRequest);

}  // namespace tandrel
