/*
 * Stores, reads and removes named secrets, either in the Secret Service through libsecret or in a
 * mutex-guarded map, and converts their keys to and from text references. A key becomes a user
 * name or a reference string, limits are checked before the backend is touched, and failures come
 * back as error values. Both stores hand a secret to the shared registry only after the write or
 * read succeeded, so error texts can later be cleaned of it. The registry has its own mutex, which
 * is not held together with the map's. The free keychain functions work on a raw service and user
 * name and bypass the registry.
 */
#include "app/credentials/credential_store.h"

#include <libsecret/secret.h>

#include <array>
#include <utility>

#include "core/text/redaction.h"
#include "core/text/text_helpers.h"
#include "core/util/expected.h"

namespace tandrel {

namespace {

struct KindName {
  CredentialKind kind;
  std::string_view text;
  std::string_view older;  // empty when the kind never had another name
};

// Rows must stay in the order of the CredentialKind enumerators, because credential_kind_text
// indexes by the enum's value: AiVision is 4 and must be the fifth row. A new kind needs a row at
// the matching position and a larger array size.
constexpr std::array<KindName, 9> kCredentialKinds = {{
    {CredentialKind::Imap, "imap", "imap_password"},
    {CredentialKind::Smtp, "smtp", "smtp_password"},
    {CredentialKind::AiCapable, "ai_capable", "ai_capable_key"},
    {CredentialKind::AiFast, "ai_fast", "ai_fast_key"},
    {CredentialKind::AiVision, "ai_vision", "ai_vision_key"},
    {CredentialKind::WebhookUrl, "webhook_url", ""},
    {CredentialKind::WebhookSecret, "webhook_secret", ""},
    {CredentialKind::WebhookConfig, "webhook_config", ""},
    {CredentialKind::AppSettings, "app_settings", "app_settings_blob"},
}};

// With "user" and 513 this gives "Attribute 'user' is longer than platform limit of 513 chars".
std::string limit_text(std::string_view attribute, size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

// The secret limit is the platform's, in UTF-16 code units; both stores refuse the same secrets.
CoreResult<void> check_secret_size(std::string_view secret) {
  // Exactly 1280 units pass and 1281 fail. The message doubles the limit to 2560 because each
  // UTF-16 unit takes two bytes.
  if (utf16_length(secret) > kCredentialSecretUtf16Limit) {
    return unexpected(CoreError::Adapter(
        "keychain write failed: " +
        limit_text("password encoded as UTF-16", 2 * kCredentialSecretUtf16Limit)));
  }
  return {};
}

// The Secret Service item layout: one schema, the service word and the "kind/account" user name.
const SecretSchema* schema() {
  // Static, so that each call passes libsecret the same schema, which outlives all uses.
  // DONT_MATCH_NAME makes lookups go by the attributes alone, and the entry with the null name
  // ends the attribute list.
  static const SecretSchema s = {"app.tandrel.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The platform layer's error text for a failed Secret Service call. No reachable service (no
// session bus, no daemon) is the counterpart of "no credential store for this logon".
std::string platform_error_text(GError* error) {
  // Takes ownership of the error: the text is copied and the codes are tested before the error is
  // freed, so a caller must not touch it afterwards. A null error is accepted and reads as
  // "unknown error".
  std::string message = error && error->message ? error->message : "unknown error";
  const bool unreachable =
      error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
  if (error) g_error_free(error);
  if (unreachable) return "Couldn't access platform secure storage: " + message;
  return "Platform secure storage failure: " + message;
}

// The entries that hold a secret someone could echo back; the two settings texts hold none.
bool holds_secret(CredentialKind kind) {
  // Written as an exclusion, so a newly added kind counts as secret until it is listed here.
  return kind != CredentialKind::WebhookConfig && kind != CredentialKind::AppSettings;
}

// The group robot's URL carries its access token as a query value ("access_token=", "key="),
// which an error text may quote without the rest of the URL.
void add_query_values(SecretRegistry& registry, std::string_view url) {
  // For a query "?key=abc&v=1#top" the fragment is cut off first, then "abc" and "1" are
  // registered. A URL without a query adds nothing here.
  const size_t start = url.find('?');
  if (start == std::string_view::npos) return;
  std::string_view query = url.substr(start + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Splits at the first '=' only, so "a=b=c" registers "b=c". A pair without '=' is skipped.
    // Values are taken as written, with no percent-decoding.
    if (const size_t eq = pair.find('='); eq != std::string_view::npos) {
      registry.add(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// Opening the entry: only the user-name limit can fail before the platform is reached.
CoreResult<std::string> open_entry(const CredentialKey& key) {
  // The limit covers the whole "kind/account" text in bytes. For Imap the "imap/" part takes 5 of
  // the 513, which leaves 508 for the account.
  std::string user = key.user_name();
  if (user.size() > kCredentialUserNameLimit) {
    return unexpected(CoreError::Adapter("keychain entry error: " +
                                         limit_text("user", kCredentialUserNameLimit)));
  }
  return user;
}

}  // namespace

void CredentialStore::report_secrets_to(std::shared_ptr<SecretRegistry> registry) {
  // Same mutex as in report_secret, so the pointer can be replaced while other threads are reading
  // or writing secrets.
  std::lock_guard lock(registry_mutex_);
  registry_ = std::move(registry);
}

void CredentialStore::report_secret(const CredentialKey& key, std::string_view secret) {
  if (!holds_secret(key.kind)) return;
  std::shared_ptr<SecretRegistry> registry;
  {
    // The pointer is copied under the lock and used after it is released. The copy keeps the
    // registry alive if another thread replaces it meanwhile, and registry calls don't run under
    // this mutex.
    std::lock_guard lock(registry_mutex_);
    registry = registry_;
  }
  if (!registry) return;
  registry->add(secret);
  // The query values are added besides the full URL, since a text may contain the token alone.
  if (key.kind == CredentialKind::WebhookUrl) add_query_values(*registry, secret);
}

CoreResult<std::optional<std::string>> read_default_entry(CredentialStore& store,
                                                          CredentialKind kind,
                                                          CredentialRead mode) {
  const auto key = CredentialKey::make(kind, std::string(kDefaultCredentialAccount));
  return mode == CredentialRead::Unattended ? store.read_unattended(key) : store.read(key);
}

std::string_view credential_kind_text(CredentialKind kind) {
  // The kind must be one of the enumerators, as the index is not checked. The view points at a
  // string literal and stays valid for the whole run.
  return kCredentialKinds[static_cast<size_t>(kind)].text;
}

CoreResult<CredentialKind> parse_credential_kind(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  for (const KindName& k : kCredentialKinds) {
    // An older name maps to the same kind, and text written from that kind uses the current name:
    // "imap_password" comes back as "imap". The emptiness test keeps blank text from matching a
    // kind without an older name.
    if (t == k.text || (!k.older.empty() && t == k.older)) return k.kind;
  }
  return unexpected(CoreError::Validation("unknown credential category: " + std::string(t)));
}

std::string CredentialKey::to_ref() const {
  return std::string(kCredentialRefPrefix) + service + "/" +
         std::string(credential_kind_text(kind)) + "/" + account;
}

std::string CredentialKey::user_name() const {
  // The service is left out because the platform entry holds it as a separate attribute.
  return std::string(credential_kind_text(kind)) + "/" + account;
}

CoreResult<CredentialKey> parse_credential_ref(std::string_view ref) {
  const std::string_view t = trim_unicode_whitespace(ref);
  if (t.size() < kCredentialRefPrefix.size() || !t.starts_with(kCredentialRefPrefix)) {
    return unexpected(CoreError::Validation("credential ref must start with keychain://"));
  }
  std::string_view rest = t.substr(kCredentialRefPrefix.size());
  std::vector<std::string_view> parts;
  // Splits at each slash and keeps empty parts, so "tandrel/imap/" yields three parts with an
  // empty account, refused further down. The parts are views into `ref`, so they are copied before
  // they leave this function.
  for (;;) {
    const size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // An account containing a slash produces a fourth part and is refused here.
  if (parts.size() != 3) {
    return unexpected(
        CoreError::Validation("credential ref must be keychain://service/category/account"));
  }
  // The service must match exactly, without trimming, whereas the category and the account are
  // trimmed.
  if (parts[0] != kCredentialService) {
    return unexpected(
        CoreError::Validation("unsupported credential service: " + std::string(parts[0])));
  }
  // The account is checked before the category.
  const std::string_view account = trim_unicode_whitespace(parts[2]);
  if (account.empty()) {
    return unexpected(CoreError::Validation("credential account is required"));
  }
  auto kind = parse_credential_kind(parts[1]);
  if (!kind) return unexpected(std::move(kind).error());
  return CredentialKey::make(*kind, std::string(account));
}

size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    // Only the lead byte of a character is counted: "é" (C3 A9) gives 1, and an emoji starting
    // with F0 gives 2. The input is not validated.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // a four-byte sequence lies outside the BMP
  }
  return units;
}

namespace {

// The same limit as in open_entry, for callers that pass a raw user name. The returned copy is
// also null-terminated, which the C calls need and a string_view does not promise.
CoreResult<std::string> check_user_name(std::string_view user) {
  if (user.size() > kCredentialUserNameLimit) {
    return unexpected(CoreError::Adapter("keychain entry error: " +
                                         limit_text("user", kCredentialUserNameLimit)));
  }
  return std::string(user);
}

}  // namespace

CoreResult<void> keychain_write_entry(std::string_view service, std::string_view user,
                                      std::string_view secret) {
  auto name = check_user_name(user);
  if (!name) return unexpected(std::move(name).error());
  if (auto r = check_secret_size(secret); !r) return r;
  const std::string service_text(service);
  // User "imap/42" of service "tandrel" gets the label "imap/42.tandrel". Lookups go by the two
  // attributes, not by this label.
  const std::string label = *name + "." + service_text;
  const std::string value(secret);
  GError* error = nullptr;
  // An item with the same attributes in the collection is replaced rather than duplicated. The
  // attribute names must match the schema, and the final nullptr ends the argument list.
  const gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error, "service",
      service_text.c_str(), "username", name->c_str(), nullptr);
  if (!ok || error) {
    return unexpected(CoreError::Adapter("keychain write failed: " + platform_error_text(error)));
  }
  return {};
}

namespace {

// One item's secret. The search returns an unlocked match before a locked one; a locked match
// is unlocked first when `ask_to_unlock` (the Secret Service may prompt the user), and one that
// stays locked, because the prompt was dismissed, failed or not allowed, is an error: the entry
// exists, so "none" would pass for a fresh start.
CoreResult<std::optional<std::string>> read_item(std::string_view service, std::string_view user,
                                                 bool ask_to_unlock) {
  auto name = check_user_name(user);
  if (!name) return unexpected(std::move(name).error());
  const std::string service_text(service);
  GHashTable* attributes = secret_attributes_build(schema(), "service", service_text.c_str(),
                                                   "username", name->c_str(), nullptr);
  // Without SECRET_SEARCH_ALL the search returns at most one item, so looking at the head of the
  // list is enough.
  const auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_LOAD_SECRETS | (ask_to_unlock ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, schema(), attributes, flags, nullptr, &error);
  g_hash_table_unref(attributes);
  // Frees the list and its item references, and must run on each path that leaves after the
  // search. A null list is fine.
  const auto release = [&] { g_list_free_full(items, g_object_unref); };
  if (error) {
    release();
    return unexpected(CoreError::Adapter("keychain read failed: " + platform_error_text(error)));
  }
  // No match is a success holding an empty optional, distinct from an error.
  if (!items) return std::optional<std::string>{};
  auto* item = static_cast<SecretItem*>(items->data);
  // Must come before the secret is fetched, because a locked item has none loaded and would
  // otherwise get the less exact "not loaded" error.
  if (secret_item_get_locked(item)) {
    release();
    return unexpected(
        CoreError::Adapter("keychain read failed: " + std::string(kKeychainLockedText)));
  }
  // Returns a reference of its own, released separately from the item.
  SecretValue* value = secret_item_get_secret(item);
  if (!value) {
    release();
    return unexpected(CoreError::Adapter(
        "keychain read failed: Platform secure storage failure: the secret was not loaded"));
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to `value`, so they are copied before it is released.
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  release();
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) {
    return unexpected(CoreError::Adapter("keychain read failed: Data is not UTF-8 encoded"));
  }
  return std::optional<std::string>(std::move(secret));
}

}  // namespace

CoreResult<std::optional<std::string>> keychain_read_entry(std::string_view service,
                                                           std::string_view user) {
  return read_item(service, user, true);
}

CoreResult<void> keychain_remove_entry(std::string_view service, std::string_view user) {
  auto name = check_user_name(user);
  if (!name) return unexpected(std::move(name).error());
  const std::string service_text(service);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete, which counts as success.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_text.c_str(), "username",
                             name->c_str(), nullptr);
  // Only `error` decides the outcome, so it has to start as null.
  if (error) {
    return unexpected(CoreError::Adapter("keychain delete failed: " + platform_error_text(error)));
  }
  return {};
}

CoreResult<void> KeychainCredentialStore::write(const CredentialKey& key, std::string_view secret) {
  auto user = open_entry(key);
  if (!user) return unexpected(std::move(user).error());
  // A failed write returns before the report, so a refused secret does not reach the registry.
  if (auto r = keychain_write_entry(key.service, *user, secret); !r) return r;
  report_secret(key, secret);
  return {};
}

CoreResult<std::optional<std::string>> KeychainCredentialStore::read(const CredentialKey& key) {
  auto user = open_entry(key);
  if (!user) return unexpected(std::move(user).error());
  auto found = read_item(key.service, *user, true);
  // Two checks: the read succeeded, and an entry exists. A missing entry is returned as it is,
  // with nothing to report.
  if (found && *found) report_secret(key, **found);
  return found;
}

CoreResult<std::optional<std::string>> KeychainCredentialStore::read_unattended(
    const CredentialKey& key) {
  auto user = open_entry(key);
  if (!user) return unexpected(std::move(user).error());
  // Passing false leaves out the unlock flag, so a locked item comes back as an error instead of a
  // prompt.
  auto found = read_item(key.service, *user, false);
  if (found && *found) report_secret(key, **found);
  return found;
}

CoreResult<void> KeychainCredentialStore::remove(const CredentialKey& key) {
  auto user = open_entry(key);
  if (!user) return unexpected(std::move(user).error());
  return keychain_remove_entry(key.service, *user);
}

namespace {

// Runs one map operation under the mutex. An operation that throws half-way (an allocation
// failure) leaves the map in an unknown state, so the store refuses every later call.
template <class F>
auto guarded(std::mutex& mutex, bool& poisoned, F&& op) -> decltype(op()) {
  std::lock_guard lock(mutex);
  // The flag is read under the mutex that also covers setting it. An error returned by `op` does
  // not set it; only an exception does, and nothing here clears it again.
  if (poisoned) return unexpected(CoreError::Storage("credential store lock poisoned"));
  try {
    return op();
  } catch (...) {
    poisoned = true;
    return unexpected(CoreError::Storage("credential store lock poisoned"));
  }
}

}  // namespace

CoreResult<void> MemoryCredentialStore::write(const CredentialKey& key, std::string_view secret) {
  // Checked before the lock is taken, so an oversized secret changes neither the map nor the
  // poisoned flag.
  if (auto r = check_secret_size(secret); !r) return r;
  auto written = guarded(mutex_, poisoned_, [&]() -> CoreResult<void> {
    secrets_[key.to_ref()] = std::string(secret);
    return {};
  });
  // Runs after guarded has released the map's mutex, so the two mutexes are not nested.
  if (written) report_secret(key, secret);
  return written;
}

CoreResult<std::optional<std::string>> MemoryCredentialStore::read(const CredentialKey& key) {
  auto found = guarded(mutex_, poisoned_, [&]() -> CoreResult<std::optional<std::string>> {
    auto it = secrets_.find(key.to_ref());
    if (it == secrets_.end()) return std::optional<std::string>{};
    // Copies the value while the mutex is held, so the result stays valid when another thread
    // overwrites or erases the entry.
    return std::optional<std::string>(it->second);
  });
  if (found && *found) report_secret(key, **found);
  return found;
}

CoreResult<void> MemoryCredentialStore::remove(const CredentialKey& key) {
  return guarded(mutex_, poisoned_, [&]() -> CoreResult<void> {
    // Erasing an absent key does nothing, which makes removing a missing entry a success.
    secrets_.erase(key.to_ref());
    return {};
  });
}

std::shared_ptr<CredentialStore> new_credential_store(bool keychain) {
  // Creating the keychain store contacts no service, so an unreachable one shows up at the first
  // call. Each memory store starts with its own empty map, and its contents end with the object.
  if (keychain) return std::make_shared<KeychainCredentialStore>();
  return std::make_shared<MemoryCredentialStore>();
}

}  // namespace tandrel
