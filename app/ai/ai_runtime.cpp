#include "app/ai/ai_runtime.h"

#include "app/settings/ai_settings.h"

namespace tandrel {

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

AiSettingsBlob AiSettingsBlob::from_runtime(const AiRuntime& r) {
  AiSettingsBlob b;
  b.provider = r.provider;
  b.base_url = r.base_url;
  b.text_model = r.text_model;
  b.capable_provider = r.capable_provider;
  b.capable_base_url = r.capable_base_url;
  b.capable_model = r.capable_model;
  b.fast_provider = r.fast_provider;
  b.fast_base_url = r.fast_base_url;
  b.fast_model = r.fast_model;
  b.vision_provider = r.vision_provider;
  b.vision_base_url = r.vision_base_url;
  b.vision_model = r.vision_model;
  b.enabled = r.enabled;
  b.image_recognition_enabled = r.image_recognition_enabled;
  b.task_overrides = r.task_overrides;
  return b;
}

}  // namespace tandrel
