#include "app/cloud/account_ops.h"

#include <vector>

#include "account/account_client.h"
#include "app/credentials/credential_store.h"

namespace tandrel {

ostivane::account::SecretResult<std::optional<std::string>> KeychainSecretStore::get(
    std::string_view service, std::string_view user) {
  auto found = keychain_read_entry(service, user);
  if (!found) return unexpected(found.error().detail());
  return std::move(*found);
}

ostivane::account::SecretResult<void> KeychainSecretStore::set(std::string_view service,
                                                               std::string_view user,
                                                               std::string_view secret) {
  auto put = keychain_write_entry(service, user, secret);
  if (!put) return unexpected(put.error().detail());
  return {};
}

ostivane::account::SecretResult<void> KeychainSecretStore::remove(std::string_view service,
                                                                  std::string_view user) {
  auto gone = keychain_remove_entry(service, user);
  if (!gone) return unexpected(gone.error().detail());
  return {};
}

std::shared_ptr<ostivane::account::SecretStore> new_account_secret_store(bool keychain) {
  if (keychain) return std::make_shared<KeychainSecretStore>();
  return std::make_shared<ostivane::account::MemorySecretStore>();
}

Expected<CloudDeviceCodeDto, std::string> cloud_start_device_code(
    const std::optional<CloudConfig>& config) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  const std::vector<std::string> scopes(ostivane::account::kAccountScopes.begin(),
                                        ostivane::account::kAccountScopes.end());
  auto start = config->account_client->start_device_code(scopes);
  if (!start) return unexpected(start.error().to_string());
  return CloudDeviceCodeDto{std::move(start->device_code),
                            std::move(start->user_code),
                            std::move(start->verification_uri),
                            std::move(start->verification_uri_complete),
                            start->interval,
                            start->expires_in};
}

Expected<void, std::string> cloud_wait_authorized(const std::optional<CloudConfig>& config,
                                                  std::string_view device_code,
                                                  uint64_t interval_secs, uint64_t deadline_secs) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  using Kind = ostivane::account::SignInWaits::Kind;
  ostivane::account::SignInWaits* waits = config->sign_in_waits.get();
  auto wait = waits ? waits->begin(Kind::DeviceCode) : nullptr;
  auto pair = config->account_client->poll_device_token(device_code, interval_secs, deadline_secs,
                                                        wait.get());
  if (waits) waits->end(Kind::DeviceCode, wait);
  if (!pair) return unexpected(pair.error().to_string());
  return {};
}

Expected<void, std::string> cloud_refresh(const std::optional<CloudConfig>& config) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  auto pair = config->account_client->refresh();
  if (!pair) return unexpected(pair.error().to_string());
  return {};
}

Expected<CloudMeDto, std::string> cloud_me(const std::optional<CloudConfig>& config) {
  if (!config) return unexpected(std::string(kCloudNotConfigured));
  auto me = config->account_client->me();
  if (!me) return unexpected(me.error().to_string());
  return CloudMeDto{std::move(me->id), std::move(me->nickname), std::move(me->avatar_url),
                    std::move(me->role), std::move(me->admin_level)};
}

}  // namespace tandrel
