// The chat planner's model client: the conversation so far goes out with the chat tools, and the
// model answers with text, tool calls, or both, through native tool calling. One blocking request
// per planning step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"

namespace tandrel {

struct ChatPlannerSettings {
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;
  uint64_t timeout_seconds = 45;  // 0 counts as 1
};

// One tool the model asks to run.
struct ChatPlanToolCall {
  std::string id;
  std::string name;
  JsonValue arguments;  // the arguments text parsed; the text itself when it is not JSON
  bool operator==(const ChatPlanToolCall&) const = default;
};

// One planner reply.
struct ChatPlanReply {
  std::string reasoning_blob;  // the message's reasoning text, empty when it has none
  std::optional<std::string> content;
  std::vector<ChatPlanToolCall> tool_calls;
  JsonValue raw_message;  // the assistant message as the provider sent it

  // Validation: with tool calls each id must be non-blank ("tool call id is empty") and each
  // arguments value an object ("tool args must be a JSON object"); without, the content must be
  // present ("assistant step has neither content nor tool calls") and non-blank ("assistant text
  // is empty").
  CoreResult<void> validate() const;
  bool operator==(const ChatPlanReply&) const = default;
};

// One request with tool_choice "auto". `messages` are chat messages ({role, content, ...}) and
// `tools` the function declarations offered (an array; empty sends none). Checks in order: the
// provider (trimmed, lower-cased) is openai_compatible, openai or custom (Adapter "chat planner
// provider does not support native tool calling yet: {}"), the key is non-blank (Validation
// "chat planner API key is required"), the model ("chat planner model is required"), a message
// ("chat planner messages are required"); then Adapter with the transport's text or "chat
// planner API returned HTTP {}: {}", Classification "invalid chat planner response JSON: {}" /
// "chat planner returned no choices".
CoreResult<ChatPlanReply> request_chat_plan_turn(const ChatPlannerSettings& settings,
                                                 const std::vector<JsonValue>& messages,
                                                 const JsonValue& tools = JsonValue::array());

}  // namespace tandrel
