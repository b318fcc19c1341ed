// What the chat planner is shown again of what it read before: a session's earlier turns, and,
// at each planner step, the tool results of the answer under way. A mail body the user opened
// for one answer serves that answer only, and a mail that a rule now protects or blocks is not
// shown again as it was: every mail in an earlier tool result or email card passes the privacy
// gate as it stands now (earlier turns without any grant), and so does every text the assistant
// wrote from mail (thread lines, decision items, the recent-inbox digest, reply drafts, memory
// drawn from mail, audit notes about such records, the names confirmations and buttons give
// them, and its own answers and calls made from them).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/pipeline/privacy_gate.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;
class Store;

// What an earlier answer is replayed as when the mail texts it was made from are kept back now.
inline constexpr std::string_view kAnswerWithheldText =
    "（这条回答所依据的邮件内容按当前隐私设置不再提供，已略去）";

// The turns with, in each successful tool result:
// - every mail item (an object whose "id" names a mail event, "event_..."): left out (or null in
//   place of an object member) when the mail is gone or ignored; its "summary" and "preview"
//   null where the gate keeps them back; its "bodyText" null and "bodyAccess" "metadata_only"
//   always;
// - every thread line, decision item, memory item, reply draft, audit row and agent ask: its
//   texts null where DerivedTextGate keeps them back;
// - a recent-inbox digest: its "summary" null and "highlights" empty unless every mail it lists
//   may show the model what the digest was given of it (and DerivedTextGate lets it through).
// A reply waiting in a confirmation or a draft_reply call loses its subject and body the same
// way; a confirmation's question and a button's label name their target only as far as its
// texts may go now (by its id otherwise), and so does the user's turn a click stored. Email cards
// of answers are left out or cut to subject and sender the same way; thread-line, decision and
// memory cards show only their id, and draft previews neither subject nor body, when their
// record's texts are kept back or it is gone. Within an exchange (the turns from one user turn to
// the next) whose tool results lost any mail text here, what the model wrote after that result
// goes without it: the answer as kAnswerWithheldText, the arguments of later calls and
// confirmations as {}, and no buttons. Other turns stay as they are. Store read errors are
// returned (Core).
AppResult<std::vector<ChatTurn>> gate_history_turns(Store& store, const PrivacyGate& gate,
                                                    std::vector<ChatTurn> turns);

// The tool results of the exchange under way, gated again before each planner step by the gate
// of that moment, as gate_history_turns gates them except that a body the session may read now
// (the user's grant for this exchange, or an allow rule, as the chat tools decide) keeps its
// "bodyText". One per planner step; reads each mail once.
class ExchangeResultGate {
 public:
  ExchangeResultGate(ChatService& chat, std::string session_id, const PrivacyGate& gate);
  ~ExchangeResultGate();
  ExchangeResultGate(const ExchangeResultGate&) = delete;
  ExchangeResultGate& operator=(const ExchangeResultGate&) = delete;

  // Gates the outcome in place (a failure outcome is left alone); true when a text that was
  // there is taken out. Store and rule read errors (Core).
  AppResult<bool> gate(ToolName tool, ToolOutcome& outcome);

  // What the gate has read of the store so far (app/chat/history_gate.cpp).
  class Lookup;

 private:
  std::unique_ptr<Lookup> mails_;
};

}  // namespace tandrel
