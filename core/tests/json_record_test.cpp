// Reading and writing records through their field tables: the object and array forms, absent,
// repeated and unknown keys, and the typed member readers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/json.h"
#include "core/tests/json_samples.h"

namespace tandrel {
// A namespace of its own rather than an unnamed one: the samples' names must not reach the other
// tests compiled in the same unit, which use the real records of the same names.
namespace json_record_test {

using samples::Counters;
using samples::MailImage;
using samples::RuleHitEvent;

// Gives "ok" or the whole error text with its position, which most tables here compare. Where the
// column would only reflect padding, the caller cuts it off itself.
template <class T>
std::string json_record_read_error(std::string_view text) {
  auto v = from_json_text<T>(text);
  return v ? "ok" : v.error().to_string();
}

// Input text and the exact outcome expected of it, with "ok" for success.
struct JsonRecordCase {
  std::string text;
  std::string expected;
};

TEST(JsonRecord, MailImageForms) {
  const MailImage plain{"i1", std::nullopt, "image/png", "AAAA"};
  const std::string inputs[] = {
      R"({"id":"i1","mime_type":"image/png","data_base64":"AAAA"})",
      R"({"id":"i1","filename":null,"mime_type":"image/png","data_base64":"AAAA"})",
      " {\n\t\"data_base64\" : \"AAAA\" ,\r\n \"mime_type\":\"image/png\", \"id\":\"i1\"}  \n",
      R"({"zzz":[1,{"a":[{"b":null}]}],"id":"i1","mime_type":"image/png","data_base64":"AAAA"})",
      R"({"\u0069d":"i1","mime_type":"image/png","data_base64":"AAAA"})",
      R"(["i1",null,"image/png","AAAA"])",
  };
  for (const auto& text : inputs) {
    auto v = from_json_text<MailImage>(text);
    // Stops the test before the dereference below and shows both the input and the reader's own
    // error.
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, plain) << text;
  }
}

// When several fields are missing, the first in table order is named: with just "filename" given,
// that is `id`, not `mime_type`. Keys are case-sensitive, so "ID" is skipped as unknown and `id`
// counts as missing. A repeated key is refused at the end of the second key, before its value is
// read: in {"id":"i1","id":"i1"} that is column 15. A null marks the key as seen too, so two null
// file names are still a duplicate. A form feed is not a JSON blank and cannot stand before a key.
TEST(JsonRecord, MailImageErrors) {
  const JsonRecordCase cases[] = {
      {R"({"filename":"a.png"})", "missing field `id` at line 1 column 20"},
      {R"({"id":"i1","data_base64":"AAAA"})", "missing field `mime_type` at line 1 column 32"},
      {R"({"ID":"i1","mime_type":"m","data_base64":"d"})",
       "missing field `id` at line 1 column 45"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"i1","id":"i1"})", "duplicate field `id` at line 1 column 15"},
      {R"({"filename":null,"filename":null})", "duplicate field `filename` at line 1 column 27"},
      {R"(["i1","a.png","image/png"])",
       "invalid length 3, expected struct MailImage with 4 elements at line 1 column 26"},
      {R"([])", "invalid length 0, expected struct MailImage with 4 elements at line 1 column 2"},
      {R"(["i1",null,"image/png","AAAA","x"])", "trailing characters at line 1 column 31"},
      {R"(["i1",null,"image/png","AAAA",])", "trailing comma at line 1 column 31"},
      {"null", "invalid type: null, expected struct MailImage at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct MailImage at line 1 column 3"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"i1",})", "trailing comma at line 1 column 12"},
      {R"({"id" "i1"})", "expected `:` at line 1 column 7"},
      {R"({id:"i1"})", "key must be a string at line 1 column 2"},
      {"{\f\"id\":\"i1\"}", "key must be a string at line 1 column 2"},
      {R"({"id":"i1","mime_type":"m","data_base64":"d"} x)",
       "trailing characters at line 1 column 47"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_record_read_error<MailImage>(c.text), c.expected) << c.text;
  }
}

// Four required members, so the array must hold exactly four. Three elements fail at the closing
// bracket, column 13. With a fifth, the error stands at the first character after the comma,
// column 37, where the closing bracket was due. A comma with nothing after it gets a message of
// its own at that same column.
TEST(JsonRecord, ArrayFormLengths) {
  const JsonRecordCase cases[] = {
      {R"(["h","r","e"])",
       "invalid length 3, expected struct RuleHitEvent with 4 elements at line 1 column 13"},
      {R"(["h","r","e","2024-03-01T08:00:00Z","x"])", "trailing characters at line 1 column 37"},
      {R"(["h","r","e","2024-03-01T08:00:00Z",])", "trailing comma at line 1 column 37"},
      {R"(["h","r","e","2024-03-01T08:00:00Z"])", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_record_read_error<RuleHitEvent>(c.text), c.expected) << c.text;
  }
}

TEST(JsonRecord, WritesEveryKeyInOrderAndReadsBack) {
  // 1709280000 seconds is 2024-03-01 08:00:00 UTC, and 120000000 nanoseconds is the .120 written
  // after it.
  const RuleHitEvent hit{"rule_hit_1", "rule_1", "event_1", UtcTime{1709280000, 120000000}};
  auto text = to_json_text(hit);
  ASSERT_TRUE(text);
  // Text keeps the order of the field table, which the sorted tree further down does not.
  EXPECT_EQ(*text, R"({"id":"rule_hit_1","rule_id":"rule_1","event_id":"event_1",)"
                   R"("hit_at":"2024-03-01T08:00:00.120Z"})");
  // Comparing whole records also checks that the fraction of a second survives the trip.
  auto back = from_json_text<RuleHitEvent>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, hit);
  // The value tree sorts its keys.
  EXPECT_EQ(to_json_value(hit).dump(),
            R"({"event_id":"event_1","hit_at":"2024-03-01T08:00:00.120Z","id":"rule_hit_1",)"
            R"("rule_id":"rule_1"})");
  // Absent optionals are written as null, never left out.
  EXPECT_EQ(*to_json_text(MailImage{"i", std::nullopt, "m", "d"}),
            R"({"id":"i","filename":null,"mime_type":"m","data_base64":"d"})");
}

// Covers members listed with omitted_when_absent, first as written and then as read. Unlike the
// optional file name of MailImage, these vanish from the text when none instead of being written
// as null.
TEST(JsonRecord, MembersLeftOutWhenAbsent) {
  using samples::DeliveryAttempt;
  // One record with its two written forms, which differ where the sorted order of keys is not the
  // table's order.
  struct Form {
    DeliveryAttempt attempt;
    std::string text;
    std::string value;  // the value tree, keys sorted
  };
  // The rows cover no optional member, the leading one, the trailing one and both. A retry count
  // of 0 is a value and is written; none alone is left out. The first member missing must not
  // leave a comma before "id", nor the last one a comma after it.
  const Form forms[] = {
      {{std::nullopt, "a1", std::nullopt}, R"({"id":"a1"})", R"({"id":"a1"})"},
      {{"第二次", "a1", std::nullopt},
       R"({"label":"第二次","id":"a1"})",
       R"({"id":"a1","label":"第二次"})"},
      {{std::nullopt, "a1", 0}, R"({"id":"a1","retries":0})", R"({"id":"a1","retries":0})"},
      {{"x", "a1", 2},
       R"({"label":"x","id":"a1","retries":2})",
       R"({"id":"a1","label":"x","retries":2})"},
  };
  for (const auto& f : forms) {
    // A failed write shows up as the word "failed" in the comparison, so no separate check is
    // needed before using the result.
    EXPECT_EQ(to_json_text(f.attempt).value_or("failed"), f.text);
    EXPECT_EQ(to_json_value(f.attempt).dump(), f.value) << f.text;
    // The fallback record has an empty id while the expected ones have "a1", so a failed read
    // cannot compare equal.
    EXPECT_EQ(from_json_text<DeliveryAttempt>(f.text).value_or(DeliveryAttempt{}), f.attempt)
        << f.text;
  }

  // Read, a null or a missing trailing element is none as well, from text and from a value.
  const DeliveryAttempt bare{std::nullopt, "a1", std::nullopt};
  const DeliveryAttempt labelled{"x", "a1", std::nullopt};
  // In the array form null keeps the place of a missing label, whereas the retry count at the end
  // may be dropped altogether.
  const std::pair<std::string, DeliveryAttempt> reads[] = {
      {R"({"label":null,"id":"a1","retries":null})", bare},
      {R"({"retries":null,"id":"a1","label":"x"})", labelled},
      {R"([null,"a1"])", bare},
      {R"(["x","a1",null])", labelled},
      {R"(["x","a1"])", labelled},
  };
  for (const auto& [text, expected] : reads) {
    auto from_text = from_json_text<DeliveryAttempt>(text);
    ASSERT_TRUE(from_text) << text << ": " << from_text.error().to_string();
    EXPECT_EQ(*from_text, expected) << text;
    // The same text again by way of the tree, so both readers must agree on what counts as none.
    auto parsed = parse_json_value(text);
    ASSERT_TRUE(parsed) << text;
    auto from_value = from_json_value<DeliveryAttempt>(*parsed);
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, expected) << text;
  }

  // Leaving out is allowed for the optional members alone: ["x"] supplies the label and then lacks
  // the id at index 1, so it fails with length 1. The record still counts 3 elements in its
  // message. A present count must fit u32, so -1 is refused rather than read as none.
  const JsonRecordCase errors[] = {
      {R"({"label":"x"})", "missing field `id` at line 1 column 13"},
      {R"({"id":"a1","retries":1,"retries":2})", "duplicate field `retries` at line 1 column 32"},
      {R"(["x"])",
       "invalid length 1, expected struct DeliveryAttempt with 3 elements at line 1 column 5"},
      {R"({"id":"a1","retries":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 "
       "column 23"},
  };
  for (const auto& c : errors) {
    EXPECT_EQ(json_record_read_error<DeliveryAttempt>(c.text), c.expected) << c.text;
  }
}

// The required members of Counters except "seq", each with a harmless value. Optional and
// defaulted members are missing on purpose, so a test can add them without creating a duplicate
// key.
constexpr std::string_view kCountersHead =
    R"("port":1,"priority":0,"lead":0,"budget":0,"confidence":0,"enabled":false)";

// Puts the member after the head in an otherwise complete object. It must be one the head lacks,
// or the read stops with a duplicate field.
std::string counters_with(std::string_view member) {
  return "{" + std::string(kCountersHead) + "," + std::string(member) + "}";
}

// What a u32 makes of each kind of JSON value. Range errors and type errors are kept apart:
// 4294967296 and -1 are integers out of range, while 5.0 and 5e2 are floats and are refused by
// type even though they are whole. The text -0 also counts as a float, since no integer keeps its
// sign.
TEST(JsonRecord, MemberKinds) {
  const JsonRecordCase cases[] = {
      {R"("seq":4294967295)", "ok"},
      {R"("seq":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("seq":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("seq":5.0)", "invalid type: floating point `5.0`, expected u32"},
      {R"("seq":5e2)", "invalid type: floating point `500.0`, expected u32"},
      {R"("seq":-0)", "invalid type: floating point `-0.0`, expected u32"},
      {R"("seq":"5")", "invalid type: string \"5\", expected u32"},
      {R"("seq":true)", "invalid type: boolean `true`, expected u32"},
      {R"("seq":[])", "invalid type: sequence, expected u32"},
      {R"("seq":null)", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    const std::string text = counters_with(c.text);
    std::string got = json_record_read_error<Counters>(text);
    // Cut the position: the column depends on the surrounding text, checked elsewhere.
    if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// The edges of the other widths, plus floats, lists, times and enums. 18446744073709551616 is one
// above the largest u64, so it is read as a float and fails by type, not by range. A float member
// takes an integer such as 3. A defaulted member may be missing but not null, as "tags" and
// "urgency" show; "maybe_urgency" takes null because its type is optional.
TEST(JsonRecord, IntegerWidths) {
  struct Width {
    std::string member;
    std::string expected;
  };
  const Width cases[] = {
      {R"("port":65535)", "ok"},
      {R"("port":65536)", "invalid value: integer `65536`, expected u16"},
      {R"("priority":2147483647)", "ok"},
      {R"("priority":2147483648)", "invalid value: integer `2147483648`, expected i32"},
      {R"("priority":-2147483649)", "invalid value: integer `-2147483649`, expected i32"},
      {R"("lead":-9223372036854775808)", "ok"},
      {R"("lead":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("budget":18446744073709551615)", "ok"},
      {R"("budget":18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"("confidence":3)", "ok"},
      {R"("confidence":null)", "invalid type: null, expected f32"},
      {R"("confidence":1e300)", "ok"},
      {R"("enabled":1)", "invalid type: integer `1`, expected a boolean"},
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("tags":["a",1])", "invalid type: integer `1`, expected a string"},
      {R"("due":null)", "ok"},
      {R"("due":"2024-05-01")", "premature end of input"},
      {R"("due":20240501)",
       "invalid type: integer `20240501`, expected an RFC 3339 formatted date and time string"},
      {R"("due":nil)", "expected ident"},
      {R"("urgency":null)", "expected value"},
      {R"("maybe_urgency":null)", "ok"},
      {R"("urgency":1)", "expected value"},
  };
  for (const auto& c : cases) {
    // Later members override the head's defaults: a key given twice would fail, so put the
    // member in place of its head entry.
    std::string text = "{\"seq\":0," + std::string(kCountersHead) + "}";
    // The key keeps its quotes: "port":65535 gives "port" with them, which can match nothing but a
    // whole key in the object.
    const std::string key = c.member.substr(0, c.member.find(':'));
    if (auto at = text.find(key); at != std::string::npos) {
      // The old entry ends at the next comma or, for "enabled" at the end, at the closing brace.
      // This works because the head holds plain numbers and a boolean, with no commas or braces
      // inside a value.
      const size_t end = text.find_first_of(",}", at);
      text.replace(at, end - at, c.member);
    } else {
      // Members such as "due" and "tags" are not in the head, so they go in just before the
      // closing brace, the last character.
      text.insert(text.size() - 1, "," + c.member);
    }
    std::string got = json_record_read_error<Counters>(text);
    if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
    EXPECT_EQ(got, c.expected) << text;
  }
}

// Leaves out the three defaulted members and "due" in the object form, then tries the same in the
// array form, where the rule is stricter: "due" has no default, so its element must be there even
// though null would do.
TEST(JsonRecord, DefaultsAndFloatRange) {
  auto v = from_json_text<Counters>(R"({"seq":1,"port":2,"priority":-3,"lead":-4,"budget":5,
      "confidence":1e300,"score":null,"enabled":true})");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_TRUE(v->tags.empty());
  // The default comes from the field table; Low, the enumerator with value 0, would show that it
  // was not applied.
  EXPECT_EQ(v->urgency, samples::DecisionUrgency::Normal);
  EXPECT_FALSE(v->maybe_urgency);
  EXPECT_TRUE(std::isinf(v->confidence));  // beyond the f32 range
  // The array form may stop early only before defaulted members; the position named is that of
  // the first member that has no default, past the defaulted one.
  EXPECT_EQ(json_record_read_error<Counters>(R"([1,2,3,4,5,0.5,null,true])"),
            "invalid length 9, expected struct Counters with 12 elements at line 1 column 25");
  // Ten elements reach past "due", and what remains, "urgency" and "maybe_urgency", has defaults.
  // The shorter array above stops after index 7; "tags" at 8 can be defaulted, but "due" at 9
  // cannot, hence length 9.
  EXPECT_EQ(json_record_read_error<Counters>(R"([1,2,3,4,5,0.5,null,true,[],null])"), "ok");
}

// JSON has no spelling for infinity or NaN. A required float therefore fails the whole write with
// an error that names the field, since null in its place would be refused on reading.
TEST(JsonRecord, NonFiniteRequiredFloatIsNotWritten) {
  Counters c;
  c.confidence = INFINITY;
  auto text = to_json_text(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(),
            "field `confidence` holds a non-finite number, which cannot be stored");
  // An optional float that is not finite is simply absent.
  c.confidence = 0.5f;
  c.score = NAN;
  auto ok = to_json_text(c);
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->find(R"("score":null)"), std::string::npos);
}

// Reading from a parsed tree: unknown keys are skipped as in text, but errors carry no position,
// because the tree is no longer tied to the text. An array that is too long is reported by its
// full length, 5, where the text reader would say "trailing characters".
TEST(JsonRecord, ParsedValuePath) {
  auto tree = parse_json_value(R"({"id":"i1","mime_type":"m","data_base64":"d","zz":1})");
  ASSERT_TRUE(tree);
  auto v = from_json_value<MailImage>(*tree);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->id, "i1");
  auto arr = parse_json_value(R"(["i1",null,"m","d","extra"])");
  auto bad = from_json_value<MailImage>(*arr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid length 5, expected fewer elements in array");
  auto missing = from_json_value<MailImage>(*parse_json_value("{}"));
  EXPECT_EQ(missing.error().to_string(), "missing field `id`");
}

}  // namespace json_record_test
}  // namespace tandrel
