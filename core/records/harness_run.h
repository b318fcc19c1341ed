// One recorded run of an AI or pipeline task: the run record, its status, its cost, and the
// request a harness caller hands in to make a run. The task types themselves are in
// core/records/model_tier.h (the routing table is indexed by them) and come with this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/model_tier.h"
#include "core/records/shared_enums.h"
#include "core/time/utc_time.h"

namespace tandrel {

enum class HarnessRunStatus { Queued, Running, Succeeded, Failed, Skipped, Cancelled };

template <>
struct EnumNames<HarnessRunStatus> {
  static constexpr std::string_view name = "HarnessRunStatus";
  static constexpr std::array<std::string_view, 6> names = {"queued", "running", "succeeded",
                                                            "failed", "skipped", "cancelled"};
};

// What one run (or a chat session in total) cost: model and tier, degradation and escalation,
// token counts, where the counts came from, and the price in millionths of a currency unit.
struct HarnessRunCost {
  std::string model_used;
  ModelTier tier_used = ModelTier::Fast;
  std::optional<ModelTier> degraded_from_tier;
  std::optional<std::string> degrade_reason;
  std::optional<std::string> escalated_from_run_id;
  uint64_t input_tokens_uncached = 0;
  uint64_t input_tokens_cache_read = 0;
  uint64_t input_tokens_cache_write = 0;
  uint64_t output_tokens = 0;
  UsageSource usage_source = UsageSource::Estimated;
  uint64_t price_micros = 0;

  // The cost of a run that called no model: "local_heuristic" on the fast tier, all zero.
  static HarnessRunCost local_heuristic();
  // The starting cost of a routed call: the route's model, tier, degradation and escalation,
  // zero counts and price, usage "estimated".
  static HarnessRunCost from_route(const TierRoute& route);

  // Writes the four token counts, their source and their price (estimate_price_micros of the
  // provider and model); model, tier, degradation and escalation stay. Never fails.
  void set_usage(std::string_view provider, std::string_view model, const UsageFields& usage,
                 UsageSource source);
  // The provider's reported usage (source provider) when there is one, else the estimate (source
  // estimated), written by set_usage. Never fails.
  void set_reported_or_estimated_usage(std::string_view provider, std::string_view model,
                                       const std::optional<UsageFields>& reported,
                                       const UsageFields& estimate);

  // Every token of the run: uncached, cache-read and cache-written input, and output.
  uint64_t total_tokens() const {
    return input_tokens_uncached + input_tokens_cache_read + input_tokens_cache_write +
           output_tokens;
  }

  bool operator==(const HarnessRunCost&) const = default;
  TANDREL_JSON_ENTRY_POINTS(HarnessRunCost)
};

template <>
struct Fields<HarnessRunCost> {
  static constexpr std::string_view name = "HarnessRunCost";
  template <class T = HarnessRunCost>
  static inline const auto list = std::tuple{
      required("model_used", &T::model_used),
      required("tier_used", &T::tier_used),
      optional("degraded_from_tier", &T::degraded_from_tier),
      optional("degrade_reason", &T::degrade_reason),
      optional("escalated_from_run_id", &T::escalated_from_run_id),
      required("input_tokens_uncached", &T::input_tokens_uncached),
      required("input_tokens_cache_read", &T::input_tokens_cache_read),
      required("input_tokens_cache_write", &T::input_tokens_cache_write),
      required("output_tokens", &T::output_tokens),
      required("usage_source", &T::usage_source),
      required("price_micros", &T::price_micros),
  };
};
TANDREL_JSON_EXTERN_CODEC(HarnessRunCost);

// What a harness caller asks to run.
struct HarnessRequest {
  std::string event_id;
  std::string input_hash;
  std::string output_schema;
  uint64_t budget_ms = 0;
  AccessLevel access_level = AccessLevel::Metadata;
  HarnessTaskType task_type = HarnessTaskType::RetrieveMemory;
  bool operator==(const HarnessRequest&) const = default;
};

struct HarnessRun {
  std::string id;
  std::string event_id;
  HarnessTaskType task_type = HarnessTaskType::RetrieveMemory;
  HarnessRunStatus status = HarnessRunStatus::Queued;
  AccessLevel access_level = AccessLevel::Metadata;
  // Lower-case hex SHA-256 of the task input's compact JSON; with task_type the reuse key.
  std::string input_hash;
  std::string output_schema;
  uint64_t budget_ms = 0;
  uint32_t retry_count = 0;
  // The machine code of the failure (CoreError::code); absent unless the run failed.
  std::optional<std::string> error_code;
  HarnessRunCost cost;
  std::optional<UtcTime> started_at;
  std::optional<UtcTime> finished_at;

  // A queued run of the request with a fresh "run_" id, no retries, error or times, and the
  // local-heuristic cost on the task's built-in default tier. Cannot fail.
  static HarnessRun create(const HarnessRequest& request);

  bool operator==(const HarnessRun&) const = default;
  TANDREL_JSON_ENTRY_POINTS(HarnessRun)
};

template <>
struct Fields<HarnessRun> {
  static constexpr std::string_view name = "HarnessRun";
  template <class T = HarnessRun>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("event_id", &T::event_id),
      required("task_type", &T::task_type),
      required("status", &T::status),
      required("access_level", &T::access_level),
      required("input_hash", &T::input_hash),
      required("output_schema", &T::output_schema),
      required("budget_ms", &T::budget_ms),
      required("retry_count", &T::retry_count),
      optional("error_code", &T::error_code),
      // Runs stored before costs were recorded read with the local-heuristic cost.
      defaulted("cost", &T::cost, HarnessRunCost::local_heuristic()),
      optional("started_at", &T::started_at),
      optional("finished_at", &T::finished_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(HarnessRun);

}  // namespace tandrel
