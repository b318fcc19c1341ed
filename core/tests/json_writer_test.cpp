// The written forms: string escaping and the number texts of records and value trees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json.h"
#include "core/json/number_format.h"

namespace tandrel {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  JsonWriter w;
  w.string("a\"b\\c/d\b\f\n\r\t\x01\x0b\x1f 中文 é");
  EXPECT_EQ(w.take(), "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u000b\\u001f 中文 é\"");
}

// Long strings are passed over eight bytes a step: a byte that needs a look, at any place of
// a word and at the text's end, is escaped by the writer and met by the reader all the same.
TEST(JsonWriter, SpecialBytesAtEveryPlaceOfAWordRoundTrip) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},   {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"},
      {"\x7f", "\x7f"}, {"é", "é"},     {"中", "中"},  {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (const auto& [raw, escaped] : specials) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + raw + plain.substr(at);
      JsonWriter w;
      w.string(text);
      const std::string written = w.take();
      EXPECT_EQ(written, "\"" + plain.substr(0, at) + escaped + plain.substr(at) + "\"") << at;
      auto back = from_json_text<std::string>(written);
      ASSERT_TRUE(back) << back.error().to_string() << " " << written;
      EXPECT_EQ(*back, text) << at;
    }
  }
  // A malformed byte deep in a long run is still found, at its place.
  const std::string bad = "\"" + plain + plain + "\xFF" + plain + "\"";
  auto refused = from_json_text<std::string>(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid unicode code point at line 1 column 50");
}

TEST(JsonWriter, F32RecordForm) {
  const std::pair<float, std::string> cases[] = {
      {0.8f, "0.8"},
      {1.0f, "1.0"},
      {25.0f, "25.0"},
      {0.5f, "0.5"},
      {0.05f, "0.05"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1234567.0f, "1234567.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {2.5e13f, "2.5e+13"},
      {1e14f, "1e+14"},
      {3.4028235e38f, "3.4028235e+38"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {-1.5f, "-1.5"},
      {0.85f, "0.85"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_f32(v), text) << text;
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY}) {
    JsonWriter w;
    w.f32(bad);
    EXPECT_EQ(w.take(), "null");
  }
}

TEST(JsonWriter, F64ValueForm) {
  const std::pair<double, std::string> cases[] = {
      {5.0, "5.0"},
      {1.5, "1.5"},
      {1e20, "1e20"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1e-7, "1e-7"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {static_cast<double>(0.85f), "0.8500000238418579"},
      {-0.0, "-0.0"},
      {-2.5e-10, "-2.5e-10"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_f64(v), text) << text;
  EXPECT_EQ(JsonValue(std::nan("")).dump(), "null");
  EXPECT_EQ(to_json_value(0.85f).dump(), "0.8500000238418579");
}

TEST(JsonWriter, F32ShortestFormReadsBackExactly) {
  // Every written float text must read back to the same bits.
  for (float v : {0.1f, 0.3f, 1.0f / 3, 123.456f, 7e-8f, 9.99e12f, 1.17549435e-38f, 1e-45f}) {
    const std::string text = format_f32(v);
    auto back = from_json_text<float>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, v) << text;
  }
}

}  // namespace
}  // namespace tandrel
