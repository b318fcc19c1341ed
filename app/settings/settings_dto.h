// The records the settings screen exchanges with the service: the settings view it shows
// (SettingsDto, written with camelCase keys), the form it saves (SettingsUpdateDto, read from
// camelCase keys) and the per-task tier override both carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stored/ai_form.h"
#include "app/stored/user_settings_defaults.h"
#include "app/wire/json_forms.h"
#include "core/pipeline/privacy_mode.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/model_tier.h"
#include "core/records/notification_event.h"

namespace tandrel {

// One per-task tier override as the settings screen shows and sends it. All four keys are
// required when reading. The task type and tier are texts, read loosely when the form is applied
// (task_override_from_dto); written, they hold a HarnessTaskType's and a ModelTier's name.
struct AiTaskOverrideDto {
  std::string task_type;
  std::string tier;
  bool allow_degrade = false;
  bool allow_escalate = false;

  // The override as shown: the task type's name and the tier's name.
  static AiTaskOverrideDto from_record(const AiTaskOverride& record);

  bool operator==(const AiTaskOverrideDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiTaskOverrideDto)
};

template <>
struct Fields<AiTaskOverrideDto> {
  static constexpr std::string_view name = "AiTaskOverrideDto";
  template <class T = AiTaskOverrideDto>
  static inline const auto list = std::tuple{
      required<EnumTextCodec<HarnessTaskType>>("taskType", &T::task_type),
      required<EnumTextCodec<ModelTier>>("tier", &T::tier),
      required("allowDegrade", &T::allow_degrade),
      required("allowEscalate", &T::allow_escalate),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiTaskOverrideDto);

// One AiTaskOverrideDto per override, in order. Never fails.
std::vector<AiTaskOverrideDto> build_task_override_dtos(const std::vector<AiTaskOverride>& list);

// The override a form row stands for: the task type and tier read loosely (see below), the two
// switches copied. Never fails.
AiTaskOverride task_override_from_dto(const AiTaskOverrideDto& dto);

// Trimmed and ASCII-case-insensitive; "retrieve_memory", "extract_action", "create_reminder",
// "propose_memory", "parse_rule" and "send_notification", each also without underscores, give
// that task type; every other text gives classify_importance. Never fails.
HarnessTaskType parse_task_type_loose(std::string_view text);

// Trimmed and ASCII-case-insensitive; "capable", "advanced" or "高级" give capable, anything
// else fast. Never fails.
ModelTier parse_model_tier_loose(std::string_view text);

// What the settings screen's view and its form share: every setting but the secrets, the privacy
// level, the body cache policy and the robot's kind and address, each shown by the view and sent
// back by the form under the same key. Declared once; each record's field table names them (the
// model endpoints are the stored section's, under "ai…" keys).
struct SettingsScreenFields : UserPreferences, AiEndpoints {
  std::string email;
  std::string imap_host;
  uint16_t imap_port = UserSettingsDefaults::imap_port;
  uint32_t poll_seconds = UserSettingsDefaults::poll_seconds;
  bool ai_enabled = false;
  bool image_recognition_enabled = false;
  bool cloud_on = false;
  uint32_t scan_window_days = UserSettingsDefaults::scan_window_days;
  std::vector<AiTaskOverrideDto> ai_task_overrides;
  std::vector<std::string> webhook_mention_mobiles;
  bool webhook_enabled = false;

  bool operator==(const SettingsScreenFields&) const = default;
};

// The settings screen's record: every setting as shown, secrets only as their masked texts. The
// user settings start from a first start's (UserSettingsDefaults).
struct SettingsDto : SettingsScreenFields {
  // As the privacy gate reads the stored level; a first start's is standard.
  MailPrivacyMode privacy_level = MailPrivacyMode::Standard;
  std::string ai_capable_key_masked;
  std::string ai_fast_key_masked;
  std::string ai_key_masked;
  std::string ai_vision_key_masked;
  BodyCachePolicy body_cache_policy = UserSettingsDefaults::body_cache_policy;
  bool capable_available = false;
  WebhookKind webhook_kind = WebhookKind::Dingtalk;
  std::string webhook_url_masked;
  std::string webhook_secret_masked;
  bool webhook_configured = false;

  bool operator==(const SettingsDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(SettingsDto)
};

template <>
struct Fields<SettingsDto> {
  static constexpr std::string_view name = "SettingsDto";
  template <class T = SettingsDto>
  static inline const auto list = std::tuple{
      required("email", &T::email),
      required("imapHost", &T::imap_host),
      required("imapPort", &T::imap_port),
      required("pollSeconds", &T::poll_seconds),
      required("aiProvider", &T::provider),
      required("aiBaseUrl", &T::base_url),
      required("aiModel", &T::text_model),
      required("aiCapableProvider", &T::capable_provider),
      required("aiCapableBaseUrl", &T::capable_base_url),
      required("aiCapableModel", &T::capable_model),
      required("aiCapableKeyMasked", &T::ai_capable_key_masked),
      required("aiFastProvider", &T::fast_provider),
      required("aiFastBaseUrl", &T::fast_base_url),
      required("aiFastModel", &T::fast_model),
      required("aiFastKeyMasked", &T::ai_fast_key_masked),
      required("aiVisionProvider", &T::vision_provider),
      required("aiVisionBaseUrl", &T::vision_base_url),
      required("aiVisionModel", &T::vision_model),
      required("aiKeyMasked", &T::ai_key_masked),
      required("aiVisionKeyMasked", &T::ai_vision_key_masked),
      required("aiEnabled", &T::ai_enabled),
      required("imageRecognitionEnabled", &T::image_recognition_enabled),
      required("cloudOn", &T::cloud_on),
      required("scanWindowDays", &T::scan_window_days),
      required("privacyLevel", &T::privacy_level),
      required("bodyCachePolicy", &T::body_cache_policy),
      required("aiTaskOverrides", &T::ai_task_overrides),
      required("capableAvailable", &T::capable_available),
      required("webhookKind", &T::webhook_kind),
      required("webhookUrlMasked", &T::webhook_url_masked),
      required("webhookSecretMasked", &T::webhook_secret_masked),
      required("webhookMentionMobiles", &T::webhook_mention_mobiles),
      required("webhookEnabled", &T::webhook_enabled),
      required("webhookConfigured", &T::webhook_configured),
      required("languagePreference", &T::language_preference),
      required("selfIntroduction", &T::self_introduction),
      required("autoGenerateOnReply", &T::auto_generate_on_reply),
      required("bubbleForNudges", &T::bubble_for_nudges),
      required("nudgeLeadTimeNowThresholdMinutes", &T::nudge_lead_time_now_threshold_minutes),
      required("nudgeLeadTimeTodayThresholdMinutes", &T::nudge_lead_time_today_threshold_minutes),
      required("bubbleTtlSecondsNow", &T::bubble_ttl_seconds_now),
      required("bubbleTtlSecondsToday", &T::bubble_ttl_seconds_today),
      required("autoArchiveAnsweredAfterDays", &T::auto_archive_answered_after_days),
  };
};
TANDREL_JSON_EXTERN_CODEC(SettingsDto);
static_assert(enum_name(MailPrivacyMode::Standard) == UserSettingsDefaults::privacy_level);

// The whole settings form as the screen saves it. Keys outside the list are ignored; only the six
// secrets take null (as no value), and they are elements the array form must hold, so it needs at
// least 30 elements (through webhookSecret). A user setting the form leaves out takes a first
// start's value (UserSettingsDefaults), except the texts, whose blank keeps the stored one.
struct SettingsUpdateDto : SettingsScreenFields {
  // Read as any text; only an offered level (MailPrivacyMode's names) is kept.
  std::string privacy_level{UserSettingsDefaults::privacy_level};
  std::optional<std::string> ai_capable_api_key;
  std::optional<std::string> ai_fast_api_key;
  std::optional<std::string> ai_api_key;
  std::optional<std::string> ai_vision_api_key;
  std::string body_cache_policy{enum_name(UserSettingsDefaults::body_cache_policy)};
  std::string webhook_kind;
  std::optional<std::string> webhook_url;
  std::optional<std::string> webhook_secret;

  // The preferences start as a first start's, but for the language: blank keeps the stored one.
  SettingsUpdateDto() { language_preference.clear(); }

  bool operator==(const SettingsUpdateDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(SettingsUpdateDto)
};

template <>
struct Fields<SettingsUpdateDto> {
  static constexpr std::string_view name = "SettingsUpdateDto";
  template <class T = SettingsUpdateDto>
  static inline const auto list = std::tuple{
      required("email", &T::email),
      required("imapHost", &T::imap_host),
      required("imapPort", &T::imap_port),
      required("pollSeconds", &T::poll_seconds),
      required("aiProvider", &T::provider),
      required("aiBaseUrl", &T::base_url),
      required("aiModel", &T::text_model),
      defaulted("aiCapableProvider", &T::capable_provider, std::string()),
      defaulted("aiCapableBaseUrl", &T::capable_base_url, std::string()),
      defaulted("aiCapableModel", &T::capable_model, std::string()),
      optional("aiCapableApiKey", &T::ai_capable_api_key),
      defaulted("aiFastProvider", &T::fast_provider, std::string()),
      defaulted("aiFastBaseUrl", &T::fast_base_url, std::string()),
      defaulted("aiFastModel", &T::fast_model, std::string()),
      optional("aiFastApiKey", &T::ai_fast_api_key),
      required("aiVisionProvider", &T::vision_provider),
      required("aiVisionBaseUrl", &T::vision_base_url),
      required("aiVisionModel", &T::vision_model),
      optional("aiApiKey", &T::ai_api_key),
      optional("aiVisionApiKey", &T::ai_vision_api_key),
      required("aiEnabled", &T::ai_enabled),
      required("imageRecognitionEnabled", &T::image_recognition_enabled),
      required("cloudOn", &T::cloud_on),
      required("scanWindowDays", &T::scan_window_days),
      required<EnumTextCodec<MailPrivacyMode>>("privacyLevel", &T::privacy_level),
      defaulted<EnumTextCodec<BodyCachePolicy>>(
          "bodyCachePolicy", &T::body_cache_policy,
          std::string(enum_name(UserSettingsDefaults::body_cache_policy))),
      defaulted("aiTaskOverrides", &T::ai_task_overrides, std::vector<AiTaskOverrideDto>()),
      defaulted<EnumTextCodec<WebhookKind>>("webhookKind", &T::webhook_kind, std::string()),
      optional("webhookUrl", &T::webhook_url),
      optional("webhookSecret", &T::webhook_secret),
      defaulted("webhookMentionMobiles", &T::webhook_mention_mobiles, std::vector<std::string>()),
      defaulted("webhookEnabled", &T::webhook_enabled, false),
      defaulted("languagePreference", &T::language_preference, std::string()),
      defaulted("selfIntroduction", &T::self_introduction, std::string()),
      defaulted("autoGenerateOnReply", &T::auto_generate_on_reply,
                UserSettingsDefaults::auto_generate_on_reply),
      defaulted("bubbleForNudges", &T::bubble_for_nudges, UserSettingsDefaults::bubble_for_nudges),
      defaulted("nudgeLeadTimeNowThresholdMinutes", &T::nudge_lead_time_now_threshold_minutes,
                UserSettingsDefaults::nudge_lead_time_now_threshold_minutes),
      defaulted("nudgeLeadTimeTodayThresholdMinutes", &T::nudge_lead_time_today_threshold_minutes,
                UserSettingsDefaults::nudge_lead_time_today_threshold_minutes),
      defaulted("bubbleTtlSecondsNow", &T::bubble_ttl_seconds_now,
                UserSettingsDefaults::bubble_ttl_seconds_now),
      defaulted("bubbleTtlSecondsToday", &T::bubble_ttl_seconds_today,
                UserSettingsDefaults::bubble_ttl_seconds_today),
      defaulted("autoArchiveAnsweredAfterDays", &T::auto_archive_answered_after_days,
                UserSettingsDefaults::auto_archive_answered_after_days),
  };
};
TANDREL_JSON_EXTERN_CODEC(SettingsUpdateDto);

// The AI part of the form (its model tiers, their keys and the AI switches), as the AI feature
// reads it.
AiFormInput ai_form_of(const SettingsUpdateDto& form);

}  // namespace tandrel
