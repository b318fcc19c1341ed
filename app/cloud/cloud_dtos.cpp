#include "app/cloud/cloud_dtos.h"

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudStatusDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudStatusDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudDeviceCodeDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudDeviceCodeDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudPkceStartDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudPkceStartDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudMeDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudMeDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudDeviceDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudDeviceDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudSyncKindDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudSyncKindDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(CloudSyncReportDto);
TANDREL_JSON_INSTANTIATE_SHAPE(CloudSyncReportDto);

}  // namespace tandrel
