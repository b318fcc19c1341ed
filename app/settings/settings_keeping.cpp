// Keeping the settings and secrets in the credential store. Over the shared context, not a
// service: the settings screen, the channel switches and the cloud sync all keep settings, and
// each must be refused alike while the stored settings cannot be read.
#include "app/settings/settings_keeping.h"

#include <fmt/format.h>

#include <utility>

#include "app/service_context.h"
#include "app/settings/webhook_config.h"

namespace tandrel {

AppResult<void> check_settings_writable(const ServiceContext& context) {
  if (const auto reason = context.settings_unreadable.copy()) {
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
  blob.ai = AiSettingsBlob::from_runtime(ai);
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

AppResult<void> persist_settings_blob(ServiceContext& context) {
  // Another save may change the settings while this one writes, and its write may land first:
  // the write is made again until the settings in memory are still those written, so a slower
  // writer never leaves older settings stored than the ones in memory. Settings never stamped
  // are stamped now, in memory first, so the blob and memory carry the same time.
  context.user_settings.write([](UserSettings& s) {
    if (s.updated_at_ms < 1) s.updated_at_ms = next_settings_stamp(0);
  });
  while (true) {
    const UserSettings user = context.user_settings.copy();
    const AiRuntime ai = context.ai_runtime->copy();
    const auto switches = channels_switched_off(context.channels.copy());
    auto text = settings_blob_text(user, ai, switches);
    if (!text) return unexpected(std::move(text).error());
    auto stored =
        store_secret(context, CredentialKind::AppSettings, kDefaultCredentialAccount, *text);
    if (!stored) return unexpected(std::move(stored).error());
    if (context.user_settings.copy() == user &&
        AiSettingsBlob::from_runtime(context.ai_runtime->copy()) ==
            AiSettingsBlob::from_runtime(ai) &&
        channels_switched_off(context.channels.copy()) == switches) {
      return {};
    }
  }
}

AppResult<void> save_webhook_settings(ServiceContext& context, const WebhookSettings& settings) {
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
      store_secret(context, CredentialKind::WebhookConfig, kDefaultCredentialAccount, *text);
  if (!stored) return unexpected(std::move(stored).error());
  return {};
}

AppResult<std::string> store_secret(ServiceContext& context, CredentialKind kind,
                                    std::string_view account, std::string_view secret) {
  if (auto writable = check_settings_writable(context); !writable) {
    return unexpected(std::move(writable).error());
  }
  const auto key = CredentialKey::make(kind, std::string(account));
  if (auto w = context.credentials->write(key, secret); !w) {
    return unexpected(AppError::Core(std::move(w).error()));
  }
  return key.to_ref();
}

}  // namespace tandrel
