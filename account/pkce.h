// The pieces of a browser sign-in that need no network: the random verifier and state, the S256
// code challenge, and the address of the account platform's authorization page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/util/expected.h"

namespace ostivane::account {

// `n` bytes from the cryptographically secure generator, in URL-safe Base64 without padding
// (32 bytes give 43 characters, 16 give 22). Aborts the process when the system's random source
// fails, since no sign-in can be made safe without it.
std::string random_urlsafe_token(size_t n);

// The bytes in URL-safe Base64 ("-" and "_") without "=" padding.
std::string base64url_nopad(std::string_view bytes);

// The S256 code challenge of a verifier: URL-safe Base64 without padding of the SHA-256 digest of
// the verifier's bytes (43 characters).
std::string code_challenge_s256(std::string_view verifier);

// One value in application/x-www-form-urlencoded form: ASCII letters, digits and "*-._" stay, a
// space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string form_urlencode(std::string_view value);

// What goes into the authorization address besides the account platform's base URL.
struct AuthorizeRequest {
  std::string_view client_id;
  std::string_view redirect_uri;
  std::string_view code_challenge;
  std::string_view state;
  // Joined with single spaces into "scope"; the parameter is left out when the list is empty.
  std::span<const std::string_view> scopes;
};

// "{base_url}/authorize" (the base URL as configured, a trailing "/" kept) parsed as an absolute
// URL, with the query response_type=code, client_id, redirect_uri, code_challenge,
// code_challenge_method=S256, state and scope in that order, form-encoded and joined by "&".
// Returns the serialized URL, or the URL parser's error text when the address does not parse as
// an absolute URL (for instance a bare host name without a scheme).
tandrel::Expected<std::string, std::string> build_authorize_url(std::string_view base_url,
                                                                const AuthorizeRequest& request);

}  // namespace ostivane::account
