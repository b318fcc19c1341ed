// The path a new mail takes into the assistant, in one place: the core's ingest (de-duplication,
// storing, the user's rules, the triage and the reminders of its decision), then the decision
// extraction of decided mail and the first-scan tally of its sender. A mailbox sync
// sends each fetched mail through it, makes each fetched batch searchable when the batch is
// stored, and ends with the intake's tail: the first-scan suggestions and the delivery of the
// reminders the new mail made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
class MailIntake {
 public:
  // Whether the AI is on is read off the runtime once; the decision extraction goes through the
  // mail feature's ports.
  MailIntake(const ServiceContext& context, const RwLock<AiRuntime>& ai_runtime,
             const MailService::Ports& ports);

  // One new mail: ingested (process_mail_event, with `progress_uid` for the account's last seen
  // UID), then, unless it was already stored, folded into the first-scan tally and given its
  // decision extraction. An ingest failure is returned as it is and nothing after it runs; a
  // failed extraction only leaves the mail uncounted as AI work (it is back in the queue of the
  // AI batch).
  CoreResult<NewMailIntake> intake_new_mail(FetchedMessage message,
                                            const std::optional<std::string>& progress_uid);

 private:
  const ServiceContext& context_;
  const MailService::Ports& ports_;
  bool ai_enabled_;
  StoreEventPreviewProvider previews_;
  std::shared_ptr<FirstScanTally> tally_;
};

// Makes the mail stored so far searchable: a fetched batch is searchable as soon as it is stored,
// before the next batch of a long backlog is fetched. Store errors as Core.
AppResult<void> make_intake_searchable(const ServiceContext& context);

// Delivers the reminders new mail made (through the ports), once for all the mail a command
// brought in; a failed delivery is only noted "通知投递失败" with its text against
// `note_target`. Only the note can fail.
AppResult<void> dispatch_after_intake(const ServiceContext& context,
                                      const MailService::Ports& ports,
                                      std::string_view note_target);

// The tail of a mailbox's intake, once its last batch is stored: the delivery of its reminders
// when the sync is a command of its own (`dispatch_note_target`, see dispatch_after_intake; none
// when the caller delivers once for several mailboxes), then, when the sync brought new mail, the
// first-scan suggestions look at the senders again (their failure is not the sync's). Only the
// note of a failed delivery can fail.
AppResult<void> finish_intake(const ServiceContext& context, const MailService::Ports& ports,
                              uint64_t imported,
                              std::optional<std::string_view> dispatch_note_target);

}  // namespace tandrel
