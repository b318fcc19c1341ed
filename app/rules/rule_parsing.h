// The rule parsing service: one sentence in which the user describes a mail rule becomes a
// stored, pending rule candidate. The parse runs as a recorded parse_rule harness run on the
// routed model tier; the task's tier override may allow a retry on the other tier after a
// failure, or a second opinion of the capable tier after a low-confidence fast answer.
#pragma once

#include <string_view>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/error.h"
#include "app/service.h"
#include "app/views/rule_views.h"
#include "core/records/harness_run.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

// One finished parse attempt: its run (cost completed) and the checked draft.
struct RuleParseAttempt {
  HarnessRun run;
  RuleCandidateDraft draft;
};

// Parses the trimmed sentence into a pending candidate, stores it with its audit row and returns
// its view. Validation "规则描述不能为空" for a blank sentence; a routing refusal or a failed
// attempt without an allowed fallback writes the note "规则解析暂停" and returns the error; a
// failed retry is returned without a note; store errors are AppError::Core.
AppResult<RuleCandidateDto> parse_rule_utterance(Service& service, std::string_view utterance);

// One parse attempt on one routed tier: a parse_rule run with the route's cost, then the cost
// completed and saved and the tier's success recorded; a failed run is counted on the tier and
// returned as AppError::Core.
AppResult<RuleParseAttempt> run_rule_candidate_ai(Service& service, const RoutedTier& route,
                                                  std::string_view utterance,
                                                  const std::vector<MailboxAccount>& accounts);

}  // namespace tandrel
