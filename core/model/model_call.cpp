/*
 * Sends one system and user prompt pair to a chat-completions endpoint and returns the JSON object
 * text found in the reply. call_json_model checks the endpoint, has model_call_body build the
 * request, leaves transport and reply reading to call_chat_completion, and then cuts out the
 * object. The first failing step ends the call, and nothing is sent until the provider, key and
 * model have passed.
 */
#include "core/model/model_call.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tandrel {

JsonValue model_call_body(const ModelCallShape& shape, std::string_view model,
                          std::string_view system_prompt, std::string_view user_prompt) {
  JsonValue system = JsonValue::object();
  system.set("role", "system");
  system.set("content", system_prompt);
  JsonValue user = JsonValue::object();
  user.set("role", "user");
  user.set("content", user_prompt);
  JsonValue messages = JsonValue::array();
  messages.push(std::move(system));
  messages.push(std::move(user));
  JsonValue format = JsonValue::object();
  // OpenAI's JSON mode expects the messages themselves to mention JSON, so a client's prompts must
  // keep that word.
  format.set("type", "json_object");
  JsonValue body = JsonValue::object();
  body.set("model", model);
  body.set("messages", std::move(messages));
  body.set("temperature", shape.temperature);
  body.set("max_tokens", shape.max_tokens);
  body.set("response_format", std::move(format));
  return body;
}

CoreResult<ModelCallReply> call_json_model(const ModelCallShape& shape,
                                           const ModelEndpoint& endpoint,
                                           std::string_view system_prompt,
                                           std::string_view user_prompt) {
  const std::string label(shape.label);
  // The normalised name is used from here on, so " OpenAI " passes as "openai" and an unsupported
  // name appears trimmed and lower-cased in the error.
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(endpoint.provider));
  if (provider != "openai_compatible" && provider != "openai" && provider != "custom") {
    return unexpected(CoreError::Adapter(label + " provider is not supported yet: " + provider));
  }
  if (is_blank_text(endpoint.api_key)) {
    return unexpected(CoreError::Validation(label + " API key is required"));
  }
  if (is_blank_text(endpoint.model)) {
    return unexpected(CoreError::Validation(label + " model is required"));
  }
  ChatEndpoint chat;
  chat.provider = provider;
  chat.base_url = endpoint.base_url;
  chat.api_key = endpoint.api_key;
  chat.timeout = std::chrono::seconds(std::max<uint64_t>(endpoint.timeout_seconds, 1));
  // The final true lets "custom" through the provider check inside call_chat_completion; without
  // it a provider accepted above would be refused there.
  auto completion = call_chat_completion(
      label, chat, model_call_body(shape, endpoint.model, system_prompt, user_prompt), true);
  if (!completion) return unexpected(std::move(completion).error());
  auto object = extract_json_object(label, completion->content);
  if (!object) return unexpected(std::move(object).error());
  // The object is cut out but not parsed, so it may still be malformed JSON and the caller has to
  // handle a read failure.
  return ModelCallReply{std::move(*object), std::move(completion->usage)};
}

}  // namespace tandrel
