// The settings screen's record, built from the live settings and the AI's and the robot's fields
// their features show. Secrets leave the service only as their masked texts.
#include "app/settings/live_settings.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "core/pipeline/privacy_gate.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool not_blank(std::string_view text) { return !trim_unicode_whitespace(text).empty(); }

}  // namespace

// Each source is read once into a local copy, so the record is filled without going back to live
// state. update_settings returns this view after a save, so the screen gets the values as kept,
// after trimming and clamping, and not the form as it was typed.
SettingsDto SettingsService::settings_view() const {
  const UserSettings user = settings_->user_settings.copy();
  const NotifySettingsShown notify = ports_.notify->settings_shown();
  const WebhookSettings& webhook = notify.webhook;
  const AiSettingsShown ai = ports_.ai->settings_shown();

  SettingsDto dto;
  dto.email = user.email;
  dto.imap_host = user.imap_host;
  dto.imap_port = user.imap_port;
  dto.poll_seconds = user.poll_seconds;
  // Assigns just the AiEndpoints part of the record; the masked keys and the switches lie outside
  // it and are set one by one below.
  static_cast<AiEndpoints&>(dto) = ai;
  dto.ai_capable_key_masked = ai.capable_key_masked;
  dto.ai_fast_key_masked = ai.fast_key_masked;
  dto.ai_key_masked = ai.key_masked;
  dto.ai_vision_key_masked = ai.vision_key_masked;
  dto.ai_enabled = ai.enabled;
  dto.image_recognition_enabled = ai.image_recognition_enabled;
  dto.cloud_on = notify.cloud_on;
  dto.scan_window_days = user.scan_window_days;
  dto.privacy_level = mail_privacy_mode(user.privacy_level);
  dto.body_cache_policy = user.body_cache_policy;
  dto.ai_task_overrides = build_task_override_dtos(ai.task_overrides);
  dto.capable_available = ai.capable_available;
  // A missing URL and one of only whitespace both count as not configured.
  const bool configured = webhook.url && not_blank(*webhook.url);
  dto.webhook_kind = webhook.kind;
  dto.webhook_url_masked = webhook.url_masked;
  dto.webhook_secret_masked = webhook.secret_masked;
  dto.webhook_mention_mobiles = webhook.mention_mobiles;
  // Without a URL the robot shows as off even when its stored switch is on; the stored switch
  // itself is not changed here.
  dto.webhook_enabled = webhook.enabled && configured;
  dto.webhook_configured = configured;
  static_cast<UserPreferences&>(dto) = user;
  return dto;
}

}  // namespace tandrel
