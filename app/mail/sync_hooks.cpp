// The follow-up steps a mailbox sync and the manual scan call. Each belongs to a feature of its
// own (decision extraction, AI processing of stored mail, notification dispatch, rule
// suggestions, thread lines); until that feature is in place its step does the least that keeps
// the sync's contract: nothing to extract, nothing processed, nothing delivered, nothing proposed
// and nothing refreshed.
#include "app/service.h"

namespace tandrel {

AppResult<void> Service::extract_decisions_or_fallback(const ProcessOutcome& outcome) {
  (void)outcome;
  return {};
}

AppResult<uint64_t> Service::auto_process_pending_with_ai(std::string_view source) {
  (void)source;
  return uint64_t{0};
}

AppResult<void> Service::dispatch_notifications() { return {}; }

AppResult<std::vector<RuleCandidate>> Service::suggest_first_scan_rules() {
  return std::vector<RuleCandidate>{};
}

AppResult<ThreadRefreshSummaryDto> Service::refresh_thread_lines() {
  return ThreadRefreshSummaryDto{};
}

}  // namespace tandrel
