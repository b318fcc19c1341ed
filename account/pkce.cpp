/*
 * Makes the strings a browser sign-in needs and joins them into the authorization address. Random
 * bytes and the SHA-256 digest pass through the same URL-safe Base64 step, so verifier, state and
 * challenge share one alphabet. The address is parsed and normalised by libcurl, while the query
 * is encoded here and added to the serialized text afterwards. The functions keep no state between
 * calls.
 */
#include "account/pkce.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/net/curl_global.h"
#include "core/text/encoding.h"

namespace ostivane::account {

std::string random_urlsafe_token(size_t n) {
  std::vector<unsigned char> bytes(n);
  // RAND_bytes reports success as 1, so every other result counts as failure. A request for 0
  // bytes skips the call and yields an empty string.
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    std::fputs("fatal: the system random source failed; no sign-in secret can be made\n", stderr);
    std::abort();
  }
  return base64url_nopad(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string base64url_nopad(std::string_view bytes) {
  // Padding is cut first, then the two characters that differ are swapped in place: 32 bytes
  // encode to 44 characters with one "=", which leaves 43.
  std::string out = tandrel::base64_standard(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string code_challenge_s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The 32 raw digest bytes are encoded below, not their hex text.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_nopad(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Reading the bytes as unsigned keeps both table indexes within 0 to 15 for bytes above 0x7F:
  // 0xC3 becomes "%C3".
  for (unsigned char c : value) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

struct CurlStringFree {
  void operator()(char* p) const { curl_free(p); }
};

void append_pair(std::string& query, std::string_view key, std::string_view value) {
  // A query that is already there is continued with "&"; an empty one starts with the pair itself.
  if (!query.empty()) query += '&';
  query += form_urlencode(key);
  query += '=';
  query += form_urlencode(value);
}

}  // namespace

tandrel::Expected<std::string, std::string> build_authorize_url(std::string_view base_url,
                                                                const AuthorizeRequest& request) {
  const std::string address = std::string(base_url) + "/authorize";
  std::unique_ptr<CURLU, tandrel::CurlUrlFree> url(curl_url());
  if (!url) return tandrel::unexpected(std::string("out of memory"));
  // With flags 0 the parser assumes no scheme, so an address without one ends here.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); rc != CURLUE_OK) {
    return tandrel::unexpected(std::string(curl_url_strerror(rc)));
  }

  // The address is written back as the parser normalised it, but our query is appended as
  // encoded here: the parser would rewrite its escapes. A query or fragment already in the
  // configured address keeps its place around ours.
  const auto take_part = [&](CURLUPart part) {
    std::string value;
    char* text = nullptr;
    // An absent part makes the call fail, which is read as an empty string.
    if (curl_url_get(url.get(), part, &text, 0) == CURLUE_OK && text) value = text;
    curl_free(text);
    // Clearing the part keeps it out of the URL serialized below, where "?" and "#" are added by
    // hand.
    curl_url_set(url.get(), part, nullptr, 0);
    return value;
  };
  std::string query = take_part(CURLUPART_QUERY);
  const std::string fragment = take_part(CURLUPART_FRAGMENT);

  append_pair(query, "response_type", "code");
  append_pair(query, "client_id", request.client_id);
  append_pair(query, "redirect_uri", request.redirect_uri);
  append_pair(query, "code_challenge", request.code_challenge);
  append_pair(query, "code_challenge_method", "S256");
  append_pair(query, "state", request.state);
  if (!request.scopes.empty()) {
    std::string scope;
    for (std::string_view s : request.scopes) {
      if (!scope.empty()) scope += ' ';
      scope += s;
    }
    append_pair(query, "scope", scope);
  }
  char* text = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK) {
    return tandrel::unexpected(std::string(curl_url_strerror(rc)));
  }
  // Owned from here, so the text is freed even if building the result throws.
  std::unique_ptr<char, CurlStringFree> owned(text);
  std::string out = std::string(text) + "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

}  // namespace ostivane::account
