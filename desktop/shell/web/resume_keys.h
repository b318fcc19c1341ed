// The keys with which a browser tab comes back to a later run of the web shell (web_server.h):
// ECDSA P-256 key pairs, written as lower-case hex. The shell signs its half of each handshake
// with a key of its own, kept in the data folder; each page signs its half with a private key
// that only its tab holds (the browser's crypto keeps it unreadable even to the page's own
// script) and hands the shell the public half. A public key is 65 bytes, the uncompressed point;
// a signature 64 bytes, r and s of 32 bytes each, as a browser's crypto writes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/shell/core/shell.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tandrel::desktop {

class SigningKey {
 public:
  // A fresh key pair. Fails without randomness.
  static ShellValue<SigningKey> generate();
  // The key pair written by private_hex(); fails for anything else.
  static ShellValue<SigningKey> from_private_hex(std::string_view hex);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  // The private key as hex (DER); only for the data folder's file.
  std::string private_hex() const;
  // The public key as hex (130 digits).
  std::string public_hex() const;
  // The hex signature of the message (SHA-256); empty on a failure of the library.
  std::string sign(std::string_view message) const;

 private:
  explicit SigningKey(EVP_PKEY* key);
  EVP_PKEY* key_ = nullptr;
};

// Whether the text is a public key as public_hex() writes one: 130 lower-case hex digits of an
// uncompressed point on the curve.
bool is_public_key(std::string_view hex);

// Whether `signature_hex` is a signature of the message under the public key.
bool signature_valid(std::string_view public_hex, std::string_view message,
                     std::string_view signature_hex);

// The text each side of a handshake proves: "tandrel-{side}\n{port}\n{page nonce}\n{server
// nonce}\n{extra}", `side` "shell" or "page", `extra` the key the proof vouches for (the shell's
// public key in the shell's proof of an opening, the page's next key in a page's proof; empty
// otherwise).
std::string handshake_text(std::string_view side, uint16_t port, std::string_view page_nonce,
                           std::string_view server_nonce, std::string_view extra);

// The proof of an opening: the lower-case hex HMAC-SHA256 of the handshake text under the
// ticket the page opens with.
std::string ticket_proof(std::string_view ticket, std::string_view text);

// The name by which a page asks for a ticket without sending it: the lower-case hex SHA-256 of
// the ticket's text.
std::string ticket_name(std::string_view ticket);

}  // namespace tandrel::desktop
