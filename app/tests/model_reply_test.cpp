// The application side's strict reading of a model reply.
#include "app/ai/model_reply.h"

#include <gtest/gtest.h>

#include "core/json/text_reader.h"

namespace tandrel {
namespace {

// The object may sit among prose or code fences, and its nested braces are kept. A closing brace
// that comes before the opening one does not make an object, so that reply gets the same error as
// one with no braces.
TEST(AppModelReply, ExtractsTheObjectOrOneValidationText) {
  struct Case {
    std::string reply, expected;
    bool ok;
  };
  const Case cases[] = {
      {" {\"a\":1} ", "{\"a\":1}", true},
      {"摘要如下：```{\"a\":{}}``` 完", "{\"a\":{}}", true},
      {"没有对象", "validation: 模型输出不包含 JSON object", false},
      {"{ 未闭合", "validation: 模型输出不包含 JSON object", false},
      {"} 颠倒 {", "validation: 模型输出不包含 JSON object", false},
  };
  for (const auto& c : cases) {
    auto got = extract_app_json_object(c.reply);
    if (c.ok) {
      ASSERT_TRUE(got) << c.reply;
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error().to_string(), c.expected);
    }
  }
}

TEST(AppModelReply, ReadsOnlyANonBlankStringContent) {
  const std::string missing = "validation: 模型响应缺少 choices[0].message.content";
  struct Case {
    std::string reply, expected;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"  摘要  "}}]})", "摘要"},
      {R"({"choices":[]})", missing},
      {R"({"choices":{}})", missing},
      {R"({})", missing},
      {R"({"choices":[{"message":{"content":null}}]})", missing},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})", missing},
      {R"({"choices":[{"message":{"content":" \u3000 "}}]})", missing},
  };
  for (const auto& c : cases) {
    // Dereferenced without a check because each row is valid JSON; only its shape varies.
    auto got = read_app_reply_content(*parse_json_value(c.reply));
    EXPECT_EQ(got ? *got : got.error().to_string(), c.expected) << c.reply;
  }
}

}  // namespace
}  // namespace tandrel
