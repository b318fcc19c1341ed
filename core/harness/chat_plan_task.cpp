/*
 * Builds the request of a planning turn and runs it through run_harness_task. The endpoint checks
 * sit inside the work callback, which is called after the run has been started, so a rejected
 * endpoint is recorded as a failed run just as a model error is.
 */
#include "core/harness/chat_plan_task.h"

#include <utility>

#include "core/model/model_client.h"

namespace tandrel {

HarnessRequest chat_plan_turn_request(std::string event_id, std::string input_hash) {
  HarnessRequest request;
  request.event_id = std::move(event_id);
  request.input_hash = std::move(input_hash);
  request.output_schema = std::string(kChatPlanSchema);
  // The harness compares this with the elapsed time only after a success and stops nothing. The
  // client gets its own limit through timeout_seconds, which is the same 45 s.
  request.budget_ms = 45000;
  request.access_level = AccessLevel::Metadata;
  request.task_type = HarnessTaskType::ChatPlanTurn;
  return request;
}

CoreResult<HarnessOutcome<ChatPlanStep>> run_chat_plan_turn_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, const std::vector<JsonValue>& messages, const JsonValue& tools) {
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&]() -> CoreResult<ChatPlanStep> {
        if (is_local_provider(endpoint.provider)) {
          return unexpected(
              CoreError::Validation("chat planner requires a configured capable model endpoint"));
        }
        if (!endpoint.api_key) {
          return unexpected(CoreError::Validation("chat planner endpoint is missing API key"));
        }
        ChatPlannerConfig config;
        config.provider = endpoint.provider;
        config.base_url = endpoint.base_url;
        config.model = endpoint.model;
        config.api_key = *endpoint.api_key;
        config.timeout_seconds = 45;
        return request_chat_plan_turn(config, messages, tools);
      },
      validate_chat_plan_reply, HarnessReuse::Skip);
}

}  // namespace tandrel
