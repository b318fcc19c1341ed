// The settings feature's service: loading the stored settings and secrets into the live settings
// at start and again once an unreadable credential store answers, the settings screen's view and
// save, the chat assistant's preference changes and the mailbox passwords kept in the credential
// store. It owns the live settings (app/settings/live_settings.h) and the settings store
// (app/settings/settings_store.h). Built by the composition root (app/compose/app_services.h)
// from the shared context, the store and the ports below; the AI settings are the AI feature's,
// the robot's settings, the switches and the cloud switch the notify feature's, reached through
// the ports. The mail
// accounts (passwords), the agent's worker (the retry), the snapshot (the view), the chat tools (a
// preference), the asks, the mail and the agent (the user settings) reach it through their
// ports, and the settings commands take it. The cloud hands the changes it pulls, and those the
// user approves, to take_user_settings: no other feature writes the user settings.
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
#include "app/stored/ai_settings_blob.h"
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
  // What the feature needs of the AI feature, which owns the AI runtime, and of the notify
  // feature, which owns the robot's settings, the channel switches and the cloud switch, bound by
  // the composition root (AiService's and NotifyService's operations of the same names).
  struct Ports {
    // One AI key into the runtime; the credential store's error text when it could not be read.
    std::function<std::optional<std::string>(CredentialKind kind, CredentialRead mode)> load_ai_key;
    // The AI section of the stored blob into the runtime (AiService::take_stored_section).
    std::function<void(const AiSettingsBlob& ai)> take_ai_section;
    // The AI part of the form: checked against the keys stored (changing nothing), drafted into
    // the stored section for the size check, applied, and shown.
    std::function<AppResult<void>(const AiFormChange& change)> check_ai_form;
    std::function<AiSettingsBlob(const AiFormChange& change)> ai_section_with;
    std::function<AppResult<AiFormApplied>(AiFormChange change)> apply_ai_form;
    std::function<AiSettingsShown()> ai_settings_shown;
    // Brings the "local-webhook" channel row in line with the webhook settings. Never fails.
    std::function<void()> refresh_webhook_channel;
    // The robot's entries into its settings; the credential store's error text when the entry
    // could not be read.
    std::function<std::optional<std::string>(CredentialKind kind, CredentialRead mode)>
        load_webhook_secret;
    std::function<std::optional<std::string>(CredentialRead mode)> load_webhook_config;
    // The local switches the stored settings name.
    std::function<void(const std::vector<std::string>& switched_off)> take_channel_switches;
    // A copy of the robot's settings, for the view.
    std::function<WebhookSettings()> webhook_settings;
    // The robot's part of the form: checked (changing nothing), then applied.
    std::function<AppResult<WebhookFormChange>(const WebhookFormInput& input)> check_webhook_form;
    std::function<AppResult<void>(const WebhookFormChange& change)> apply_webhook_form;
    // The cloud switch, read and set.
    std::function<bool()> cloud_on;
    std::function<bool(bool on)> set_cloud_on;
  };

  SettingsService(std::shared_ptr<ServiceContext> context, std::shared_ptr<SettingsStore> store,
                  std::shared_ptr<LiveSettings> settings, Ports ports);
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // --- loading and storing settings and secrets (app/settings/settings_persistence.cpp; never
  // under a lock across the store) ---

  // The AI keys, the webhook URL and secret, the webhook configuration (through the notify
  // ports), then the settings blob; then the robot's channel row follows the webhook settings
  // loaded. Never fails: every
  // failure is an audit note and leaves the fields as they were. An
  // entry the credential store could not read (as against one that is absent) marks the settings
  // unreadable (settings_unreadable_notice), and the entries after it are read unattended, so
  // that a dismissed unlock prompt is not asked again for each one; a load where every entry
  // answered clears the mark.
  void load_persisted_settings(CredentialRead mode = CredentialRead::MayAsk);
  // The stored settings blob, version 1 only, into the user settings, and through the ports the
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
  // the AI runtime, the credential store, and through the notify ports the webhook settings, the
  // cloud switch and the channel list; returns the fresh view. While the stored settings cannot
  // be read the save is refused first (SettingsStore::check_writable). A refused form
  // (AppError::Validation, the first failing check) and a form whose stored entries would be too
  // large change nothing. A failed settings blob write takes back what the save changed in the user
  // settings and the AI settings (a change made meanwhile by another caller and the tiers' health
  // stay); other failures keep what was applied. The robot's channel row follows the webhook
  // settings as soon as they are applied, in whole or in part.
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
  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<LiveSettings> settings_;
  Ports ports_;
};

}  // namespace tandrel
