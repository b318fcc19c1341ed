// The client of the account platform: device-code sign-in, the PKCE code exchange, token
// refresh and the profile. It holds the platform's base URL, the product code, the OAuth client
// id and the token store; it keeps no token in memory (every call reads the store afresh) and
// never refreshes or repeats a request by itself.
//
// Every request: "{base_url}{path}" with the base URL used as configured (no slash added or
// removed); a JSON body with its keys in ascending byte order; the header X-Ostivane-Product on
// every call but the refresh; a total limit of 10 s per request; no redirects; TLS verified.
// Calls are blocking and safe to make from several threads at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_error.h"
#include "account/secret_store.h"
#include "account/token_store.h"
#include "account/wait_clock.h"
#include "account/wire_records.h"

namespace ostivane::account {

// The two scopes the platform requires of this client, in the order they are sent.
inline constexpr std::array<std::string_view, 2> kAccountScopes = {"profile", "tandrel.sync"};

// The product code sent as X-Ostivane-Product.
inline constexpr std::string_view kProductCode = "tandrel";

struct AccountClientOptions {
  // The total limit of one request: connecting, sending and reading the whole reply.
  std::chrono::milliseconds request_timeout{10000};
  // A reply body larger than this fails the request as an Http error.
  size_t max_reply_bytes = 1u << 20;
  // A CA bundle to trust instead of the system store (tests with a test CA); empty: the system
  // store, or SSL_CERT_FILE when set.
  std::string ca_file;
  // The clock of the device-code poll's pauses and deadline; null: the steady clock. Not owned;
  // must outlive the client.
  WaitClock* clock = nullptr;
};

class AccountClient {
 public:
  // Stores the three texts as given and makes the token store over `secrets`. Whether the HTTP
  // transport can be set up is tandrel::check_http_client_available()'s to tell.
  AccountClient(std::string base_url, std::string product, std::string client_id,
                std::shared_ptr<SecretStore> secrets, AccountClientOptions options = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& product() const { return product_; }
  const std::string& client_id() const { return client_id_; }
  const TokenStore& tokens() const { return tokens_; }

  // POST {base}/v1/auth/device/code with {"clientId","scopes"}; the reply read as the envelope
  // of DeviceCodeStart whatever the status. Http for a transport failure or a body that is not
  // that envelope ("http: error decoding response body: {reader text}"); Server from the
  // envelope.
  AccountResult<DeviceCodeStart> start_device_code(const std::vector<std::string>& scopes) const;

  // Polls POST {base}/v1/auth/device/token with {"clientId","deviceCode"} until the user has
  // approved, the code expired or the deadline passed. Each poll comes after a pause of the
  // current interval (at least 1 s, so an interval of 0 cannot spin); slow_down lengthens every
  // later pause by 5 s. The deadline is checked after each pending or slow-down answer, against
  // the time since the wait began. A status-400 body {"error": "..."} with authorization_pending
  // or slow_down goes on polling, expired_token ends with DeviceCodeExpired; anything else is
  // read as the envelope of TokenPair (unreadable: Server -1 "decode: {reader text}"). On a pair
  // the tokens are stored, and a failure to store them is the Storage error: the sign-in has not
  // happened. `cancel` (not owned; null: none) ends the wait with Cancelled and its reason as
  // soon as it is cancelled, a pause cut short included; a request already sent runs to its end.
  AccountResult<TokenPair> poll_device_token(std::string_view device_code, uint64_t interval_secs,
                                             uint64_t deadline_secs,
                                             const WaitCancel* cancel = nullptr) const;

  // Loads the refresh token (Storage on failure, nothing sent), then POST
  // {base}/v1/auth/token/refresh with {"refreshToken"} and no product header; the reply read as
  // the envelope of TokenPair. The new pair is stored (a pair without a refresh token keeps the
  // stored one); a failure to store it is the Storage error.
  AccountResult<TokenPair> refresh() const;

  // Loads the access token (Storage on failure, nothing sent), then GET {base}/v1/me with
  // "Authorization: Bearer {token}" and the product header; the reply read as the envelope of
  // MeResponse whatever the status.
  AccountResult<MeResponse> me() const;

  // The PKCE code exchange: POST {base}/v1/auth/token/exchange with the product header, no
  // authorization header, and {"client_id","code","code_verifier","grant_type":
  // "authorization_code","redirect_uri"}. A non-2xx reply whose JSON "error" is "invalid_grant"
  // gives Server -1 with its string "message" (else "invalid_grant"); any other non-2xx gives
  // Server {status} "token exchange http {status} {reason}". A 2xx body that is not a
  // TokenExchangeEnvelope gives Server -1 "decode token exchange: {reader text}"; one without
  // data gives Server with its code and msg (empty when absent); data present is a success
  // whatever the code. The tokens are stored (an empty refresh token counts as none) and a
  // failure to store them is the Storage error. Returns the pair as stored.
  AccountResult<TokenPair> exchange_authorization_code(std::string_view code,
                                                       std::string_view code_verifier,
                                                       std::string_view redirect_uri) const;

 private:
  struct Reply {
    long status = 0;
    std::string body;
  };
  // One request; `bearer` null sends no authorization header.
  AccountResult<Reply> send(std::string_view method, std::string_view path, bool product_header,
                            const std::string* bearer, std::string_view body) const;
  AccountResult<TokenPair> poll_once(std::string_view device_code) const;
  AccountResult<void> store(const TokenPair& pair) const;

  std::string base_url_;
  std::string product_;
  std::string client_id_;
  TokenStore tokens_;
  AccountClientOptions options_;
};

// The standard reason phrase of an HTTP status ("Bad Gateway"), or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace ostivane::account
