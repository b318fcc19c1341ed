// Where every secret of the system lives: mailbox passwords, AI keys, the webhook URL and
// signing secret, the webhook configuration and the whole settings blob. Stored records keep only
// a "keychain://service/kind/account" reference, never the secret itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error/core_error.h"

namespace tandrel {

// The scheme of a credential reference, "keychain://{service}/{kind}/{account}".
inline constexpr std::string_view kCredentialRefPrefix = "keychain://";

// The account of the application-wide secrets (settings blob, webhook, model keys).
inline constexpr std::string_view kDefaultCredentialAccount = "default";

class SecretRegistry;

// The nine kinds of stored secret, in their fixed order.
enum class CredentialKind : uint8_t {
  Imap,
  Smtp,
  AiCapable,
  AiFast,
  AiVision,
  WebhookUrl,
  WebhookSecret,
  WebhookConfig,
  AppSettings,
};

// "imap", "smtp", "ai_capable", ... "app_settings".
std::string_view credential_kind_text(CredentialKind kind);

// A kind from its text or one of its older names ("imap_password", "app_settings_blob", ...),
// after trimming; case-sensitive. Validation "unknown credential category: {}" otherwise.
CoreResult<CredentialKind> parse_credential_kind(std::string_view text);

// The service word of every entry; a fixed constant, not a setting.
inline constexpr std::string_view kCredentialService = "tandrel";

// The address of one secret.
struct CredentialKey {
  std::string account;  // a mailbox account id or "default"
  std::string service{kCredentialService};
  CredentialKind kind = CredentialKind::Imap;

  static CredentialKey make(CredentialKind kind, std::string account) {
    return CredentialKey{std::move(account), std::string(kCredentialService), kind};
  }
  // "keychain://{service}/{kind}/{account}".
  std::string to_ref() const;
  // "{kind}/{account}": the user name of the platform entry.
  std::string user_name() const;

  bool operator==(const CredentialKey&) const = default;
};

// A stored reference back to its key; Validation with the exact reason otherwise.
CoreResult<CredentialKey> parse_credential_ref(std::string_view ref);

// Limits of the platform entry, checked before the platform is called so every implementation
// refuses the same secrets.
inline constexpr size_t kCredentialUserNameLimit = 513;      // bytes
inline constexpr size_t kCredentialSecretUtf16Limit = 1280;  // UTF-16 code units

// The shared store. Calls are synchronous, may block (the Secret Service is a D-Bus peer), and
// may come from any thread; never call it while holding a lock others wait on.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // From now on every secret the store reads or writes successfully is also added to the
  // registry (AI keys, mailbox passwords, the webhook URL with each of its query values, the
  // signing secret; not the settings texts), so stored error texts can be cleaned of it. Replaces
  // an earlier registry; null stops it.
  void report_secrets_to(std::shared_ptr<SecretRegistry> registry);

  // Stores the secret, replacing any earlier one. A refused write leaves the old secret.
  virtual CoreResult<void> write(const CredentialKey& key, std::string_view secret) = 0;
  // The secret exactly as stored (blank included), or none when no entry exists. An entry that
  // exists but cannot be read (a locked keyring the user did not unlock, a store that refuses or
  // does not answer) is an error, never none.
  virtual CoreResult<std::optional<std::string>> read(const CredentialKey& key) = 0;
  // Like read, but never asks the user for anything (no unlock prompt): an entry that a prompt
  // would be needed for is an error. For checks nobody is waiting for, such as a retry in the
  // background.
  virtual CoreResult<std::optional<std::string>> read_unattended(const CredentialKey& key) {
    return read(key);
  }
  // Removes the entry; an absent entry counts as success.
  virtual CoreResult<void> remove(const CredentialKey& key) = 0;

 protected:
  // Hands a secret just read or written under the key to the registry, when there is one.
  void report_secret(const CredentialKey& key, std::string_view secret);

 private:
  std::mutex registry_mutex_;
  std::shared_ptr<SecretRegistry> registry_;
};

// How a settings entry is read: asking the user when the store needs it (an unlock prompt), or
// unattended, for reads nobody waits for.
enum class CredentialRead : uint8_t { MayAsk, Unattended };

// The entry (kind, kDefaultCredentialAccount), read as `mode` says.
CoreResult<std::optional<std::string>> read_default_entry(CredentialStore& store,
                                                          CredentialKind kind, CredentialRead mode);

// The system credential store: on Linux the Secret Service (libsecret), one item per key with the
// attributes service and username. When no Secret Service answers, every call fails with an
// Adapter error; nothing falls back to a file. A read of an item in a locked keyring asks the
// Secret Service to unlock it (which may prompt the user); when it stays locked the read fails
// with kKeychainLockedText.
class KeychainCredentialStore final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override;
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override;
  // Never asks to unlock: an item in a locked keyring fails with kKeychainLockedText at once.
  CoreResult<std::optional<std::string>> read_unattended(const CredentialKey& key) override;
  CoreResult<void> remove(const CredentialKey& key) override;
};

// One Secret Service entry addressed by its own service and user name, for secrets that keep
// outside the "{kind}/{account}" scheme (the account platform's tokens). The same item layout,
// error texts and limits as KeychainCredentialStore, which is built on these; no secret
// registry is told. Read gives none when there is no entry; remove of an absent entry succeeds.
CoreResult<void> keychain_write_entry(std::string_view service, std::string_view user,
                                      std::string_view secret);
CoreResult<std::optional<std::string>> keychain_read_entry(std::string_view service,
                                                           std::string_view user);

// The platform text of a read whose item lies in a keyring that is (still) locked, after
// "keychain read failed: ".
inline constexpr std::string_view kKeychainLockedText =
    "Platform secure storage failure: the keyring holding the entry is locked";
CoreResult<void> keychain_remove_entry(std::string_view service, std::string_view user);

// Secrets in a map, for a service on an in-memory database and for tests.
class MemoryCredentialStore final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey& key, std::string_view secret) override;
  CoreResult<std::optional<std::string>> read(const CredentialKey& key) override;
  CoreResult<void> remove(const CredentialKey& key) override;

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // set when an operation failed half-way while holding the mutex
  std::unordered_map<std::string, std::string> secrets_;
};

// The keychain store when `keychain` is true, otherwise an empty memory store.
std::shared_ptr<CredentialStore> new_credential_store(bool keychain);

// The number of UTF-16 code units of a UTF-8 text (a character outside the BMP counts two).
size_t utf16_length(std::string_view utf8);

}  // namespace tandrel
