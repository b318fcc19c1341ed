/*
 * Translates between the settings screen's records and the types the program works with, and holds
 * the JSON codecs of those records. Overrides go out as enum names and come back through loose
 * parsers that fall back to a default instead of failing. The AI part of a saved form is copied
 * out as a record of its own.
 */
#include "app/settings/settings_dto.h"

#include <array>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {

AiTaskOverrideDto AiTaskOverrideDto::from_record(const AiTaskOverride& record) {
  // The braces fill the members by position, so the two switches must follow the struct's order;
  // swapped, they would still compile.
  return AiTaskOverrideDto{std::string(enum_name(record.task_type)),
                           std::string(enum_name(record.tier)), record.allow_degrade,
                           record.allow_escalate};
}

std::vector<AiTaskOverrideDto> build_task_override_dtos(const std::vector<AiTaskOverride>& list) {
  std::vector<AiTaskOverrideDto> out;
  out.reserve(list.size());
  for (const auto& o : list) out.push_back(AiTaskOverrideDto::from_record(o));
  return out;
}

HarnessTaskType parse_task_type_loose(std::string_view text) {
  const std::string t = ascii_lowercase(trim_unicode_whitespace(text));
  static constexpr std::array<HarnessTaskType, 6> kNamed = {
      HarnessTaskType::RetrieveMemory, HarnessTaskType::ExtractAction,
      HarnessTaskType::CreateReminder, HarnessTaskType::ProposeMemory,
      HarnessTaskType::ParseRule,      HarnessTaskType::SendNotification,
  };
  for (HarnessTaskType type : kNamed) {
    const std::string_view name = enum_name(type);
    // Dropping the underscores lets camel-case input match too: "RetrieveMemory" is lower-cased to
    // "retrievememory", which equals the bare form of "retrieve_memory".
    std::string bare;
    for (char c : name) {
      if (c != '_') bare.push_back(c);
    }
    if (t == name || t == bare) return type;
  }
  // ClassifyImportance needs no place in the table, since its own name ends up here as well.
  return HarnessTaskType::ClassifyImportance;
}

ModelTier parse_model_tier_loose(std::string_view text) {
  const std::string t = ascii_lowercase(trim_unicode_whitespace(text));
  // Lower-casing touches ASCII letters only, so the Chinese word is compared as typed.
  if (t == "capable" || t == "advanced" || t == "高级") return ModelTier::Capable;
  return ModelTier::Fast;
}

AiTaskOverride task_override_from_dto(const AiTaskOverrideDto& dto) {
  AiTaskOverride o;
  o.task_type = parse_task_type_loose(dto.task_type);
  o.tier = parse_model_tier_loose(dto.tier);
  o.allow_degrade = dto.allow_degrade;
  o.allow_escalate = dto.allow_escalate;
  return o;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiTaskOverrideDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AiTaskOverrideDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(SettingsDto);
TANDREL_JSON_INSTANTIATE_SHAPE(SettingsDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(SettingsUpdateDto);
TANDREL_JSON_INSTANTIATE_SHAPE(SettingsUpdateDto);

AiFormInput ai_form_of(const SettingsUpdateDto& form) {
  AiFormInput ai;
  // Copies just the endpoints base that the form inherits; the keys and switches have other names
  // there and follow one by one.
  static_cast<AiEndpoints&>(ai) = form;
  // The keys stay optional, so one the form left out remains distinct from one sent empty.
  ai.api_key = form.ai_api_key;
  ai.fast_api_key = form.ai_fast_api_key;
  ai.capable_api_key = form.ai_capable_api_key;
  ai.vision_api_key = form.ai_vision_api_key;
  ai.enabled = form.ai_enabled;
  ai.image_recognition_enabled = form.image_recognition_enabled;
  return ai;
}

}  // namespace tandrel
