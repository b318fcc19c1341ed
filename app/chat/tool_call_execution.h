// Running one chat tool call that the chat has decided to run (a planner call, a slash command,
// an accepted confirmation or a suggested action) as one harness run of chat_tool_call, and the
// guard that keeps a call the model repeats within one exchange from running twice: the earlier
// call's outcome is handed back and the reuse is written to the audit log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/error.h"
#include "core/error/core_error.h"
#include "core/json/value.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;

// The budget of every chat tool-call run.
inline constexpr uint64_t kChatToolCallBudgetMs = 30000;

// The arguments as calls are compared: strings trimmed, array elements normalized and sorted
// stably by their compact text, object members normalized under unchanged keys.
JsonValue normalize_tool_args(const JsonValue& args);

// Equality of two normalized values: same JSON type, and numbers of one class (non-negative
// integer, negative integer, floating) with equal value; a floating NaN equals nothing.
bool tool_args_equal(const JsonValue& a, const JsonValue& b);

// The planner's function definitions of the 30 catalogue rows, in catalogue order; the
// Validation error of a schema that does not parse.
CoreResult<JsonValue> chat_tool_definitions();

struct ChatToolCallResult {
  std::string run_id;
  ToolOutcome outcome;
  // Model name and summed token counts of the run; empty and 0 for a repeated call.
  std::string model;
  uint64_t total_tokens = 0;
};

// Runs the call whose tool_call turn will take `seq`. A call of the same tool with equal
// normalized arguments earlier in this exchange (after the latest user turn below `seq`) whose
// result turn is stored is not run again: its run id and outcome come back and an audit row
// (harness_run, event "dedup_chat_tool_call") is written. Otherwise the tool runs as a harness
// run (event id "chat:{session}"); a harness reuse takes its outcome from the session's result
// turn of that run ("reused_without_payload" error outcome when there is none); a new run takes
// the cost its result reports under "_cost". A tool's own failure is an error outcome, not an
// error. Fails (Core) on a store, hashing or harness failure; writes no chat turn.
AppResult<ChatToolCallResult> execute_chat_tool_call(ChatService& chat, std::string_view session_id,
                                                     uint32_t seq, ToolName tool, JsonValue args);

}  // namespace tandrel
