// The AI feature's settings as stored: its keys, each a credential entry of its own, and its
// section of the settings blob, loaded into the runtime it owns.
#include <string>
#include <utility>

#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/wire/form_rules.h"
#include "app/wire/settings_texts.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

void apply_ai_switches(AiRuntime& r, const AiFormChange& change) {
  r.enabled = change.enabled;
  r.image_recognition_enabled = change.image_recognition;
}

bool same_endpoint(const AiRuntime& a, const AiRuntime& b, ModelTier tier) {
  const TierEndpoint x = tier_endpoint(a, tier);
  const TierEndpoint y = tier_endpoint(b, tier);
  return x.provider == y.provider && x.base_url == y.base_url && x.model == y.model &&
         x.api_key == y.api_key;
}

}  // namespace

std::optional<std::string> AiService::load_ai_key(CredentialKind kind, CredentialRead mode) {
  const auto target = credential_kind_text(kind);
  auto read = read_default_entry(*context_->credentials, kind, mode);
  if (!read) {
    record_note_or_drop(*context_->core->store(), "读取 AI 钥匙串失败", read.error().to_string(),
                        target);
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

AppResult<void> AiService::check_ai_form(const AiFormChange& change) const {
  if (!change.enabled) return {};
  const auto [main_key_set, vision_key_set] = ai_runtime_->read([](const AiRuntime& r) {
    return std::pair{r.api_key_set, r.vision_api_key_set};
  });
  if (!form_rules::is_local_ai_provider(change.tiers.fast.provider) && !main_key_set &&
      !change.tiers.fast.key) {
    return unexpected(AppError::Validation("启用远程 AI 前需要填写快速模型 API 密钥"));
  }
  if (change.image_recognition && !vision_key_set && !change.tiers.vision.key) {
    return unexpected(AppError::Validation("启用图像识别前需要填写视觉模型 API 密钥"));
  }
  return {};
}

AiSettingsBlob AiService::ai_section_with(const AiFormChange& change) const {
  AiRuntime next = ai_runtime_->copy();
  apply_fast_form_tier(next, change.tiers.fast);
  apply_capable_form_tier(next, change.tiers.capable);
  apply_vision_form_tier(next, change.tiers.vision);
  apply_ai_switches(next, change);
  next.task_overrides = change.overrides;
  return ai_settings_section(next);
}

std::unique_lock<std::mutex> AiService::hold_ai_keys() {
  return std::unique_lock<std::mutex>(ai_key_hold_);
}

// A cloud pull that moves a tier's host either removes the old key before this one is stored or
// sees this save's host and key.
AppResult<AiFormApplied> AiService::apply_ai_form(AiFormChange change) {
  const std::lock_guard key_hold(ai_key_hold_);
  const std::optional<std::string>* keys[] = {&change.tiers.fast.key, &change.tiers.capable.key,
                                              &change.tiers.vision.key};
  const CredentialKind kinds[] = {CredentialKind::AiFast, CredentialKind::AiCapable,
                                  CredentialKind::AiVision};
  size_t tiers_ready = 0;
  std::optional<AppError> key_failure;
  for (; tiers_ready < 3; ++tiers_ready) {
    const std::optional<std::string>& key = *keys[tiers_ready];
    if (!key) continue;
    if (auto r = ports_.store_secret(kinds[tiers_ready], kDefaultCredentialAccount, *key); !r) {
      key_failure = std::move(r).error();
      break;
    }
  }
  AiRuntime before;
  AiRuntime applied = ai_runtime_->write([&](AiRuntime& r) {
    before = r;
    apply_ai_switches(r, change);
    if (tiers_ready > 0) apply_fast_form_tier(r, change.tiers.fast);
    if (tiers_ready > 1) apply_capable_form_tier(r, change.tiers.capable);
    if (tiers_ready > 2) apply_vision_form_tier(r, change.tiers.vision);
    if (!key_failure) r.task_overrides = std::move(change.overrides);
    return r;
  });
  if (key_failure) return unexpected(std::move(*key_failure));
  // Both hold the runtime and the two copies; the save calls one of them, once.
  auto shared = std::make_shared<const std::pair<AiRuntime, AiRuntime>>(std::move(before),
                                                                        std::move(applied));
  const SharedAiRuntime runtime = ai_runtime_;
  return AiFormApplied{
      .take_back =
          [runtime, shared] {
            runtime->write(
                [&](AiRuntime& a) { restore_settings_fields(a, shared->first, shared->second); });
          },
      .settle =
          [runtime, shared] {
            // A tier another save has moved again since is left to that save.
            runtime->write([&](AiRuntime& live) {
              for (const ModelTier tier : {ModelTier::Fast, ModelTier::Capable}) {
                if (!same_endpoint(shared->first, shared->second, tier) &&
                    same_endpoint(live, shared->second, tier)) {
                  tier_health(live, tier) = TierHealth{};
                }
              }
            });
          },
  };
}

AiSettingsShown AiService::ai_settings_shown() const {
  return ai_runtime_->read([&](const AiRuntime& ai) {
    return AiSettingsShown{
        .provider = ai.provider,
        .base_url = ai.base_url,
        .model = ai.text_model,
        .key_masked = ai.api_key_masked,
        .capable_provider = ai.capable_provider,
        .capable_base_url = ai.capable_base_url,
        .capable_model = ai.capable_model,
        .capable_key_masked = ai.capable_api_key_masked,
        .fast_provider = ai.fast_provider,
        .fast_base_url = ai.fast_base_url,
        .fast_model = ai.fast_model,
        .fast_key_masked = ai.fast_api_key_masked,
        .vision_provider = ai.vision_provider,
        .vision_base_url = ai.vision_base_url,
        .vision_model = ai.vision_model,
        .vision_key_masked = ai.vision_api_key_masked,
        .enabled = ai.enabled,
        .image_recognition_enabled = ai.image_recognition_enabled,
        .task_overrides = ai.task_overrides,
        .capable_available =
            ai.enabled &&
            (form_rules::is_local_ai_provider(ai.capable_provider) || ai.capable_api_key_set) &&
            !trim_unicode_whitespace(ai.capable_model).empty() &&
            !tier_circuit_open(ai, ModelTier::Capable),
    };
  });
}

}  // namespace tandrel
