// Keeping the settings and secrets in the credential store. Over the state's handles, not a
// service: the settings screen, the channel switches and the cloud sync all keep settings, and
// each must be refused alike while the stored settings cannot be read.
#include "app/settings/settings_keeping.h"

#include <fmt/format.h>

#include <utility>

#include "app/notify/channel_state.h"
#include "app/settings/live_settings.h"
#include "app/wire/webhook_config.h"

namespace tandrel {

AppResult<void> check_settings_writable(const LiveSettings& settings) {
  if (const auto reason = settings.settings_unreadable.copy()) {
    return unexpected(AppError::Validation(
        fmt::format("钥匙串暂时无法读取，为免覆盖已保存的设置和密钥，暂不写入：{}", *reason)));
  }
  return {};
}

AppResult<std::string> settings_blob_text(const UserSettings& user, const AiRuntime& ai,
                                          std::vector<std::string> channels_off) {
  AppSettingsBlob blob;
  blob.version = kSettingsBlobVersion;
  blob.user = user.to_blob();
  blob.ai = ai_settings_section(ai);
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

AppResult<void> persist_settings_blob(const SettingsKeeping& keeping) {
  // Another save may change the settings while this one writes, and its write may land first:
  // the write is made again until the settings in memory are still those written, so a slower
  // writer never leaves older settings stored than the ones in memory. Settings never stamped
  // are stamped now, in memory first, so the blob and memory carry the same time.
  LiveSettings& settings = *keeping.settings;
  const RwLock<std::vector<ChannelEntry>>& channels = keeping.channels->channels;
  settings.user_settings.write([](UserSettings& s) {
    if (s.updated_at_ms < 1) s.updated_at_ms = next_settings_stamp(0);
  });
  while (true) {
    const UserSettings user = settings.user_settings.copy();
    const AiRuntime ai = keeping.ai_runtime->copy();
    const auto switches = channels_switched_off(channels.copy());
    auto text = settings_blob_text(user, ai, switches);
    if (!text) return unexpected(std::move(text).error());
    auto stored =
        store_secret(keeping, CredentialKind::AppSettings, kDefaultCredentialAccount, *text);
    if (!stored) return unexpected(std::move(stored).error());
    if (settings.user_settings.copy() == user &&
        ai_settings_section(keeping.ai_runtime->copy()) ==
            ai_settings_section(ai) &&
        channels_switched_off(channels.copy()) == switches) {
      return {};
    }
  }
}

AppResult<void> save_webhook_settings(const SettingsKeeping& keeping,
                                      const WebhookSettings& settings) {
  WebhookPersistedConfig config;
  config.kind = std::string(enum_name(settings.kind));
  config.mention_mobiles = settings.mention_mobiles;
  config.enabled = settings.enabled;
  auto text = config.to_json();
  if (!text) {
    return unexpected(
        AppError::Validation(fmt::format("序列化 Webhook 设置失败: {}", text.error().to_string())));
  }
  auto stored =
      store_secret(keeping, CredentialKind::WebhookConfig, kDefaultCredentialAccount, *text);
  if (!stored) return unexpected(std::move(stored).error());
  return {};
}

AppResult<std::string> store_secret(const SettingsKeeping& keeping, CredentialKind kind,
                                    std::string_view account, std::string_view secret) {
  if (auto writable = check_settings_writable(*keeping.settings); !writable) {
    return unexpected(std::move(writable).error());
  }
  const auto key = CredentialKey::make(kind, std::string(account));
  if (auto w = keeping.credentials->write(key, secret); !w) {
    return unexpected(AppError::Core(std::move(w).error()));
  }
  return key.to_ref();
}

}  // namespace tandrel
