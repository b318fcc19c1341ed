// The outcome of running one chat tool for the chat assistant's tool-call step: the tool's JSON
// result, or the {code, message} pair of a failed tool, which the planner sees as the tool's
// answer. A failing tool is never an error of the step.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "app/error.h"
#include "core/json/json.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;

struct ChatToolFailure {
  std::string code;     // the AppError's code
  std::string message;  // the AppError's display text
  bool operator==(const ChatToolFailure&) const = default;
};

struct ChatToolOutcome {
  std::variant<JsonValue, ChatToolFailure> v;

  bool failed() const { return std::holds_alternative<ChatToolFailure>(v); }
  // The tool's result, or {"code": ..., "message": ...}.
  JsonValue to_json_value() const;
  bool operator==(const ChatToolOutcome&) const = default;
};

// Runs one tool through the executor (run_chat_tool, app/chat/tool_executor.h): its result, or
// its AppError.
AppResult<JsonValue> execute_chat_tool(ChatService& chat, std::string_view session_id,
                                       ToolName tool, const JsonValue& arguments,
                                       std::string_view run_id);

// execute_chat_tool, with a failure turned into its {code, message} pair. Never fails.
ChatToolOutcome run_chat_tool_outcome(ChatService& chat, std::string_view session_id, ToolName tool,
                                      const JsonValue& arguments, std::string_view run_id);

}  // namespace tandrel
