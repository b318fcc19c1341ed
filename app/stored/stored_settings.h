// The stored settings record: a format version, the user settings' section, the AI feature's
// section, the local channel switches of the notify feature and the time of saving. Kept as
// compact JSON text in the credential store and pushed as a JSON value by cloud sync; read back
// from the stored text. The settings feature writes it from the sections its owners hand it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stored/ai_settings_blob.h"
#include "app/stored/user_settings_defaults.h"
#include "app/wire/json_forms.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"

namespace tandrel {

// The only format version written; the settings load accepts no other.
inline constexpr uint32_t kSettingsBlobVersion = 1;

// The user settings as stored. The first seven fields are required when reading; the others
// (the preferences) take the first start's values (UserSettingsDefaults) when absent. Ranges
// beyond the number widths are the settings form's to check.
struct UserSettingsBlob : UserPreferences {
  std::string email;
  std::string imap_host;
  uint16_t imap_port = UserSettingsDefaults::imap_port;
  uint32_t poll_seconds = UserSettingsDefaults::poll_seconds;
  uint32_t scan_window_days = UserSettingsDefaults::scan_window_days;
  // As entered: "standard", "S3", "S4" or "S5" from the settings screen.
  std::string privacy_level{UserSettingsDefaults::privacy_level};
  // Free text here; UserSettings holds it as BodyCachePolicy.
  std::string body_cache_policy{enum_name(UserSettingsDefaults::body_cache_policy)};

  bool operator==(const UserSettingsBlob&) const = default;
  TANDREL_JSON_ENTRY_POINTS(UserSettingsBlob)
  TANDREL_JSON_STREAM_READER(UserSettingsBlob)
};

template <>
struct Fields<UserSettingsBlob> {
  static constexpr std::string_view name = "UserSettingsBlob";
  template <class T = UserSettingsBlob>
  static inline const auto list = std::tuple{
      required("email", &T::email),
      required("imap_host", &T::imap_host),
      required("imap_port", &T::imap_port),
      required("poll_seconds", &T::poll_seconds),
      required("scan_window_days", &T::scan_window_days),
      required("privacy_level", &T::privacy_level),
      required("body_cache_policy", &T::body_cache_policy),
      defaulted("language_preference", &T::language_preference,
                std::string(UserSettingsDefaults::language_preference)),
      defaulted("self_introduction", &T::self_introduction, std::string()),
      defaulted("auto_generate_on_reply", &T::auto_generate_on_reply,
                UserSettingsDefaults::auto_generate_on_reply),
      defaulted("bubble_for_nudges", &T::bubble_for_nudges,
                UserSettingsDefaults::bubble_for_nudges),
      defaulted("nudge_lead_time_now_threshold_minutes", &T::nudge_lead_time_now_threshold_minutes,
                UserSettingsDefaults::nudge_lead_time_now_threshold_minutes),
      defaulted("nudge_lead_time_today_threshold_minutes",
                &T::nudge_lead_time_today_threshold_minutes,
                UserSettingsDefaults::nudge_lead_time_today_threshold_minutes),
      defaulted("bubble_ttl_seconds_now", &T::bubble_ttl_seconds_now,
                UserSettingsDefaults::bubble_ttl_seconds_now),
      defaulted("bubble_ttl_seconds_today", &T::bubble_ttl_seconds_today,
                UserSettingsDefaults::bubble_ttl_seconds_today),
      defaulted("auto_archive_answered_after_days", &T::auto_archive_answered_after_days,
                UserSettingsDefaults::auto_archive_answered_after_days),
  };
};
TANDREL_JSON_EXTERN_CODEC(UserSettingsBlob);

// The whole stored settings record.
struct AppSettingsBlob {
  uint32_t version = kSettingsBlobVersion;
  UserSettingsBlob user;
  AiSettingsBlob ai;
  // Time of saving in milliseconds since the Unix epoch; cloud sync compares it. 0 when absent.
  int64_t updated_at_ms = 0;
  // The ids of the local notification channels the user switched off (the group robot's switch
  // lives in the webhook configuration), so that a channel switched off stays off at the next
  // start; the other local channels are on. Kept short: the keychain holds 1,280 characters.
  // Absent (or null) in a blob written before it existed: every channel keeps its state.
  std::optional<std::vector<std::string>> channels_off;

  bool operator==(const AppSettingsBlob&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AppSettingsBlob)
  TANDREL_JSON_STREAM_READER(AppSettingsBlob)
};

template <>
struct Fields<AppSettingsBlob> {
  static constexpr std::string_view name = "AppSettingsBlob";
  template <class T = AppSettingsBlob>
  static inline const auto list = std::tuple{
      required("version", &T::version),
      required("user", &T::user),
      required("ai", &T::ai),
      defaulted("updated_at_ms", &T::updated_at_ms, int64_t{0}),
      // Defaulted, not optional: a blob in the array form may stop before it.
      defaulted("channels_off", &T::channels_off, std::optional<std::vector<std::string>>{}),
  };
};
TANDREL_JSON_EXTERN_CODEC(AppSettingsBlob);

}  // namespace tandrel
