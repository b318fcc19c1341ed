// Moving the settings and secrets between the credential store and the service's fields. Every
// credential store call is made with no service lock held; each step takes one lock at a time.
#include <fmt/format.h>

#include <utility>

#include "app/audit_note.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/settings/live_settings.h"
#include "app/settings/settings_blob.h"
#include "app/settings/settings_service.h"
#include "app/settings/settings_store.h"
#include "core/pipeline/privacy_gate.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// A form field holding a reference may only name the account's own entry of that kind; any
// other reference would let a mailbox log in with (and send to its server) a different secret,
// such as an AI key.
bool is_own_reference(std::string_view text, CredentialKind kind, std::string_view mailbox_id) {
  auto key = parse_credential_ref(text);
  return key && *key == CredentialKey::make(kind, std::string(mailbox_id));
}

AppError foreign_reference_error() {
  return AppError::Validation("邮箱密码字段只能引用本账户自己的凭据");
}

// The entries a settings load reads, in the order it reads them.
constexpr CredentialKind kSettingEntries[] = {
    CredentialKind::AiFast,      CredentialKind::AiCapable,     CredentialKind::AiVision,
    CredentialKind::WebhookUrl,  CredentialKind::WebhookSecret, CredentialKind::WebhookConfig,
    CredentialKind::AppSettings,
};

}  // namespace

StoredSettingsSection& SettingsService::section_of(CredentialKind kind) const {
  const bool ai = kind == CredentialKind::AiFast || kind == CredentialKind::AiCapable ||
                  kind == CredentialKind::AiVision;
  return ai ? static_cast<StoredSettingsSection&>(*ports_.ai)
            : static_cast<StoredSettingsSection&>(*ports_.notify);
}

SettingsService::SettingsService(std::shared_ptr<ServiceContext> context,
                                 std::shared_ptr<SettingsStore> store,
                                 std::shared_ptr<LiveSettings> settings, Ports ports)
    : context_(std::move(context)),
      store_(std::move(store)),
      settings_(std::move(settings)),
      ports_(std::move(ports)) {}

UserSettings SettingsService::user_settings() const { return settings_->user_settings.copy(); }

std::optional<std::string> SettingsService::settings_load_issue() const {
  return settings_->settings_load_issue.copy();
}

void SettingsService::load_persisted_settings(CredentialRead mode) {
  std::optional<std::string> failure;
  // After one entry failed, the others are read unattended: one dismissed unlock prompt is the
  // user's answer for all of them.
  const auto next_mode = [&] { return failure ? CredentialRead::Unattended : mode; };
  const auto track = [&](std::optional<std::string> failed) {
    if (failed && !failure) failure = std::move(failed);
  };
  for (const CredentialKind kind : kSettingEntries) {
    if (kind == CredentialKind::AppSettings) {
      track(reload_app_settings(next_mode()));
    } else {
      track(section_of(kind).load_setting_entry(kind, next_mode()));
    }
  }
  settings_->settings_unreadable.write(
      [&](std::optional<std::string>& s) { s = std::move(failure); });
}

std::optional<std::string> SettingsService::reload_app_settings(CredentialRead mode) {
  // Each load states this run's settings health afresh: a failure of an earlier load (or an
  // earlier run) is not this one's.
  const auto failed = [this](std::string_view action, std::string_view detail) {
    record_note_or_drop(*context_->core->store(), action, detail, "app_settings");
    settings_->settings_load_issue.write(
        [&](std::optional<std::string>& issue) { issue = std::string(action); });
  };
  settings_->settings_load_issue.write([](std::optional<std::string>& issue) { issue.reset(); });
  auto read = read_default_entry(*context_->credentials, CredentialKind::AppSettings, mode);
  if (!read) {
    failed("读取应用设置失败", read.error().to_string());
    return read.error().to_string();
  }
  if (!*read || is_blank(**read)) return std::nullopt;
  auto blob = AppSettingsBlob::from_json(**read);
  if (!blob) {
    // The stored text holds the user's own data (address, self-introduction, ...): the note
    // keeps its length only, never the text.
    failed("解析应用设置失败",
           fmt::format("{}; raw_len={}", blob.error().to_string(), (*read)->size()));
    return std::nullopt;
  }
  if (blob->version != kSettingsBlobVersion) {
    failed("应用设置版本不兼容", fmt::format("version={}", blob->version));
    return std::nullopt;
  }
  if (!parse_privacy_setting(blob->user.privacy_level)) {
    // Read as headers-only until the user picks a level: an unknown text never widens anything.
    record_note_or_drop(
        *context_->core->store(), "隐私级别无法识别，按仅邮件头处理",
        fmt::format("privacy_level={}", truncate_chars(blob->user.privacy_level, 40)),
        "app_settings");
  }
  auto user = UserSettings::from_blob(std::move(blob->user));
  user.updated_at_ms = blob->updated_at_ms;
  settings_->user_settings.write([&](UserSettings& s) { s = std::move(user); });
  ports_.notify->take_stored_settings(*blob);
  ports_.ai->take_stored_settings(*blob);
  return std::nullopt;
}

std::optional<std::string> SettingsService::settings_unreadable_notice() const {
  const auto reason = settings_->settings_unreadable.copy();
  if (!reason) return std::nullopt;
  return fmt::format(
      "无法读取钥匙串中保存的设置：{}。坦德尔暂以默认设置运行，在能读取之前不写入任何设置或密钥；"
      "解锁钥匙串后会自动重新读取。",
      *reason);
}

bool SettingsService::retry_unreadable_settings() {
  if (!settings_->settings_unreadable.copy()) return false;
  for (CredentialKind kind : kSettingEntries) {
    auto read = read_default_entry(*context_->credentials, kind, CredentialRead::Unattended);
    if (!read) {
      settings_->settings_unreadable.write(
          [&](std::optional<std::string>& s) { s = read.error().to_string(); });
      return false;
    }
  }
  load_persisted_settings(CredentialRead::Unattended);
  if (settings_->settings_unreadable.copy()) return false;
  record_note_or_drop(*context_->core->store(), "重新载入钥匙串设置", "钥匙串已可读取",
                      "app_settings");
  return true;
}

AppResult<std::optional<AppSettingsBlob>> SettingsService::read_settings_blob() {
  auto read = context_->credentials->read(
      CredentialKey::make(CredentialKind::AppSettings, std::string(kDefaultCredentialAccount)));
  if (!read) return unexpected(AppError::Core(std::move(read).error()));
  if (!*read || is_blank(**read)) return std::optional<AppSettingsBlob>{};
  auto blob = AppSettingsBlob::from_json(**read);
  if (!blob) return std::optional<AppSettingsBlob>{};
  return std::optional<AppSettingsBlob>(std::move(*blob));
}

AppResult<std::optional<std::string>> SettingsService::store_smtp_password(
    std::string_view mailbox_id, const std::optional<std::string>& password,
    const std::optional<std::string>& present) {
  if (!password) return present;
  const auto trimmed = trim_unicode_whitespace(*password);
  if (trimmed.empty()) {
    (void)context_->credentials->remove(
        CredentialKey::make(CredentialKind::Smtp, std::string(mailbox_id)));
    return std::optional<std::string>{};
  }
  if (std::string_view(*password).starts_with(kCredentialRefPrefix)) {
    if (!is_own_reference(*password, CredentialKind::Smtp, mailbox_id)) {
      return unexpected(foreign_reference_error());
    }
    return std::optional<std::string>(*password);
  }
  auto ref = store_->store_secret(CredentialKind::Smtp, mailbox_id, trimmed);
  if (!ref) return unexpected(std::move(ref).error());
  return std::optional<std::string>(std::move(*ref));
}

AppResult<std::optional<std::string>> SettingsService::store_imap_password(
    std::string_view mailbox_id, const std::optional<std::string>& password,
    const std::optional<std::string>& present) {
  if (!password) return present;
  const auto trimmed = trim_unicode_whitespace(*password);
  if (trimmed.empty()) return present;
  if (trimmed.starts_with(kCredentialRefPrefix)) {
    if (!is_own_reference(trimmed, CredentialKind::Imap, mailbox_id)) {
      return unexpected(foreign_reference_error());
    }
    return std::optional<std::string>(std::string(trimmed));
  }
  auto ref = store_->store_secret(CredentialKind::Imap, mailbox_id, trimmed);
  if (!ref) return unexpected(std::move(ref).error());
  return std::optional<std::string>(std::move(*ref));
}

}  // namespace tandrel
