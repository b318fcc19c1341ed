// The decision extractor's model client: whether one mail waits for the user to decide, reply or
// confirm, and if so the one normalised ask. This is the client's working core (request, reading
// the answer, the checks the harness relies on); the full prompt and deadline rules of decision
// extraction may refine it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/model/model_call.h"
#include "core/records/decision_item.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The mail's metadata as the extractor sees it; its body texts travel beside it.
struct DecisionExtractorInput {
  std::string sender;
  std::string subject;
  std::vector<std::string> focus_hits;  // ids of the focus projects the mail touches
  std::optional<std::string> ai_summary;
  UtcTime received_at;
};

// A validated extraction.
struct ExtractedDecision {
  std::string ask_text;
  std::string evidence_excerpt;
  std::vector<std::string> focus_hits;
  std::optional<UtcTime> deadline;
  DecisionUrgency urgency = DecisionUrgency::Normal;
  bool operator==(const ExtractedDecision&) const = default;
};

// The result of one call: the provider's usage and the decision, none when the mail asks none.
struct DecisionExtractorOutput {
  std::optional<UsageFields> usage;
  std::optional<ExtractedDecision> decision;
};

// One blocking call with label "decision extractor" (temperature 0, max_tokens 500).
// `sanitized_preview` and `body_text` are the mail's stored preview and body (empty when the
// event has none). Returns the output, or the endpoint, transport or reply error; an answer that
// does not read fails with Classification "invalid decision extractor output: {}", an unknown
// urgency or deadline text with Validation "decision extractor returned unknown urgency: {}" /
// "decision extractor returned invalid deadline: {}".
CoreResult<DecisionExtractorOutput> run_decision_extractor(const ModelEndpoint& endpoint,
                                                           const DecisionExtractorInput& input,
                                                           std::string_view sanitized_preview,
                                                           std::string_view body_text);

}  // namespace tandrel
