// The entry of every fetched message into the core: de-duplication, storing the mail event with
// its fetch audit row, the user's rules with their hits and audit row, and the disposition the
// rules give. ai_judge and create_task mail continues on the AI path (run_ai_triage).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/pipeline/core_engine.h"
#include "core/pipeline/rule_evaluation.h"
#include "core/records/mail_event.h"
#include "core/records/mail_event_view.h"
#include "core/records/memory.h"
#include "core/records/reminder_task.h"
#include "core/records/shared_enums.h"

namespace tandrel {

// The result of ingesting (or re-processing) one mail event.
struct ProcessOutcome {
  // The stored event after processing.
  MailEvent event;
  // Reminders created, or found already present, for the event in this run.
  std::vector<ReminderTask> reminders;
  // Memory candidates stored in this run (AI path only).
  std::vector<MemoryCandidate> memory_candidates;
  // Present whenever the rules were evaluated in this run.
  std::optional<RuleEvaluation> rule_evaluation;
  // The classification run (AI path only).
  std::optional<std::string> classification_run_id;
  // True when nothing changed: the message was already stored, or the classification reused an
  // identical earlier run. The mailbox sync counts every other outcome as new mail.
  bool unchanged = false;
};

// The privacy level an event gets for the access level its rules give: metadata s1_rules,
// header s3_mail_header, sanitized_summary s2_memory, body s4_mail_body, attachment
// s5_attachment.
PrivacyLevel privacy_level_for_access(AccessLevel level);

// Ingests one fetched message: a stored event of the same mailbox with the same UID or
// Message-ID is returned unchanged (nothing written), unless an earlier ingest of it was cut
// short after storing it and before deciding it (pending, no AI outcome and no AI failure): then
// its rules run again, without recording their hits a second time, and it is decided as a new
// event would be. Otherwise the event (with its body unless the account caches headers only),
// its fetch audit row, its rule hits and rule audit row, and the decision the rules give are
// stored in one transaction, together with the account's last seen UID raised to
// `progress_uid` when one is given and the rules decided the mail; then the reminder of that
// decision, or the AI path for ai_judge and create_task mail (which leaves the progress to the
// caller). A failure of that transaction stores nothing; failures after it (the AI path, the
// reminder) are returned as they are and what was written before stays written. The body's
// error, when the message carries one, is only recorded in the fetch audit row.
// Whether ingest left the stored event before it was decided: its sync was cut short after the
// event and its rule rows were stored and before the AI path decided it. process_mail_event goes
// on with such an event when its message comes again.
bool ingest_left_undecided(const MailEvent& event);

CoreResult<ProcessOutcome> process_mail_event(
    const CoreEngine& engine, FetchedMessage message, EventPreviewProvider& preview_provider,
    const std::optional<std::string>& progress_uid = std::nullopt);

}  // namespace tandrel
