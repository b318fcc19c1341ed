// Saving the settings form: every check runs before anything changes, then the form is applied
// to each place settings live. No lock is held across a credential store or database call (but
// the AI key hold, which the AI feature takes while it stores the form's keys): each secret is
// written first and its fields are set under the lock afterwards. Other work runs meanwhile (syncs,
// chat preference changes, model calls recording tier health), so the save writes only what the
// form owns, and a roll-back takes back only what this save changed.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/settings/live_settings.h"
#include "app/settings/settings_blob.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "app/stored/form_rules.h"
#include "app/stored/settings_texts.h"
#include "app/stored/webhook_config.h"
#include "core/pipeline/privacy_gate.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

using form_rules::require_non_empty;
using form_rules::trim_or_default;

// Every entry the save writes must fit the credential store, or a later write would be refused
// after the earlier ones were applied.
bool fits_credential_store(std::string_view secret) {
  return utf16_length(secret) <= kCredentialSecretUtf16Limit;
}

AppResult<void> check_form_secret_size(const std::optional<std::string>& secret,
                                       std::string_view label) {
  if (secret && !fits_credential_store(*secret)) {
    return unexpected(AppError::Validation(fmt::format("{}过长，无法写入钥匙串", label)));
  }
  return {};
}

// The settings blob the save will write, checked against the store's two limits.
AppResult<void> check_settings_blob_size(const UserSettings& user, const AiSettingsBlob& ai,
                                         std::vector<std::string> channels_off) {
  auto text = settings_blob_text(user, ai, std::move(channels_off));
  if (!text) return unexpected(std::move(text).error());
  if (!fits_credential_store(*text)) {
    return unexpected(AppError::Validation("应用设置过大，无法写入钥匙串"));
  }
  return {};
}

AppResult<void> check_webhook_config_size(WebhookKind kind,
                                          const std::vector<std::string>& mention_mobiles,
                                          bool enabled) {
  auto text = webhook_config_of(kind, mention_mobiles, enabled).to_json();
  if (text && !fits_credential_store(*text)) {
    return unexpected(AppError::Validation("Webhook 设置过大，无法写入钥匙串"));
  }
  return {};
}

// The form after its checks: every value the save writes, trimmed and defaulted, each section's
// part checked by its owner.
struct SettingsForm {
  UserSettings next_user;
  AiFormChecked ai;
  NotifyFormChange notify;
};

// The user settings the form asks for; its blank fields keep `previous`.
UserSettings user_settings_of_form(const SettingsUpdateDto& input, const UserSettings& previous,
                                   std::string privacy_level) {
  UserSettings next_user;
  next_user.email = trim_or_default(input.email, previous.email);
  next_user.imap_host = trim_or_default(input.imap_host, previous.imap_host);
  next_user.imap_port = input.imap_port;
  next_user.poll_seconds = input.poll_seconds;
  next_user.scan_window_days = input.scan_window_days;
  next_user.privacy_level = std::move(privacy_level);
  next_user.body_cache_policy = parse_body_cache_policy(input.body_cache_policy);
  next_user.language_preference =
      trim_or_default(input.language_preference, previous.language_preference);
  next_user.self_introduction =
      trim_or_default(input.self_introduction, previous.self_introduction);
  next_user.auto_generate_on_reply = input.auto_generate_on_reply;
  next_user.bubble_for_nudges = input.bubble_for_nudges;
  next_user.nudge_lead_time_now_threshold_minutes =
      std::max(input.nudge_lead_time_now_threshold_minutes, 1u);
  next_user.nudge_lead_time_today_threshold_minutes =
      std::max(input.nudge_lead_time_today_threshold_minutes,
               next_user.nudge_lead_time_now_threshold_minutes);
  next_user.bubble_ttl_seconds_now = std::clamp(input.bubble_ttl_seconds_now, 30u, 3600u);
  next_user.bubble_ttl_seconds_today = std::clamp(input.bubble_ttl_seconds_today, 60u, 86400u);
  next_user.auto_archive_answered_after_days = std::max(input.auto_archive_answered_after_days, 1u);
  return next_user;
}

// The checks of the form, in their fixed order; nothing has changed when one fails. The keys
// and the robot URL already stored count where the form leaves them blank.
AppResult<SettingsForm> validate_settings_form(const SettingsService::Ports& ports,
                                               const SettingsUpdateDto& input,
                                               const UserSettings& previous_user) {
  const AiFormInput ai_form = ai_form_of(input);
  if (auto r = check_ai_header_values(ai_form); !r) return unexpected(std::move(r).error());
  if (input.imap_port == 0) return unexpected(AppError::Validation("IMAP 端口必须大于 0"));
  if (input.poll_seconds < 10) return unexpected(AppError::Validation("轮询间隔不能小于 10 秒"));
  if (input.scan_window_days == 0) {
    return unexpected(AppError::Validation("扫描窗口必须大于 0 天"));
  }
  auto tiers = read_ai_form_tiers(ai_form);
  if (!tiers) return unexpected(std::move(tiers).error());

  SettingsForm form;
  auto notify = ports.notify->check_settings_form(
      NotifyFormInput{.webhook = {.kind = input.webhook_kind,
                                  .url = input.webhook_url,
                                  .secret = input.webhook_secret,
                                  .mention_mobiles = input.webhook_mention_mobiles,
                                  .enabled = input.webhook_enabled},
                      .cloud_on = input.cloud_on});
  if (!notify) return unexpected(std::move(notify).error());
  form.notify = std::move(*notify);

  AiFormChange ai{.tiers = std::move(*tiers),
                  .enabled = input.ai_enabled,
                  .image_recognition = input.ai_enabled && input.image_recognition_enabled,
                  .overrides = {}};
  ai.overrides.reserve(input.ai_task_overrides.size());
  for (const auto& dto : input.ai_task_overrides) {
    ai.overrides.push_back(task_override_from_dto(dto));
  }
  auto ai_checked = ports.ai->check_settings_form(ai);
  if (!ai_checked) return unexpected(std::move(ai_checked).error());
  form.ai = std::move(*ai_checked);

  auto privacy_text = require_non_empty(input.privacy_level, "隐私级别");
  if (!privacy_text) return unexpected(std::move(privacy_text).error());
  // Only the offered levels: any other text would otherwise be kept and read as some level.
  const std::optional<MailPrivacyMode> privacy_mode = parse_privacy_setting(*privacy_text);
  if (!privacy_mode) {
    return unexpected(AppError::Validation(fmt::format(
        "不支持的隐私级别：{}（可选 standard、S3、S4、S5）", truncate_chars(*privacy_text, 40))));
  }
  form.next_user =
      user_settings_of_form(input, previous_user, std::string(privacy_setting_text(*privacy_mode)));

  if (auto r = check_ai_endpoint_urls(form.ai.change.tiers); !r) {
    return unexpected(std::move(r).error());
  }
  return form;
}

// Everything the save writes to the credential store must fit there, so that a too-large form is
// refused whole instead of failing half-way through.
AppResult<void> check_form_fits_credential_store(const SettingsForm& form,
                                                 std::vector<std::string> channels_off) {
  const AiFormTiers& tiers = form.ai.change.tiers;
  const WebhookFormChange& webhook = form.notify.webhook;
  if (auto r = check_form_secret_size(tiers.fast_key, "快速模型 API 密钥"); !r) return r;
  if (auto r = check_form_secret_size(tiers.capable_key, "高级模型 API 密钥"); !r) return r;
  if (auto r = check_form_secret_size(tiers.vision_key, "视觉模型 API 密钥"); !r) return r;
  if (auto r = check_form_secret_size(webhook.url, "机器人 URL"); !r) return r;
  if (auto r = check_form_secret_size(webhook.secret, "机器人加签密钥"); !r) return r;
  if (auto r = check_webhook_config_size(webhook.kind, webhook.mention_mobiles, webhook.enabled);
      !r) {
    return r;
  }
  return check_settings_blob_size(form.next_user, form.ai.stored, std::move(channels_off));
}

// A value as it was just before this save wrote it, and as the save left it: a roll-back takes
// back only the fields that still hold what the save wrote.
template <class T>
struct AppliedChange {
  T before;
  T applied;
};

// The form's blank fields keep what is live when the save is applied, so a preference the chat
// changed since the form was read stays.
AppliedChange<UserSettings> apply_user_settings(RwLock<UserSettings>& user_settings,
                                                const SettingsUpdateDto& input,
                                                SettingsForm& form) {
  UserSettings before;
  UserSettings applied = user_settings.write([&](UserSettings& s) {
    before = s;
    UserSettings& next_user = form.next_user;
    next_user.email = trim_or_default(input.email, s.email);
    next_user.imap_host = trim_or_default(input.imap_host, s.imap_host);
    next_user.language_preference =
        trim_or_default(input.language_preference, s.language_preference);
    next_user.self_introduction = trim_or_default(input.self_introduction, s.self_introduction);
    next_user.updated_at_ms = next_settings_stamp(s.updated_at_ms);
    s = std::move(next_user);
    return s;
  });
  return {std::move(before), std::move(applied)};
}

// Of each account only the body cache policy is the form's: a pause, a sync's last seen UID or a
// password reference written meanwhile stays. Returns each account's policy before the change.
AppResult<std::vector<std::pair<std::string, BodyCachePolicy>>> apply_body_cache_policy(
    SqliteStore& db, BodyCachePolicy policy) {
  auto accounts = db.list_mailbox_accounts();
  if (!accounts) return unexpected(AppError::Core(std::move(accounts).error()));
  std::vector<std::pair<std::string, BodyCachePolicy>> before;
  for (const auto& account : *accounts) {
    const UtcTime now = now_utc();
    auto r = db.modify_mailbox_account(account.id,
                                       [&](MailboxAccount& live) -> CoreResult<ChangeAction> {
                                         before.emplace_back(live.id, live.body_cache_policy);
                                         live.body_cache_policy = policy;
                                         live.updated_at = now;
                                         return ChangeAction::Write;
                                       });
    if (!r) return unexpected(AppError::Core(std::move(r).error()));
  }
  return before;
}

// Each account that still keeps `applied` takes its policy from before the save again. Never
// fails: an account that cannot be written keeps the policy it has.
void take_back_body_cache_policy(
    SqliteStore& db, BodyCachePolicy applied,
    const std::vector<std::pair<std::string, BodyCachePolicy>>& before) {
  for (const auto& [id, policy] : before) {
    if (policy == applied) continue;
    (void)db.modify_mailbox_account(id, [&](MailboxAccount& live) -> CoreResult<ChangeAction> {
      if (live.body_cache_policy != applied) return ChangeAction::Keep;
      live.body_cache_policy = policy;
      live.updated_at = now_utc();
      return ChangeAction::Write;
    });
  }
}

// The settings feature's own part of the form: the user settings, then each account's body
// cache policy. The take-back puts back what still holds what this save wrote, so memory and
// the stored settings agree; changes made since by others stay.
AppResult<SectionApplied> apply_own_part(LiveSettings& settings, SqliteStore& db,
                                         const SettingsUpdateDto& input, SettingsForm& form) {
  const BodyCachePolicy policy = form.next_user.body_cache_policy;
  auto user = std::make_shared<const AppliedChange<UserSettings>>(
      apply_user_settings(settings.user_settings, input, form));
  auto accounts = apply_body_cache_policy(db, policy);
  if (!accounts) return unexpected(std::move(accounts).error());
  return SectionApplied{
      .take_back =
          [&settings, &db, user, policy, accounts = std::move(*accounts)] {
            settings.user_settings.write([&](UserSettings& s) {
              restore_user_settings_unchanged_since(s, user->before, user->applied);
            });
            take_back_body_cache_policy(db, policy, accounts);
          },
      .settle = [] {},
  };
}

}  // namespace

AppResult<SettingsDto> SettingsService::update_settings(const SettingsUpdateDto& input) {
  // A save would write these settings over the stored ones nobody could read: refused before
  // anything is applied.
  if (auto writable = store_->check_writable(); !writable) {
    return unexpected(std::move(writable).error());
  }
  // What the checks and the size check start from; the save itself applies the form to the
  // values live when it writes them.
  const UserSettings previous_user = settings_->user_settings.copy();
  // Check all: the form's rules and each owner's check of its part; nothing changes before every
  // check passed and everything the save writes was found to fit the credential store.
  auto form = validate_settings_form(ports_, input, previous_user);
  if (!form) return unexpected(std::move(form).error());
  if (auto r = check_form_fits_credential_store(*form, store_->channels_off()); !r) {
    return unexpected(std::move(r).error());
  }

  // Apply all: each part hands back its take-back and its settling. A part that fails ends the
  // save, and what was applied before it stays.
  SqliteStore& db = *context_->core->store();
  std::vector<SectionApplied> applied;
  auto own = apply_own_part(*settings_, db, input, *form);
  if (!own) return unexpected(std::move(own).error());
  applied.push_back(std::move(*own));
  auto ai = ports_.ai->apply_settings_form(std::move(form->ai));
  if (!ai) return unexpected(std::move(ai).error());
  applied.push_back(std::move(*ai));
  auto notify = ports_.notify->apply_settings_form(std::move(form->notify));
  if (!notify) return unexpected(std::move(notify).error());
  applied.push_back(std::move(*notify));

  // Persist, or take all back so that memory and the stored settings agree.
  if (auto r = store_->persist_blob(); !r) {
    for (const SectionApplied& part : applied) part.take_back();
    return unexpected(std::move(r).error());
  }
  // Settle.
  for (const SectionApplied& part : applied) part.settle();
  if (auto r = record_audit_note(db, "note", "保存系统设置", "设置", "settings"); !r) {
    return unexpected(std::move(r).error());
  }
  return settings_view();
}

}  // namespace tandrel
