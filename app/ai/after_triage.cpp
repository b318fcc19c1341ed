/*
 * One flag carries the owed asks from settling single mail to a later shared derivation, while
 * delivery keeps no state of its own and turns its failure into an audit note.
 */
#include "app/ai/after_triage.h"

#include <utility>

#include "app/audit_note.h"
#include "app/service_context.h"
#include "core/store/store.h"
#include "core/util/try.h"

namespace tandrel {

AppResult<void> deliver_after_triage(const ServiceContext& context, const TriageCountStep& dispatch,
                                     std::string_view note_target) {
  if (auto d = dispatch(); !d) {
    // The note's result replaces the delivery error, so the caller sees success once the note is
    // stored.
    return record_audit_note(*context.core->store(), "note", "通知投递失败", d.error().to_string(),
                             note_target);
  }
  return {};
}

// A lambda passed directly for a step would become a temporary std::function and leave its
// reference dangling.
AfterTriage::AfterTriage(const ServiceContext& context, const DecisionExtractor& extract,
                         const TriageCountStep& derive_asks, const TriageCountStep& dispatch)
    : context_(context), extract_(extract), derive_asks_(derive_asks), dispatch_(dispatch) {}

AppResult<bool> AfterTriage::settle(const MailEvent& event, bool proposed_candidates) {
  // Set before the extraction, whose failure returns at once, and never reset here: true, then
  // false over two mail still leaves one derivation owed.
  if (proposed_candidates) asks_owed_ = true;
  TANDREL_TRY(extracted, extract_decisions_with(context_, event, extract_));
  const bool judged = event.ai_processed_at.has_value();
  const bool failures = event.ai_failed_attempts != 0 || event.ai_retry_at || event.ai_last_error;
  if (judged && failures) {
    // Edits the stored record only; the caller's `event` keeps its old failure marks.
    const auto clear = [](MailEvent& live) -> CoreResult<ChangeAction> {
      live.ai_failed_attempts = 0;
      live.ai_retry_at.reset();
      live.ai_last_error.reset();
      return ChangeAction::Write;
    };
    if (auto r = context_.core->store()->modify_mail_event(event.id, clear); !r) {
      return unexpected(AppError::Core(std::move(r).error()));
    }
  }
  return extracted;
}

AppResult<void> AfterTriage::ask() {
  if (!asks_owed_) return {};
  if (auto derived = derive_asks_(); !derived) return unexpected(std::move(derived).error());
  // Cleared after the call, so the early return above keeps the flag for a retry.
  asks_owed_ = false;
  return {};
}

AppResult<void> AfterTriage::deliver(std::string_view note_target) const {
  return deliver_after_triage(context_, dispatch_, note_target);
}

}  // namespace tandrel
