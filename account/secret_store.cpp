/*
 * Keeps secrets in a map keyed by service and user, with one mutex held for the whole of each
 * call.
 */
#include "account/secret_store.h"

namespace ostivane::account {

SecretResult<std::optional<std::string>> MemorySecretStore::get(std::string_view service,
                                                                std::string_view user) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({std::string(service), std::string(user)});
  // A missing entry is a success that holds no value, not an error.
  if (it == secrets_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

SecretResult<void> MemorySecretStore::set(std::string_view service, std::string_view user,
                                          std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Checked before the map is touched, so a refused write keeps the earlier secret.
  if (write_failure_) return tandrel::unexpected(*write_failure_);
  secrets_[{std::string(service), std::string(user)}] = std::string(secret);
  return {};
}

SecretResult<void> MemorySecretStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  secrets_.erase({std::string(service), std::string(user)});
  return {};
}

// Passing nullopt lets writes succeed again; get() and remove() ignore this setting.
void MemorySecretStore::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(error);
}

size_t MemorySecretStore::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

}  // namespace ostivane::account
