// The AI path of a mail event and the reminder helper it shares with ingest.
//
// The triage is not built yet: until it is, ai_judge and create_task mail stays stored with
// decision pending and without ai_processed_at, so the AI processing of stored mail picks it
// up later. The entry points are fixed so that ingest does not change when the triage arrives.
#pragma once

#include <optional>
#include <string>

#include "core/error/core_error.h"
#include "core/pipeline/core_engine.h"
#include "core/pipeline/ingest.h"
#include "core/pipeline/rule_evaluation.h"
#include "core/records/mail_event.h"
#include "core/records/reminder_task.h"

namespace tandrel {

// Runs the AI path for a stored event at the access level of its rule evaluation. The
// outcome's rule_evaluation is always empty (ingest fills it in). For now the event is returned
// as stored (still pending), with no reminders, candidates or run, and unchanged false.
CoreResult<ProcessOutcome> run_ai_triage(const CoreEngine& engine, MailEvent event,
                                         EventPreviewProvider& preview_provider,
                                         const RuleEvaluation& evaluation);

// The reminder of an event for a draft: the draft's channel is replaced by the context's
// reminder channel; an existing reminder of the event on that channel is returned as it is;
// otherwise a pending reminder is created from the draft and stored. Store failures are
// returned as they are.
CoreResult<std::optional<ReminderTask>> create_event_reminder(const CoreEngine& engine,
                                                              const std::string& event_id,
                                                              ReminderDraft draft);

}  // namespace tandrel
