// The live AI settings shared by the service and the routed classifier: the endpoints of the
// main, capable, fast and vision models, their keys and masked key texts, the switches, the
// per-task tier overrides and the health of the two remote tiers.
//
// A model call reads a tier's endpoint and key under one read lock (tier_endpoint), and a
// settings save writes a tier's endpoint and key under one write lock, so a call sees either the
// old URL with the old key or the new URL with the new key. The health belongs to the model
// calls alone: settings code never writes it back from a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/rw_lock.h"
#include "app/stored/ai_form.h"
#include "app/stored/ai_settings_blob.h"
#include "core/records/model_tier.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The circuit-breaker state of one tier.
struct TierHealth {
  uint32_t consecutive_failures = 0;
  std::optional<UtcTime> circuit_opened_at;
  std::optional<UtcTime> last_failure_at;
  std::optional<std::string> last_error;

  bool operator==(const TierHealth&) const = default;
};

// The stored AI settings (endpoints, switches, task overrides) as they are live, with what the
// store keeps apart: the keys, their masked texts and the tiers' health.
struct AiRuntime : AiSettingsBlob {
  // What views show instead of the keys.
  std::string api_key_masked;
  std::string capable_api_key_masked;
  std::string fast_api_key_masked;
  std::string vision_api_key_masked;

  std::optional<std::string> capable_api_key;
  std::optional<std::string> fast_api_key;
  std::optional<std::string> vision_api_key;

  TierHealth capable_health;
  TierHealth fast_health;

  bool capable_api_key_set = false;
  bool api_key_set = false;
  bool fast_api_key_set = false;
  bool vision_api_key_set = false;

  // The runtime without any remote model: local heuristics, no keys, everything off.
  static AiRuntime local_heuristic();

  bool operator==(const AiRuntime&) const = default;
};

// Puts back, from `before`, the settings of `live` (endpoints, keys with their masks and flags,
// switches, task overrides) that still hold the values `applied` gave them, so a change made
// since by another caller stays. A tier's endpoint and key go back together, only when none of
// them changed since. The tier health is never touched: failures counted and circuits opened
// meanwhile are kept.
void restore_settings_fields(AiRuntime& live, const AiRuntime& before, const AiRuntime& applied);

// One tier of a checked settings form's tiers into the runtime: its endpoint, and its key when
// the form gives one. A caller changes a tier's endpoint and key in one write, so that a model call
// reads either the old URL with the old key or the new URL with the new key. The fast tier is also
// the runtime's main endpoint.
void apply_fast_form_tier(AiRuntime& runtime, const AiFormTiers& tiers);
void apply_capable_form_tier(AiRuntime& runtime, const AiFormTiers& tiers);
void apply_vision_form_tier(AiRuntime& runtime, const AiFormTiers& tiers);

// `live` as it would be with a settings form's model tiers (provider, endpoint, model, and a
// typed key in place of the stored one) and its switches, nothing saved: what the diagnostic
// probe tries before the user saves. The tiers' health is the live one. Refuses what a save
// would refuse of those fields (AppError::Validation, the same texts).
AppResult<AiRuntime> runtime_with_form(const AiRuntime& live, const AiFormInput& form);

// The AI section of the stored settings the runtime holds; no key, no health.
inline AiSettingsBlob ai_settings_section(const AiRuntime& runtime) { return runtime; }

// The one runtime of a run: owned by the AI service (app/ai/ai_service.h), which alone changes
// its settings. Its lock comes after the settings lock (app/settings/live_settings.h).
using SharedAiRuntime = std::shared_ptr<RwLock<AiRuntime>>;

class CoreError;

// The face of the runtime held by the features that route model tasks and by the core's
// classifier: they read the settings and the tiers' health, and a model call's outcome is counted
// on its tier by the call helpers of app/ai/model_tiers.h, the only writes this face allows. The
// settings stay the AI service's to change, so no reader can leave a half-applied form behind.
class AiRuntimeView {
 public:
  explicit AiRuntimeView(SharedAiRuntime runtime) : runtime_(std::move(runtime)) {}

  // Runs fn(const AiRuntime&) under the read lock and returns its result.
  template <class F>
  decltype(auto) read(F&& fn) const {
    return runtime_->read(std::forward<F>(fn));
  }
  // A copy taken under the read lock.
  AiRuntime copy() const { return runtime_->copy(); }

 private:
  friend void note_tier_failure(const AiRuntimeView& runtime, ModelTier tier,
                                const CoreError& error);
  friend void note_tier_success(const AiRuntimeView& runtime, ModelTier tier);

  SharedAiRuntime runtime_;
};

}  // namespace tandrel
