#include "core/pipeline/ai_triage.h"

#include <utility>

namespace tandrel {

CoreResult<ProcessOutcome> run_ai_triage(const CoreEngine& engine, MailEvent event,
                                         EventPreviewProvider& preview_provider,
                                         const RuleEvaluation& evaluation) {
  (void)engine;
  (void)preview_provider;
  (void)evaluation;
  // The event stays pending and without ai_processed_at, so the AI processing of stored mail
  // counts it as unprocessed.
  ProcessOutcome outcome;
  outcome.event = std::move(event);
  outcome.unchanged = false;
  return outcome;
}

CoreResult<std::optional<ReminderTask>> create_event_reminder(const CoreEngine& engine,
                                                              const std::string& event_id,
                                                              ReminderDraft draft) {
  draft.channel = engine.options().reminder_channel;
  auto existing = engine.store()->find_reminder_task(event_id, draft.channel);
  if (!existing) return unexpected(std::move(existing).error());
  if (*existing) return existing;
  ReminderTask task = ReminderTask::create(event_id, std::move(draft));
  if (auto r = engine.store()->insert_reminder_task(task); !r) {
    return unexpected(std::move(r).error());
  }
  return std::optional<ReminderTask>(std::move(task));
}

}  // namespace tandrel
