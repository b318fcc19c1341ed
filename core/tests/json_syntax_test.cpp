// The JSON text syntax: what parses, what fails, and where each error is placed.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/tests/json_samples.h"

namespace tandrel {
namespace {

// Feeds literal JSON texts to the parser and compares what comes back with exact error texts,
// number types or dumped text. Failures go through one helper that flattens a result to a single
// string, "ok" on success, so accepted and refused inputs can share a table. The last tests add
// the typed reader, which has to step over unknown members, and the writer, whose output must
// parse back to an equal tree. The tests share no state, so their order does not matter.
std::string parse_error(std::string_view text) {
  auto v = parse_json_value(text);
  return v ? "ok" : v.error().to_string();
}

struct SyntaxCase {
  std::string text;
  std::string expected;  // "ok" or the exact error text
};

TEST(JsonSyntax, ErrorsAndPositions) {
  // Columns count bytes from 1, not characters: in the case with two Chinese lead bytes, the
  // quote, `a`, three bytes and `z` fill columns 1 to 6, so the broken sequence is reported at 7.
  // An EOF error names the last byte read, hence column 0 for empty input, and a newline starts
  // the next line at column 0. A sequence cut off by the end of input is an EOF error, while one
  // cut off by a closing quote is an invalid code point.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xC2\xA0{}", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1e-400", "ok"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\\tb\"", "ok"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\\uDE00\"", "ok"},
      // Invalid UTF-8 is refused at the offending byte instead of reaching a record.
      {"\"ab\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE4\xB8\xAD\xE6\x96\x87\"", "ok"},
      {"\"\xE4\xB8", "EOF while parsing a string at line 1 column 3"},
      {"\"a\xE4\xB8\xADz\xE4\xB8\"", "invalid unicode code point at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}  \n", "ok"},
      {"[\n  1,\n  ?]", "expected value at line 3 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonSyntax, NumberClasses) {
  auto v = parse_json_value(R"([0, 18446744073709551615, 18446744073709551616, -1, -0,
                               -9223372036854775808, -9223372036854775809, 1.5, 1e2])");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& a = *v->as_array();
  // Fatal, because the checks below index up to a[8].
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[0].type(), JsonValue::Type::U64);
  EXPECT_EQ(*a[1].as_u64(), 18446744073709551615ull);
  // This is 2^64, one above the largest U64; an integer too big for its type becomes F64 instead
  // of failing.
  EXPECT_EQ(a[2].type(), JsonValue::Type::F64);
  EXPECT_EQ(*a[3].as_i64(), -1);
  ASSERT_EQ(a[4].type(), JsonValue::Type::F64);
  // The sign bit is tested because -0.0 == 0.0 holds; an integer type would lose the sign.
  EXPECT_TRUE(std::signbit(*a[4].as_f64()));
  EXPECT_EQ(a[5].type(), JsonValue::Type::I64);
  EXPECT_EQ(a[6].type(), JsonValue::Type::F64);
  EXPECT_EQ(*a[7].as_f64(), 1.5);
  // The exponent decides the type, even though 1e2 is a whole number.
  EXPECT_EQ(a[8].type(), JsonValue::Type::F64);
}

TEST(JsonSyntax, RepeatedKeyKeepsTheLaterAndKeysAreSorted) {
  // This rule is for value trees; the record views refuse a repeated field with a "duplicate
  // field" error.
  auto v = parse_json_value(R"({"b":1,"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":2,"b":1})");
}

TEST(JsonSyntax, DepthBudget) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_value(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // 127 levels pass, and the 128th opening bracket is itself the error position.
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Objects count the same as arrays.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each opening is five bytes, so the 128th brace stands at 127 * 5 + 1 = 636. The objects are
  // never closed, yet the limit is reported before the end of input is reached.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonSyntax, UnknownKeyIsSkippedAtAnyDepthWithoutRecursion) {
  // A skipped value keeps its own stack, so depth far beyond the budget neither fails nor
  // exhausts the call stack.
  const size_t depth = 100000;
  std::string text = R"({"zzz":)";
  text += std::string(depth, '[');
  text += std::string(depth, ']');
  // Members after the skipped value show that reading resumes exactly behind its last bracket.
  text += R"(,"id":"i1","mime_type":"image/png","data_base64":"AAAA"})";
  auto v = from_json_text<samples::MailImage>(text);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->id, "i1");

  // The skipped value must still be well-formed.
  auto bad = from_json_text<samples::MailImage>(R"({"zzz":[1,{"a" 2}],"id":"i1"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "expected `:` at line 1 column 16");
}

TEST(JsonSyntax, StringsRoundTripThroughValueText) {
  auto v = parse_json_value(R"(["a\"b\\c\/d\b\f\n\r\t\u0001\u00e9\ud83d\ude00", "中文"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(),
            "[\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\xC3\xA9\xF0\x9F\x98\x80\",\"中文\"]");
  auto again = parse_json_value(v->dump());
  ASSERT_TRUE(again);
  // Trees are compared, since the two texts differ in their escapes.
  EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace tandrel
