// The cloud sync service's replies: the envelope around every payload, the pulled page, the push
// result and the registered device, read from text and from parsed values, the decoding of a
// successful reply, and the registration body.
#include <gtest/gtest.h>

#include <string>

#include "app/cloud/envelope.h"
#include "app/cloud/sync_error.h"
#include "app/cloud/sync_wire.h"

namespace tandrel {
namespace {

// Checks replies as text in and text out: a record that reads well is written back through
// to_json, a refusal becomes its error text, and one string comparison covers both. read_back
// reads straight from the text, so its errors carry a line and column; read_value parses into a
// JsonValue first, and its errors carry none. The written-back text also shows defaults filled in,
// unknown keys dropped and the order of the fields. envelope does the same for the wrapper around
// a payload, and the later tests cover the decoding step and the texts built on this side. The
// tests share no state.
struct Case {
  std::string input;
  std::string expected;
};

// The record read from the whole text, written back as its stored text, or the error.
template <class T>
std::string read_back(std::string_view text) {
  auto r = T::from_json(text);
  if (!r) return r.error().to_string();
  return *r->to_json();
}

// The same from the parsed value.
template <class T>
std::string read_value(std::string_view text) {
  auto v = parse_json_value(text);
  // The prefix keeps text that is not JSON at all apart from a record that from_value refused, so
  // a mistyped case cannot pass as a record error.
  if (!v) return "parse: " + v.error().to_string();
  auto r = T::from_value(*v);
  if (!r) return r.error().to_string();
  return *r->to_json();
}

// All three members are required. An array gives them by position as kind, items, next_cursor, and
// names are matched with their case, so "Kind" is only an unknown key. The cursor is a signed
// 64-bit integer: both ends of the range are read, and one above the top is refused rather than
// wrapped.
TEST(PullResponse, Reading) {
  // The column is the count of characters read when the fault is noticed.
  // `{"kind":"rule","items":[]}` is 26 characters long and the missing cursor shows at its closing
  // brace, hence column 26. A repeated key is refused as soon as its name is read, before its
  // value: `{"kind":"rule","kind"` is 21 characters.
  const Case cases[] = {
      {R"({"kind":"rule","items":[],"next_cursor":0})",
       R"({"kind":"rule","items":[],"next_cursor":0})"},
      // Items are kept as parsed, in order, whatever their type.
      {R"({"kind":"rule","items":[{"b":1,"a":[true]},2,"x",null],"next_cursor":17})",
       R"({"kind":"rule","items":[{"a":[true],"b":1},2,"x",null],"next_cursor":17})"},
      {R"(["memory",[],-9223372036854775808])",
       R"({"kind":"memory","items":[],"next_cursor":-9223372036854775808})"},
      {R"({"Kind":"x","kind":"rule","items":[],"next_cursor":9223372036854775807,"more":{}})",
       R"({"kind":"rule","items":[],"next_cursor":9223372036854775807})"},
      {R"({"kind":"rule","items":[]})", "missing field `next_cursor` at line 1 column 26"},
      {R"({"items":[],"next_cursor":5})", "missing field `kind` at line 1 column 28"},
      {R"({"kind":"rule","items":[],"next_cursor":null})",
       "invalid type: null, expected i64 at line 1 column 44"},
      {R"({"kind":"rule","items":[],"next_cursor":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 59"},
      {R"({"kind":"rule","items":[],"next_cursor":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 43"},
      {R"({"kind":"rule","items":[],"next_cursor":"5"})",
       R"(invalid type: string "5", expected i64 at line 1 column 43)"},
      {R"({"kind":"rule","items":null,"next_cursor":0})",
       "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"kind":"rule","kind":"memory"})", "duplicate field `kind` at line 1 column 21"},
      {R"(["rule",[]])",
       "invalid length 2, expected struct PullResponse with 3 elements at line 1 column 11"},
      {R"(["rule",[],0,0])", "trailing characters at line 1 column 14"},
      {"7", "invalid type: integer `7`, expected struct PullResponse at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(read_back<PullResponse>(c.input), c.expected) << c.input;
}

// Only `accepted` is required. `errors` may be left out, in the object and in the array form, and
// then reads as an empty list, but an explicit null is refused. The count is an unsigned 32-bit
// integer: 4294967295 is read, 4294967296 and -1 are out of range, and 1.0 is the wrong type
// although it is whole.
TEST(PushResponse, Reading) {
  const Case cases[] = {
      {R"({"accepted":3})", R"({"accepted":3,"errors":[]})"},
      {"[3]", R"({"accepted":3,"errors":[]})"},
      {R"({"errors":["a","b"],"accepted":4294967295,"trace":"t"})",
       R"({"accepted":4294967295,"errors":["a","b"]})"},
      {R"({"accepted":3,"errors":null})",
       "invalid type: null, expected a sequence at line 1 column 27"},
      {R"({"accepted":3,"errors":["x",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"accepted":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"accepted":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"accepted":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {R"({"errors":["x"]})", "missing field `accepted` at line 1 column 16"},
      {R"({"accepted":1,"accepted":2})", "duplicate field `accepted` at line 1 column 24"},
      {"[]", "invalid length 0, expected struct PushResponse with 2 elements at line 1 column 2"},
      {R"([3,["a"],true])", "trailing characters at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back<PushResponse>(c.input), c.expected) << c.input;
}

// Five strings, none with a default, so null and a short array are both refused. The array row
// must give the same text as the object, which ties each position to its field.
TEST(RegisterDeviceResponse, Reading) {
  // Serves as input and as expected output, so the writer has to keep this field order and add no
  // spaces.
  const std::string full =
      R"({"user_id":"u","device_id":"d","name":"n","platform":"windows","app_version":"1.0"})";
  const Case cases[] = {
      {full, full},
      {R"(["u","d","n","windows","1.0"])", full},
      {R"({"user_id":"u","device_id":"d","name":"n","platform":"windows"})",
       "missing field `app_version` at line 1 column 63"},
      {R"({"user_id":"u","device_id":"d","name":5})",
       "invalid type: integer `5`, expected a string at line 1 column 39"},
      {R"({"user_id":"u","user_id":"v"})", "duplicate field `user_id` at line 1 column 24"},
      {R"({"user_id":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"(["u","d","n","windows"])",
       "invalid length 4, expected struct RegisterDeviceResponse with 5 elements at line 1 "
       "column 23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_back<RegisterDeviceResponse>(c.input), c.expected) << c.input;
  }
}

// The parsed-value path: no positions, the later of repeated keys, a surplus element named as
// such, and every non-record value refused naming the record.
TEST(SyncWire, FromParsedValues) {
  // A parsed object holds one value per key, so the first `kind` is gone before the record is
  // read. The text path refuses the same input as a duplicate field.
  EXPECT_EQ(read_value<PullResponse>(R"({"kind":"a","kind":"rule","items":[],"next_cursor":2})"),
            R"({"kind":"rule","items":[],"next_cursor":2})");
  // The length is known up front here, so a fourth element is reported as a count. Reading from
  // text, the same surplus only shows as trailing characters.
  EXPECT_EQ(read_value<PullResponse>(R"(["rule",[],1,2])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read_value<PullResponse>(R"(["rule",[]])"),
            "invalid length 2, expected struct PullResponse with 3 elements");
  // The default for `errors` holds on this path as well, and so does the refusal of an explicit
  // null.
  EXPECT_EQ(read_value<PushResponse>("[2]"), R"({"accepted":2,"errors":[]})");
  EXPECT_EQ(read_value<PushResponse>(R"({"accepted":2,"errors":null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_value<PullResponse>("null"), "invalid type: null, expected struct PullResponse");
  EXPECT_EQ(read_value<PushResponse>("true"),
            "invalid type: boolean `true`, expected struct PushResponse");
  EXPECT_EQ(read_value<RegisterDeviceResponse>(R"("x")"),
            R"(invalid type: string "x", expected struct RegisterDeviceResponse)");
}

// The `data` member of an envelope, read at its value.
TEST(SyncWire, OptionalPayload) {
  // Folds three outcomes into one string: the error text, "none" for a null, or the record written
  // back. The stars unwrap the result first and then the optional inside it.
  auto option = [](std::string_view text) -> std::string {
    TextReader r(text);
    auto v = PushResponse::deserialize_option(r);
    if (!v) return v.error().to_string();
    return *v ? *(*v)->to_json() : "none";
  };
  // Whitespace is skipped before the reader decides between null and a record.
  EXPECT_EQ(option(" \t\r\n null"), "none");
  EXPECT_EQ(option(R"( {"accepted":1})"), R"({"accepted":1,"errors":[]})");
  // A leading `n` commits the reader to null, with no second try as a record. Text that ends too
  // early is an end-of-input error at column 3, while a wrong letter is named where it stands, at
  // column 4.
  EXPECT_EQ(option("nul"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(option("nulx"), "expected ident at line 1 column 4");
  EXPECT_EQ(option("5"),
            "invalid type: integer `5`, expected struct PushResponse at line 1 column 1");
}

// The envelope around a push result, summarised as "code|data|msg" with "-" for no payload.
std::string envelope(std::string_view body) {
  auto r = Envelope<PushResponse>::deserialize(body);
  if (!r) return r.error().to_string();
  // A code other than 0 is no error at this level: the envelope is reported as it came, payload
  // included, as the row with -1 shows.
  return std::to_string(r->code) + "|" + (r->data ? *r->data->to_json() : "-") + "|" + r->msg;
}

// `code` and `msg` are required, while `data` may be absent or null with the same result. Members
// may come in any order, and when both required ones are missing `code` is the one named. A null
// still counts as the member having been seen, so a second `data` after it is a duplicate.
TEST(Envelope, Reading) {
  const std::string push = R"({"accepted":1})";
  // Differs from what was sent, because the absent `errors` comes back as an empty list.
  const std::string read = R"({"accepted":1,"errors":[]})";
  // Columns inside the payload count from the start of the whole envelope. `{"accepted":-1` alone
  // fails at column 14; here 17 characters stand before it, so the same fault is at 31. After the
  // closing bracket whitespace is allowed and anything else is refused.
  const Case cases[] = {
      {R"({"code":0,"msg":"ok"})", "0|-|ok"},
      {R"({"code":0,"data":null,"msg":""})", "0|-|"},
      {R"({"code":0,"data":)" + push + R"(,"msg":"ok","trace":"x"})", "0|" + read + "|ok"},
      {R"({"code":-1,"data":)" + push + R"(,"msg":"rejected"})", "-1|" + read + "|rejected"},
      {" [0," + push + R"(,"ok"] )", "0|" + read + "|ok"},
      {R"([0,null,"ok"])", "0|-|ok"},
      {R"({"msg":"ok","data":)" + push + R"(,"code":2147483647})", "2147483647|" + read + "|ok"},
      {R"({"data":)" + push + R"(,"msg":"ok"})", "missing field `code` at line 1 column 34"},
      {R"({"code":0,"data":)" + push + "}", "missing field `msg` at line 1 column 32"},
      {R"({"data":)" + push + "}", "missing field `code` at line 1 column 23"},
      {R"({"Code":0,"data":)" + push + R"(,"msg":"ok"})",
       "missing field `code` at line 1 column 43"},
      {R"({"code":0,"code":1})", "duplicate field `code` at line 1 column 16"},
      {R"({"code":0,"data":null,"data":null})", "duplicate field `data` at line 1 column 28"},
      {R"({"code":"0"})", R"(invalid type: string "0", expected i32 at line 1 column 11)"},
      {R"({"code":1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 11"},
      {R"({"code":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
      {R"({"code":0,"data":{"accepted":-1},"msg":"ok"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"code":0,"data":"x","msg":"ok"})",
       R"(invalid type: string "x", expected struct PushResponse at line 1 column 20)"},
      {R"({"code":0,"msg":null})", "invalid type: null, expected a string at line 1 column 20"},
      {"[0," + push + "]",
       "invalid length 2, expected struct Envelope with 3 elements at line 1 column 18"},
      {"[]", "invalid length 0, expected struct Envelope with 3 elements at line 1 column 2"},
      {"[0," + push + R"(,"ok",1])", "trailing characters at line 1 column 24"},
      {R"("ok")", R"(invalid type: string "ok", expected struct Envelope at line 1 column 4)"},
      {"200", "invalid type: integer `200`, expected struct Envelope at line 1 column 3"},
      {R"({"code":0,"msg":"ok"}x)", "trailing characters at line 1 column 22"},
      {R"({"code":0,"msg":"ok"} {})", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(envelope(c.input), c.expected) << c.input;
}

// What the sync client takes from a successful reply: the payload, or the decode error.
TEST(Envelope, PayloadOfASuccessfulReply) {
  auto pull = decode_envelope_payload<PullResponse>(
      R"({"code":0,"data":{"kind":"rule","items":[1],"next_cursor":9},"msg":"ok"})");
  // Stops the test here on a failure, since the next lines read through the result.
  ASSERT_TRUE(pull) << pull.error().to_string();
  EXPECT_EQ(pull->next_cursor, 9);
  ASSERT_EQ(pull->items.size(), 1u);

  // The rows need different record types, so the table stores finished texts instead of inputs. A
  // reply without a payload fails as if the payload were null, and that error has no position
  // because it does not come from a place in the text. The surplus `x` does have one, column 44,
  // just past the 43 characters of the envelope.
  const struct {
    std::string got;
    std::string expected;
  } cases[] = {
      {decode_envelope_payload<PullResponse>(R"({"code":0,"msg":"ok"})").error().to_string(),
       "decode: invalid type: null, expected struct PullResponse"},
      {decode_envelope_payload<PushResponse>(R"({"code":0,"data":null,"msg":""})")
           .error()
           .to_string(),
       "decode: invalid type: null, expected struct PushResponse"},
      {decode_envelope_payload<RegisterDeviceResponse>(R"([0,null,"ok"])").error().to_string(),
       "decode: invalid type: null, expected struct RegisterDeviceResponse"},
      {decode_envelope_payload<PushResponse>(R"({"code":0,"data":{"accepted":1},"msg":"ok"}x)")
           .error()
           .to_string(),
       "decode: trailing characters at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // An empty body must end as a decode error as well; the kind is checked here, not the wording.
  EXPECT_EQ(decode_envelope_payload<PushResponse>("").error().kind(), CloudSyncError::Kind::Decode);
}

// Each kind puts its own prefix before the detail, and a server error also shows its status
// number.
TEST(CloudSyncError, DisplayTexts) {
  EXPECT_EQ(CloudSyncError::MissingToken("sign in first").to_string(),
            "missing access token: sign in first");
  EXPECT_EQ(CloudSyncError::Http("timed out").to_string(), "http: timed out");
  EXPECT_EQ(CloudSyncError::Server(502, "bad gateway").to_string(), "server 502: bad gateway");
  EXPECT_EQ(CloudSyncError::Decode("x").to_string(), "decode: x");
}

TEST(RegisterDeviceRequest, Body) {
  // The fields are written in this fixed order without spaces.
  EXPECT_EQ(*(RegisterDeviceRequest{"d1", "Desk", "windows", "1.0"}.to_json()),
            R"({"device_id":"d1","name":"Desk","platform":"windows","app_version":"1.0"})");
  EXPECT_EQ(*(RegisterDeviceRequest{"d\"1", "书房\\电脑\n", "win\x01", "1/0"}.to_json()),
            "{\"device_id\":\"d\\\"1\",\"name\":\"书房\\\\电脑\\n\",\"platform\":\"win\\u0001\","
            "\"app_version\":\"1/0\"}");
}

}  // namespace
}  // namespace tandrel
