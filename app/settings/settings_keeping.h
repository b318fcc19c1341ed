// Keeping the settings and secrets in the credential store, over the handles of the state they are
// made of: the settings screen, the channel switches and the cloud sync all write them, and every
// writer is refused alike while the stored settings cannot be read. No lock is held across a
// credential store call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/credentials/credential_store.h"
#include "app/error.h"

namespace tandrel {

struct ChannelState;
struct LiveSettings;
struct UserSettings;
struct WebhookSettings;

// What keeping the settings reads and writes, by share: the credential store, the settings' own
// state, the AI runtime (the AI part of the blob) and the channel state (the switches in the
// blob). The composition root hands one to each keeper: the settings, notify and cloud services.
struct SettingsKeeping {
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<LiveSettings> settings;
  SharedAiRuntime ai_runtime;
  std::shared_ptr<ChannelState> channels;
};

// Refuses every write to the credential store while the stored settings cannot be read, so
// that defaults never overwrite the settings and secrets the user saved: Validation
// "钥匙串暂时无法读取，为免覆盖已保存的设置和密钥，暂不写入：{reason}".
AppResult<void> check_settings_writable(const LiveSettings& settings);
// Writes the secret unchanged under (tandrel, kind, account); returns its reference text.
// Refused by check_settings_writable while the stored settings cannot be read.
AppResult<std::string> store_secret(const SettingsKeeping& keeping, CredentialKind kind,
                                    std::string_view account, std::string_view secret);
// Writes the non-secret webhook configuration (kind, mention numbers, switch) as compact JSON
// under webhook_config/default; never the URL or the secret.
AppResult<void> save_webhook_settings(const SettingsKeeping& keeping,
                                      const WebhookSettings& settings);

// Saves the live user and AI settings and the local channel switches as the settings blob
// (version 1, stamped with the time of the settings' last change, UserSettings::updated_at_ms;
// settings never stamped are stamped now) under app_settings/default. Fails with Validation
// "序列化应用设置失败: {}" or "应用设置过大，无法写入钥匙串" (text over 65536 bytes; nothing
// written), or with the credential store's error as AppError::Core. The live settings are not
// rolled back here.
AppResult<void> persist_settings_blob(const SettingsKeeping& keeping);
// The compact JSON text of the settings blob for these settings, stamped with the user settings'
// stamp (now when they have none); Validation when it cannot be written or exceeds
// kSettingsBlobByteLimit.
AppResult<std::string> settings_blob_text(const UserSettings& user, const AiRuntime& ai,
                                          std::vector<std::string> channels_off);

// The largest settings text written to the credential store.
inline constexpr size_t kSettingsBlobByteLimit = 65536;

}  // namespace tandrel
