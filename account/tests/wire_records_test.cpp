/*
 * Pins down how the four envelope readers treat JSON bodies: which they accept, which values and
 * defaults result, and the exact error text with line and column for a refusal. A table of bodies
 * is run through the readers first; the later tests look at the values read and at how into_result
 * turns an envelope into a payload or an error. Envelopes and payloads come either as objects or
 * as arrays of values by position. The readers are not equally strict: the exchange reader takes a
 * null msg that the pair reader refuses.
 */
#include "account/wire_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostivane::account {
namespace {

// A reader's verdict on one body: "ok" or the reader's full error text.
template <class R>
std::string verdict(const R& r) {
  return r ? "ok" : r.error().to_string();
}

// One row of the table. The reader is a plain function pointer, so rows for different envelope
// types can sit in one vector; what labels the row when it fails.
struct Case {
  const char* what;
  std::string (*read)(std::string_view);
  std::string body;
  std::string expected;
};

// These four wrappers reduce differently typed results to a string, which gives them the one
// signature that Case::read needs.
std::string device(std::string_view b) { return verdict(read_device_code_envelope(b)); }
std::string pair(std::string_view b) { return verdict(read_token_pair_envelope(b)); }
std::string me(std::string_view b) { return verdict(read_me_envelope(b)); }
std::string exchange(std::string_view b) { return verdict(read_token_exchange_envelope(b)); }

TEST(AccountWireRecords, ReadOrRefuseEachBodyWholly) {
  // Columns count from 1 and mark how far the reader had got. In {"code":0,"msg":null} the null
  // ends at column 20, and a repeated key is reported at the end of its second name, column 16,
  // before its value. The number 2147483648 is one above the largest 32-bit signed value. When
  // editing a body, count its columns again, since the whole text is compared.
  const std::vector<Case> cases = {
      {"envelope with code only", pair, R"({"code":0})", "ok"},
      {"envelope msg null", pair, R"({"code":0,"msg":null})",
       "invalid type: null, expected a string at line 1 column 20"},
      {"exchange msg null", exchange, R"({"code":0,"msg":null})", "ok"},
      {"pair without refresh", pair, R"({"code":0,"data":{"accessToken":"a","expiresIn":1}})",
       "ok"},
      {"exchange data without refresh", exchange,
       R"({"code":0,"data":{"accessToken":"a","expiresIn":1}})",
       "missing field `refreshToken` at line 1 column 50"},
      {"expiresIn 0", pair, R"({"code":0,"data":{"accessToken":"a","expiresIn":0}})", "ok"},
      {"expiresIn -1", pair, R"({"code":0,"data":{"accessToken":"a","expiresIn":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {"expiresIn 1.5", pair, R"({"code":0,"data":{"accessToken":"a","expiresIn":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 51"},
      {"expiresIn as text", pair, R"({"code":0,"data":{"accessToken":"a","expiresIn":"3600"}})",
       "invalid type: string \"3600\", expected u64 at line 1 column 54"},
      {"code beyond 32 bits", pair, R"({"code":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
      {"me avatar null", me, R"({"code":0,"data":{"id":"u","nickname":"n","avatarUrl":null}})",
       "invalid type: null, expected a string at line 1 column 58"},
      {"me with defaults", me, R"({"code":0,"data":{"id":"u","nickname":"n"}})", "ok"},
      {"key in another case is skipped", pair,
       R"({"code":0,"data":{"AccessToken":"a","access_token":"b","expiresIn":1}})",
       "missing field `accessToken` at line 1 column 69"},
      {"repeated key", pair, R"({"code":0,"code":0})",
       "duplicate field `code` at line 1 column 16"},
      {"device code of five elements", device, R"([0,"",["d","u","v","w",1]])",
       "invalid length 5, expected struct DeviceCodeStart with 6 elements at line 1 column 25"},
      {"envelope array", pair, R"([0,"",null])", "ok"},
      {"envelope array of code alone", pair, "[0]",
       "invalid length 2, expected struct Envelope with 3 elements at line 1 column 3"},
      {"exchange array of code alone", exchange, "[0]", "ok"},
      {"envelope array too long", pair, R"([0,"",null,1])",
       "trailing characters at line 1 column 12"},
      {"me array of two", me, R"([0,"",["u","n"]])", "ok"},
      {"a line feed after the value", pair, "{\"code\":0}\n", "ok"},
      {"another object after the value", pair, R"({"code":0}{"code":0})",
       "trailing characters at line 1 column 11"},
      {"a string body", pair, R"("ok")",
       "invalid type: string \"ok\", expected struct Envelope at line 1 column 4"},
      {"data of the wrong type", pair, R"({"code":0,"data":true})",
       "invalid type: boolean `true`, expected struct TokenPair at line 1 column 21"},
  };
  // Expectations do not stop the loop, so one run reports every row that differs, each under its
  // label.
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.body), c.expected) << c.what;
  }
}

TEST(AccountWireRecords, ReadValuesAndDefaults) {
  // The keys come in another order than the fields, and the unknown key holds a nested array and
  // object, which must be skipped whole.
  auto envelope =
      read_me_envelope(R"({"data":{"nickname":"Nick","id":"u-1","extra":[1,{}]},"code":0})");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->msg, "");
  // The three texts absent from the body come back empty, not as an error.
  EXPECT_EQ(envelope->data, (MeResponse{"u-1", "Nick", "", "", ""}));

  // An array with the code alone leaves msg and data without a value; here a missing msg is
  // nullopt, while the me envelope above gives an empty string.
  auto exchange = read_token_exchange_envelope(R"([7])");
  ASSERT_TRUE(exchange);
  EXPECT_EQ(*exchange, (TokenExchangeEnvelope{7, std::nullopt, std::nullopt}));

  // An object envelope may carry its payload as an array, so the two forms mix. The four elements
  // fill the TokenPair fields in order.
  auto pair = read_token_pair_envelope(R"({"code":0,"msg":"ok","data":["a-1",60,"r-1",120]})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->data, (TokenPair{"a-1", 60, "r-1", 120}));
}

TEST(AccountWireRecords, IntoResultTakesTheCodeOverThePayload) {
  // Code 0 without data is still a failure, reported with the code -1.
  EXPECT_EQ(into_result(Envelope<TokenPair>{0, "", std::nullopt}).error().to_string(),
            "server: -1 missing data");
  // A code other than 0 wins although a complete payload is present, so the token in it is not
  // handed out.
  EXPECT_EQ(into_result(Envelope<TokenPair>{40001, "bad client", TokenPair{"a", 1, {}, {}}})
                .error()
                .to_string(),
            "server: 40001 bad client");
  EXPECT_EQ(into_result(Envelope<TokenPair>{0, "", TokenPair{"a", 1, {}, {}}})->access_token, "a");
}

}  // namespace
}  // namespace ostivane::account
