// The tier side of the AI runtime: the endpoint of each remote tier, whether it may be used now,
// which tier a task runs on, explicit tier requests for degrading and escalating, and the
// per-tier circuit breaker with its status snapshot.
//
// Most operations work on an AiRuntime the caller holds: routing under the runtime's read lock
// (released before the model call), recording a result under its write lock afterwards. The
// routed-call helpers (route_task, run_on_tier, save_tier_run) take the shared runtime and each
// take its lock themselves. Time comes from the process clock (now_utc), so tests move a
// ManualClock instead of sleeping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/ai/ai_runtime.h"
#include "app/error.h"
#include "core/records/model_tier.h"
#include "core/time/utc_time.h"

namespace tandrel {

class Store;
struct HarnessRun;

// The third consecutive failure on a tier opens its circuit ...
inline constexpr uint32_t kTierFailureThreshold = 3;
// ... for this many seconds; one success closes it.
inline constexpr int64_t kTierOpenWindowSeconds = 300;

// The route of one call followed by the endpoint of the tier it names (its key included).
struct RoutedTier {
  TierRoute route;
  TierEndpoint endpoint;
  bool operator==(const RoutedTier&) const = default;
};

// A tier's health as the runtime status view shows it.
struct TierStatus {
  std::string provider;
  std::string model;
  // The tier may be used now (tier_available).
  bool configured = false;
  bool has_key = false;
  // Fewer than 300 s have passed since the circuit opened.
  bool circuit_open = false;
  // When the circuit opened + 300 s; kept after the window has passed.
  std::optional<UtcTime> circuit_open_until;
  std::optional<std::string> last_failure_reason;
  std::optional<UtcTime> last_failure_at;
  bool operator==(const TierStatus&) const = default;
};

// The tier's health record in the runtime.
const TierHealth& tier_health(const AiRuntime& runtime, ModelTier tier);
TierHealth& tier_health(AiRuntime& runtime, ModelTier tier);

// True while fewer than 300 s have passed since the tier's circuit opened (exactly 300 s counts
// as closed again).
bool tier_circuit_open(const AiRuntime& runtime, ModelTier tier);

// Whether the tier may serve a call now: never while its circuit is open; a local provider
// needs only a non-blank model; a remote one also needs AI enabled and a stored key.
bool tier_available(const AiRuntime& runtime, ModelTier tier);

// Provider, base URL, model and key of the tier, with its availability at this moment.
TierEndpoint tier_endpoint(const AiRuntime& runtime, ModelTier tier);

// The tier a task runs on under the user's overrides or the built-in table. A refusal of the
// router is AppError::Validation "capable_unavailable" or "fast_unavailable". A degrade to fast
// while the capable circuit is open carries the reason "capable_circuit_open".
AppResult<RoutedTier> resolve_task_tier(const AiRuntime& runtime, HarnessTaskType task);

// When `task` cannot be routed now only because a remote model tier's circuit is open: the end
// of the first of those circuits whose closing lets it be routed to a remote model again. None
// while the task can be routed, while it could not be routed with every circuit closed either
// (no tier configured, AI off), and when it would then run on the local rule engine, whose
// refusals pause no AI. This is the AI pause the page shows and the automatic passes wait out.
std::optional<UtcTime> task_paused_until(const AiRuntime& runtime, HarnessTaskType task);

// resolve_task_tier on the shared runtime, under its read lock only while the tier is resolved.
AppResult<RoutedTier> route_task(const AiRuntimeView& runtime, HarnessTaskType task);

// The bearer key of a call with images: the vision tier's own key when it has one (not blank);
// without one, `text_key` only when the vision base URL names the same scheme, host and port as
// `text_base_url`, so a key never travels to a host it was not given for; otherwise none (the
// caller then sends no image). Never fails.
std::optional<std::string> vision_api_key_for(const AiRuntime& runtime,
                                              std::string_view text_base_url,
                                              std::string_view text_key);

// An explicit request for one tier (a degrade or an escalation is annotated by the caller).
// An unusable tier (its circuit open included) is AppError::Validation "快速模型不可用" for fast
// or "高级模型不可用" for capable.
AppResult<RoutedTier> request_for_tier(const AiRuntime& runtime, HarnessTaskType task,
                                       ModelTier tier, std::optional<ModelTier> degraded_from,
                                       std::optional<std::string> degrade_reason,
                                       std::optional<std::string> escalated_from_run_id);

// Counts one failure on the tier: the count (saturating), the text and the time; from the third
// consecutive failure on, every failure (re)opens the circuit for 300 s from now.
void record_tier_failure(AiRuntime& runtime, ModelTier tier, std::string_view failure);

// One success closes the circuit and clears the count, the last error and its time.
void record_tier_success(AiRuntime& runtime, ModelTier tier);

// The two ends of a routed model call on a shared runtime, each under one write lock taken after
// the call: a failure counts against the tier under its error code (the bare code, which the
// retry planning reads), a success closes the tier's circuit.
void note_tier_failure(const AiRuntimeView& runtime, ModelTier tier, const CoreError& error);
void note_tier_success(const AiRuntimeView& runtime, ModelTier tier);

// Runs `call` (a model call routed to `tier`, returning a CoreResult) with no lock held; a
// failure is counted against the tier before it is handed back unchanged. A success is not
// counted here: the caller still completes and saves the run (save_tier_run).
template <class Call>
auto run_on_tier(const AiRuntimeView& runtime, ModelTier tier, Call&& call) {
  auto outcome = std::forward<Call>(call)();
  if (!outcome) note_tier_failure(runtime, tier, outcome.error());
  return outcome;
}

// Saves the completed run of a call on `tier` and then counts the success on the tier. A failed
// save is handed back and leaves the tier's health as it was.
CoreResult<void> save_tier_run(Store& runs, const HarnessRun& run, const AiRuntimeView& runtime,
                               ModelTier tier);

// The tier's status snapshot; run it on a copy taken under the read lock.
TierStatus tier_status(const AiRuntime& runtime, ModelTier tier);

// The text without one leading core-error display prefix ("validation error: ", "not found: ",
// ...); other texts unchanged. Never fails.
std::string_view strip_core_error_prefix(std::string_view text);

// The recovery a failed thread-line synthesis offers, from its error text and code:
// "open_settings", "open_rules", "internal", "auto_retry" or "manual_retry". Never fails.
std::string_view thread_failure_resolution(const std::optional<std::string>& error_text,
                                           const std::optional<std::string>& error_code);

}  // namespace tandrel
