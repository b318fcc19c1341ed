/*
 * Turns checked form tiers into runtime fields, and takes such a write back when it must not
 * stand. The three tier functions each copy one tier's endpoint and hand its key to a shared
 * helper; runtime_with_form runs all three on a copy, so a refused form leaves the live runtime as
 * it was. Nothing here takes a lock, so a caller passing the shared runtime must already hold its
 * write lock.
 */
#include "app/ai/ai_runtime.h"

#include <utility>

#include "app/stored/settings_texts.h"

namespace tandrel {
namespace {

// Restores the members as one group, and only when none of them changed since `applied`: a
// tier's endpoint and key go back together or not at all.
template <class... M>
void restore_group(AiRuntime& live, const AiRuntime& before, const AiRuntime& applied,
                   M... members) {
  // The comparison is by value, so a later write of the same values counts as no change. One
  // differing member keeps the whole group: if only the model was changed since, the URL and key
  // stay too.
  if (!((live.*members == applied.*members) && ...)) return;
  ((live.*members = before.*members), ...);
}

void apply_key(const std::optional<std::string>& typed, std::string& key_masked,
               std::optional<std::string>& key, bool& key_set) {
  // No typed key means the stored key, its mask and its flag stay, even when the endpoint beside
  // them has just changed.
  if (!typed) return;
  key_masked = mask_api_key(*typed);
  key = *typed;
  key_set = true;
}

}  // namespace

void apply_fast_form_tier(AiRuntime& r, const AiFormTiers& tiers) {
  r.fast_provider = r.provider = tiers.fast_provider;
  r.fast_base_url = r.base_url = tiers.fast_base_url;
  r.fast_model = r.text_model = tiers.fast_model;
  apply_key(tiers.fast_key, r.fast_api_key_masked, r.fast_api_key, r.fast_api_key_set);
  // The main endpoint has no key member of its own, only a mask and a flag. They follow the fast
  // tier's, so this must come after apply_key has made the new mask.
  if (!tiers.fast_key) return;
  r.api_key_masked = r.fast_api_key_masked;
  r.api_key_set = true;
}

void apply_capable_form_tier(AiRuntime& r, const AiFormTiers& tiers) {
  r.capable_provider = tiers.capable_provider;
  r.capable_base_url = tiers.capable_base_url;
  r.capable_model = tiers.capable_model;
  apply_key(tiers.capable_key, r.capable_api_key_masked, r.capable_api_key, r.capable_api_key_set);
}

void apply_vision_form_tier(AiRuntime& r, const AiFormTiers& tiers) {
  r.vision_provider = tiers.vision_provider;
  r.vision_base_url = tiers.vision_base_url;
  r.vision_model = tiers.vision_model;
  apply_key(tiers.vision_key, r.vision_api_key_masked, r.vision_api_key, r.vision_api_key_set);
}

AppResult<AiRuntime> runtime_with_form(const AiRuntime& live, const AiFormInput& form) {
  if (auto r = check_ai_header_values(form); !r) return unexpected(std::move(r).error());
  auto tiers = read_ai_form_tiers(form);
  if (!tiers) return unexpected(std::move(tiers).error());
  if (auto r = check_ai_endpoint_urls(*tiers); !r) return unexpected(std::move(r).error());
  // Copied only after every check has passed; the copy brings along the task overrides, the health
  // and any key the form leaves untyped.
  AiRuntime runtime = live;
  apply_fast_form_tier(runtime, *tiers);
  apply_capable_form_tier(runtime, *tiers);
  apply_vision_form_tier(runtime, *tiers);
  runtime.enabled = form.enabled;
  // A form with the AI off and image recognition on gives off for both.
  runtime.image_recognition_enabled = form.enabled && form.image_recognition_enabled;
  return runtime;
}

AiRuntime AiRuntime::local_heuristic() {
  AiRuntime r;
  r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "local_heuristic";
  r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = "local";
  r.text_model = r.fast_model = "heuristic-keywords-v1";
  r.capable_model = "rule-parser-heuristic-v1";
  r.vision_model = "未配置";
  r.api_key_masked = r.capable_api_key_masked = r.fast_api_key_masked = r.vision_api_key_masked =
      "未配置";
  return r;
}

void restore_settings_fields(AiRuntime& live, const AiRuntime& before, const AiRuntime& applied) {
  // Every member but capable_health and fast_health, in the groups a save writes together.
  restore_group(live, before, applied, &AiRuntime::provider, &AiRuntime::base_url,
                &AiRuntime::text_model, &AiRuntime::fast_provider, &AiRuntime::fast_base_url,
                &AiRuntime::fast_model, &AiRuntime::api_key_masked, &AiRuntime::fast_api_key_masked,
                &AiRuntime::fast_api_key, &AiRuntime::api_key_set, &AiRuntime::fast_api_key_set);
  restore_group(live, before, applied, &AiRuntime::capable_provider, &AiRuntime::capable_base_url,
                &AiRuntime::capable_model, &AiRuntime::capable_api_key_masked,
                &AiRuntime::capable_api_key, &AiRuntime::capable_api_key_set);
  restore_group(live, before, applied, &AiRuntime::vision_provider, &AiRuntime::vision_base_url,
                &AiRuntime::vision_model, &AiRuntime::vision_api_key_masked,
                &AiRuntime::vision_api_key, &AiRuntime::vision_api_key_set);
  // The switches go back as a pair: if a save turned both on and image recognition was turned off
  // since, both stay as they are now.
  restore_group(live, before, applied, &AiRuntime::enabled, &AiRuntime::image_recognition_enabled);
  restore_group(live, before, applied, &AiRuntime::task_overrides);
}

}  // namespace tandrel
