/*
 * Makes, stores and uses P-256 key pairs through OpenSSL, with keys and signatures passed in and
 * out as lower-case hex. Public keys given as text go through from_hex() and public_key_of(),
 * which yields a key only for a point on the curve; a loaded private key has its public half put
 * to the same test. OpenSSL handles signatures as DER while callers use r and s side by side, so
 * sign() and signature_valid() convert in opposite directions. OpenSSL failures come back as an
 * empty string, a null key, false or an error value.
 */
#include "desktop/shell/web/resume_keys.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/encoding.h"

namespace tandrel::desktop {
namespace {

// One leading format byte, then x and y of 32 bytes each: 1 + 32 + 32.
constexpr size_t kPublicKeyBytes = 65;
constexpr size_t kScalarBytes = 32;

std::string to_hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The bytes of lower-case hex; none for anything else.
std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper-case digits land here too, so a given byte string has just one accepted spelling.
    return -1;
  };
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(hex[2 * i]);
    const int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "2f" gives 2 * 16 + 15 = 47.
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The P-256 public key of an uncompressed point; none when it is no point on the curve.
Pkey public_key_of(std::string_view hex) {
  auto bytes = from_hex(hex);
  // 0x04 marks an uncompressed point; the compressed forms start with other bytes and are shorter.
  if (!bytes || bytes->size() != kPublicKeyBytes || (*bytes)[0] != 0x04) return nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (!build) return nullptr;
  OSSL_PARAM* params = nullptr;
  if (OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
      OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, bytes->data(),
                                       bytes->size())) {
    // The builder keeps only pointers to the pushed data until this call copies it, so `bytes`
    // must stay alive up to here.
    params = OSSL_PARAM_BLD_to_param(build);
  }
  OSSL_PARAM_BLD_free(build);
  if (!params) return nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  if (ctx && EVP_PKEY_fromdata_init(ctx) > 0) {
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  // If the context or the import failed, `key` is still null and so is the result.
  Pkey out(key);
  // fromdata does not check that the point lies on the curve.
  if (out) {
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, out.get(), nullptr);
    const bool on_curve = check && EVP_PKEY_public_check(check) > 0;
    EVP_PKEY_CTX_free(check);
    if (!on_curve) return nullptr;
  }
  return out;
}

}  // namespace

// Takes ownership of the key; the destructor frees it.
SigningKey::SigningKey(EVP_PKEY* key) : key_(key) {}
// The source is left with null, which EVP_PKEY_free ignores, so the key is freed once.
SigningKey::SigningKey(SigningKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}
SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

ShellValue<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return unexpected(std::string("cannot make a key pair for the web pages"));
  return SigningKey(key);
}

ShellValue<SigningKey> SigningKey::from_private_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes || bytes->empty()) return unexpected(std::string("not a private key"));
  const unsigned char* at = bytes->data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(bytes->size()));
  // Owned before the checks, so that each failing return below frees the key.
  SigningKey out(key);
  // The parser moves `at` past what it read, so bytes left over after the key are refused. It also
  // accepts other key types and curves; asking for a valid P-256 public half rules those out.
  if (!key || at != bytes->data() + bytes->size() || !is_public_key(out.public_hex())) {
    return unexpected(std::string("not a private key"));
  }
  return out;
}

std::string SigningKey::private_hex() const {
  // With a null pointer OpenSSL allocates the buffer itself; it holds the private key, so it is
  // wiped as it is freed.
  unsigned char* der = nullptr;
  const int size = i2d_PrivateKey(key_, &der);
  if (size <= 0) return {};
  std::string out = to_hex(der, static_cast<size_t>(size));
  OPENSSL_clear_free(der, static_cast<size_t>(size));
  return out;
}

std::string SigningKey::public_hex() const {
  unsigned char point[kPublicKeyBytes];
  size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                      &size) != 1 ||
      size != kPublicKeyBytes) {
    return {};
  }
  return to_hex(point, size);
}

std::string SigningKey::sign(std::string_view message) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // A DER signature for P-256 takes at most 72 bytes. `der_size` goes in as the room available and
  // comes out as the length written, which varies from one signature to the next.
  std::vector<unsigned char> der(128);
  size_t der_size = der.size();
  const bool signed_ok =
      md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
      EVP_DigestSign(md, der.data(), &der_size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!signed_ok) return {};
  const unsigned char* at = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der_size));
  if (!sig) return {};
  unsigned char raw[2 * kScalarBytes];
  const bool written =
      BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, kScalarBytes) == kScalarBytes &&
      BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + kScalarBytes, kScalarBytes) == kScalarBytes;
  ECDSA_SIG_free(sig);
  return written ? to_hex(raw, sizeof raw) : std::string();
}

bool is_public_key(std::string_view hex) { return public_key_of(hex) != nullptr; }

bool signature_valid(std::string_view public_hex, std::string_view message,
                     std::string_view signature_hex) {
  Pkey key = public_key_of(public_hex);
  auto raw = from_hex(signature_hex);
  if (!key || !raw || raw->size() != 2 * kScalarBytes) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw->data(), kScalarBytes, nullptr);
  BIGNUM* s = BN_bin2bn(raw->data() + kScalarBytes, kScalarBytes, nullptr);
  // On success `sig` takes over r and s and frees them with itself; until then they are separate,
  // so the failure branch frees all three, null or not.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_size <= 0) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The message is hashed with SHA-256 here as in sign(), so callers pass the text itself and not
  // its digest.
  const bool valid =
      md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(md, der, static_cast<size_t>(der_size),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  return valid;
}

std::string handshake_text(std::string_view side, uint16_t port, std::string_view page_nonce,
                           std::string_view server_nonce, std::string_view extra) {
  // An empty `extra` still leaves the newline before it: "page", 8080, "a", "b" and "" give
  // "tandrel-page\n8080\na\nb\n". Both sides must build the same bytes, or the proof does not
  // match.
  return fmt::format("tandrel-{}\n{}\n{}\n{}\n{}", side, port, page_nonce, server_nonce, extra);
}

std::string ticket_proof(std::string_view ticket, std::string_view text) {
  // The ticket is the HMAC key and the text the message; swapping them would change the proof.
  const std::string digest = hmac_sha256(ticket, text);
  return to_hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

std::string ticket_name(std::string_view ticket) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(ticket.data(), ticket.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  // SHA-256 gives 32 bytes, so the name has 64 digits.
  return to_hex(digest, size);
}

}  // namespace tandrel::desktop
