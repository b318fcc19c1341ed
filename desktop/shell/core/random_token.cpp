/*
 * Draws bytes from OpenSSL's random generator and spells them as text, giving an error instead of
 * a weaker token.
 */
#include "desktop/shell/core/random_token.h"

#include <fmt/format.h>
#include <openssl/rand.h>

namespace tandrel::desktop {

ShellValue<std::string> random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return unexpected(std::string("no randomness for the session token"));
  }
  std::string out;
  out.reserve(2 * sizeof bytes);
  // Zero padding keeps two digits per byte (10 gives "0a"), so the length is always 64.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace tandrel::desktop
