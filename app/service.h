// The application service: the one object behind every command, the background tick and the
// chat tools. Built once by Service::open and shared by reference count; its operations are
// spread over the feature folders and read the fields below in place.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "app/mail/transport_adapters.h"
#include "app/notify/adapters.h"
#include "app/notify/channels.h"
#include "app/rw_lock.h"
#include "app/settings/settings_blob.h"
#include "app/settings/settings_dto.h"
#include "app/settings/webhook_settings.h"
#include "core/pipeline/core_engine.h"
#include "core/records/notification_event.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The version a service reports when none is given.
inline constexpr std::string_view kDefaultAppVersion = "0.2.1";

struct ServiceOptions {
  // None: an in-memory database.
  std::optional<std::filesystem::path> database_path;
  // None: kDefaultAppVersion.
  std::optional<std::string> app_version;
  // A given store is used unchanged and makes the service use the doing-nothing delivery
  // adapters. None (null): the keychain with a database path, else an empty memory store.
  std::shared_ptr<CredentialStore> credential_store;
  // None (null): NoopBubbleSink.
  std::shared_ptr<BubbleSink> bubble_sink;
};

struct ServiceState {
  UtcTime started_at;
  // Absent until the first background tick, which reads and sets it.
  std::optional<UtcTime> last_tick_at;
  // The cloud channel switch.
  bool cloud_on = false;
};

// Lock order: the AI runtime lock before the webhook settings or state lock, never the other way
// round. No lock is held across a credential store call.
class Service {
  struct Passkey {};

 public:
  // Builds the service: opens the store (in memory without a path), clears a store that holds
  // only demonstration mailboxes, builds the AI runtime from the environment and the core
  // context, seeds the user settings from the first mailbox account, chooses the adapters, moves
  // plain IMAP passwords into the credential store, loads the stored settings and secrets and
  // refreshes the group-robot channel. A store, environment or client failure is returned as
  // AppError::Core; what the stored entries cannot give is only noted in the audit log.
  static AppResult<std::shared_ptr<Service>> open(ServiceOptions options);

  explicit Service(Passkey) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // --- loading and storing settings and secrets (never under a lock across the store) ---

  // The AI keys, the webhook URL and secret, the webhook configuration, then the settings
  // blob. Never fails: every failure is an audit note and leaves the fields as they were.
  void load_persisted_settings();
  // One AI key (kind ai_capable, ai_fast or ai_vision, account "default") into the runtime.
  void load_ai_key(CredentialKind kind);
  // The webhook URL or signing secret (kind webhook_url or webhook_secret).
  void load_webhook_secret(CredentialKind kind);
  // The stored settings blob, version 1 only, into the user settings and the AI runtime.
  void reload_app_settings();
  // The stored blob whatever its version; none when absent, blank or unreadable. Only a
  // credential store failure is an error (AppError::Core).
  AppResult<std::optional<AppSettingsBlob>> read_settings_blob();
  // Writes the non-secret webhook configuration (kind, mention numbers, switch) as compact JSON
  // under webhook_config/default; never the URL or the secret.
  AppResult<void> save_webhook_settings(const WebhookSettings& settings);
  // Writes the secret unchanged under (tandrel, kind, account); returns its reference text.
  AppResult<std::string> store_secret(CredentialKind kind, std::string_view account,
                                      std::string_view secret);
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

  // Brings the "local-webhook" channel row in line with the webhook settings. Never fails.
  void refresh_webhook_channel();

  // --- fields, read in place by the operations of every feature ---
  std::shared_ptr<CoreEngine> core;
  RwLock<UserSettings> user_settings;
  SharedAiRuntime ai_runtime;
  RwLock<std::vector<ChannelEntry>> channels;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<ToastNotifier> toast_notifier;
  std::shared_ptr<BubbleSink> bubble_sink;
  std::shared_ptr<WebhookSender> webhook_sender;
  RwLock<WebhookSettings> webhook_settings;
  std::shared_ptr<MailSender> mail_sender;
  std::shared_ptr<SentArchiver> sent_archiver;
  // One-time body-read permissions, each "{session}:{scope}:{target}".
  RwLock<std::set<std::string>> body_access_grants;
  RwLock<ServiceState> state;
  std::string app_version;

  // --- settings screen and chat preferences ---

  // The settings screen's record from the live settings; keys, the robot URL and the signing
  // secret appear only masked. Brings the robot's channel row in line first. Never fails.
  SettingsDto settings_view();
  // The cloud switch of the service state. Never fails.
  bool cloud_on() const;
  // Stores the cloud switch and switches the cloud rows of the channel list; returns the switch.
  bool set_cloud_on(bool on);
  // Checks the whole settings form and applies it to the user settings, the mailbox accounts,
  // the AI runtime, the credential store, the webhook settings, the cloud switch and the channel
  // list; returns the fresh view. A refused form (AppError::Validation, the first failing check)
  // and a form whose stored entries would be too large change nothing. A failed settings blob
  // write restores the user settings and the AI runtime; other failures keep what was applied.
  AppResult<SettingsDto> update_settings(const SettingsUpdateDto& input);
  // The chat assistant's change of one whitelisted user setting (snake_case or camelCase name),
  // checked and clamped, then saved with the settings blob and an audit note. An unknown name
  // or a refused value is AppError::Validation and changes nothing; a failed blob write restores
  // the previous user settings and returns that error.
  AppResult<void> update_user_preference(std::string_view field, const JsonValue& value);

 private:
  // An audit note of category "note"; a failure to write it is ignored.
  void note(std::string_view action, std::string_view emphasis, std::string_view target);
};

// Saves the live user and AI settings as the settings blob (version 1, time now) under
// app_settings/default. Fails with Validation "序列化应用设置失败: {}" or
// "应用设置过大，无法写入钥匙串" (text over 65536 bytes; nothing written), or with the credential
// store's error as AppError::Core. The live settings are not rolled back here.
AppResult<void> persist_settings_blob(Service& service);
// The compact JSON text of the settings blob for these settings, stamped now; Validation when it
// cannot be written or exceeds kSettingsBlobByteLimit.
AppResult<std::string> settings_blob_text(const UserSettings& user, const AiRuntime& ai);

// The largest settings text written to the credential store.
inline constexpr size_t kSettingsBlobByteLimit = 65536;

}  // namespace tandrel
