// The reply composer's model client: one source mail, the user's intent and preferences in, a
// plain-text reply draft or a refusal out. It writes nothing; the drafting service saves the
// draft. This is the client's working core (request, reading and normalising the answer); the
// drafting service's full prompt wording may replace the prompt texts below.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/model/model_call.h"
#include "core/records/model_outputs.h"
#include "core/time/utc_time.h"

namespace tandrel {

// What the composer is given about the source mail and the user.
struct ComposeReplyInput {
  std::string language_preference;
  std::optional<std::string> self_introduction;  // absent when blank
  std::optional<std::string> user_intent;
  std::string source_from;
  std::vector<std::string> source_to;
  std::vector<std::string> source_cc;
  UtcTime source_received_at;
  std::string source_subject;
  std::optional<std::string> source_summary;
  std::optional<std::string> decision_ask;
  std::string body_access_note;
  std::optional<std::string> source_body;  // absent when the body may not be read
  std::vector<std::string> retrieved_memory;
};

struct ComposeDraft {
  std::string subject;
  std::string body;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  std::string language;
  bool operator==(const ComposeDraft&) const = default;
};

struct ComposeRefused {
  std::string reason;
  bool operator==(const ComposeRefused&) const = default;
};

using ComposeOutcome = std::variant<ComposeDraft, ComposeRefused>;

// The result of one call: the provider's usage (none when not reported) and the outcome.
struct ComposeReplyOutput {
  std::optional<UsageFields> usage;
  ComposeOutcome outcome;
};

// The outcome read from the model's answer: a refusal keeps its reason as written; a draft takes
// subject, body and recipients as written and the language of the input when the model gave
// none. Cannot fail.
ComposeOutcome compose_outcome_from_model(const ModelComposeOutput& output,
                                          const ComposeReplyInput& input);

// One blocking call with label "compose reply" (temperature 0.2, max_tokens 1200). Returns the
// output, or the endpoint, transport or reply error; an answer that does not read fails with
// Classification "invalid compose reply output: {}".
CoreResult<ComposeReplyOutput> run_compose_reply(const ModelEndpoint& endpoint,
                                                 const ComposeReplyInput& input);

// Validation in this order: a refusal needs a non-blank reason ("compose reply refused without
// reason"); a draft a non-blank subject ("compose reply subject is required"), a non-blank body
// ("compose reply body is required") and a recipient ("compose reply recipients_to is
// required").
CoreResult<void> validate_compose_outcome(const ComposeOutcome& outcome);

}  // namespace tandrel
