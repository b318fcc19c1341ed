// What follows the triage of a mail, on both roads a mail is triaged: the intake of new mail
// (MailIntake::take, the triage inside the core's ingest) and the AI pass over stored mail
// (AiService::process_event). Its stages, in order:
//
//   decision extraction  of mail the triage decided (extract_decisions_with)
//   failure clearing     the failures counted on a mail the AI has now judged are forgotten
//   candidate asks       the memory candidates the triage proposed get their approval asks
//   delivery             the reminders the triage made are delivered
//
// The first two run per mail (settle); the asks and the delivery may be owed by many mail and
// run once for them (ask, deliver), which the intake does per fetched batch and per sync.
//
// Error policy: a failed extraction is returned to the caller, never swallowed here. Before it is
// returned the mail is back in the AI queue (pending, the failure counted on it and noted
// "决断抽取失败回退"), its failures are not cleared and its candidates' asks stay owed, so no
// mail is lost by the failure. Returning it is what lets each caller report it truthfully: the AI
// pass reports that mail as failed (swallowing it would report a pass that succeeded over mail
// that is pending again), and the intake counts the mail as not yet AI work while the sync goes
// on, since the mail itself is stored. A failed delivery is only noted "通知投递失败": the
// reminders stay due and the next delivery sends them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/ai/ai_processing.h"
#include "app/error.h"
#include "core/records/mail_event.h"

namespace tandrel {

struct ServiceContext;

// Runs one of the other features' steps for many mail at once: the count of what it made.
using TriageCountStep = std::function<AppResult<uint64_t>()>;

// Delivers the reminders due (through `dispatch`); a failed delivery is noted "通知投递失败"
// with its text against `note_target`. Only the note can fail.
AppResult<void> deliver_after_triage(const ServiceContext& context, const TriageCountStep& dispatch,
                                     std::string_view note_target);

// The after-triage step of one road. It holds references to what it is given, which outlive it.
class AfterTriage {
 public:
  AfterTriage(const ServiceContext& context, const DecisionExtractor& extract,
              const TriageCountStep& derive_asks, const TriageCountStep& dispatch);

  // One triaged mail, as stored after its triage: its decision extraction, then, when the AI
  // judged it (ai_processed_at) and the extraction did not fail, its counted failures cleared.
  // `proposed_candidates` says its triage proposed memory candidates: their asks are owed from
  // then on, whatever the extraction gave. True when a decision was extracted, false when the
  // mail was not eligible; a failed extraction or store write is returned (see above).
  AppResult<bool> settle(const MailEvent& event, bool proposed_candidates);

  // Derives the approval asks owed since the last call, once for all of them; nothing is called
  // when none are owed. The derivation's error is returned and the asks stay owed.
  AppResult<void> ask();

  // Delivers the reminders the triaged mail made (deliver_after_triage).
  AppResult<void> deliver(std::string_view note_target) const;

 private:
  const ServiceContext& context_;
  const DecisionExtractor& extract_;
  const TriageCountStep& derive_asks_;
  const TriageCountStep& dispatch_;
  bool asks_owed_ = false;
};

}  // namespace tandrel
