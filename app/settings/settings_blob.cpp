/*
 * Converts the user settings between the form held in memory and the stored blob, stamps changes
 * and undoes one. Reading a blob narrows its privacy and cache texts to known values, while
 * writing copies the fields back as text. The undo goes through the blob form both ways, so it
 * relies on the two conversions covering the same fields.
 */
#include "app/settings/settings_blob.h"

#include <algorithm>
#include <tuple>

#include "core/json/codec_impl.h"
#include "core/pipeline/privacy_gate.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {

BodyCachePolicy parse_body_cache_policy(std::string_view text) {
  const std::string t = ascii_lowercase(trim_unicode_whitespace(text));
  if (t == "header" || t == "headers" || t == "headers_only" || t == "store_headers_only") {
    return BodyCachePolicy::StoreHeadersOnly;
  }
  return BodyCachePolicy::StoreFull;
}

UserSettings UserSettings::from_blob(UserSettingsBlob blob) {
  UserSettings s;
  s.email = std::move(blob.email);
  s.imap_host = std::move(blob.imap_host);
  s.imap_port = blob.imap_port;
  s.poll_seconds = blob.poll_seconds;
  s.scan_window_days = blob.scan_window_days;
  s.privacy_level = std::string(privacy_setting_text(mail_privacy_mode(blob.privacy_level)));
  s.body_cache_policy = parse_body_cache_policy(blob.body_cache_policy);
  // Moves the whole preferences base at once, so a preference added there needs no line here.
  static_cast<UserPreferences&>(s) = std::move(static_cast<UserPreferences&>(blob));
  return s;
}

UserSettingsBlob UserSettings::to_blob() const {
  UserSettingsBlob b;
  b.email = email;
  b.imap_host = imap_host;
  b.imap_port = imap_port;
  b.poll_seconds = poll_seconds;
  b.scan_window_days = scan_window_days;
  b.privacy_level = privacy_level;
  b.body_cache_policy = std::string(enum_name(body_cache_policy));
  static_cast<UserPreferences&>(b) = *this;
  return b;
}

int64_t next_settings_stamp(int64_t previous) {
  const int64_t now = now_utc().unix_millis();
  // With previous 1000, a clock at 1500 gives 1500, while a clock at 1000 or set back to 990 gives
  // 1001.
  return previous < now ? now : previous + 1;
}

void restore_user_settings_unchanged_since(UserSettings& live, const UserSettings& before,
                                           const UserSettings& applied) {
  UserSettingsBlob now = live.to_blob();
  const UserSettingsBlob was = before.to_blob();
  const UserSettingsBlob set = applied.to_blob();
  // Each field is judged alone: if a change took poll_seconds from 60 to 120, a live 120 goes back
  // to 60, but a live 300 stays.
  std::apply(
      [&](const auto&... field) {
        ((now.*(field.member) == set.*(field.member)
              ? void(now.*(field.member) = was.*(field.member))
              : void()),
         ...);
      },
      Fields<UserSettingsBlob>::list<>);
  // from_blob leaves the stamp at 0, so the live one is kept aside before live is replaced.
  const int64_t stamp = live.updated_at_ms;
  live = UserSettings::from_blob(std::move(now));
  live.updated_at_ms = stamp == applied.updated_at_ms ? before.updated_at_ms : stamp;
}

}  // namespace tandrel
