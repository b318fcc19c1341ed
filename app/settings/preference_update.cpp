// The chat assistant's change of one user setting. Only the listed settings are within its
// reach; AI tiers, keys, webhooks and mailboxes are not.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/settings/live_settings.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// A JSON integer of at least 0 written without fraction or exponent: the reader holds exactly
// those as unsigned numbers.
std::optional<uint64_t> non_negative_integer(const JsonValue& value) {
  if (const uint64_t* n = value.as_u64()) return *n;
  return std::nullopt;
}

uint32_t clamp_u32(uint64_t value, uint64_t low, uint64_t high) {
  return static_cast<uint32_t>(std::clamp(value, low, high));
}

// 0 gives 1; anything else is capped at `high`.
uint32_t at_least_one_at_most(uint64_t value, uint64_t high) {
  return static_cast<uint32_t>(value == 0 ? 1 : std::min(value, high));
}

// Sets the one setting and saves the settings blob, then writes the audit note. Another change
// may run meanwhile (a second preference, the settings form): only this member is written, and
// a blob that cannot be written takes back only this change, and only while the member still
// holds it, so memory and the stored settings agree and nothing else is undone.
// The member may be one of the preferences, which UserSettings has from its base.
template <class V, class R>
requires std::is_base_of_v<R, UserSettings> AppResult<void> save_preference(
    const ServiceContext& context, const SettingsStore& store, RwLock<UserSettings>& user_settings,
    V R::*member, V value, std::string_view field) {
  int64_t stamp_before = 0;
  int64_t stamp = 0;
  V before = user_settings.write([&](UserSettings& s) {
    V was = s.*member;
    s.*member = value;
    stamp_before = s.updated_at_ms;
    stamp = s.updated_at_ms = next_settings_stamp(s.updated_at_ms);
    return was;
  });
  if (auto r = store.persist_blob(); !r) {
    user_settings.write([&](UserSettings& s) {
      if (s.*member == value) s.*member = std::move(before);
      if (s.updated_at_ms == stamp) s.updated_at_ms = stamp_before;
    });
    return unexpected(std::move(r).error());
  }
  if (auto r = record_audit_note(*context.core->store(), "note", "雀语更新偏好", field, "settings");
      !r) {
    return unexpected(std::move(r).error());
  }
  return {};
}

}  // namespace

AppResult<void> SettingsService::update_user_preference(std::string_view field,
                                                        const JsonValue& value) {
  const std::string name(trim_unicode_whitespace(field));
  const auto is = [&](std::string_view snake, std::string_view camel) {
    return name == snake || name == camel;
  };
  const auto refuse = [](std::string_view text) {
    return unexpected(AppError::Validation(std::string(text)));
  };
  const auto save = [&](auto member, auto changed) {
    return save_preference(*context_, *store_, settings_->user_settings, member, std::move(changed),
                           field);
  };

  if (is("language_preference", "languagePreference")) {
    const std::string* text = value.as_string();
    const auto trimmed = text ? trim_unicode_whitespace(*text) : std::string_view();
    if (trimmed.empty()) return refuse("language_preference 必须是非空文本");
    return save(&UserSettings::language_preference, std::string(trimmed));
  }
  if (is("self_introduction", "selfIntroduction")) {
    const std::string* text = value.as_string();
    return save(&UserSettings::self_introduction,
                text ? std::string(trim_unicode_whitespace(*text)) : std::string());
  }
  if (is("bubble_for_nudges", "bubbleForNudges")) {
    const bool* flag = value.as_bool();
    if (!flag) return refuse("bubble_for_nudges 必须是布尔值");
    return save(&UserSettings::bubble_for_nudges, *flag);
  }
  if (is("bubble_ttl_seconds_now", "bubbleTtlSecondsNow")) {
    const auto n = non_negative_integer(value);
    if (!n) return refuse("bubble ttl 必须是正整数");
    return save(&UserSettings::bubble_ttl_seconds_now, clamp_u32(*n, 30, 3600));
  }
  if (is("bubble_ttl_seconds_today", "bubbleTtlSecondsToday")) {
    const auto n = non_negative_integer(value);
    if (!n) return refuse("bubble ttl 必须是正整数");
    return save(&UserSettings::bubble_ttl_seconds_today, clamp_u32(*n, 60, 86400));
  }
  if (is("auto_archive_answered_after_days", "autoArchiveAnsweredAfterDays")) {
    const auto n = non_negative_integer(value);
    if (!n) return refuse("archive days 必须是正整数");
    return save(&UserSettings::auto_archive_answered_after_days, at_least_one_at_most(*n, 365));
  }
  if (is("nudge_lead_time_now_threshold_minutes", "nudgeLeadTimeNowThresholdMinutes")) {
    const auto n = non_negative_integer(value);
    if (!n) return refuse("now threshold 必须是正整数");
    return save(&UserSettings::nudge_lead_time_now_threshold_minutes,
                at_least_one_at_most(*n, 1440));
  }
  if (is("nudge_lead_time_today_threshold_minutes", "nudgeLeadTimeTodayThresholdMinutes")) {
    const auto n = non_negative_integer(value);
    if (!n) return refuse("today threshold 必须是正整数");
    return save(&UserSettings::nudge_lead_time_today_threshold_minutes,
                at_least_one_at_most(*n, 10080));
  }
  return unexpected(AppError::Validation(fmt::format("TandChat 不能修改该设置字段：{}", name)));
}

}  // namespace tandrel
