// The assignment review's model client: shown a user assignment and the mail that matches it, the
// model answers whether the assignment's success condition is met ({"satisfied", "rationale"}).
// One blocking request per review; nothing is stored here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/assignment.h"
#include "core/records/json_entry.h"
#include "core/records/model_tier.h"

namespace tandrel {

struct HarnessRunCost;

// One matching mail as the model sees it.
struct AssignmentReviewEvent {
  std::string id;
  std::string subject;
  std::string sender;
  std::string received_at;  // RFC 3339
  std::optional<std::string> summary;
  std::optional<std::string> preview;
  bool operator==(const AssignmentReviewEvent&) const = default;
};

template <>
struct Fields<AssignmentReviewEvent> {
  static constexpr std::string_view name = "AssignmentReviewEvent";
  template <class T = AssignmentReviewEvent>
  static inline const auto list = std::tuple{
      required("id", &T::id),           required("subject", &T::subject),
      required("sender", &T::sender),   required("received_at", &T::received_at),
      optional("summary", &T::summary), optional("preview", &T::preview),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentReviewEvent);

// What the model is shown; its compact JSON is also the review run's hashed input.
struct AssignmentReviewInput {
  std::string assignment_id;
  std::string title;
  std::string instruction;
  std::string user_description;
  std::vector<AssignmentReviewEvent> events;  // at most 12, chosen by the caller
  bool operator==(const AssignmentReviewInput&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentReviewInput)
};

template <>
struct Fields<AssignmentReviewInput> {
  static constexpr std::string_view name = "AssignmentReviewInput";
  template <class T = AssignmentReviewInput>
  static inline const auto list = std::tuple{
      required("assignment_id", &T::assignment_id),
      required("title", &T::title),
      required("instruction", &T::instruction),
      required("user_description", &T::user_description),
      required("events", &T::events),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentReviewInput);

// A successful review: the provider's usage (none when not reported), the trimmed non-empty
// rationale and the verdict.
struct AssignmentReviewOutcome {
  std::optional<UsageFields> usage;
  std::string rationale;
  bool satisfied = false;
  bool operator==(const AssignmentReviewOutcome&) const = default;
};

// Asks the endpoint's model once (45 s limit). Fails, before any network use, with Validation
// "assignment review requires a configured model endpoint" (local provider), "assignment review
// endpoint is missing API key", Adapter "assignment review provider is not supported yet: {}",
// Validation "assignment review API key is required" (blank key) and "assignment review model
// is required"; then Adapter with the transport's text or "assignment review API returned HTTP
// {}: {}", Validation "invalid assignment review response JSON: {}", "invalid assignment review
// chat response: {}", the reply-content texts, "invalid assignment review output: {}" and
// "assignment review rationale is empty".
CoreResult<AssignmentReviewOutcome> review_assignment(const TierEndpoint& endpoint,
                                                      const AssignmentReviewInput& input);

// The review's user message: the untrusted-mail note (core/model/untrusted_text.h), a blank
// line, then the input's JSON laid out by indent_json_text (core/json/indented.h), with the
// subject, sender, summary and preview of every event fenced as mail text. The assignment's own
// texts are not fenced.
std::string render_assignment_review_prompt(const AssignmentReviewInput& input);

// Fills the token counts, usage source and price of a finished review's cost: the provider's
// usage when the reply carried it, else an estimate ((input compact JSON bytes + 1500) / 4 input
// tokens, 1 when the input cannot be written; (rationale bytes + 80) / 4 output tokens, no cache
// counts), priced with estimate_price_micros for the provider and model. Never fails.
void assignment_review_run_cost(HarnessRunCost& cost, std::string_view provider,
                                std::string_view model, const AssignmentReviewOutcome& outcome,
                                const AssignmentReviewInput& input);

}  // namespace tandrel
