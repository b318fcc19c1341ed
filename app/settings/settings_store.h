// Keeping the settings and secrets in the credential store. Every feature that stores a setting
// or a secret writes it through the settings store: the settings screen, the channel switches,
// the AI keys and the cloud sync alike, and each is refused alike while the stored settings
// cannot be read. The settings blob is made of sections the features own (the user settings
// here, the AI section, the local channel switches); each owner hands the store a face that reads
// its section, so every write of the blob carries what is live. No lock is held across a
// credential store call.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "app/stored/ai_settings_blob.h"

namespace tandrel {

struct LiveSettings;
struct UserSettings;

class SettingsStore {
 public:
  // The faces of the sections other features own, each read without any lock held.
  struct Sections {
    // The AI feature's section, copied from its live runtime.
    std::function<AiSettingsBlob()> ai;
    // The ids of the local notification channels switched off, from the notify feature.
    std::function<std::vector<std::string>()> channels_off;
  };

  SettingsStore(std::shared_ptr<CredentialStore> credentials,
                std::shared_ptr<LiveSettings> settings, Sections sections);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Refuses every write to the credential store while the stored settings cannot be read, so
  // that defaults never overwrite the settings and secrets the user saved: Validation
  // "钥匙串暂时无法读取，为免覆盖已保存的设置和密钥，暂不写入：{reason}".
  AppResult<void> check_writable() const;
  // Writes the secret unchanged under (tandrel, kind, account); returns its reference text.
  // Refused by check_writable while the stored settings cannot be read.
  AppResult<std::string> store_secret(CredentialKind kind, std::string_view account,
                                      std::string_view secret) const;
  // Removes the entry (tandrel, kind, account); an absent one is no error. Refused likewise.
  AppResult<void> remove_secret(CredentialKind kind, std::string_view account) const;
  // Saves the live user settings with the sections of their owners as the settings blob
  // (version 1, stamped with the time of the settings' last change, UserSettings::updated_at_ms;
  // settings never stamped are stamped now) under app_settings/default. Fails with Validation
  // "序列化应用设置失败: {}" or "应用设置过大，无法写入钥匙串" (text over 65536 bytes; nothing
  // written), or with the credential store's error as AppError::Core. Nothing live is rolled
  // back here.
  AppResult<void> persist_blob() const;
  // The sections as their owners hold them now, for a save that checks the size of the blob it
  // will write.
  AiSettingsBlob ai_section() const { return sections_.ai(); }
  std::vector<std::string> channels_off() const { return sections_.channels_off(); }

 private:
  std::shared_ptr<CredentialStore> credentials_;
  std::shared_ptr<LiveSettings> settings_;
  Sections sections_;
};

// The compact JSON text of the settings blob for these sections, stamped with the user settings'
// stamp (now when they have none); Validation when it cannot be written or exceeds
// kSettingsBlobByteLimit.
AppResult<std::string> settings_blob_text(const UserSettings& user, const AiSettingsBlob& ai,
                                          std::vector<std::string> channels_off);

// The largest settings text written to the credential store.
inline constexpr size_t kSettingsBlobByteLimit = 65536;

}  // namespace tandrel
