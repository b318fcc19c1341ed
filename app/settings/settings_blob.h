// The stored settings record: a format version, the user settings, the AI settings and the time
// of saving. Kept as compact JSON text in the credential store and pushed as a JSON value by
// cloud sync; read back from the stored text. `UserSettings` is the form the service holds, with
// the body cache policy as its enum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/ai_settings.h"
#include "app/settings/user_settings_defaults.h"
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

// A body cache policy as entered or stored: trimmed and ASCII-lower-cased, "header", "headers",
// "headers_only" and "store_headers_only" keep headers only; every other text stores full
// bodies. Never fails.
BodyCachePolicy parse_body_cache_policy(std::string_view text);

// The user settings the service holds; the defaults are those of a first start.
struct UserSettings : UserPreferences {
  std::string email;
  std::string imap_host;
  uint16_t imap_port = UserSettingsDefaults::imap_port;
  uint32_t poll_seconds = UserSettingsDefaults::poll_seconds;
  uint32_t scan_window_days = UserSettingsDefaults::scan_window_days;
  // One of the offered values, as the privacy gate reads it (core/pipeline/privacy_gate.h).
  std::string privacy_level{UserSettingsDefaults::privacy_level};
  BodyCachePolicy body_cache_policy = UserSettingsDefaults::body_cache_policy;
  // When the settings held in memory (these and the AI settings) last changed, in epoch
  // milliseconds: every change sets it in the same hold of the settings lock, the stored blob
  // carries it as its `updated_at_ms`, and a cloud copy is taken over only when it is newer.
  // 0 until the settings are first stamped. Not part of the blob's `user` member.
  int64_t updated_at_ms = 0;

  // Every field taken over; the policy text through parse_body_cache_policy, the privacy level
  // as its offered value ("standard", "S3", "S4" or "S5"), a stored text that names none of them
  // read as the strictest, "S3"; no stamp. Never fails.
  static UserSettings from_blob(UserSettingsBlob blob);
  // Every field copied; the policy written as "store_full" or "store_headers_only".
  UserSettingsBlob to_blob() const;

  bool operator==(const UserSettings&) const = default;
};

// The stamp of a settings change made now: the current time in epoch milliseconds, or one more
// than `previous` when the clock is not past it, so a later change always has the larger stamp.
int64_t next_settings_stamp(int64_t previous);

// Puts back, from `before`, each user setting that still holds the value `applied` gave it, the
// stamp included; one changed since by someone else stays. Walks the stored form's field table,
// so no setting is left out.
void restore_user_settings_unchanged_since(UserSettings& live, const UserSettings& before,
                                           const UserSettings& applied);

}  // namespace tandrel
