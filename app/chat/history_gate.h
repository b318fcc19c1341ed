// What the chat planner is shown again of a session's earlier turns. A mail body the user opened
// for one answer serves that answer only, and a mail that a rule now protects or blocks is not
// shown again as it was: every mail in an earlier tool result or email card passes the privacy
// gate as it stands now, without any grant.
#pragma once

#include <vector>

#include "app/error.h"
#include "core/pipeline/privacy_gate.h"
#include "core/records/chat.h"

namespace tandrel {

class Store;

// The turns with, in each successful tool result, every mail item (an object whose "id" names a
// mail event, "event_..."): left out (or null in place of an object member) when the mail is
// gone or ignored; its "summary" and "preview" null where the gate keeps them back; its
// "bodyText" null and "bodyAccess" "metadata_only" always. Email cards of answers are left out
// or cut to subject and sender the same way. Other turns stay as they are. Store read errors are
// returned (Core).
AppResult<std::vector<ChatTurn>> gate_history_turns(Store& store, const PrivacyGate& gate,
                                                    std::vector<ChatTurn> turns);

}  // namespace tandrel
