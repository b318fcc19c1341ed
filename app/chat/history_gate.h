// What the chat planner is shown again of a session's earlier turns. A mail body the user opened
// for one answer serves that answer only, and a mail that a rule now protects or blocks is not
// shown again as it was: every mail in an earlier tool result or email card passes the privacy
// gate as it stands now, without any grant, and so does every text the assistant wrote from mail
// (thread lines, decision items, the recent-inbox digest, and its own answers made from them).
#pragma once

#include <vector>

#include "app/error.h"
#include "core/pipeline/privacy_gate.h"
#include "core/records/chat.h"

namespace tandrel {

class Store;

// What an earlier answer is replayed as when the mail texts it was made from are kept back now.
inline constexpr std::string_view kAnswerWithheldText =
    "（这条回答所依据的邮件内容按当前隐私设置不再提供，已略去）";

// The turns with, in each successful tool result:
// - every mail item (an object whose "id" names a mail event, "event_..."): left out (or null in
//   place of an object member) when the mail is gone or ignored; its "summary" and "preview"
//   null where the gate keeps them back; its "bodyText" null and "bodyAccess" "metadata_only"
//   always;
// - every thread line and decision item ("thread_..." or "decision_..." with the record's source
//   mail): its texts null where DerivedTextGate keeps them back;
// - a recent-inbox digest: its "summary" null and "highlights" empty unless every mail it lists
//   may show the model what the digest was given of it (and DerivedTextGate lets it through).
// Email cards of answers are left out or cut to subject and sender the same way; thread-line and
// decision cards show only their id when their record's texts are kept back or it is gone. An
// answer of an exchange (the turns from one user turn to the next) whose tool results lost any
// mail text here is replayed as kAnswerWithheldText. Other turns stay as they are. Store read
// errors are returned (Core).
AppResult<std::vector<ChatTurn>> gate_history_turns(Store& store, const PrivacyGate& gate,
                                                    std::vector<ChatTurn> turns);

}  // namespace tandrel
