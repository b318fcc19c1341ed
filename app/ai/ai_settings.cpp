// The AI feature's settings as stored: its keys, each a credential entry of its own, and its
// section of the settings blob, loaded into the runtime it owns.
#include <string>
#include <utility>

#include "app/ai/ai_service.h"
#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/wire/settings_texts.h"
#include "core/text/text_helpers.h"

namespace tandrel {

std::optional<std::string> AiService::load_ai_key(CredentialKind kind, CredentialRead mode) {
  const auto target = credential_kind_text(kind);
  auto read = read_default_entry(*context_->credentials, kind, mode);
  if (!read) {
    (void)record_audit_note(*context_->core->store(), "note", "读取 AI 钥匙串失败",
                            read.error().to_string(), target);
    return read.error().to_string();
  }
  if (!*read || is_blank(**read)) return std::nullopt;
  const std::string key = std::move(**read);
  const std::string masked = mask_api_key(key);
  ai_runtime_->write([&](AiRuntime& r) {
    switch (kind) {
      case CredentialKind::AiCapable:
        r.capable_api_key_masked = masked;
        r.capable_api_key = key;
        r.capable_api_key_set = true;
        break;
      case CredentialKind::AiFast:
        r.api_key_masked = masked;
        r.fast_api_key_masked = masked;
        r.fast_api_key = key;
        r.api_key_set = true;
        r.fast_api_key_set = true;
        break;
      case CredentialKind::AiVision:
        r.vision_api_key_masked = masked;
        r.vision_api_key = key;
        r.vision_api_key_set = true;
        break;
      default:
        break;
    }
  });
  return std::nullopt;
}

void AiService::take_stored_section(const AiSettingsBlob& ai) {
  ai_runtime_->write([&](AiRuntime& r) {
    r.provider = ai.fast_provider;
    r.base_url = ai.fast_base_url;
    r.text_model = ai.fast_model;
    r.capable_provider = ai.capable_provider;
    r.capable_base_url = ai.capable_base_url;
    r.capable_model = ai.capable_model;
    r.fast_provider = ai.fast_provider;
    r.fast_base_url = ai.fast_base_url;
    r.fast_model = ai.fast_model;
    r.vision_provider = ai.vision_provider;
    r.vision_base_url = ai.vision_base_url;
    r.vision_model = ai.vision_model;
    r.enabled = ai.enabled;
    r.image_recognition_enabled = ai.enabled && ai.image_recognition_enabled;
    r.task_overrides = ai.task_overrides;
  });
}

}  // namespace tandrel
