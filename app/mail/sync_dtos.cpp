/*
 * Generates the JSON codecs for the records declared in the header, whose Fields lists give the
 * keys. Each record marked there with TANDREL_JSON_ENTRY_POINTS and TANDREL_JSON_EXTERN_CODEC has
 * its pair of macros here, so a new record needs both lines.
 */
#include "app/mail/sync_dtos.h"

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailboxSyncDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MailboxSyncDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RefetchSummaryDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RefetchSummaryDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AttachmentBytesDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AttachmentBytesDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(TopSenderDto);
TANDREL_JSON_INSTANTIATE_SHAPE(TopSenderDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(FirstScanSummaryDto);
TANDREL_JSON_INSTANTIATE_SHAPE(FirstScanSummaryDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ThreadRefreshSummaryDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ThreadRefreshSummaryDto);

}  // namespace tandrel
