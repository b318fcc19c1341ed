// The rule parsing behind RuleService::parse_rule_utterance (app/rules/rule_service.h): one
// sentence in which the user describes a mail rule becomes a stored, pending rule candidate. The
// parse runs as a recorded parse_rule harness run on the routed model tier; the task's tier
// override may allow a retry on the other tier after a failure, or a second opinion of the capable
// tier after a low-confidence fast answer.
#pragma once

#include <string_view>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/error.h"
#include "core/records/harness_run.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

struct ServiceContext;

// One finished parse attempt: its run (cost completed) and the checked draft.
struct RuleParseAttempt {
  HarnessRun run;
  RuleCandidateDraft draft;
};

// One parse attempt on one routed tier: a parse_rule run with the route's cost, then the cost
// completed and saved and the tier's success recorded; a failed run is counted on the tier and
// returned as AppError::Core.
AppResult<RuleParseAttempt> run_rule_candidate_ai(const ServiceContext& context,
                                                  const AiRuntimeView& ai_runtime,
                                                  const RoutedTier& route,
                                                  std::string_view utterance,
                                                  const std::vector<MailboxAccount>& accounts);

}  // namespace tandrel
