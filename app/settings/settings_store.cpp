#include "app/settings/settings_store.h"

#include <fmt/format.h>

#include <utility>

#include "app/settings/live_settings.h"

namespace tandrel {

SettingsStore::SettingsStore(std::shared_ptr<CredentialStore> credentials,
                             std::shared_ptr<LiveSettings> settings, Sections sections)
    : credentials_(std::move(credentials)),
      settings_(std::move(settings)),
      sections_(std::move(sections)) {}

AppResult<void> SettingsStore::check_writable() const {
  if (const auto reason = settings_->settings_unreadable.copy()) {
    return unexpected(AppError::Validation(
        fmt::format("钥匙串暂时无法读取，为免覆盖已保存的设置和密钥，暂不写入：{}", *reason)));
  }
  return {};
}

AppResult<std::string> settings_blob_text(const UserSettings& user, const AiSettingsBlob& ai,
                                          std::vector<std::string> channels_off) {
  AppSettingsBlob blob;
  blob.version = kSettingsBlobVersion;
  blob.user = user.to_blob();
  blob.ai = ai;
  blob.channels_off = std::move(channels_off);
  blob.updated_at_ms = user.updated_at_ms >= 1 ? user.updated_at_ms : now_utc().unix_millis();
  auto text = blob.to_json();
  if (!text) {
    return unexpected(
        AppError::Validation(fmt::format("序列化应用设置失败: {}", text.error().to_string())));
  }
  if (text->size() > kSettingsBlobByteLimit) {
    return unexpected(AppError::Validation("应用设置过大，无法写入钥匙串"));
  }
  return std::move(*text);
}

AppResult<void> SettingsStore::persist_blob() const {
  // Another save may change the settings while this one writes, and its write may land first:
  // the write is made again until the sections live are still those written, so a slower
  // writer never leaves older settings stored than the ones in memory. Settings never stamped
  // are stamped now, in memory first, so the blob and memory carry the same time.
  RwLock<UserSettings>& user_settings = settings_->user_settings;
  user_settings.write([](UserSettings& s) {
    if (s.updated_at_ms < 1) s.updated_at_ms = next_settings_stamp(0);
  });
  while (true) {
    const UserSettings user = user_settings.copy();
    const AiSettingsBlob ai = sections_.ai();
    const auto switches = sections_.channels_off();
    auto text = settings_blob_text(user, ai, switches);
    if (!text) return unexpected(std::move(text).error());
    auto stored = store_secret(CredentialKind::AppSettings, kDefaultCredentialAccount, *text);
    if (!stored) return unexpected(std::move(stored).error());
    if (user_settings.copy() == user && sections_.ai() == ai &&
        sections_.channels_off() == switches) {
      return {};
    }
  }
}

AppResult<std::string> SettingsStore::store_secret(CredentialKind kind, std::string_view account,
                                                   std::string_view secret) const {
  if (auto writable = check_writable(); !writable) return unexpected(std::move(writable).error());
  const auto key = CredentialKey::make(kind, std::string(account));
  if (auto w = credentials_->write(key, secret); !w) {
    return unexpected(AppError::Core(std::move(w).error()));
  }
  return key.to_ref();
}

AppResult<void> SettingsStore::remove_secret(CredentialKind kind, std::string_view account) const {
  if (auto writable = check_writable(); !writable) return unexpected(std::move(writable).error());
  if (auto r = credentials_->remove(CredentialKey::make(kind, std::string(account))); !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  return {};
}

}  // namespace tandrel
