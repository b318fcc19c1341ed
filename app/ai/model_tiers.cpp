/*
 * Chooses the model tier for a task and keeps the health record that choice depends on.
 * Configuration and circuit state together make a tier usable; routing hands both endpoints to
 * resolve_task_tier_route and returns the chosen route with its endpoint. Recorded failures open a
 * circuit, which later routing sees, and a recorded success clears it. Functions on AiRuntime work
 * on the state they are given, while those on AiRuntimeView read or write the shared one. The rest
 * turns health into a status view and thread failures into a suggested resolution.
 */
#include "app/ai/model_tiers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "app/stored/form_rules.h"
#include "core/net/http_client.h"
#include "core/records/harness_run.h"
#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Like its siblings below, this returns a reference into the runtime, so the result must not
// outlive it.
const std::string& provider_of(const AiRuntime& r, ModelTier tier) {
  return tier == ModelTier::Capable ? r.capable_provider : r.fast_provider;
}
const std::string& base_url_of(const AiRuntime& r, ModelTier tier) {
  return tier == ModelTier::Capable ? r.capable_base_url : r.fast_base_url;
}
const std::string& model_of(const AiRuntime& r, ModelTier tier) {
  return tier == ModelTier::Capable ? r.capable_model : r.fast_model;
}
const std::optional<std::string>& key_of(const AiRuntime& r, ModelTier tier) {
  return tier == ModelTier::Capable ? r.capable_api_key : r.fast_api_key;
}
bool has_api_key(const AiRuntime& r, ModelTier tier) {
  return tier == ModelTier::Capable ? r.capable_api_key_set : r.fast_api_key_set;
}

// The end of an open window is computed here for the circuit test, the pause time and the status,
// which keeps the three in agreement.
UtcTime plus_window(UtcTime t) {
  t.seconds += kTierOpenWindowSeconds;
  return t;
}

}  // namespace

const TierHealth& tier_health(const AiRuntime& runtime, ModelTier tier) {
  return tier == ModelTier::Capable ? runtime.capable_health : runtime.fast_health;
}

TierHealth& tier_health(AiRuntime& runtime, ModelTier tier) {
  return tier == ModelTier::Capable ? runtime.capable_health : runtime.fast_health;
}

bool tier_circuit_open(const AiRuntime& runtime, ModelTier tier) {
  const auto& opened = tier_health(runtime, tier).circuit_opened_at;
  // A circuit closes by the clock alone, with no write to the record. The comparison is strict, so
  // at the exact end of the window the tier is closed again.
  return opened.has_value() && now_utc() < plus_window(*opened);
}

bool tier_available(const AiRuntime& runtime, ModelTier tier) {
  if (tier_circuit_open(runtime, tier)) return false;
  const bool model_set = !is_blank(model_of(runtime, tier));
  // A local provider needs neither the enabled switch nor a key, just a model name. An open
  // circuit has already ruled out both kinds above.
  if (form_rules::is_local_ai_provider(provider_of(runtime, tier))) return model_set;
  return runtime.enabled && model_set && has_api_key(runtime, tier);
}

TierEndpoint tier_endpoint(const AiRuntime& runtime, ModelTier tier) {
  TierEndpoint e;
  e.provider = provider_of(runtime, tier);
  e.base_url = base_url_of(runtime, tier);
  e.model = model_of(runtime, tier);
  e.tier = tier;
  e.usable = tier_available(runtime, tier);
  e.api_key = key_of(runtime, tier);
  return e;
}

AppResult<RoutedTier> resolve_task_tier(const AiRuntime& runtime, HarnessTaskType task) {
  TierEndpoint capable = tier_endpoint(runtime, ModelTier::Capable);
  TierEndpoint fast = tier_endpoint(runtime, ModelTier::Fast);
  auto route = resolve_task_tier_route(task, capable, fast, runtime.task_overrides);
  if (!route) return unexpected(AppError::Validation(std::move(route).error()));
  // The route function sees the endpoints but not the tier health, so the circuit as the reason
  // for a degrade has to be filled in here.
  if (route->degraded_from_tier == ModelTier::Capable &&
      tier_circuit_open(runtime, ModelTier::Capable)) {
    route->degrade_reason = "capable_circuit_open";
  }
  // Read before the route is moved from in the return below, where the endpoint is picked by it.
  const ModelTier used = route->tier;
  return RoutedTier{std::move(*route),
                    used == ModelTier::Fast ? std::move(fast) : std::move(capable)};
}

// Yields a time only if the task cannot be routed now but could be, to a remote provider, once a
// circuit closes. A task blocked by its configuration gives none, as waiting would not help.
std::optional<UtcTime> task_paused_until(const AiRuntime& runtime, HarnessTaskType task) {
  if (resolve_task_tier(runtime, task)) return std::nullopt;
  std::vector<UtcTime> ends;
  for (ModelTier tier : {ModelTier::Capable, ModelTier::Fast}) {
    if (!tier_circuit_open(runtime, tier)) continue;
    if (form_rules::is_local_ai_provider(provider_of(runtime, tier))) continue;
    ends.push_back(plus_window(*tier_health(runtime, tier).circuit_opened_at));
  }
  // Earliest first, so the first end at which routing works is the one returned.
  std::sort(ends.begin(), ends.end());
  // The runtime as it will be at each end: the circuits closed by then no longer count.
  for (const UtcTime end : ends) {
    AiRuntime later = runtime;
    for (ModelTier tier : {ModelTier::Capable, ModelTier::Fast}) {
      TierHealth& h = tier_health(later, tier);
      // Say Capable's window ends at 100 and Fast's at 160. At 100 just Capable's circuit is
      // cleared in the copy; if the task still has no route, the pass for 160 clears both.
      if (h.circuit_opened_at && plus_window(*h.circuit_opened_at) <= end) {
        h.circuit_opened_at.reset();
      }
    }
    auto routed = resolve_task_tier(later, task);
    if (!routed) continue;
    if (form_rules::is_local_ai_provider(routed->route.provider)) return std::nullopt;
    return end;
  }
  return std::nullopt;
}

AppResult<RoutedTier> route_task(const AiRuntimeView& runtime, HarnessTaskType task) {
  // Both tiers and the overrides are seen in one read, and the result is returned by value, so it
  // can be used after the read ends.
  return runtime.read([&](const AiRuntime& r) { return resolve_task_tier(r, task); });
}

std::optional<std::string> vision_api_key_for(const AiRuntime& runtime,
                                              std::string_view text_base_url,
                                              std::string_view text_key) {
  if (runtime.vision_api_key && !is_blank(*runtime.vision_api_key)) return runtime.vision_api_key;
  // The text key is reused only when the vision endpoint has the same origin as the text endpoint;
  // otherwise it would be sent to a different server.
  if (is_blank(text_key) || !same_http_origin(runtime.vision_base_url, text_base_url)) {
    return std::nullopt;
  }
  return std::string(text_key);
}

AppResult<RoutedTier> request_for_tier(const AiRuntime& runtime, HarnessTaskType task,
                                       ModelTier tier, std::optional<ModelTier> degraded_from,
                                       std::optional<std::string> degrade_reason,
                                       std::optional<std::string> escalated_from_run_id) {
  TierEndpoint endpoint = tier_endpoint(runtime, tier);
  // The caller has fixed the tier, so there is no fallback to the other one: an unusable tier, an
  // open circuit included, is an error.
  if (!endpoint.usable) {
    return unexpected(
        AppError::Validation(tier == ModelTier::Fast ? "快速模型不可用" : "高级模型不可用"));
  }
  TierRoute route;
  route.provider = endpoint.provider;
  route.base_url = endpoint.base_url;
  route.model = endpoint.model;
  route.tier = tier;
  route.usable = true;
  route.degrade_reason = std::move(degrade_reason);
  route.escalated_from_run_id = std::move(escalated_from_run_id);
  route.task_override = effective_task_override(task, runtime.task_overrides);
  route.degraded_from_tier = degraded_from;
  return RoutedTier{std::move(route), std::move(endpoint)};
}

void record_tier_failure(AiRuntime& runtime, ModelTier tier, std::string_view failure) {
  TierHealth& h = tier_health(runtime, tier);
  // Stops at the maximum instead of wrapping to 0, which would put the count back under the
  // threshold.
  if (h.consecutive_failures < std::numeric_limits<uint32_t>::max()) ++h.consecutive_failures;
  h.last_error = std::string(failure);
  const UtcTime now = now_utc();
  h.last_failure_at = now;
  // The count survives the end of a window, so once the threshold is reached each further failure
  // opens the circuit anew from now. A single failure after the window has passed is enough, until
  // a success resets the count.
  if (h.consecutive_failures >= kTierFailureThreshold) h.circuit_opened_at = now;
}

void record_tier_success(AiRuntime& runtime, ModelTier tier) {
  // Resets the whole record, so the last error and its time vanish from the status along with the
  // count.
  tier_health(runtime, tier) = TierHealth{};
}

void note_tier_failure(const AiRuntimeView& runtime, ModelTier tier, const CoreError& error) {
  // Just the error's code is kept as the last failure, not its message.
  const std::string code = error.code();
  runtime.runtime_->write([&](AiRuntime& r) { record_tier_failure(r, tier, code); });
}

void note_tier_success(const AiRuntimeView& runtime, ModelTier tier) {
  runtime.runtime_->write([&](AiRuntime& r) { record_tier_success(r, tier); });
}

CoreResult<void> save_tier_run(Store& runs, const HarnessRun& run, const AiRuntimeView& runtime,
                               ModelTier tier) {
  // The success is noted after the run is stored: if the update fails, its error is returned and
  // the tier's health stays as it was.
  if (auto saved = runs.update_harness_run(run); !saved) return saved;
  note_tier_success(runtime, tier);
  return {};
}

TierStatus tier_status(const AiRuntime& runtime, ModelTier tier) {
  const TierHealth& h = tier_health(runtime, tier);
  TierStatus s;
  s.provider = provider_of(runtime, tier);
  s.model = model_of(runtime, tier);
  // This is current availability, not mere setup: it turns false while the circuit is open, even
  // with model and key in place.
  s.configured = tier_available(runtime, tier);
  s.has_key = has_api_key(runtime, tier);
  s.circuit_open = tier_circuit_open(runtime, tier);
  if (h.circuit_opened_at) s.circuit_open_until = plus_window(*h.circuit_opened_at);
  s.last_failure_reason = h.last_error;
  s.last_failure_at = h.last_failure_at;
  return s;
}

std::string_view strip_core_error_prefix(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kPrefixes = {
      "validation error: ",  "not found: ",        "adapter error: ", "classification error: ",
      "harness error: ",     "rule error: ",       "audit error: ",   "storage error: ",
      "privacy violation: ", "duplicate record: ",
  };
  for (std::string_view p : kPrefixes) {
    // Strips one prefix at most: "harness error: adapter error: x" becomes "adapter error: x". The
    // result is a view into the argument and lives no longer than its text.
    if (text.starts_with(p)) return text.substr(p.size());
  }
  return text;
}

// The first matching rule wins, so the order matters. "adapter error: API key missing" with code
// "adapter_error" gives "open_settings", not "auto_retry", because the text is tested before the
// general codes.
std::string_view thread_failure_resolution(const std::optional<std::string>& error_text,
                                           const std::optional<std::string>& error_code) {
  std::optional<std::string_view> text;
  if (error_text) {
    std::string_view t = trim_unicode_whitespace(*error_text);
    if (!t.empty()) text = strip_core_error_prefix(t);
  }
  std::optional<std::string_view> code;
  if (error_code) code = trim_unicode_whitespace(*error_code);
  const std::string lower = text ? ascii_lowercase(*text) : std::string();

  if (text && (lower.contains("api key") || lower.contains("model is required") ||
               text->contains("请配置远端模型") || text->contains("缺少 API Key") ||
               text->contains("未配置 model"))) {
    return "open_settings";
  }
  // The code alone decides here, so this works without an error text too.
  if (code == "privacy_violation") return "open_rules";
  if (text &&
      (lower.contains("privacy") || text->contains("隐私") || text->contains("拒绝读取正文"))) {
    return "open_rules";
  }
  if (text) {
    static constexpr std::array<std::string_view, 4> kExact = {
        "thread synthesizer title is required",
        "thread synthesizer status_summary is required",
        "thread synthesizer next_step is required when a matched focus has desired_outcome",
        "thread synthesizer next_step must reference matched focus desired_outcome",
    };
    // These messages are matched by their start because what follows varies, unlike the fixed
    // sentences above.
    static constexpr std::array<std::string_view, 3> kLeading = {
        "thread synthesizer title exceeds",
        "thread synthesizer status_summary exceeds",
        "thread synthesizer returned unknown urgency: ",
    };
    for (std::string_view e : kExact) {
      if (*text == e) return "internal";
    }
    for (std::string_view p : kLeading) {
      if (text->starts_with(p)) return "internal";
    }
  }
  // A refusal by the synthesizer outranks its code, so it is not retried automatically even with
  // "adapter_error". The test for a missing code also guards the dereferences below.
  if (!code || (text && text->starts_with("thread synthesizer refused to synthesize: "))) {
    return "manual_retry";
  }
  if (*code == "adapter_error" || *code == "classification_error") return "auto_retry";
  if (*code == "harness_error" || *code == "validation_error") return "internal";
  return "manual_retry";
}

}  // namespace tandrel
