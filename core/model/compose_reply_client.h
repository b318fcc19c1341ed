// The reply composer's model client: one source mail, the user's intent, preferences and
// approved memories in, a plain-text reply draft or the model's refusal out. It writes nothing;
// the drafting service saves the draft and records a refusal.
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
  // A note on body access for the model; may be empty.
  std::string body_access_note;
  std::optional<std::string> source_body;  // absent when the body may not be read
  // One line per approved memory item, best first.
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

// The reason a refusal carries when the model gave none.
inline constexpr std::string_view kComposeNoRefusalReason = "模型未给出拒绝原因";

// The fixed system prompt (CR LF line ends, ending with one).
const std::string& compose_reply_system_prompt();

// The user prompt for the input: the stored template without its developer comment, its 13
// placeholders filled ("（无）", "（无显式意图）" or "（无授权正文）" for what is absent, the
// received time as RFC 3339 with "+00:00", the memory lines trimmed and numbered). Never fails.
std::string render_compose_user_prompt(const ComposeReplyInput& input);

// The outcome read from the model's answer. `refused` true gives a refusal with the trimmed
// reason (kComposeNoRefusalReason when blank), whatever else the answer holds. Otherwise a draft:
// the trimmed subject, the body without trailing white space, To from the answer's recipients
// (collect_unique_addresses; a bare address the source's sender, To or Cc names in the form
// "name <address>" takes that form) or else from the source sender, Cc from the answer alone
// (with the same names), the
// trimmed language or else the input's preference. Fails with Validation "compose reply subject
// is required", "compose reply body is required" or "compose reply recipients_to is required",
// checked in that order.
CoreResult<ComposeOutcome> compose_outcome_from_model(const ModelComposeOutput& output,
                                                      const ComposeReplyInput& input);

// One blocking call with label "compose reply" (temperature 0.2, max_tokens 1200). Returns the
// output, or the endpoint, transport or reply error of call_json_model; an answer that does not
// read fails with Classification "invalid compose reply output: {}", one that does not convert
// with the errors of compose_outcome_from_model.
CoreResult<ComposeReplyOutput> run_compose_reply(const ModelEndpoint& endpoint,
                                                 const ComposeReplyInput& input);

// Validation in this order: a refusal needs a non-blank reason ("compose reply refused without
// reason"); a draft a non-blank subject ("compose reply subject is required"), a non-blank body
// ("compose reply body is required") and a recipient ("compose reply recipients_to is
// required"). An outcome made by compose_outcome_from_model always passes.
CoreResult<void> validate_compose_outcome(const ComposeOutcome& outcome);

}  // namespace tandrel
