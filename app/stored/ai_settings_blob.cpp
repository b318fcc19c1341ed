/*
 * Gives the stored AI settings their JSON codecs and reads a model tier strictly from a JSON
 * string.
 */
#include "app/stored/ai_settings_blob.h"

#include "core/json/codec_impl.h"

namespace tandrel {

JsonResult<ModelTier> model_tier_unit_from_value(const JsonValue& value) {
  const auto* name = value.as_string();
  if (!name) return json_error(invalid_type(describe_value(value), "variant identifier"));
  const auto& names = EnumNames<ModelTier>::names;
  auto i = match_name(*name, {names.data(), names.size()});
  if (!i) return unexpected(std::move(i).error());
  // The index becomes the enumerator, so the names must stand in the order of the enumerator
  // values.
  return static_cast<ModelTier>(*i);
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiSettingsBlob);

}  // namespace tandrel
