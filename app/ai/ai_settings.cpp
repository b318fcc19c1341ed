// The AI feature's settings as stored: its keys, each a credential entry of its own, and its
// section of the settings blob, loaded into the runtime it owns; the settings form's AI part, and
// the AI section of a copy the cloud pull takes over.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "app/stored/settings_texts.h"
#include "app/stored/stored_settings.h"
#include "core/net/http_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// What the settings screen shows for a tier without a key.
constexpr std::string_view kNoKeyShown = "未配置";

// A stored section's endpoints into the runtime; the main endpoint follows the fast tier.
void take_endpoints(AiRuntime& r, const AiEndpoints& ai) {
  static_cast<AiEndpoints&>(r) = ai;
  r.provider = ai.fast_provider;
  r.base_url = ai.fast_base_url;
  r.text_model = ai.fast_model;
}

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

// The handle of one write that turned `before` into `applied`; the caller calls one of its two,
// once.
SectionApplied applied_handle(const SharedAiRuntime& runtime, AiRuntime before, AiRuntime applied) {
  auto shared = std::make_shared<const std::pair<AiRuntime, AiRuntime>>(std::move(before),
                                                                        std::move(applied));
  return SectionApplied{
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

// Where a tier sends its requests: none for a local provider, which makes none.
std::optional<std::string> request_origin(const std::string& provider, const std::string& url) {
  if (form_rules::is_local_ai_provider(provider)) return std::nullopt;
  return std::string(trim_unicode_whitespace(url));
}

// Whether the tier would now send its requests to a host its key was not given for.
bool moves_host(const std::string& old_provider, const std::string& old_url,
                const std::string& new_provider, const std::string& new_url) {
  const auto to = request_origin(new_provider, new_url);
  if (!to) return false;
  const auto from = request_origin(old_provider, old_url);
  return !from || !same_http_origin(*from, *to);
}

// One tier of a pulled copy: where its requests went and go, and its key in the runtime.
struct PulledTier {
  CredentialKind kind;
  std::string_view name;
  const std::string& live_provider;
  const std::string& live_url;
  const std::string& provider;
  const std::string& url;
  std::optional<std::string>& key;
  std::string& masked;
  bool& key_set;
};

// Clears the tier's key when its pulled address is on another host than the live one, and lists
// the tier as moved; whether it did.
bool clear_moved_key(AiSectionPulled& pulled, const PulledTier& tier) {
  if (!moves_host(tier.live_provider, tier.live_url, tier.provider, tier.url)) return false;
  pulled.moved.push_back({tier.kind, tier.name, tier.url, tier.key_set});
  tier.key.reset();
  tier.masked = kNoKeyShown;
  tier.key_set = false;
  return true;
}

// The live runtime `r` with a pulled section taken over: the copy's endpoints, models and routes;
// a tier that moves host loses its key in the same write. Switching the AI or image recognition
// on waits in `pulled.held`.
void take_pulled(AiRuntime& r, const AiSettingsBlob& ai, AiSectionPulled& pulled) {
  const AiRuntime live = r;
  if (clear_moved_key(pulled, {CredentialKind::AiFast, "fast", live.fast_provider,
                               live.fast_base_url, ai.fast_provider, ai.fast_base_url,
                               r.fast_api_key, r.fast_api_key_masked, r.fast_api_key_set})) {
    // The main endpoint is the fast tier's, and so is its key.
    pulled.moved.back().had_key = live.fast_api_key_set || live.api_key_set;
    r.api_key_masked = kNoKeyShown;
    r.api_key_set = false;
  }
  clear_moved_key(pulled, {CredentialKind::AiCapable, "capable", live.capable_provider,
                           live.capable_base_url, ai.capable_provider, ai.capable_base_url,
                           r.capable_api_key, r.capable_api_key_masked, r.capable_api_key_set});
  clear_moved_key(pulled, {CredentialKind::AiVision, "vision", live.vision_provider,
                           live.vision_base_url, ai.vision_provider, ai.vision_base_url,
                           r.vision_api_key, r.vision_api_key_masked, r.vision_api_key_set});
  take_endpoints(r, ai);
  r.task_overrides = ai.task_overrides;

  const bool enable = ai.enabled && !live.enabled;
  if (enable) {
    pulled.held.set("enabled", true);
    pulled.held_lines.push_back("开启 AI 处理");
  }
  r.enabled = enable ? live.enabled : ai.enabled;
  const bool pulled_images = ai.enabled && ai.image_recognition_enabled;
  const bool see_images = pulled_images && !live.image_recognition_enabled;
  if (see_images) {
    pulled.held.set("image_recognition_enabled", true);
    pulled.held_lines.push_back("开启图像识别");
  }
  r.image_recognition_enabled =
      r.enabled && (see_images ? live.image_recognition_enabled : pulled_images);
}

}  // namespace

std::optional<std::string> AiService::load_setting_entry(CredentialKind kind, CredentialRead mode) {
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

void AiService::take_stored_settings(const AppSettingsBlob& blob) {
  const AiSettingsBlob& ai = blob.ai;
  ai_runtime_->write([&](AiRuntime& r) {
    take_endpoints(r, ai);
    r.enabled = ai.enabled;
    r.image_recognition_enabled = ai.enabled && ai.image_recognition_enabled;
    r.task_overrides = ai.task_overrides;
  });
}

// The stored section is the change's own endpoints and switches: a save replaces every field of
// it, so nothing of the live runtime but whether its keys are set is read.
AppResult<AiFormChecked> AiService::check_settings_form(const AiFormChange& change) const {
  const auto [main_key_set, vision_key_set] = ai_runtime_->read([](const AiRuntime& r) {
    return std::pair{r.api_key_set, r.vision_api_key_set};
  });
  if (change.enabled) {
    if (!form_rules::is_local_ai_provider(change.tiers.fast_provider) && !main_key_set &&
        !change.tiers.fast_key) {
      return unexpected(AppError::Validation("启用远程 AI 前需要填写快速模型 API 密钥"));
    }
    if (change.image_recognition && !vision_key_set && !change.tiers.vision_key) {
      return unexpected(AppError::Validation("启用图像识别前需要填写视觉模型 API 密钥"));
    }
  }
  AiFormChecked checked{.change = change, .stored = {}};
  static_cast<AiEndpoints&>(checked.stored) = change.tiers;
  checked.stored.enabled = change.enabled;
  checked.stored.image_recognition_enabled = change.image_recognition;
  checked.stored.task_overrides = change.overrides;
  return checked;
}

std::unique_lock<std::mutex> AiService::hold_ai_keys() {
  return std::unique_lock<std::mutex>(ai_key_hold_);
}

// A cloud pull that moves a tier's host either removes the old key before this one is stored or
// sees this save's host and key.
AppResult<SectionApplied> AiService::apply_settings_form(AiFormChecked checked) {
  const std::lock_guard key_hold(ai_key_hold_);
  AiFormChange& change = checked.change;
  const std::optional<std::string>* keys[] = {&change.tiers.fast_key, &change.tiers.capable_key,
                                              &change.tiers.vision_key};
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
    if (tiers_ready > 0) apply_fast_form_tier(r, change.tiers);
    if (tiers_ready > 1) apply_capable_form_tier(r, change.tiers);
    if (tiers_ready > 2) apply_vision_form_tier(r, change.tiers);
    if (!key_failure) r.task_overrides = std::move(change.overrides);
    return r;
  });
  if (key_failure) return unexpected(std::move(*key_failure));
  return applied_handle(ai_runtime_, std::move(before), std::move(applied));
}

AiSectionPulled AiService::take_pulled_section(const AiSettingsBlob& ai) {
  AiSectionPulled pulled;
  AiRuntime before;
  AiRuntime applied = ai_runtime_->write([&](AiRuntime& r) {
    before = r;
    take_pulled(r, ai, pulled);
    return r;
  });
  pulled.applied = applied_handle(ai_runtime_, std::move(before), std::move(applied));
  return pulled;
}

SectionApplied AiService::take_approved_section(const JsonValue& held) {
  AiRuntime before;
  AiRuntime applied = ai_runtime_->write([&](AiRuntime& r) {
    before = r;
    if (const JsonValue* v = held.find("enabled"); v && v->as_bool() && *v->as_bool()) {
      r.enabled = true;
    }
    if (const JsonValue* v = held.find("image_recognition_enabled");
        v && v->as_bool() && *v->as_bool()) {
      r.image_recognition_enabled = true;
    }
    r.image_recognition_enabled = r.enabled && r.image_recognition_enabled;
    return r;
  });
  return applied_handle(ai_runtime_, std::move(before), std::move(applied));
}

AiSettingsShown AiService::settings_shown() const {
  return ai_runtime_->read([&](const AiRuntime& ai) {
    AiSettingsShown shown;
    static_cast<AiSettingsBlob&>(shown) = ai;
    shown.key_masked = ai.api_key_masked;
    shown.capable_key_masked = ai.capable_api_key_masked;
    shown.fast_key_masked = ai.fast_api_key_masked;
    shown.vision_key_masked = ai.vision_api_key_masked;
    shown.capable_available =
        ai.enabled &&
        (form_rules::is_local_ai_provider(ai.capable_provider) || ai.capable_api_key_set) &&
        !trim_unicode_whitespace(ai.capable_model).empty() &&
        !tier_circuit_open(ai, ModelTier::Capable);
    return shown;
  });
}

}  // namespace tandrel
