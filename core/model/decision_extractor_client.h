// The decision extractor's model client: whether one mail waits for the user to decide, reply,
// confirm, choose or supply information, and if so the one normalised ask, checked against the
// mail before anyone relies on it. It never writes to the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/model/model_call.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct ModelDecisionOutput;

// What the extractor is shown of one mail: its headers, the user's active focus projects (most
// recently updated first), the mail's focus hits, and the texts the privacy gate let through.
struct DecisionExtractorInput {
  std::string sender;
  std::string subject;
  std::vector<FocusProject> focus_projects;
  std::vector<FocusHit> focus_hits;
  std::optional<std::string> ai_summary;
  std::optional<std::string> sanitized_preview;
  std::optional<std::string> body_text;
  UtcTime received_at;
};

// A validated extraction.
struct ExtractedDecision {
  std::string ask_text;              // trimmed, never empty
  std::string evidence_excerpt;      // trimmed, 1 to 240 characters, found in the mail
  std::vector<FocusHit> focus_hits;  // all of the input's hits
  std::optional<UtcTime> deadline;
  DecisionUrgency urgency = DecisionUrgency::Normal;
  // Present exactly when deadline is: mail_text or focus_project.
  std::optional<DeadlineSource> deadline_source;
  bool operator==(const ExtractedDecision&) const = default;
};

// The result of one call: the provider's usage and the decision, none when the mail asks none.
struct DecisionExtractorOutput {
  std::optional<UsageFields> usage;
  std::optional<ExtractedDecision> decision;
};

// The fixed system prompt (LF line ends) and the rendered user prompt of one call.
std::string_view decision_extractor_system_prompt();
std::string render_decision_extractor_prompt(const DecisionExtractorInput& input);

// One blocking call (temperature 0, max_tokens 500, json_object), then validate_decision_output.
// Returns the output, or the endpoint check, transport, reply or output error, each naming
// "decision extractor" (see call_json_model and read_model_output); holds no lock.
CoreResult<DecisionExtractorOutput> run_decision_extractor(const ModelEndpoint& endpoint,
                                                           const DecisionExtractorInput& input);

// The model's answer checked against the mail: none when it is not a decision request (nothing
// else is looked at); otherwise the first broken rule is CoreError::Validation
// "decision extractor ..." (blank ask_text, missing or over-long evidence, evidence not found
// verbatim, once white space is removed, in the subject, sender, body text or preview, unknown
// urgency, a deadline that is not RFC 3339, then check_deadline_source).
CoreResult<std::optional<ExtractedDecision>> validate_decision_output(
    const ModelDecisionOutput& output, const DecisionExtractorInput& input);

// Where a deadline came from: none without deadline and source; mail_text; or focus_project when
// the named project is one of the input's, is hit by the mail, has a due time and that due time
// equals the deadline in whole seconds. Every other combination is CoreError::Validation naming
// what is wrong. The source and focus id are trimmed; empty or "null" (any case) is absent.
CoreResult<std::optional<DeadlineSource>> check_deadline_source(
    const std::optional<UtcTime>& deadline, const std::optional<std::string>& deadline_source,
    const std::optional<std::string>& deadline_focus_id, const DecisionExtractorInput& input);

}  // namespace tandrel
