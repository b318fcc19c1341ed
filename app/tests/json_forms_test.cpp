// The shared JSON forms of the application layer: member writers in both layouts, the indented
// layout itself, fields added to object values, the float codec that writes null, and
// percent-encoding.
#include "app/wire/json_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/codec_impl.h"
#include "core/records/assignment_terms.h"
#include "core/records/focus_project.h"

namespace tandrel {
namespace {

// An element shaped like the mail events of an assignment review.
struct ReviewEvent {
  std::string id;
  std::string subject;
  // An absent summary is still written, as null, so the expected texts below always carry all
  // three keys.
  std::optional<std::string> summary;
  bool operator==(const ReviewEvent&) const = default;
};

// A draft-like record whose confidence may come back from a model as NaN.
struct Scored {
  std::string id;
  float confidence = 0;
  bool operator==(const Scored&) const = default;
};

}  // namespace

// An explicit specialisation must be declared in a namespace that encloses its template, so the
// unnamed namespace is closed above and reopened below.
template <>
struct Fields<ReviewEvent> {
  static constexpr std::string_view name = "ReviewEvent";
  // The order of this list is the order of the written members: id, subject, summary.
  template <class T = ReviewEvent>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("subject", &T::subject),
      optional("summary", &T::summary),
  };
};

template <>
struct Fields<Scored> {
  static constexpr std::string_view name = "Scored";
  // The order also governs reading from an array, where the first element fills id and the second
  // fills confidence. Swapping the entries would break both the written texts and that positional
  // form.
  template <class T = Scored>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required<F32OrNullCodec>("confidence", &T::confidence),
  };
};

namespace {

// NaN never equals itself, so the tests compare the written text and not a Scored that holds it.
const float kJsonFormsNaN = std::numeric_limits<float>::quiet_NaN();

TEST(JsonObjectWriter, CompactMembers) {
  std::string out;
  JsonObjectWriter o(out);
  ASSERT_TRUE(o.member("events", std::vector<ReviewEvent>{}));
  // A plain float member that is NaN becomes null here without a codec being named, whereas Scored
  // names one for its field.
  ASSERT_TRUE(o.member("parser_confidence", kJsonFormsNaN));
  ASSERT_TRUE(o.member("confidence", 0.85f));
  ASSERT_TRUE(o.member("priority", FocusPriority::Top));
  ASSERT_TRUE(o.member("status", FocusStatus::Paused));
  ASSERT_TRUE(o.member("success_condition", SuccessCondition{SuccessCondition::ManualMark{}}));
  // The closing brace comes from finish(), so the text is compared only after it.
  o.finish();
  EXPECT_EQ(out, R"({"events":[],"parser_confidence":null,"confidence":0.85,"priority":"top",)"
                 R"("status":"paused","success_condition":{"kind":"manual_mark"}})");

  // With no member written, finish() alone must still give both braces.
  std::string empty;
  JsonObjectWriter(empty).finish();
  EXPECT_EQ(empty, "{}");
}

TEST(JsonObjectWriter, IndentedMembers) {
  std::string out;
  JsonObjectWriter o(out, JsonLayout::Indented);
  ASSERT_TRUE(o.member("assignment_id", std::string("a1")));
  ASSERT_TRUE(o.member("events", std::vector<ReviewEvent>{}));
  o.finish();
  // An empty array stays on its line as [] even in the indented layout, and no newline follows the
  // last brace.
  EXPECT_EQ(out, "{\n  \"assignment_id\": \"a1\",\n  \"events\": []\n}");

  out.clear();
  JsonObjectWriter nested(out, JsonLayout::Indented);
  // The subject holds brackets, braces, a comma, a colon and quotes, which must not be taken for
  // structure. Each level adds two spaces: the elements stand at four and their fields at six.
  ASSERT_TRUE(nested.member(
      "events", std::vector<ReviewEvent>{{"e1", "Re: [周报], {草稿}: \"v2\"", std::nullopt},
                                         {"e2", "s", "ok"}}));
  nested.finish();
  EXPECT_EQ(out,
            "{\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"id\": \"e1\",\n"
            "      \"subject\": \"Re: [周报], {草稿}: \\\"v2\\\"\",\n"
            "      \"summary\": null\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"e2\",\n"
            "      \"subject\": \"s\",\n"
            "      \"summary\": \"ok\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(IndentJsonText, Layout) {
  const struct {
    std::string compact;
    // The number of levels the text already sits under. It shifts each line but the first: "[1,2]"
    // at depth 1 puts its elements at 2 * (1 + 1) = 4 spaces and its closing bracket at 2.
    int depth;
    std::string expected;
  } cases[] = {
      {"[]", 0, "[]"},
      {"{}", 3, "{}"},
      {"5", 0, "5"},
      {R"({"a":[1,{}],"b":{"c":[]}})", 0,
       "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": []\n  }\n}"},
      {"[1,2]", 1, "[\n    1,\n    2\n  ]"},
      // Brackets, commas, colons and escaped quotes inside strings stay as they are.
      {R"(["a,b:[c]{}\"]\\"])", 0, "[\n  \"a,b:[c]{}\\\"]\\\\\"\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(indent_json_text(c.compact, c.depth), c.expected);

  auto text = to_json_text_indented(ReviewEvent{"e1", "s", std::nullopt});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"id\": \"e1\",\n  \"subject\": \"s\",\n  \"summary\": null\n}");
}

TEST(F32OrNullCodec, WritesNonFiniteAsNull) {
  EXPECT_EQ(*to_json_text(Scored{"r1", kJsonFormsNaN}), R"({"id":"r1","confidence":null})");
  // Infinity has no JSON number either, so it takes the same path as NaN.
  EXPECT_EQ(*to_json_text(Scored{"r1", -INFINITY}), R"({"id":"r1","confidence":null})");
  EXPECT_EQ(*to_json_text(Scored{"r1", 0.85f}), R"({"id":"r1","confidence":0.85})");
  // The value form differs from the text in two ways: the keys come out sorted, and the float is
  // widened to a double, so 0.85f shows the digits 0.8500000238418579 where the text has 0.85.
  EXPECT_EQ(to_json_value(Scored{"r1", 0.85f}).dump(),
            R"({"confidence":0.8500000238418579,"id":"r1"})");
  EXPECT_EQ(to_json_value(Scored{"r1", kJsonFormsNaN}).dump(), R"({"confidence":null,"id":"r1"})");
  // Reading stays strict: null is no confidence.
  EXPECT_EQ(from_json_text<Scored>(R"({"id":"r1","confidence":null})").error().to_string(),
            "invalid type: null, expected f32 at line 1 column 28");
  // 0.5 is exact in binary, so comparing the floats for equality is sound.
  EXPECT_EQ(*from_json_text<Scored>(R"(["r1",0.5])"), (Scored{"r1", 0.5f}));
}

TEST(SetJsonField, KeyOrderReplacementAndForms) {
  JsonValue::Object o;
  set_json_field(o, "id", std::string("r1"));
  set_json_field(o, "rule_type", std::string("keyword"));
  set_json_field(o, "action", std::string("skip"));
  EXPECT_EQ(JsonValue(o).dump(), R"({"action":"skip","id":"r1","rule_type":"keyword"})");

  // Setting a key that exists replaces its value: id goes from r1 to r2 and appears once in the
  // dump.
  set_json_field(o, "id", std::string("r2"));
  // An empty optional is stored as null; the key is not left out.
  set_json_field(o, "note", std::optional<std::string>());
  set_json_field(o, "tags", std::vector<std::string>{});
  set_json_field(o, "when", SuccessCondition{SuccessCondition::DeadlinePassed{}});
  set_json_field(o, "score", 0.85f);
  // Keys sort by byte, so the capital Z puts "Zed" ahead of "action".
  set_json_field(o, "Zed", true);
  set_json_field(o, "action_x", -3);
  EXPECT_EQ(JsonValue(o).dump(),
            R"({"Zed":true,"action":"skip","action_x":-3,"id":"r2","note":null,)"
            R"("rule_type":"keyword","score":0.8500000238418579,"tags":[],)"
            R"("when":{"kind":"deadline_passed"}})");
}

TEST(PercentEncode, Unreserved) {
  const struct {
    // A std::string with an explicit length carries the NUL case, which a plain C string would cut
    // short. Encoding goes byte by byte, so the three-byte character gives three escapes.
    std::string input;
    // When true, an input that needs no escape is reported by the return value and nothing is
    // appended, so the caller has to use the input itself. When false, the text is appended in
    // every case.
    bool allow_unchanged;
    bool unchanged;
    std::string out;
  } cases[] = {
      {"AZaz09-._~", true, true, ""},
      {"AZaz09-._~", false, false, "AZaz09-._~"},
      {"", true, true, ""},
      {"", false, false, ""},
      {"a+b/c=", true, false, "a%2Bb%2Fc%3D"},
      {"a+b/c=", false, false, "a%2Bb%2Fc%3D"},
      {" ", true, false, "%20"},
      {"\xE4\xB8\xAD", true, false, "%E4%B8%AD"},
      {"\x7F", true, false, "%7F"},
      {std::string("\0z", 2), true, false, "%00z"},
      {"ab==", true, false, "ab%3D%3D"},
  };
  for (const auto& c : cases) {
    // The non-empty start shows that the encoder appends and leaves earlier content alone.
    std::string out = "prefix:";
    EXPECT_EQ(percent_encode_unreserved(c.input, out, c.allow_unchanged), c.unchanged) << c.input;
    EXPECT_EQ(out, "prefix:" + c.out) << c.input;
  }
  EXPECT_EQ(percent_encode_unreserved("kQ+/x="), "kQ%2B%2Fx%3D");
  // This overload has no flag to report an unchanged input, so it returns the text itself.
  EXPECT_EQ(percent_encode_unreserved("plain"), "plain");
}

}  // namespace
}  // namespace tandrel
