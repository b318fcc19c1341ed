// The parse tasks: a rule or a standing instruction the user states in words becomes a checked
// candidate draft inside one recorded harness run. A parse is never answered from an earlier
// run, so every attempt leaves its own run row. (The chat planning task: chat_plan_task.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/harness/harness.h"
#include "core/model/assignment_parser_client.h"
#include "core/model/rule_parser.h"
#include "core/records/focus_project.h"
#include "core/records/harness_run.h"
#include "core/records/mailbox_account.h"
#include "core/records/model_tier.h"
#include "core/store/store.h"

namespace tandrel {

inline constexpr std::string_view kRuleCandidateSchema = "tandrel.rule_candidate.v1";
inline constexpr std::string_view kAssignmentCandidateSchema = "tandrel.assignment_candidate.v1";
// A parse belongs to no mail event; its runs carry one of these event ids.
inline constexpr std::string_view kRuleAuthoringEventId = "rule-authoring";
inline constexpr std::string_view kAssignmentAuthoringEventId = "assignment-authoring";

// The request of a parse_rule run over `input`: event id "rule-authoring", access level
// metadata, the rule candidate schema, 60000 ms. Fails only when the input cannot be hashed.
CoreResult<HarnessRequest> parse_rule_request(const RuleParseInput& input);

// Runs parse_rule: route_rule_parse on the routed tier's endpoint (local parser for a local
// provider, else the AI rule parser), then validate_rule_draft on the draft. `initial_cost` is
// the routed cost. Returns the completed outcome with the parse outcome unchanged (the caller
// completes the run's cost from its usage), or the parser's or the check's error after the run
// was recorded as failed, or a store error.
CoreResult<HarnessOutcome<RuleParseOutcome>> run_parse_rule_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts);

// The request of a parse_assignment run over `input`: event id "assignment-authoring", access
// level metadata, the assignment candidate schema, 60000 ms. Fails only when hashing fails.
CoreResult<HarnessRequest> parse_assignment_request(const AssignmentParseInput& input);

// Runs parse_assignment: assignment_parser_adapter on the routed endpoint, then
// validate_assignment_candidate on the draft. Returns the parser outcome unchanged, or the
// adapter's or the check's error after the run was recorded as failed, or a store error.
CoreResult<HarnessOutcome<AssignmentParserOutcome>> run_parse_assignment_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects);

}  // namespace tandrel
