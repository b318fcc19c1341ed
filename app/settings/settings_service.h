// The settings feature's service: loading the stored settings and secrets into the live settings
// at start and again once an unreadable credential store answers, the settings screen's view and
// save, the chat assistant's preference changes and the mailbox passwords kept in the credential
// store. It owns the live settings (app/settings/live_settings.h) and the settings store
// (app/settings/settings_store.h). Built by the composition root (app/compose/app_services.h)
// from the shared context, the store and the ports below; the AI settings are the AI feature's,
// the robot's settings, the switches and the cloud switch the notify feature's, reached through
// the face each offers (app/stored/settings_section.h). The mail accounts (passwords), the agent's
// worker (the retry), the snapshot (the view), the chat tools (a preference), the asks, the mail
// and the agent (the user settings) reach it through their ports, and the settings commands take
// it. The cloud hands the changes it pulls, and those the user approves, to take_user_settings: no
// other feature writes the user settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "app/settings/settings_store.h"
#include "app/stored/ai_form.h"
#include "app/stored/webhook_settings.h"

namespace tandrel {

class JsonValue;
struct AppSettingsBlob;
struct LiveSettings;
struct ServiceContext;
struct SettingsDto;
struct SettingsUpdateDto;
struct UserSettings;

// Takes the locks of the live settings in their order (app/settings/live_settings.h); no lock is
// held across a credential store call or a port's.
class SettingsService {
 public:
  // The faces of the two features that own sections of the settings (app/stored/
  // settings_section.h), bound by the composition root: the AI feature (the AI runtime: its keys,
  // its section of the blob, the form's AI part) and the notify feature (the robot's settings,
  // the channel switches and the cloud switch).
  struct Ports {
    std::shared_ptr<AiSettingsSection> ai;
    std::shared_ptr<NotifySettingsSection> notify;
  };

  SettingsService(std::shared_ptr<ServiceContext> context, std::shared_ptr<SettingsStore> store,
                  std::shared_ptr<LiveSettings> settings, Ports ports);
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // --- loading and storing settings and secrets (app/settings/settings_persistence.cpp; never
  // under a lock across the store) ---

  // The AI keys, the webhook URL and secret, the webhook configuration (each through its
  // owner's face), then the settings blob. Never fails: every failure is an audit note and
  // leaves the fields as they were. An
  // entry the credential store could not read (as against one that is absent) marks the settings
  // unreadable (settings_unreadable_notice), and the entries after it are read unattended, so
  // that a dismissed unlock prompt is not asked again for each one; a load where every entry
  // answered clears the mark.
  void load_persisted_settings(CredentialRead mode = CredentialRead::MayAsk);
  // The stored settings blob, version 1 only, into the user settings, and through the faces the
  // AI runtime and the switches of the local notification channels. The credential store's error
  // text when the entry could not be read, none when it was read, absent or blank (also when it
  // then failed to parse).
  std::optional<std::string> reload_app_settings(CredentialRead mode = CredentialRead::MayAsk);
  // While the stored settings cannot be read: the text the terminal and the page show, naming
  // the credential store's reason; none when they were read (or nothing was stored).
  std::optional<std::string> settings_unreadable_notice() const;
  // When the stored settings could not be read: reads every settings entry again, unattended;
  // when all of them answer, loads them as at start, brings the robot's channel row in line,
  // clears the notice and notes "重新载入钥匙串设置". True when this call resolved it. While an
  // entry still fails nothing changes and no note is written. Never fails.
  bool retry_unreadable_settings();
  // The stored blob whatever its version; none when absent, blank or unreadable. Only a
  // credential store failure is an error (AppError::Core).
  AppResult<std::optional<AppSettingsBlob>> read_settings_blob();
  // The SMTP reference an account keeps after its form was saved: none given keeps `present`;
  // the account's own smtp reference (untrimmed text) is kept as given; a blank field deletes
  // the entry and gives none; anything else is stored trimmed. A reference to any other entry
  // is refused with AppError::Validation.
  AppResult<std::optional<std::string>> store_smtp_password(
      std::string_view mailbox_id, const std::optional<std::string>& password,
      const std::optional<std::string>& present);
  // The IMAP reference an account keeps: none or blank keeps `present`; the account's own imap
  // reference (trimmed) is kept; anything else is stored trimmed. A reference to any other
  // entry is refused with AppError::Validation.
  AppResult<std::optional<std::string>> store_imap_password(
      std::string_view mailbox_id, const std::optional<std::string>& password,
      const std::optional<std::string>& present);

  // --- the live settings, for the features that go by them ---

  // The store every setting and secret is written through; for tests that keep settings as the
  // service does.
  const SettingsStore& store() const { return *store_; }
  // The live settings, for tests that look at them or set them up.
  const std::shared_ptr<LiveSettings>& live_settings() const { return settings_; }
  // A copy of the user settings, taken under the settings lock. Never fails.
  UserSettings user_settings() const;
  // The audit action of this run's latest failed load of the stored settings; none once a load
  // read them or found none. Never fails.
  std::optional<std::string> settings_load_issue() const;

  // --- settings screen and chat preferences (app/settings/settings_view.cpp,
  // app/settings/settings_update.cpp, app/settings/preference_update.cpp) ---

  // The settings screen's record from the live settings; keys, the robot URL and the signing
  // secret appear only masked. Writes nothing. Never fails.
  SettingsDto settings_view() const;
  // Checks the whole settings form and applies it to the user settings, the mailbox accounts,
  // the AI runtime, the credential store, and through the notify face the webhook settings, the
  // cloud switch and the channel list; returns the fresh view. While the stored settings cannot
  // be read the save is refused first (SettingsStore::check_writable). A refused form
  // (AppError::Validation, the first failing check) and a form whose stored entries would be too
  // large change nothing. A failed settings blob write takes back what the save changed in the user
  // settings, the accounts' body cache policy, the AI settings and the robot's settings (a change
  // made meanwhile by another caller and the tiers' health stay) and leaves the cloud switch;
  // other failures keep what was applied. The robot's channel row follows the webhook settings as
  // soon as they are applied, in whole or in part.
  AppResult<SettingsDto> update_settings(const SettingsUpdateDto& input);
  // A change of the user settings handed in by another feature (a pulled cloud copy, the user's
  // approval of what it held back). `next` is given the live user settings under the settings
  // lock and returns the settings to hold, stamp included, or none to leave them as they are;
  // whatever else it changes in that hold (the AI section, under the AI runtime's lock) is the
  // caller's. Returns the change's take-back when it wrote: it puts back each field that still
  // holds what the change wrote, and runs `also` in the same hold. Nothing is stored here; the
  // caller saves the blob (SettingsStore::persist_blob). Never fails.
  using UserSettingsTakeBack = std::function<void(const std::function<void()>& also)>;
  std::optional<UserSettingsTakeBack> take_user_settings(
      const std::function<std::optional<UserSettings>(const UserSettings& live)>& next);
  // The chat assistant's change of one whitelisted user setting (snake_case or camelCase name),
  // checked and clamped, then saved with the settings blob and an audit note. An unknown name
  // or a refused value is AppError::Validation and changes nothing; a failed blob write takes
  // back this one setting (while it still holds the new value) and returns that error.
  AppResult<void> update_user_preference(std::string_view field, const JsonValue& value);

 private:
  // The owner of one of the settings' credential entries but the blob: the AI keys the AI
  // feature's, the robot's entries the notify feature's.
  StoredSettingsSection& section_of(CredentialKind kind) const;

  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<LiveSettings> settings_;
  Ports ports_;
};

}  // namespace tandrel
