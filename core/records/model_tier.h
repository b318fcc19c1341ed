// The AI task types and how each is routed to a model tier: the tier and usage-source enums,
// the per-task routing rule with its built-in table, the resolution of a task to a route, the
// token usage read from a model reply and the price estimate of a call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/util/expected.h"

namespace tandrel {

// The seventeen AI task kinds. The order is fixed: the built-in routing table is indexed by it.
enum class HarnessTaskType {
  RetrieveMemory,
  ClassifyImportance,
  ExtractAction,
  CreateReminder,
  ProposeMemory,
  ParseRule,
  SendNotification,
  ExtractDecisionItem,
  SynthesizeThreadLine,
  ComposeReply,
  ReviewActiveItems,
  ReviewSenderPattern,
  ReviewFocusProject,
  ParseAssignment,
  ReviewAssignment,
  ChatPlanTurn,
  ChatToolCall,
};
inline constexpr size_t kHarnessTaskTypeCount = 17;

// The two remote model tiers.
enum class ModelTier { Capable, Fast };

// Whether token counts came from the provider's reply or were estimated.
enum class UsageSource { Provider, Estimated };

template <>
struct EnumNames<HarnessTaskType> {
  static constexpr std::string_view name = "HarnessTaskType";
  static constexpr std::array<std::string_view, kHarnessTaskTypeCount> names = {
      "retrieve_memory",      "classify_importance",   "extract_action",
      "create_reminder",      "propose_memory",        "parse_rule",
      "send_notification",    "extract_decision_item", "synthesize_thread_line",
      "compose_reply",        "review_active_items",   "review_sender_pattern",
      "review_focus_project", "parse_assignment",      "review_assignment",
      "chat_plan_turn",       "chat_tool_call",
  };
};

template <>
struct EnumNames<ModelTier> {
  static constexpr std::string_view name = "ModelTier";
  static constexpr std::array<std::string_view, 2> names = {"capable", "fast"};
};

template <>
struct EnumNames<UsageSource> {
  static constexpr std::string_view name = "UsageSource";
  static constexpr std::array<std::string_view, 2> names = {"provider", "estimated"};
};

// One routing rule for one task type (a row of the user's overrides or of the built-in table).
struct AiTaskOverride {
  HarnessTaskType task_type = HarnessTaskType::RetrieveMemory;
  ModelTier tier = ModelTier::Fast;
  // A capable-tier task may be served by the fast tier when the capable one is unusable.
  bool allow_degrade = false;
  // The task may be escalated to the capable tier; carried in the route, never acted on here.
  bool allow_escalate = false;
  bool operator==(const AiTaskOverride&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiTaskOverride)
};

template <>
struct Fields<AiTaskOverride> {
  static constexpr std::string_view name = "AiTaskOverride";
  template <class T = AiTaskOverride>
  static inline const auto list = std::tuple{
      required("task_type", &T::task_type),
      required("tier", &T::tier),
      required("allow_degrade", &T::allow_degrade),
      required("allow_escalate", &T::allow_escalate),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiTaskOverride);

// The built-in routing table: one row per task type, indexed by the task type's index.
const std::array<AiTaskOverride, kHarnessTaskTypeCount>& default_task_routes();

// The task's built-in routing row.
const AiTaskOverride& default_task_route(HarnessTaskType task);

// The endpoint of one tier as the AI settings configure it for a call.
struct TierEndpoint {
  std::string provider;
  std::string base_url;
  std::string model;
  ModelTier tier = ModelTier::Fast;
  // The tier is configured and its circuit breaker is not open.
  bool usable = false;
  // Never read by the router.
  std::optional<std::string> api_key;
  bool operator==(const TierEndpoint&) const = default;
};

// The routing decision for one call.
struct TierRoute {
  std::string provider;
  std::string base_url;
  std::string model;
  ModelTier tier = ModelTier::Fast;
  bool usable = true;
  std::optional<std::string> degrade_reason;
  std::optional<std::string> escalated_from_run_id;
  AiTaskOverride task_override;
  std::optional<ModelTier> degraded_from_tier;
  bool operator==(const TierRoute&) const = default;
};

// The first row of `overrides` for the task, else the task's built-in row. Never fails.
AiTaskOverride effective_task_override(HarnessTaskType task,
                                       const std::vector<AiTaskOverride>& overrides);

// Routes the task to the capable or the fast endpoint under the rule in force. Fails with the
// text "capable_unavailable" or "fast_unavailable" when no usable endpoint may serve it.
Expected<TierRoute, std::string> resolve_task_tier_route(
    HarnessTaskType task, const TierEndpoint& capable, const TierEndpoint& fast,
    const std::vector<AiTaskOverride>& overrides);

// The token usage of one call.
struct UsageFields {
  uint64_t uncached_input = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t output = 0;
  bool operator==(const UsageFields&) const = default;
  TANDREL_JSON_ENTRY_POINTS(UsageFields)
};

template <>
struct Fields<UsageFields> {
  static constexpr std::string_view name = "UsageFields";
  template <class T = UsageFields>
  static inline const auto list = std::tuple{
      required("uncached_input", &T::uncached_input),
      required("cache_read", &T::cache_read),
      required("cache_write", &T::cache_write),
      required("output", &T::output),
  };
};
TANDREL_JSON_EXTERN_CODEC(UsageFields);

// The token usage in a parsed model reply, read in the reply shape of the provider kind
// (chat completions, messages or generate content); none when the kind is unknown or the reply
// does not report the counts. Never fails.
std::optional<UsageFields> extract_usage(std::string_view provider_kind, const JsonValue& reply);

// The estimated price of a call in millionths of a currency unit: 0 for local providers, else
// the usage at the economy, standard or premium rates chosen by the model name. Never fails.
uint64_t estimate_price_micros(std::string_view provider_kind, std::string_view model,
                               const UsageFields& usage);

}  // namespace tandrel
