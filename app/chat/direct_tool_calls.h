// One chat tool call the user asked for directly (a slash command, a suggested-action button, an
// accepted confirmation), run without the planner model and answered with a short fixed
// sentence instead of a model-written reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/chat/chat_sessions.h"
#include "app/error.h"
#include "core/json/value.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;

// The answer to a successful call of the tool with that result, e.g. "找到 3 条活跃主线。".
std::string tool_summary_text(ToolName tool, const JsonValue& result);

struct ToolCallSummary {
  uint32_t next_seq = 0;
  // The tool run's model name (empty when it used none) and token total.
  std::string model;
  uint64_t total_tokens = 0;
};

// Runs the call (execute_chat_tool_call) and stores and announces three turns from `seq` on: the
// tool call, its result and the assistant's summary (the answer sentence and the result's
// attachments, or "工具执行失败：{message}" without attachments for an error outcome; cited run
// the call's; a cost only when the run names a model and counted tokens). A call whose result
// must wait for the user (held_call_of: a reply composed to someone outside) stores and
// announces one pending confirmation turn of the held call instead. Trusts its caller:
// the arguments are checked and, where the tool needs it, confirmed. The execution's or a turn
// write's error is returned; turns written before it stay.
AppResult<ToolCallSummary> run_tool_call_with_summary(ChatService& chat,
                                                      std::string_view session_id, uint32_t seq,
                                                      ToolName tool, const JsonValue& args,
                                                      const ChatTurnAnnouncer& announce);

// Where a direct call comes from: a command the user typed, or a suggested-action button the
// planner made (which asks before anything that writes, clicked_action_confirmation).
enum class DirectCallSource { Typed, Clicked };

// The direct dispatch: arguments that fail check_tool_args become one assistant turn
// "我还缺少必要信息：{error}"; a call that needs confirmation (chat_call_confirmation, or for a
// click clicked_action_confirmation) becomes one pending confirmation turn and does not run; any
// other call goes to run_tool_call_with_summary. Returns the next free seq, or the confirmation
// check's, the execution's or a turn write's error.
AppResult<uint32_t> dispatch_chat_tool_call(ChatService& chat, std::string_view session_id,
                                            uint32_t seq, ToolName tool, JsonValue args,
                                            const ChatTurnAnnouncer& announce,
                                            DirectCallSource source = DirectCallSource::Typed);

}  // namespace tandrel
