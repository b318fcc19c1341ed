// The chat planning task: one planning step of the chat assistant asks the model for text or
// tool calls inside one recorded harness run of chat_plan_turn. A step is never answered from an
// earlier run: its reply is what the planning loop goes on with, and a reused run carries none,
// so every step runs afresh and leaves its own run row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/harness/harness.h"
#include "core/model/chat_planner_client.h"
#include "core/records/harness_run.h"
#include "core/records/model_tier.h"
#include "core/store/store.h"

namespace tandrel {

inline constexpr std::string_view kChatPlanSchema = "tandrel.chat_plan.v1";

// The request of a chat_plan_turn run: the caller's event id and input hash, access level
// metadata, the chat plan schema, 45000 ms.
HarnessRequest chat_plan_turn_request(std::string event_id, std::string input_hash);

// Runs chat_plan_turn on the routed endpoint: Validation "chat planner requires a configured
// capable model endpoint" for a local provider and "chat planner endpoint is missing API key"
// for an absent key (an empty key goes on to the client), then request_chat_plan_turn with the
// endpoint's provider, base URL, model and key and 45 s, then validate_chat_plan_reply. Returns
// the completed outcome (usage and reply), the client's or the check's error after recording
// the run as failed, or a store error. Never a reused outcome.
CoreResult<HarnessOutcome<ChatPlanStep>> run_chat_plan_turn_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, const std::vector<JsonValue>& messages, const JsonValue& tools);

}  // namespace tandrel
