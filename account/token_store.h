// The signed-in account's token pair, kept only in the credential store under the account
// component's own service identifier: entries "access_token" and "refresh_token". Nothing keeps
// a token in memory between calls; every caller reads the store afresh. Expiry times are not
// stored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_error.h"
#include "account/secret_store.h"

namespace ostivane::account {

// The credential-store service identifier of the account tokens: fixed, the same in every
// installation, and distinct from the service word of the application's own secrets.
inline constexpr std::string_view kTokenService = "app.ostivane.account";
inline constexpr std::string_view kAccessTokenEntry = "access_token";
inline constexpr std::string_view kRefreshTokenEntry = "refresh_token";

// Text of a load when the entry does not exist (the user never signed in on this machine).
inline constexpr std::string_view kNoTokenEntry = "no matching entry found in the credential store";

// Stores made over the same SecretStore see the same entries.
class TokenStore {
 public:
  explicit TokenStore(std::shared_ptr<SecretStore> secrets);

  const std::string& service() const { return service_; }

  // The token exactly as stored. Storage with the store's text when the read fails, or with
  // kNoTokenEntry when there is no entry.
  AccountResult<std::string> load_access_token() const;
  AccountResult<std::string> load_refresh_token() const;
  // Writes the entry, replacing an earlier value; Storage with the store's text on failure.
  AccountResult<void> save_access_token(std::string_view token) const;
  AccountResult<void> save_refresh_token(std::string_view token) const;
  // The access token first, then the refresh token only when given (a pair without one keeps
  // the stored refresh token). The first failure ends it and is returned.
  AccountResult<void> save_pair(std::string_view access_token,
                                std::optional<std::string_view> refresh_token) const;

 private:
  AccountResult<std::string> load(std::string_view user) const;
  AccountResult<void> save(std::string_view user, std::string_view token) const;

  std::shared_ptr<SecretStore> secrets_;
  std::string service_;
};

}  // namespace ostivane::account
