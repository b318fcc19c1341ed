// The AI part of the settings form: the model tiers as typed, and their checks. The settings save
// and the AI's diagnostic probe read a form's tiers alike, so the probe tries what a save would
// store and refuses what a save would refuse, with the same texts. Also what a pulled cloud copy
// of the AI section does to the live one, handed back to the cloud pull.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/stored/ai_settings_blob.h"
#include "app/stored/settings_section.h"
#include "core/json/value.h"
#include "core/records/model_tier.h"

namespace tandrel {

enum class CredentialKind : uint8_t;

// The model tiers and the AI switches of a settings form, as typed. The main endpoint is the fast
// tier's default; a key that is none or blank keeps the stored one.
struct AiFormInput : AiEndpoints {
  std::optional<std::string> api_key;
  std::optional<std::string> fast_api_key;
  std::optional<std::string> capable_api_key;
  std::optional<std::string> vision_api_key;
  bool enabled = false;
  bool image_recognition_enabled = false;
};

// The three tiers of a form after their checks: the endpoints as a save stores them, trimmed and
// defaulted (the main endpoint is the fast tier's), and each tier's typed key, trimmed; no key
// keeps the stored one.
struct AiFormTiers : AiEndpoints {
  std::optional<std::string> fast_key;
  std::optional<std::string> capable_key;
  std::optional<std::string> vision_key;
};

// The AI part of a settings form after its checks: what a save writes to the AI settings.
struct AiFormChange {
  AiFormTiers tiers;
  bool enabled = false;
  // Only with the AI on.
  bool image_recognition = false;
  std::vector<AiTaskOverride> overrides;
};

// The AI part after the AI feature's checks: the change, and the AI section of the stored
// settings as the change would leave it (for the save's size check).
struct AiFormChecked {
  AiFormChange change;
  AiSettingsBlob stored;
};

// A tier whose requests a pulled copy sends to another host: its key is cleared with the move, so
// no call pairs the new address with the old key.
struct AiMovedTier {
  // Its credential entry (account "default"), which the pull removes.
  CredentialKind kind;
  // "fast", "capable" or "vision", as the pull's note names it.
  std::string_view name;
  // The address it moves to.
  std::string url;
  // Whether it had a key to clear.
  bool had_key = false;
};

// What a pulled AI section changed in the live one. `applied` takes it back or settles it as for
// a form save; `held` has the fields that wait for the user's approval at their pulled values
// ({"enabled": true, "image_recognition_enabled": true}, those present), `held_lines` the
// approval ask's lines for them.
struct AiSectionPulled {
  SectionApplied applied;
  JsonValue held = JsonValue::object();
  std::vector<std::string> held_lines;
  std::vector<AiMovedTier> moved;
};

// The AI settings as the settings screen shows them; the keys only masked.
struct AiSettingsShown : AiSettingsBlob {
  std::string key_masked;
  std::string capable_key_masked;
  std::string fast_key_masked;
  std::string vision_key_masked;
  // The capable tier can be called: AI on, a key (or a local provider), a model, its circuit
  // closed.
  bool capable_available = false;
};

// The AI feature's face to the settings feature.
using AiSettingsSection = SettingsSection<AiFormChange, AiFormChecked, AiSettingsShown>;

// Refuses a form whose AI key, base URL or model name of any tier (main, fast, capable, vision)
// holds CR, LF or NUL once trimmed: such a value would end a request header early and add one
// of its own. AppError::Validation "{field}不能包含换行符或空字符" for the first such field, in
// form order.
AppResult<void> check_ai_header_values(const AiFormInput& form);

// The three tiers of the form, checked, trimmed and defaulted: the main provider, base URL and
// model, and the vision ones, are required (AppError::Validation naming the first missing one);
// the fast tier defaults to the main endpoint and key, the capable one to an OpenAI-compatible
// provider on the main base URL.
AppResult<AiFormTiers> read_ai_form_tiers(const AiFormInput& form);

// A tier that will be called (a model named, not the local rule engine) must name an http or
// https endpoint with a host: any other text would be stored, shown ready, and fail at every
// call. Checks the capable, fast and vision tiers in this order; AppError::Validation for the
// first that does not.
AppResult<void> check_ai_endpoint_urls(const AiFormTiers& tiers);

}  // namespace tandrel
