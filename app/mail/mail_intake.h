// The road a new mail takes into the assistant, every stage in one place and in the order it
// runs. A mailbox sync hands each fetched mail to one MailIntake as soon as it has come in (the
// mail of one pass smallest first, so not always in UID order), with the account's last seen UID
// when that mail moves it:
//
//   take(mail), per mail:
//     rules, store,        the core's ingest (process_mail_event): de-duplication, the user's
//     classification,      rules with their hits and audit row, the event with its fetch audit
//     reminders, memory    row (and the account's progress) in one transaction, then the AI
//                          triage of mail the rules leave to it (classification, actions, the
//                          reminder, the memory candidates), or the reminder of the rules' own
//                          decision
//     decision extraction, the after-triage step shared with the AI pass (app/ai/after_triage.h)
//     failure clearing     over the decisions feature's extractor
//     first-scan tally     the mail counted for its sender
//   end_pass(), once a fetched batch is stored:
//     search index         the batch searchable before the next one of a long backlog is fetched
//     candidate asks       the memory candidates the batch's triage proposed get their approval
//                          asks, once for the whole batch (the after-triage step's asks)
//   finish(), once the sync's last batch is stored:
//     reminder delivery    of the reminders the new mail made, when the sync is a command of its
//                          own (the after-triage step's delivery; else its caller delivers once
//                          for all, deliver_after_triage)
//     first-scan           the suggestions look at the senders again, when the sync brought new
//     suggestions          mail
//   then the sync's last report, and the end of its intake (MailChangedDto, the page's
//   "mail_changed"): whatever came of the sync, with the failure's text when it failed
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ai/after_triage.h"
#include "app/ai/ai_runtime.h"
#include "app/error.h"
#include "app/mail/mail_service.h"
#include "core/error/core_error.h"
#include "core/pipeline/ingest.h"
#include "core/store/event_preview_provider.h"

namespace tandrel {

class FirstScanTally;
struct ServiceContext;

// What the intake made of one mail.
struct NewMailIntake {
  // False when the mail was already stored and nothing changed.
  bool imported = false;
  // The mail went through the AI triage while it was brought in and its decision extraction
  // succeeded (only counted with the AI on: with it off the triage is the local heuristic).
  bool ai_processed = false;
};

// The intake of the mail of one sync: it reads once what every mail of the sync needs (whether
// the AI is on, the first-scan tally of the store) and shares the event previews between them.
// The other features are reached through the mail feature's ports.
class MailIntake {
 public:
  MailIntake(const ServiceContext& context, const AiRuntimeView& ai_runtime,
             const MailService::Ports& ports);

  // One new mail: ingested (with `progress_uid` for the account's last seen UID), then, unless it
  // was already stored, settled by the after-triage step and folded into the first-scan tally. An
  // ingest failure is returned as it is and nothing after it runs; the step's failure (a failed
  // extraction, the mail back in the queue of the AI batch) leaves the mail uncounted as AI work.
  CoreResult<NewMailIntake> take(FetchedMessage message,
                                 const std::optional<std::string>& progress_uid);

  // Makes the mail stored so far searchable, then gives the memory candidates its triage
  // proposed their approval asks (through the ports), once for the batch. Store errors as Core;
  // the derivation's error as it is.
  AppResult<void> end_pass();

  // The tail of the sync, once its last batch is stored: the delivery of its reminders when
  // `dispatch_note_target` is given (see dispatch_after_intake; none when the caller delivers
  // once for several mailboxes), then, when `imported` mail came in, the first-scan suggestions
  // (their failure is not the sync's). Only the note of a failed delivery can fail.
  AppResult<void> finish(uint64_t imported,
                         std::optional<std::string_view> dispatch_note_target) const;

 private:
  const ServiceContext& context_;
  const MailService::Ports& ports_;
  bool ai_enabled_;
  StoreEventPreviewProvider previews_;
  std::shared_ptr<FirstScanTally> tally_;
  AfterTriage after_triage_;
};

}  // namespace tandrel
