#include "core/model/assignment_review_client.h"

#include <chrono>
#include <utility>

#include "core/json/codec_impl.h"
#include "core/json/indented.h"
#include "core/model/model_call.h"
#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/net/http_client.h"
#include "core/records/harness_run.h"
#include "core/records/openai_reply.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kAssignmentReviewLabel = "assignment review";

constexpr std::string_view kAssignmentReviewSystemPrompt =
    "你是 Tandrel 的嘱托复核器。只输出 JSON object："
    "{\"satisfied\": boolean, \"rationale\": string}"
    "。根据用户给出的成功标准和邮件事实判断嘱托是否已满足；证据不足时 satisfied=false，不能猜测。";

}  // namespace

std::string render_assignment_review_prompt(const AssignmentReviewInput& input) {
  // The user's own assignment stays as written; what the mails say is fenced.
  AssignmentReviewInput shown = input;
  for (AssignmentReviewEvent& event : shown.events) {
    event.subject = fence_mail_text(event.subject);
    event.sender = fence_mail_text(event.sender);
    if (event.summary) event.summary = fence_mail_text(*event.summary);
    if (event.preview) event.preview = fence_mail_text(*event.preview);
  }
  auto text = to_json_text(shown);
  std::string out(kUntrustedMailNote);
  out += "\n\n";
  out += text ? indent_json_text(*text) : std::string("{}");
  return out;
}

CoreResult<AssignmentReviewOutcome> review_assignment(const TierEndpoint& endpoint,
                                                      const AssignmentReviewInput& input) {
  if (is_local_provider(endpoint.provider)) {
    return unexpected(
        CoreError::Validation("assignment review requires a configured model endpoint"));
  }
  if (!endpoint.api_key) {
    return unexpected(CoreError::Validation("assignment review endpoint is missing API key"));
  }
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(endpoint.provider));
  if (provider != "openai_compatible" && provider != "openai" && provider != "custom") {
    return unexpected(
        CoreError::Adapter("assignment review provider is not supported yet: " + provider));
  }
  const std::string_view key = trim_unicode_whitespace(*endpoint.api_key);
  if (key.empty())
    return unexpected(CoreError::Validation("assignment review API key is required"));
  if (trim_unicode_whitespace(endpoint.model).empty()) {
    return unexpected(CoreError::Validation("assignment review model is required"));
  }

  static constexpr ModelCallShape kShape{"assignment review", 0.0, 300};
  JsonValue body = model_call_body(kShape, endpoint.model, kAssignmentReviewSystemPrompt,
                                   render_assignment_review_prompt(input));

  auto reply = post_json(chat_completions_url(trim_unicode_whitespace(endpoint.base_url)), key,
                         body.dump(), std::chrono::seconds(45));
  if (!reply) return unexpected(std::move(reply).error());
  auto completion = read_chat_completion(kAssignmentReviewLabel, endpoint.provider, *reply);
  if (!completion) return unexpected(classification_as_validation(std::move(completion).error()));
  AssignmentReviewOutcome outcome;
  outcome.usage = std::move(completion->usage);
  auto object = extract_json_object(kAssignmentReviewLabel, completion->content);
  if (!object) return unexpected(classification_as_validation(std::move(object).error()));
  auto answer = ModelAssignmentReview::from_json(*object);
  if (!answer) {
    return unexpected(
        CoreError::Validation("invalid assignment review output: " + answer.error().to_string()));
  }
  outcome.rationale = std::string(trim_unicode_whitespace(answer->rationale));
  if (outcome.rationale.empty()) {
    return unexpected(CoreError::Validation("assignment review rationale is empty"));
  }
  outcome.satisfied = answer->satisfied;
  return outcome;
}

void assignment_review_run_cost(HarnessRunCost& cost, std::string_view provider,
                                std::string_view model, const AssignmentReviewOutcome& outcome,
                                const AssignmentReviewInput& input) {
  UsageFields estimate;
  auto text = to_json_text(input);
  estimate.uncached_input = text ? (text->size() + 1500) / 4 : 1;
  estimate.output = (outcome.rationale.size() + 80) / 4;
  cost.set_reported_or_estimated_usage(provider, model, outcome.usage, estimate);
}

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(AssignmentReviewEvent);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentReviewInput);

}  // namespace tandrel
