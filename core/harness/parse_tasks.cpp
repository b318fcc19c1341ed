/*
 * Builds the requests for the two parse tasks and runs each parse with its check inside a harness
 * run. A caller first turns the input into a request, whose hash identifies that input, and then
 * passes the request with the same material to the matching run function. The two pairs differ
 * only in event id, schema, task type, parser and validator, so a change to one usually has a
 * counterpart in the other.
 */
#include "core/harness/parse_tasks.h"

#include <string>
#include <utility>

#include "core/model/model_client.h"

namespace tandrel {

namespace {

// The parse and planning tasks only ever see metadata.
HarnessRequest metadata_request(std::string event_id, std::string input_hash,
                                std::string_view schema, uint64_t budget_ms,
                                HarnessTaskType task_type) {
  HarnessRequest request;
  request.event_id = std::move(event_id);
  request.input_hash = std::move(input_hash);
  request.output_schema = std::string(schema);
  request.budget_ms = budget_ms;
  request.access_level = AccessLevel::Metadata;
  request.task_type = task_type;
  return request;
}

}  // namespace

CoreResult<HarnessRequest> parse_rule_request(const RuleParseInput& input) {
  auto hash = harness_input_hash(input);
  // Hashing comes before any store is involved, so a failure here leaves no run behind.
  if (!hash) return unexpected(std::move(hash).error());
  return metadata_request(std::string(kRuleAuthoringEventId), std::move(*hash),
                          kRuleCandidateSchema, 60000, HarnessTaskType::ParseRule);
}

CoreResult<HarnessOutcome<RuleParseOutcome>> run_parse_rule_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts) {
  // The first lambda borrows the endpoint, utterance and accounts by reference, which is enough
  // because the outcome is returned from this very call. The second looks at the draft alone; the
  // other parts of the parse outcome go back to the caller unchecked.
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&]() { return route_rule_parse(endpoint, utterance, accounts); },
      [](const RuleParseOutcome& outcome) { return validate_rule_draft(outcome.draft); });
}

CoreResult<HarnessRequest> parse_assignment_request(const AssignmentParseInput& input) {
  auto hash = harness_input_hash(input);
  // The error is passed on as it came; past this point the hash holds a value and can be moved
  // into the request.
  if (!hash) return unexpected(std::move(hash).error());
  return metadata_request(std::string(kAssignmentAuthoringEventId), std::move(*hash),
                          kAssignmentCandidateSchema, 60000, HarnessTaskType::ParseAssignment);
}

CoreResult<HarnessOutcome<AssignmentParserOutcome>> run_parse_assignment_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects) {
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&]() { return assignment_parser_adapter(endpoint, utterance, accounts, projects); },
      [](const AssignmentParserOutcome& outcome) {
        // Runs on what the adapter returned, so a well-formed reply with an unacceptable draft
        // still ends as an error and not as a completed outcome.
        return validate_assignment_candidate(outcome.draft);
      });
}

}  // namespace tandrel
