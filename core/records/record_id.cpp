/*
 * Makes ids by drawing 16 bytes from OpenSSL, marking them as a UUID and writing them in hex
 * behind the prefix.
 */
#include "core/records/record_id.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tandrel {

std::string random_uuid_hex() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::fputs("fatal: the system random source failed; no record id can be made\n", stderr);
    std::abort();
  }
  // The masks keep the random low bits and fix the version and variant: 0xAB becomes 0x4B in byte
  // 6 and 0xAB in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string make_prefixed_id(std::string_view prefix) {
  std::string out(prefix);
  out += '_';
  out += random_uuid_hex();
  return out;
}

}  // namespace tandrel
