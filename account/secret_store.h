// Where the account component keeps its secrets: one secret per entry, addressed by a service
// identifier and a user name. The application supplies the system credential store (the Secret
// Service) through this interface; the memory store serves tests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/expected.h"

namespace ostivane::account {

// Errors are the store's own description of the failure, shown after "keyring: ".
template <class T>
using SecretResult = tandrel::Expected<T, std::string>;

// Calls are synchronous, may block (the Secret Service is a D-Bus peer) and may come from any
// thread at once; implementations make each call safe on its own.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret of the entry exactly as stored; none when there is no such entry.
  virtual SecretResult<std::optional<std::string>> get(std::string_view service,
                                                       std::string_view user) = 0;
  // Writes the secret, replacing any earlier one; a refused write leaves the old secret.
  virtual SecretResult<void> set(std::string_view service, std::string_view user,
                                 std::string_view secret) = 0;
  // Removes the entry; an absent entry counts as success.
  virtual SecretResult<void> remove(std::string_view service, std::string_view user) = 0;
};

// Secrets in a map. A failure set with fail_writes() makes every later set() fail with that
// text (and store nothing), as a locked or refusing keyring does.
class MemorySecretStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> get(std::string_view service,
                                               std::string_view user) override;
  SecretResult<void> set(std::string_view service, std::string_view user,
                         std::string_view secret) override;
  SecretResult<void> remove(std::string_view service, std::string_view user) override;

  void fail_writes(std::optional<std::string> error);
  // The number of entries held.
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> write_failure_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace ostivane::account
