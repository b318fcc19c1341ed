// Texts the assistant wrote from mail: a thread line's title and account of the conversation, a
// decision item's ask and the excerpt it quotes, the recent-inbox digest, a reply drafted to a
// mail (saved, or waiting in a confirmation), a memory drawn from mail (approved or not), and the
// audit log's notes and the agent's asks about such records. They tell what their mail said, so
// they reach the model only as far as that mail would now: not at all under the headers-only
// setting ("S3"), and not while the rules as they are now, or the mail's stored decision, protect
// or ignore one of the mails they were written from (such mail shows the model its headers at
// most). A mail that is no longer stored holds nothing back. The chat's tools that hand out these
// records and the replay of its history both go through here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"
#include "core/pipeline/privacy_gate.h"

namespace tandrel {

class Store;
struct MemoryItem;

class DerivedTextGate {
 public:
  // Over the gate of the moment; reads each record once. Both are borrowed.
  DerivedTextGate(Store& store, const PrivacyGate& gate) : store_(store), gate_(gate) {}

  // Whether texts written from these mails may reach the model now. Store read errors (Core).
  AppResult<bool> open(const std::vector<std::string>& event_ids);

  // Whether the memory's title and summary may reach the model now: not while a stored mail it
  // was drawn from (source_event_id, source_event_ids) is protected or ignored; a memory the
  // user wrote or the chat proposed names no stored mail and is open. Sensitivity is
  // memory_reaches_model's to judge. Store read errors (Core).
  AppResult<bool> memory_open(const MemoryItem& item);

  // Whether what the system wrote about the record of that id (an audit note's text, a prompt or
  // a button naming it) may reach the model now: a mail ("event_...") as open() says, a thread
  // line, decision item, reminder, reply draft or memory candidate as their source mail says, a
  // memory as memory_open says, an agent ask as every record it refers to says. A record of one
  // of those kinds that is gone is closed (what it came from is unknown); an id of any other kind
  // (a rule, an assignment, the settings) is open. Store read errors (Core).
  AppResult<bool> record_open(const std::string& id);

  // A thread line (ThreadLine in record form, its members under "member_event_ids") or a decision
  // item (DecisionItem in record form or its front end view, its mail under "event_id" or
  // "eventId"): its texts become null where they may not reach the model. True when a text was
  // taken out. A value of another shape is left alone. Store read errors (Core).
  AppResult<bool> gate_thread_line(JsonValue& record);
  AppResult<bool> gate_decision_item(JsonValue& record);
  // A MemoryItem in record form: "title" and "summary" null unless memory_open.
  AppResult<bool> gate_memory_item(JsonValue& record);
  // An OutgoingMessageDto view: "subject", "bodyText" and "bodyHtml" null while the mail it
  // replies to ("sourceEventId") may not show its texts; a new mail (no source) is left alone.
  AppResult<bool> gate_draft(JsonValue& draft);
  // draft_reply's arguments: the reply waiting in them (kHeldReplyKey) loses "subject" and "body"
  // while the mail it answers ("eventId", "event_id" or "id") may not show its texts.
  AppResult<bool> gate_held_reply(JsonValue& args);
  // An AuditEntryDto view: "emphasis" (the note's own text) null unless record_open of its
  // "target".
  AppResult<bool> gate_audit_row(JsonValue& row);
  // An AgentAskDto view: its "question" and the "label" of each of its "contextRefs" null unless
  // record_open of its "id".
  AppResult<bool> gate_ask(JsonValue& ask);

 private:
  struct Mail {
    bool stored = false;
    bool closed = false;  // protected or ignored by the rules now or by its decision
  };
  AppResult<Mail> mail(const std::string& event_id);
  AppResult<bool> mail_open(const std::string& event_id);
  // Open unless one of the ids names a stored mail that open() would close.
  AppResult<bool> stored_sources_open(const std::vector<std::string>& ids);
  AppResult<bool> find_record_open(const std::string& id);
  AppResult<std::optional<std::string>> reminder_mail(const std::string& reminder_id);

  Store& store_;
  const PrivacyGate& gate_;
  std::map<std::string, Mail> mails_;
  std::map<std::string, bool> records_;
  // Each reminder's mail, read on first use.
  std::optional<std::map<std::string, std::string>> reminder_mails_;
};

}  // namespace tandrel
