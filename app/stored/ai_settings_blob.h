// The stored AI settings: the endpoints of the main, capable, fast and vision models, the two AI
// switches and the user's per-task tier overrides. The AI feature hands it as its section of the
// settings blob; it travels as the `ai` member of that blob, as compact text in the credential
// store and as a JSON value in cloud sync. It never holds an API key: the keys are credential
// entries of their own, and a key member met in a stored object is skipped like any unknown
// member.
#pragma once

#include <string>
#include <vector>

#include "app/wire/json_forms.h"
#include "core/records/json_entry.h"
#include "core/records/model_tier.h"

namespace tandrel {

// The overrides (AiTaskOverride, core/records/model_tier.h) are read and written by the core's
// field table: text in declaration order, values in key order, the tier as "capable" or "fast"
// (read also from {"fast": null}), the task type by its snake_case name.

// The endpoints of the four models as stored, declared here once: the runtime, the settings form
// and the settings view hold them as they are, under the names of the stored keys. The main
// endpoint (provider, base_url, text_model) is kept equal to the fast tier.
struct AiEndpoints {
  std::string provider;
  std::string base_url;
  std::string text_model;
  std::string capable_provider;
  std::string capable_base_url;
  std::string capable_model;
  std::string fast_provider;
  std::string fast_base_url;
  std::string fast_model;
  std::string vision_provider;
  std::string vision_base_url;
  std::string vision_model;

  bool operator==(const AiEndpoints&) const = default;
};

struct AiSettingsBlob : AiEndpoints {
  // Remote AI processing is switched on.
  bool enabled = false;
  // Images of mail go to the vision endpoint.
  bool image_recognition_enabled = false;
  // In the user's order; several entries for one task type are kept, the first one routes.
  std::vector<AiTaskOverride> task_overrides;

  bool operator==(const AiSettingsBlob&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiSettingsBlob)
  TANDREL_JSON_STREAM_READER(AiSettingsBlob)
};

// Every field is required, the list included (an empty list is written and must be read as []).
template <>
struct Fields<AiSettingsBlob> {
  static constexpr std::string_view name = "AiSettingsBlob";
  template <class T = AiSettingsBlob>
  static inline const auto list = std::tuple{
      required("provider", &T::provider),
      required("base_url", &T::base_url),
      required("text_model", &T::text_model),
      required("capable_provider", &T::capable_provider),
      required("capable_base_url", &T::capable_base_url),
      required("capable_model", &T::capable_model),
      required("fast_provider", &T::fast_provider),
      required("fast_base_url", &T::fast_base_url),
      required("fast_model", &T::fast_model),
      required("vision_provider", &T::vision_provider),
      required("vision_base_url", &T::vision_base_url),
      required("vision_model", &T::vision_model),
      required("enabled", &T::enabled),
      required("image_recognition_enabled", &T::image_recognition_enabled),
      required("task_overrides", &T::task_overrides),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiSettingsBlob);

// A tier named by a JSON string value only ("capable" or "fast", exactly); any other value is
// "invalid type: ..., expected variant identifier", another name the unknown-variant error.
JsonResult<ModelTier> model_tier_unit_from_value(const JsonValue& value);

}  // namespace tandrel
