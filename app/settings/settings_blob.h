// The user settings the settings feature holds, beside the stored record they are saved as
// (app/stored/stored_settings.h). `UserSettings` is the form the service holds, with the body
// cache policy as its enum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/stored/stored_settings.h"
#include "app/stored/user_settings_defaults.h"
#include "core/records/mail_event.h"

namespace tandrel {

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
