// Texts the assistant wrote from mail: a thread line's title and account of the conversation, a
// decision item's ask and the excerpt it quotes, the recent-inbox digest. They tell what their
// mail said, so they reach the model only as far as that mail would now: not at all under the
// headers-only setting ("S3"), and not while the rules as they are now, or the mail's stored
// decision, protect or ignore one of the mails they were written from (such mail shows the model
// its headers at most). A mail that is no longer stored holds nothing back. The chat's tools
// that hand out these records and the replay of its history both go through here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"
#include "core/pipeline/privacy_gate.h"

namespace tandrel {

class Store;

class DerivedTextGate {
 public:
  // Over the gate of the moment; reads each mail once. Both are borrowed.
  DerivedTextGate(Store& store, const PrivacyGate& gate) : store_(store), gate_(gate) {}

  // Whether texts written from these mails may reach the model now. Store read errors (Core).
  AppResult<bool> open(const std::vector<std::string>& event_ids);

  // A thread line (ThreadLine in record form, its members under "member_event_ids") or a decision
  // item (DecisionItem in record form or its front end view, its mail under "event_id" or
  // "eventId"): its texts become null where they may not reach the model. True when a text was
  // taken out. A value of another shape is left alone. Store read errors (Core).
  AppResult<bool> gate_thread_line(JsonValue& record);
  AppResult<bool> gate_decision_item(JsonValue& record);

 private:
  AppResult<bool> mail_open(const std::string& event_id);

  Store& store_;
  const PrivacyGate& gate_;
  std::map<std::string, bool> seen_;
};

}  // namespace tandrel
