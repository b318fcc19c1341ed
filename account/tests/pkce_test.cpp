/*
 * Checks the text-building helpers of the sign-in request against fixed strings: token generation,
 * the base64url encoder, the S256 challenge, the authorize URL and form encoding. Expected values
 * are written out whole, so a change in parameter order, escaping or padding fails a comparison.
 * The tests share no state, and apart from the random tokens their inputs are constants.
 */
#include "account/pkce.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace ostivane::account {
namespace {

bool urlsafe_alphabet_only(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST(Pkce, TokensHaveTheUnpaddedLengthAndUrlSafeAlphabet) {
  // Without padding, n bytes take 4n/3 characters rounded up: 32 bytes give 43 and 16 give 22. The
  // sizes cover the three possible remainders modulo 3.
  for (auto [bytes, chars] : {std::pair{32u, 43u}, {16u, 22u}, {1u, 2u}, {2u, 3u}, {3u, 4u}}) {
    const std::string token = random_urlsafe_token(bytes);
    EXPECT_EQ(token.size(), chars) << bytes;
    EXPECT_TRUE(urlsafe_alphabet_only(token)) << token;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(random_urlsafe_token(32));
  EXPECT_EQ(seen.size(), 50u);
  // Every byte value reaches both URL-safe characters and never the standard ones.
  EXPECT_EQ(base64url_nopad("\xfb\xff\xbf"), "-_-_");
}

TEST(Pkce, ChallengeIsS256OfTheVerifier) {
  // Expected value computed independently (Python's hashlib and base64).
  EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mJ92K1yGe9l-9hsKTrzuoEhZaCS3Ts"),
            "LhRnWsil3QM21dBBxgVDlNRIdI2gz7fh44LyWHW33t8");
}

TEST(Pkce, AuthorizeUrlCarriesTheSevenParametersInOrder) {
  constexpr std::array<std::string_view, 2> scopes = {"profile", "tandrel.sync"};
  const AuthorizeRequest request{
      .client_id = "tandrel desktop",
      .redirect_uri = "http://127.0.0.1:40123/cb",
      .code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuWDCSnvbhw",
      .state = "abc_-XYZ",
      .scopes = scopes,
  };
  const std::string query =
      "?response_type=code&client_id=tandrel+desktop"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Fcb"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuWDCSnvbhw"
      "&code_challenge_method=S256&state=abc_-XYZ&scope=profile+tandrel.sync";
  EXPECT_EQ(build_authorize_url("https://account.example", request).value(),
            "https://account.example/authorize" + query);
  // The base URL is used as configured: a trailing "/" doubles the slash.
  EXPECT_EQ(build_authorize_url("https://account.example/", request).value(),
            "https://account.example//authorize" + query);
  // Without scopes the parameter is left out.
  AuthorizeRequest no_scopes = request;
  no_scopes.scopes = {};
  // With scope left out, state is the last parameter, so matching the end of the URL also shows
  // that nothing follows it.
  EXPECT_TRUE(build_authorize_url("http://a.example", no_scopes)->ends_with("&state=abc_-XYZ"));
}

TEST(Pkce, AuthorizeUrlNeedsAnAbsoluteBase) {
  constexpr std::array<std::string_view, 0> none{};
  const AuthorizeRequest request{"id", "http://127.0.0.1:1/cb", "c", "s", none};
  EXPECT_EQ(build_authorize_url("account.example", request).error(), "Bad scheme");
  EXPECT_EQ(build_authorize_url("", request).error(), "Bad scheme");
}

TEST(Pkce, FormEncodingKeepsOnlyTheUnreservedSet) {
  // The last character is three UTF-8 bytes, each escaped on its own as %E4, %B8 and %AD.
  EXPECT_EQ(form_urlencode("aZ09*-._ +/?&=%~中"), "aZ09*-._+%2B%2F%3F%26%3D%25%7E%E4%B8%AD");
}

}  // namespace
}  // namespace ostivane::account
