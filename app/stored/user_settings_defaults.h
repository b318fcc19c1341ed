// The user settings of a first start, stated once. The settings the service holds start from
// them, the stored record takes them for what an older record lacks, the settings view and form
// start from them, and the page's settings form takes them from the generated wire.ts
// (USER_SETTINGS_DEFAULTS, written from a first start's stored record).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/records/mail_event.h"

namespace tandrel {

struct UserSettingsDefaults {
  static constexpr uint16_t imap_port = 993;
  static constexpr uint32_t poll_seconds = 60;
  static constexpr uint32_t scan_window_days = 30;
  // The offered level that keeps the privacy gate's standard policy.
  static constexpr std::string_view privacy_level = "standard";
  static constexpr BodyCachePolicy body_cache_policy = BodyCachePolicy::StoreFull;
  static constexpr std::string_view language_preference = "zh-CN";
  static constexpr bool auto_generate_on_reply = false;
  static constexpr bool bubble_for_nudges = true;
  static constexpr uint32_t nudge_lead_time_now_threshold_minutes = 60;
  static constexpr uint32_t nudge_lead_time_today_threshold_minutes = 1440;
  static constexpr uint32_t bubble_ttl_seconds_now = 120;
  static constexpr uint32_t bubble_ttl_seconds_today = 600;
  static constexpr uint32_t auto_archive_answered_after_days = 30;
};

// The preferences that the stored record, the settings the service holds, the settings view and
// the settings form carry alike, declared once with a first start's values. Each form's field
// table names them under its own keys; the settings form blanks the language, whose blank there
// keeps the stored one.
struct UserPreferences {
  std::string language_preference{UserSettingsDefaults::language_preference};
  std::string self_introduction;
  bool auto_generate_on_reply = UserSettingsDefaults::auto_generate_on_reply;
  bool bubble_for_nudges = UserSettingsDefaults::bubble_for_nudges;
  uint32_t nudge_lead_time_now_threshold_minutes =
      UserSettingsDefaults::nudge_lead_time_now_threshold_minutes;
  uint32_t nudge_lead_time_today_threshold_minutes =
      UserSettingsDefaults::nudge_lead_time_today_threshold_minutes;
  uint32_t bubble_ttl_seconds_now = UserSettingsDefaults::bubble_ttl_seconds_now;
  uint32_t bubble_ttl_seconds_today = UserSettingsDefaults::bubble_ttl_seconds_today;
  uint32_t auto_archive_answered_after_days =
      UserSettingsDefaults::auto_archive_answered_after_days;

  bool operator==(const UserPreferences&) const = default;
};

}  // namespace tandrel
