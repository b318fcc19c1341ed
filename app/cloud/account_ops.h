// The account side of the cloud commands: the device-code sign-in, the token refresh and the
// profile over the run's cloud configuration; and the account component's secret store in the
// application, which puts the account tokens in the same system credential store (the Secret
// Service) as the application's own secrets, through the same libsecret calls, under the account
// component's service identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret_store.h"
#include "app/cloud/cloud_config.h"
#include "app/cloud/cloud_dtos.h"
#include "core/util/expected.h"

namespace tandrel {

// Entries in the Secret Service; a failure is the credential store's error text ("keychain read
// failed: ..."), so the account client shows it after "keyring: ".
class KeychainSecretStore final : public ostivane::account::SecretStore {
 public:
  ostivane::account::SecretResult<std::optional<std::string>> get(std::string_view service,
                                                                  std::string_view user) override;
  ostivane::account::SecretResult<void> set(std::string_view service, std::string_view user,
                                            std::string_view secret) override;
  ostivane::account::SecretResult<void> remove(std::string_view service,
                                               std::string_view user) override;
};

// The Secret Service store when `keychain` is true (as new_credential_store decides for the
// application's own secrets), otherwise an empty memory store.
std::shared_ptr<ostivane::account::SecretStore> new_account_secret_store(bool keychain);

// Each command body below fails with the not-configured text when there is no configuration
// (nothing is sent), else with the display text of the account client's error.

// Asks the account platform for a device code with the client's scopes; the codes and the
// verification pages to show the user.
Expected<CloudDeviceCodeDto, std::string> cloud_start_device_code(
    const std::optional<CloudConfig>& config);

// Polls until the user has approved the device code (the token pair is then stored), the code
// expired or `deadline_secs` passed ("device code expired"). A token pair the credential store
// refuses fails the sign-in with "keyring: {}". A later device-code wait cancels this one, and
// so does cancel_sign_in_waits: it then fails at once with the reason
// ("sign-in cancelled: a newer sign-in started" / "... the application is closing").
Expected<void, std::string> cloud_wait_authorized(const std::optional<CloudConfig>& config,
                                                  std::string_view device_code,
                                                  uint64_t interval_secs, uint64_t deadline_secs);

// Trades the stored refresh token for a new pair and stores it; "keyring: {}" when no refresh
// token is stored (never signed in) or the new pair cannot be stored.
Expected<void, std::string> cloud_refresh(const std::optional<CloudConfig>& config);

// The signed-in user's profile, read with the stored access token; "keyring: {}" when there is
// none.
Expected<CloudMeDto, std::string> cloud_me(const std::optional<CloudConfig>& config);

}  // namespace tandrel
