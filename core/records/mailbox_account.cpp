#include "core/records/mailbox_account.h"

#include "core/json/codec_impl.h"

namespace tandrel {

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailboxAccount);

}  // namespace tandrel
