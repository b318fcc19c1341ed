#include "app/mail/mail_intake.h"

#include <utility>

#include "app/ai/ai_processing.h"
#include "app/rules/first_scan_rules.h"
#include "app/service_context.h"
#include "core/util/try.h"

namespace tandrel {

// Only with the AI on does the triage's classification count as AI work; with it off the mail is
// sorted by the local heuristic alone, as the batch (which then does nothing) reports.
MailIntake::MailIntake(const ServiceContext& context, const AiRuntimeView& ai_runtime,
                       const MailService::Ports& ports)
    : context_(context),
      ports_(ports),
      ai_enabled_(ai_runtime.read([](const AiRuntime& ai) { return ai.enabled; })),
      previews_(context.core->store()),
      tally_(first_scan_tally(context.core->store())),
      after_triage_(context, ports.extract_decision, ports.derive_candidate_asks,
                    ports.dispatch_notifications) {}

CoreResult<NewMailIntake> MailIntake::take(FetchedMessage message,
                                           const std::optional<std::string>& progress_uid) {
  TANDREL_TRY(outcome,
              process_mail_event(*context_.core, std::move(message), previews_, progress_uid));
  NewMailIntake intake;
  if (outcome.unchanged) return intake;
  intake.imported = true;
  // A failed extraction has put the mail back in the AI queue: the sync goes on with it stored.
  const auto settled = after_triage_.settle(outcome.event, !outcome.memory_candidates.empty());
  intake.ai_processed = ai_enabled_ && outcome.classification_run_id &&
                        outcome.event.ai_processed_at && settled.has_value();
  tally_->fold(outcome.event);
  return intake;
}

AppResult<void> MailIntake::end_pass() {
  if (auto r = context_.core->store()->catch_up_search_index(); !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  return after_triage_.ask();
}

AppResult<void> MailIntake::finish(uint64_t imported,
                                   std::optional<std::string_view> dispatch_note_target) const {
  if (dispatch_note_target) {
    if (auto r = after_triage_.deliver(*dispatch_note_target); !r) return r;
  }
  if (imported > 0) (void)ports_.suggest_first_scan_rules();
  return {};
}

}  // namespace tandrel
