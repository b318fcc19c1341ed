#include "core/model/chat_planner_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/model/model_client.h"
#include "core/net/http_client.h"
#include "core/records/openai_reply.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

std::string string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v && v->as_string() ? *v->as_string() : std::string();
}

}  // namespace

CoreResult<void> ChatPlanReply::validate() const {
  if (!tool_calls.empty()) {
    for (const auto& call : tool_calls) {
      if (blank(call.id)) return unexpected(CoreError::Validation("tool call id is empty"));
      if (!call.arguments.is_object()) {
        return unexpected(CoreError::Validation("tool args must be a JSON object"));
      }
    }
    return {};
  }
  if (!content) {
    return unexpected(CoreError::Validation("assistant step has neither content nor tool calls"));
  }
  if (blank(*content)) return unexpected(CoreError::Validation("assistant text is empty"));
  return {};
}

CoreResult<ChatPlanReply> request_chat_plan_turn(const ChatPlannerSettings& settings,
                                                 const std::vector<JsonValue>& messages,
                                                 const JsonValue& tools) {
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(settings.provider));
  if (provider != "openai_compatible" && provider != "openai" && provider != "custom") {
    return unexpected(CoreError::Adapter(
        "chat planner provider does not support native tool calling yet: " + provider));
  }
  if (blank(settings.api_key)) {
    return unexpected(CoreError::Validation("chat planner API key is required"));
  }
  if (blank(settings.model)) {
    return unexpected(CoreError::Validation("chat planner model is required"));
  }
  if (messages.empty()) {
    return unexpected(CoreError::Validation("chat planner messages are required"));
  }
  JsonValue body = JsonValue::object();
  body.set("model", settings.model);
  JsonValue list = JsonValue::array();
  for (const auto& message : messages) list.push(message);
  body.set("messages", std::move(list));
  if (tools.as_array() && !tools.as_array()->empty()) body.set("tools", tools);
  body.set("tool_choice", "auto");

  auto reply =
      post_json(chat_completions_url(settings.base_url), trim_unicode_whitespace(settings.api_key),
                body.dump(), std::chrono::seconds(std::max<uint64_t>(settings.timeout_seconds, 1)));
  if (!reply) return unexpected(std::move(reply).error());
  if (reply->status < 200 || reply->status > 299) {
    return unexpected(CoreError::Adapter("chat planner API returned HTTP " +
                                         std::to_string(reply->status) + ": " +
                                         truncate_chars(reply->body, 512)));
  }
  auto parsed = parse_json_value(reply->body);
  if (!parsed) {
    return unexpected(CoreError::Classification("invalid chat planner response JSON: " +
                                                parsed.error().to_string()));
  }
  auto response = OpenAiPlannerChatResponse::from_json_value(*parsed);
  if (!response) {
    return unexpected(CoreError::Classification("invalid chat planner chat response: " +
                                                response.error().to_string()));
  }
  if (response->choices.empty()) {
    return unexpected(CoreError::Classification("chat planner returned no choices"));
  }
  ChatPlanReply out;
  out.raw_message = response->choices.front().message;
  const JsonValue& message = out.raw_message;
  if (!message.is_object()) return out;
  out.reasoning_blob = string_member(message, "reasoning_content");
  if (const JsonValue* content = message.find("content"); content && content->as_string()) {
    out.content = *content->as_string();
  }
  if (const JsonValue* calls = message.find("tool_calls"); calls && calls->as_array()) {
    for (const auto& call : *calls->as_array()) {
      ChatPlanToolCall tool;
      tool.id = string_member(call, "id");
      const JsonValue* function = call.find("function");
      if (function) {
        tool.name = string_member(*function, "name");
        const std::string args = string_member(*function, "arguments");
        auto value = parse_json_value(args);
        tool.arguments = value ? std::move(*value) : JsonValue(args);
      }
      out.tool_calls.push_back(std::move(tool));
    }
  }
  return out;
}

}  // namespace tandrel
