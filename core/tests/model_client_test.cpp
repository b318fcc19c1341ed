// The helpers every model client shares: prompt rendering, reply reading and the common chat
// call with its errors.
#include "core/model/model_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "core/records/model_outputs.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;
using namespace std::chrono_literals;

TEST(RenderPrompt, ReplacesListedPlaceholdersInOnePass) {
  struct Case {
    std::string tmpl;
    std::vector<PromptValue> values;
    std::string expected;
  };
  const Case cases[] = {
      {"{{a}} and {{a}}, {{b}}", {{"a", "x"}, {"b", "y"}}, "x and x, y"},
      // An inserted value is never scanned again, in either pair order.
      {"S={{subject}} B={{body_text}}",
       {{"subject", "{{body_text}}"}, {"body_text", "BODY"}},
       "S={{body_text}} B=BODY"},
      {"S={{subject}} B={{body_text}}",
       {{"body_text", "BODY"}, {"subject", "{{body_text}}"}},
       "S={{body_text}} B=BODY"},
      // Unknown placeholders and stray braces stay.
      {"{{unknown}} {{a}} {a} {{ a }} }}{{", {{"a", "1"}}, "{{unknown}} 1 {a} {{ a }} }}{{"},
      {"{{{{a}}}}", {{"a", "1"}}, "{{1}}"},
      {"{{a}}", {{"a", "first"}, {"a", "second"}}, "first"},
      {"", {{"a", "1"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_prompt(c.tmpl, c.values), c.expected) << c.tmpl;
}

TEST(RenderPrompt, LongBodyInASubjectIsNotMultiplied) {
  const std::string body(12000, 'b');
  const std::string out =
      render_prompt("{{subject}}|{{body_text}}|{{body_text}}",
                    {{"subject", "{{body_text}}{{body_text}}"}, {"body_text", body}});
  EXPECT_EQ(out, "{{body_text}}{{body_text}}|" + body + "|" + body);
}

TEST(StripMdComments, RemovesOnlyALeadingClosedComment) {
  struct Case {
    std::string in, expected;
  };
  const Case cases[] = {
      {"\r\n\n  <!-- note\r\n{{a}} -->\r\n\r\nbody\r\nmore", "body\r\nmore"},
      {"<!--x-->\n\n\u3000 body", "body"},
      {"body <!-- later --> end", "body <!-- later --> end"},
      {"  <!-- never closed\r\nbody", "  <!-- never closed\r\nbody"},
      {"  plain", "  plain"},
      {"<!---->", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_md_comments(c.in), c.expected) << c.in;
}

TEST(ExtractJsonObject, TakesFirstBraceToLastBrace) {
  struct Case {
    std::string reply;
    std::string expected;  // the object, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"  {\"a\":1}  ", "{\"a\":1}", true},
      {"好的，结果如下：\n```json\n{\"a\":{\"b\":2}}\n```\n谢谢", "{\"a\":{\"b\":2}}", true},
      {"no json here", "classification error: rule parser output did not include JSON", false},
      {"start { never closed",
       "classification error: rule parser output did not include complete JSON", false},
      {"} backwards {", "classification error: rule parser output did not include complete JSON",
       false},
  };
  for (const auto& c : cases) {
    auto got = extract_json_object("rule parser", c.reply);
    if (c.ok) {
      ASSERT_TRUE(got) << c.reply;
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error().to_string(), c.expected);
    }
  }
}

OpenAiChatResponse response_with(std::optional<JsonValue> content) {
  OpenAiChatResponse r;
  r.choices.push_back(OpenAiChoice{OpenAiMessage{std::move(content)}});
  return r;
}

TEST(ReadReplyContent, StringsPartsAndRefusals) {
  JsonValue two_parts = *parse_json_value(
      R"([{"type":"text","text":"第一"},{"type":"image_url","image_url":{}},{"type":"text","text":"第二"}])");
  JsonValue images_only = *parse_json_value(R"([{"type":"image_url","image_url":{"url":"x"}}])");
  struct Case {
    OpenAiChatResponse response;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {
      {response_with(JsonValue("plain")), "plain", true},
      {response_with(two_parts), "第一\n第二", true},
      {OpenAiChatResponse{}, "classification error: compose reply returned no choices", false},
      {response_with(std::nullopt), "classification error: compose reply returned no content",
       false},
      {response_with(JsonValue(nullptr)), "classification error: compose reply returned no content",
       false},
      {response_with(images_only),
       "classification error: compose reply content array did not include text", false},
      {response_with(JsonValue(42)),
       "classification error: unsupported compose reply content shape: 42", false},
  };
  for (const auto& c : cases) {
    auto got = read_reply_content("compose reply", c.response);
    if (c.ok) {
      ASSERT_TRUE(got) << c.expected;
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got) << c.expected;
      EXPECT_EQ(got.error().to_string(), c.expected);
    }
  }
}

TEST(ChatCompletionsUrl, AppendsThePathOnce) {
  EXPECT_EQ(chat_completions_url("https://h/v1"), "https://h/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("https://h/v1///"), "https://h/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("https://h/v1/chat/completions/"),
            "https://h/v1/chat/completions");
}

class ChatCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    endpoint_ = {.provider = " OpenAI_Compatible ",
                 .base_url = server_->base_url() + "/",
                 .api_key = "  sk-trim  ",
                 .timeout = 5000ms};
  }
  JsonValue body() const { return *parse_json_value(R"({"model":"m","messages":[]})"); }
  std::unique_ptr<OpenAiServer> server_;
  ChatEndpoint endpoint_;
};

TEST_F(ChatCall, SendsTrimmedKeyAndReadsContentAndUsage) {
  server_->push(ScriptedReply::content("{\"ok\":true}", ScriptedUsage{100, 20, 30}));
  auto got = call_chat_completion("rule parser", endpoint_, body());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->content, "{\"ok\":true}");
  ASSERT_TRUE(got->usage);
  EXPECT_EQ(got->usage->uncached_input, 70u);
  EXPECT_EQ(got->usage->cache_read, 30u);
  EXPECT_EQ(got->usage->output, 20u);
  const auto req = server_->requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-trim");
  EXPECT_EQ(req.body, R"({"messages":[],"model":"m"})");
}

TEST_F(ChatCall, RefusesBeforeSendingAndReportsReplyFaults) {
  std::string chinese_body;
  for (int i = 0; i < 600; ++i) chinese_body += "错";
  server_->push(ScriptedReply::raw(503, chinese_body, "text/plain"));
  server_->push(ScriptedReply::raw(200, "not json"));
  server_->push(ScriptedReply::raw(200, R"({"object":"chat.completion"})"));
  server_->push(ScriptedReply::raw(200, R"({"choices":[]})"));

  ChatEndpoint local = endpoint_;
  local.provider = "local";
  ChatEndpoint custom = endpoint_;
  custom.provider = "custom";
  ChatEndpoint no_key = endpoint_;
  no_key.api_key = " \u3000 ";
  std::string cut;
  for (int i = 0; i < 512; ++i) cut += "错";
  struct Case {
    const ChatEndpoint* endpoint;
    bool accept_custom;
    std::string expected;
  };
  const Case cases[] = {
      {&local, true, "adapter error: thread synthesizer provider is not supported yet: local"},
      {&custom, false, "adapter error: thread synthesizer provider is not supported yet: custom"},
      {&no_key, false, "validation error: thread synthesizer endpoint is missing API key"},
      {&endpoint_, false,
       "adapter error: thread synthesizer API returned HTTP 503: " + cut + "..."},
      {&endpoint_, false,
       "classification error: invalid thread synthesizer response JSON: expected ident at line 1 "
       "column 2"},
      {&endpoint_, false,
       "classification error: invalid thread synthesizer chat response: missing field `choices`"},
      {&endpoint_, false, "classification error: thread synthesizer returned no choices"},
  };
  for (const auto& c : cases) {
    auto got = call_chat_completion("thread synthesizer", *c.endpoint, body(), c.accept_custom);
    ASSERT_FALSE(got) << c.expected;
    EXPECT_EQ(got.error().to_string(), c.expected);
  }
  // The refusals before the call sent nothing.
  EXPECT_EQ(server_->request_count(), 4u);
}

TEST_F(ChatCall, ReadsTheOutputRecordOfTheReply) {
  server_->push(ScriptedReply::content("结果：{\"refused\": true, \"reason\": \"r\"} 完"));
  auto got = call_chat_completion("compose reply", endpoint_, body(), true);
  ASSERT_TRUE(got) << got.error().to_string();
  auto out = read_model_output<ModelComposeOutput>("compose reply", got->content);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->refused);
  EXPECT_EQ(out->reason, "r");

  auto bad = read_model_output<ModelComposeOutput>("compose reply", R"({"refused": "yes"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().to_string().rfind("classification error: invalid compose reply output: ", 0), 0u)
      << bad.error().to_string();
}

}  // namespace
}  // namespace tandrel
