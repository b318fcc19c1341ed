// The harness task chat_tool_call: one tool of the chat assistant run as a recorded harness run
// (reused like the other tasks). A failing tool still ends the run succeeded: its {code,
// message} answer is the output the planner reads.
#pragma once

#include <optional>
#include <string_view>

#include "app/chat/chat_tool_outcome.h"
#include "core/harness/harness.h"
#include "core/pipeline/privacy_gate.h"

namespace tandrel {

// Runs the tool once inside the run, passing it this run's id. Returns the completed outcome,
// the reused earlier run, or the store's error; never the tool's.
CoreResult<HarnessOutcome<ChatToolOutcome>> run_chat_tool_call_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    ChatService& chat, std::string_view session_id, ToolName tool, const JsonValue& arguments);

// What a chat tool whose access level is `tool_level` may hand the model of one mail: the
// verdict of `gate` (built for this tool call) with the texts it lets through. The body opens
// only when the session may read it (ChatService::body_access_granted, which a protected mail
// passes only by the user's grant in this session); ignored mail stays out whatever the grant, and
// the user's privacy setting holds whatever the grant. Fails with the rule read's error (Core).
AppResult<GatedMail> gate_chat_tool_mail(ChatService& chat, const PrivacyGate& gate,
                                         std::string_view session_id, const MailEvent& event,
                                         AccessLevel tool_level);

}  // namespace tandrel
