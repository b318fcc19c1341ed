// The harness task chat_tool_call: one tool of the chat assistant run as a recorded harness run
// (reused like the other tasks). A failing tool still ends the run succeeded: its {code,
// message} answer is the output the planner reads.
#pragma once

#include <optional>
#include <string_view>

#include "app/chat/chat_tool_outcome.h"
#include "core/harness/harness.h"

namespace tandrel {

// Runs the tool once inside the run, passing it this run's id. Returns the completed outcome,
// the reused earlier run, or the store's error; never the tool's.
CoreResult<HarnessOutcome<ChatToolOutcome>> run_chat_tool_call_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    Service& service, std::string_view session_id, ToolName tool, const JsonValue& arguments);

}  // namespace tandrel
