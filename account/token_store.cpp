/*
 * Reads and writes two token entries through a shared credential store. The public methods pick
 * the entry name, and the private load and save make the store call and turn its failures into
 * Storage errors. A null store is reported as such an error on each call instead of being
 * dereferenced.
 */
#include "account/token_store.h"

#include <utility>

namespace ostivane::account {

TokenStore::TokenStore(std::shared_ptr<SecretStore> secrets)
    : secrets_(std::move(secrets)), service_(kTokenService) {}

AccountResult<std::string> TokenStore::load(std::string_view user) const {
  if (!secrets_) return tandrel::unexpected(AccountError::Storage("no credential store"));
  auto got = secrets_->get(service_, user);
  if (!got) return tandrel::unexpected(AccountError::Storage(std::move(got).error()));
  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // the entry exists.
  if (!*got) return tandrel::unexpected(AccountError::Storage(std::string(kNoTokenEntry)));
  return std::move(**got);
}

AccountResult<void> TokenStore::save(std::string_view user, std::string_view token) const {
  if (!secrets_) return tandrel::unexpected(AccountError::Storage("no credential store"));
  auto put = secrets_->set(service_, user, token);
  if (!put) return tandrel::unexpected(AccountError::Storage(std::move(put).error()));
  return {};
}

AccountResult<std::string> TokenStore::load_access_token() const { return load(kAccessTokenEntry); }

AccountResult<std::string> TokenStore::load_refresh_token() const {
  return load(kRefreshTokenEntry);
}

AccountResult<void> TokenStore::save_access_token(std::string_view token) const {
  return save(kAccessTokenEntry, token);
}

AccountResult<void> TokenStore::save_refresh_token(std::string_view token) const {
  return save(kRefreshTokenEntry, token);
}

// The two writes are separate: if the second fails, the new access token is already stored beside
// the earlier refresh token.
AccountResult<void> TokenStore::save_pair(std::string_view access_token,
                                          std::optional<std::string_view> refresh_token) const {
  if (auto r = save_access_token(access_token); !r) return r;
  if (refresh_token) return save_refresh_token(*refresh_token);
  return {};
}

}  // namespace ostivane::account
