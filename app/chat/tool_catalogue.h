// The chat tool catalogue: one fixed row per chat tool, in ToolName order, telling the planner
// model what each tool is called, what it does and which arguments it takes, and telling the
// service whether a call waits for the user's confirmation and at which access level its
// harness run is recorded. The schemas are shown to the model byte for byte; they validate
// nothing (check_tool_args in app/chat/tool_args.h decides which calls run).
#pragma once

#include <array>
#include <string_view>

#include "app/error.h"
#include "core/records/chat.h"
#include "core/records/shared_enums.h"

namespace tandrel {

struct ChatToolSpec {
  std::string_view name;
  std::string_view description;
  // JSON Schema texts; the output schema is the same in every row.
  std::string_view input_schema;
  std::string_view output_schema;
  std::string_view category;
  ToolName tool;
  AccessLevel access_level;
  // A call is not run until the user accepts it. Drafts may need that too, by their recipients:
  // chat_call_confirmation (app/chat/confirmation_gate.h) decides for every call.
  bool requires_confirmation;
};

inline constexpr size_t kChatToolCount = 30;

// The 30 rows, row i holding the tool at position i. Static, read-only, safe from any thread.
const std::array<ChatToolSpec, kChatToolCount>& chat_tool_catalogue();

// The row of the tool; Validation "未注册的雀语工具" for a value outside the 30 positions (only
// a value cast from an out-of-range number can be one). The pointer is never null on success.
AppResult<const ChatToolSpec*> tool_spec(ToolName tool);

// Whether a suggested action (a button under an answer, or a quick reply) may name the tool: the
// tools from trigger_synthesize_threads to dismiss_agent_ask, and the two read-only lists that
// the no-match quick replies offer (list_thread_lines, list_decision_items). False for every
// other tool and for values outside the catalogue.
bool is_suggestable_tool(ToolName tool);

// Whether the tool only reads: the nine query tools (list_thread_lines to summarize_recent_inbox)
// and the two memory reads (list_memory_items, retrieve_memory). Every other tool writes
// something (a record, a candidate, a draft, a run of the model over mail) or asks the user.
bool is_reading_tool(ToolName tool);

}  // namespace tandrel
