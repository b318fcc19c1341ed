#include "core/model/assignment_review_client.h"

#include <chrono>
#include <utility>

#include "core/json/codec_impl.h"
#include "core/model/model_call.h"
#include "core/model/model_client.h"
#include "core/net/http_client.h"
#include "core/records/openai_reply.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kLabel = "assignment review";

constexpr std::string_view kSystemPrompt =
    "你是 Tandrel 的嘱托复核器。只输出 JSON object："
    "{\"satisfied\": boolean, \"rationale\": string}"
    "。根据用户给出的成功标准和邮件事实判断嘱托是否已满足；证据不足时 satisfied 为 false。";

CoreError as_validation(CoreError error) {
  // The reply readers shared with the other clients report malformed replies as classification
  // errors; for this client a malformed reply is a failed validation of the answer.
  if (error.kind() == CoreError::Kind::Classification) {
    return CoreError::Validation(error.detail());
  }
  return error;
}

std::string cut_body(std::string_view body) {
  std::string cut = truncate_chars(body, 512);
  if (cut.size() < body.size()) cut += "...";
  return cut;
}

}  // namespace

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

  auto input_text = to_json_text(input);
  static constexpr ModelCallShape kShape{"assignment review", 0.0, 300};
  JsonValue body = model_call_body(kShape, endpoint.model, kSystemPrompt,
                                   input_text ? *input_text : std::string("{}"));

  auto reply = post_json(chat_completions_url(trim_unicode_whitespace(endpoint.base_url)), key,
                         body.dump(), std::chrono::seconds(45));
  if (!reply) return unexpected(std::move(reply).error());
  if (reply->status < 200 || reply->status > 299) {
    return unexpected(CoreError::Adapter("assignment review API returned HTTP " +
                                         std::to_string(reply->status) + ": " +
                                         cut_body(reply->body)));
  }
  auto parsed = parse_json_value(reply->body);
  if (!parsed) {
    return unexpected(CoreError::Validation("invalid assignment review response JSON: " +
                                            parsed.error().to_string()));
  }
  AssignmentReviewOutcome outcome;
  outcome.usage = extract_usage(endpoint.provider, *parsed);
  auto response = OpenAiChatResponse::from_json_value(*parsed);
  if (!response) {
    return unexpected(CoreError::Validation("invalid assignment review chat response: " +
                                            response.error().to_string()));
  }
  auto content = read_reply_content(kLabel, *response);
  if (!content) return unexpected(as_validation(std::move(content).error()));
  auto object = extract_json_object(kLabel, *content);
  if (!object) return unexpected(as_validation(std::move(object).error()));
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

// The codecs of this family, compiled here once.
TANDREL_JSON_INSTANTIATE_CODEC(AssignmentReviewEvent);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentReviewInput);

}  // namespace tandrel
