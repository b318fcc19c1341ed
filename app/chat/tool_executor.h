// The chat tool executor: one call of one chat tool, given its JSON arguments, the chat session
// it belongs to and the harness run that carries it. One dispatch over the 30 tools, one branch
// per tool; a branch reads its own arguments (with the readers of app/chat/tool_args.h, so a
// missing one fails with "缺少参数 {key}" before anything is read), calls the service or the
// store, and builds a JSON object whose keys print in byte order. Confirmation and the argument
// check are the caller's: the executor runs what it is given.
#pragma once

#include <string_view>

#include "app/error.h"
#include "core/json/value.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;

// Runs the tool's branch and nothing else: no chat turn, no harness run, no audit row beyond
// what the branch itself writes. Returns the branch's result, or its AppError: a missing
// argument (Validation), a record named by id that does not exist (NotFound, never an empty
// success), a store failure (Core) or a service operation's own error. A tool whose branch is not
// built yet fails with NotFound "chat tool is not available: {name}".
AppResult<JsonValue> run_chat_tool(ChatService& chat, ToolName tool, const JsonValue& args,
                                   std::string_view session_id, std::string_view run_id);

}  // namespace tandrel
