/*
 * Runs a chat tool through the executor and folds its success or error into one value, which can
 * then be written as JSON for the planner.
 */
#include "app/chat/chat_tool_outcome.h"

#include <utility>

#include "app/chat/tool_executor.h"

namespace tandrel {

JsonValue ChatToolOutcome::to_json_value() const {
  if (const auto* result = std::get_if<JsonValue>(&v)) return *result;
  // With two alternatives, a variant that holds no JsonValue holds the failure, so this get
  // matches.
  const auto& failure = std::get<ChatToolFailure>(v);
  JsonValue pair = JsonValue::object();
  pair.set("code", failure.code);
  pair.set("message", failure.message);
  return pair;
}

AppResult<JsonValue> execute_chat_tool(ChatService& chat, std::string_view session_id,
                                       ToolName tool, const JsonValue& arguments,
                                       std::string_view run_id) {
  // The executor takes the arguments before the session id; session_id and run_id share a type, so
  // swapping them would still compile.
  return run_chat_tool(chat, tool, arguments, session_id, run_id);
}

ChatToolOutcome run_chat_tool_outcome(ChatService& chat, std::string_view session_id, ToolName tool,
                                      const JsonValue& arguments, std::string_view run_id) {
  auto result = execute_chat_tool(chat, session_id, tool, arguments, run_id);
  if (!result) {
    return ChatToolOutcome{ChatToolFailure{result.error().code(), result.error().to_string()}};
  }
  return ChatToolOutcome{std::move(*result)};
}

}  // namespace tandrel
