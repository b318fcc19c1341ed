#include "app/mail/mail_intake.h"

#include <utility>

#include "app/ai/ai_processing.h"
#include "app/audit_note.h"
#include "app/rules/first_scan_rules.h"
#include "app/service_context.h"

namespace tandrel {

// Only with the AI on does the triage's classification count as AI work; with it off the mail is
// sorted by the local heuristic alone, as the batch (which then does nothing) reports.
MailIntake::MailIntake(const ServiceContext& context, const AiRuntimeView& ai_runtime,
                       const MailService::Ports& ports)
    : context_(context),
      ports_(ports),
      ai_enabled_(ai_runtime.read([](const AiRuntime& ai) { return ai.enabled; })),
      previews_(context.core->store()),
      tally_(first_scan_tally(context.core->store())) {}

CoreResult<NewMailIntake> MailIntake::take(FetchedMessage message,
                                           const std::optional<std::string>& progress_uid) {
  auto outcome = process_mail_event(*context_.core, std::move(message), previews_, progress_uid);
  if (!outcome) return unexpected(std::move(outcome).error());
  NewMailIntake intake;
  if (outcome->unchanged) return intake;
  intake.imported = true;
  if (!outcome->memory_candidates.empty()) candidates_proposed_ = true;
  const auto extracted = extract_decisions_with(context_, outcome->event, ports_.extract_decision);
  intake.ai_processed = ai_enabled_ && outcome->classification_run_id &&
                        outcome->event.ai_processed_at && extracted.has_value();
  tally_->fold(outcome->event);
  return intake;
}

AppResult<void> MailIntake::end_pass() {
  if (auto r = context_.core->store()->catch_up_search_index(); !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  if (!candidates_proposed_) return {};
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  candidates_proposed_ = false;
  return {};
}

AppResult<void> MailIntake::finish(uint64_t imported,
                                   std::optional<std::string_view> dispatch_note_target) const {
  if (dispatch_note_target) {
    if (auto r = dispatch_after_intake(context_, ports_, *dispatch_note_target); !r) return r;
  }
  if (imported > 0) (void)ports_.suggest_first_scan_rules();
  return {};
}

AppResult<void> dispatch_after_intake(const ServiceContext& context,
                                      const MailService::Ports& ports,
                                      std::string_view note_target) {
  if (auto d = ports.dispatch_notifications(); !d) {
    return record_audit_note(*context.core->store(), "note", "通知投递失败", d.error().to_string(),
                             note_target);
  }
  return {};
}

}  // namespace tandrel
