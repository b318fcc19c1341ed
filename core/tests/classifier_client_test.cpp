// The classifier client: reply reading and repair, the cleaning of the model's verdict, and what
// reaches the scripted model server.
#include "core/model/classifier_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <string>

#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/time/utc_time.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;
using namespace std::chrono_literals;

// The parse result is dereferenced without a check, so the text must be one that parse_rfc3339
// accepts.
UtcTime classifier_client_at(std::string_view text) { return *parse_rfc3339(text); }

MailImage image(std::string id, std::string mime_type, std::string data) {
  MailImage m;
  m.id = std::move(id);
  m.mime_type = std::move(mime_type);
  m.data_base64 = std::move(data);
  return m;
}

// n counts copies of s, not characters: 150 copies of a two-character Chinese word are 300
// characters and 900 UTF-8 bytes. The length tests below rest on that gap, since a limit counted
// in bytes would cut somewhere else.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The replies are wrapped differently but carry the same importance, score and reason, so one set
// of checks fits them: a bare object, an object in a code fence with prose around it, and an
// object with a comma before each closing bracket. That last one has three commas to drop before
// strict JSON rules would accept it.
TEST(ParseClassificationReply, ReadsWrappedAndRepairedObjects) {
  const char* readable[] = {
      R"({"importance":"important","score":0.9,"reason":"r"})",
      "好的：\n```json\n{\"importance\":\"important\",\"score\":0.9,\"reason\":\"r\"}\n```\n以上",
      "{\"importance\":\"important\",\"score\":0.9,\"reason\":\"r\",\n\"action_items\":[{\"title\":"
      "\"t\",},],}",
  };
  for (const char* text : readable) {
    auto got = parse_classification_reply(text);
    ASSERT_TRUE(got) << text << ": " << got.error().to_string();
    EXPECT_EQ(got->importance, Importance::Important);
    // 0.9 has no exact float form, so the comparison allows a few units of rounding.
    EXPECT_FLOAT_EQ(got->score, 0.9f);
    EXPECT_EQ(got->reason, "r");
  }
  // A comma inside a string, even before a "}" inside that string, is text and stays.
  auto in_string = parse_classification_reply(R"({"reason":"a, } b,]\", c",})");
  ASSERT_TRUE(in_string) << in_string.error().to_string();
  // The escaped quote does not end the string, so the commas on both sides of it survive, while
  // the comma after the real closing quote is dropped.
  EXPECT_EQ(in_string->reason, "a, } b,]\", c");
}

TEST(ParseClassificationReply, ReportsWhatItGot) {
  const std::string long_prose = repeat("没有", 150);
  struct Case {
    std::string reply;
    std::string expected;
  };
  // The long reply is 300 characters once its outer blanks are trimmed, and the error quotes the
  // first 200 of them followed by "...". The braces decide the message: a reply without a closing
  // brace counts as having no object, while "} then {" has both braces in the wrong order and
  // counts as malformed.
  const Case cases[] = {
      {"  " + long_prose + "  ",
       "classification error: model response did not contain a JSON object; got: " +
           repeat("没有", 100) + "..."},
      {"only { open",
       "classification error: model response did not contain a JSON object; got: "
       "only { open"},
      {"} then {", "classification error: model response JSON object was malformed; got: } then {"},
  };
  for (const auto& c : cases) {
    auto got = parse_classification_reply(c.reply);
    ASSERT_FALSE(got) << c.reply;
    EXPECT_EQ(got.error().to_string(), c.expected);
  }
  // The object is well-formed JSON, but its kind is not a known one. The error quotes just the
  // extracted object, without the x and y around it.
  auto bad_kind = parse_classification_reply(R"(x {"memory_candidates":[{"kind":"secret"}]} y)");
  ASSERT_FALSE(bad_kind);
  const std::string text = bad_kind.error().to_string();
  // With a start position of 0, rfind can match at index 0 alone, so this is a prefix test. The
  // text between this prefix and the quoted object is left unchecked.
  EXPECT_EQ(text.rfind("classification error: model response JSON was invalid: unknown variant "
                       "`secret`",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with(R"(; got: {"memory_candidates":[{"kind":"secret"}]})")) << text;
}

TEST(RemoveTrailingCommas, OnlyOutsideStrings) {
  struct Case {
    std::string in, out;
  };
  // Only the comma goes; the blanks and line breaks after it stay, as in "[1,2, ]" becoming "[1,2
  // ]". In the third case the escaped backslash leaves the next quote free to close the string, so
  // the comma after it is outside and is removed. In the fourth the quote itself is escaped, so
  // ",]" is still string text. A comma followed by another comma is not a trailing one and stays.
  const Case cases[] = {
      {R"({"a":[1,2, ],})", R"({"a":[1,2 ]})"},
      {"{\"a\":1,\r\n\t}", "{\"a\":1\r\n\t}"},
      {R"({"a":",}","b":"\\",})", R"({"a":",}","b":"\\"})"},
      {R"({"a":"\",]"})", R"({"a":"\",]"})"},
      {"[1,,2]", "[1,,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_trailing_commas(c.in), c.out) << c.in;
}

// The checks run score, then reason, then candidate confidence, and the first failure is the one
// reported. The second case breaks all three rules (1.01, a blank reason, 2) and must name the
// score.
TEST(ClassificationOutcomeValidate, ChecksInOrder) {
  auto make = [](float score, std::string reason, float confidence) {
    ClassificationOutcome o;
    o.score = score;
    o.reason = std::move(reason);
    ModelMemoryCandidate candidate;
    candidate.confidence = confidence;
    o.memory_candidates.push_back(candidate);
    return o;
  };
  struct Case {
    ClassificationOutcome outcome;
    std::string expected;  // empty: valid
  };
  // Both bounds are inclusive: score 0 and confidence 1 pass. NaN needs its own cases because
  // every ordered comparison with it is false, so a test for "below 0 or above 1" would let it
  // through. The ideographic space U+3000 counts as blank, so a reason made of it is missing.
  const Case cases[] = {
      {make(0, "r", 1), ""},
      {make(1.01f, " ", 2), "validation error: classification score must be 0..1"},
      {make(std::nanf(""), "r", 0.5f), "validation error: classification score must be 0..1"},
      {make(0.5f, " \u3000", 2), "validation error: classification reason is required"},
      {make(0.5f, "r", -0.1f), "validation error: memory candidate confidence must be 0..1"},
      {make(0.5f, "r", std::nanf("")),
       "validation error: memory candidate confidence must be 0..1"},
  };
  for (const auto& c : cases) {
    auto got = c.outcome.validate();
    if (c.expected.empty()) {
      EXPECT_TRUE(got) << got.error().to_string();
    } else {
      ASSERT_FALSE(got) << c.expected;
      EXPECT_EQ(got.error().to_string(), c.expected);
    }
  }
}

TEST(ValidateOpenAiConfig, RequiresKeysAndModels) {
  struct Case {
    OpenAiConfig config;
    std::string expected;
  };
  // Each case starts from a config that passes and spoils just the fields it names, so the
  // expected text can be traced to that edit.
  auto with = [](auto edit) {
    OpenAiConfig c = OpenAiConfig::make("sk-1", "m", "vm");
    edit(c);
    return c;
  };
  // The unedited config passes although make gets a single key, so make must also fill in the
  // vision key; clearing that field afterwards is an error. The second case blanks the key and the
  // model together and expects the key's text, which fixes the order of those two checks.
  const Case cases[] = {
      {with([](OpenAiConfig&) {}), ""},
      {with([](OpenAiConfig& c) {
         c.api_key = " ";
         c.model = "";
       }),
       "validation error: OpenAI API key is required"},
      {with([](OpenAiConfig& c) { c.model = "\u3000"; }),
       "validation error: OpenAI text model is required"},
      {with([](OpenAiConfig& c) { c.vision_api_key = ""; }),
       "validation error: OpenAI vision API key is required"},
      {with([](OpenAiConfig& c) { c.vision_model = " "; }),
       "validation error: OpenAI vision model is required"},
  };
  for (const auto& c : cases) {
    auto got = validate_openai_config(c.config);
    if (c.expected.empty()) {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got) << c.expected;
      EXPECT_EQ(got.error().to_string(), c.expected);
    }
  }
}

// The prompt texts must use CR LF throughout, because the rendered messages are compared byte for
// byte further down. An editor or checkout that rewrites line endings shows up here first, as a
// wrong pair count or a bare line feed.
TEST(ClassifierPrompt, StoredWithCrLfLines) {
  const std::string& system = classifier_system_prompt();
  size_t lines = 0;
  // The step of 2 moves past the whole pair just found; the assignment inside the condition ends
  // the loop at npos.
  for (size_t pos = 0; (pos = system.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  EXPECT_EQ(lines, 16u);
  for (const std::string* text : {&system, &classifier_user_template()}) {
    for (size_t pos = 0; (pos = text->find('\n', pos)) != std::string::npos; ++pos) {
      // The pos > 0 test comes first so that a text starting with a line feed fails the check
      // instead of reading index -1.
      ASSERT_TRUE(pos > 0 && (*text)[pos - 1] == '\r') << "bare line feed at " << pos;
    }
  }
  EXPECT_TRUE(system.ends_with("的校验最终决定。\r\n"));
  EXPECT_TRUE(classifier_user_template().starts_with("<!--"));
}

// Every test gets its own server and config. A test queues replies with server_->push, adjusts
// config_ and the request, calls classify, and then reads what the server recorded.
class Classifier : public ::testing::Test {
 protected:
  // SSL_CERT_FILE is cleared so that a value inherited from the shell cannot affect the client. A
  // failed ASSERT in SetUp makes GoogleTest skip the test body, so tests can use server_ without a
  // null check.
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    // The blanks around the key and the slash added to the base URL are deliberate input: the
    // request must still carry "Bearer sk-text" and go to a path without a doubled slash.
    config_ = OpenAiConfig::make(" sk-text ", "text-model", "vision-model");
    config_.base_url = server_->base_url() + "/";
    config_.vision_base_url = server_->base_url() + "/vision";
    config_.vision_api_key = "sk-vision";
    config_.timeout_seconds = 5;
  }

  // Body, preview, images, memory and focus stay unset, so a test that adds nothing gets the
  // "none" wording for them. The half second in received_at shows how fractions are printed.
  ClassificationRequest request() const {
    IncomingMessage m;
    m.mailbox_id = "mbx_1";
    m.message_uid = "7";
    m.sender = "张三 <zhang@example.com>";
    m.subject = "合同审批";
    m.received_at = classifier_client_at("2024-03-01T08:00:00.5Z");
    ClassificationRequest r;
    r.event = MailEvent::create(m);
    return r;
  }

  // Validation happens on every call, so edits a test makes to config_ beforehand take effect.
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest& r) {
    auto validated = validate_openai_config(config_);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(validated);
    return run_classifier(*validated, r);
  }

  std::unique_ptr<OpenAiServer> server_;
  OpenAiConfig config_;
};

TEST_F(Classifier, SendsThePromptAndCleansTheVerdict) {
  // The scripted reminder has no scheduled_at, so it takes the current time. Pinning the clock
  // makes that exactly 09:00.
  ManualClock clock(classifier_client_at("2024-03-02T09:00:00Z"));
  ScopedClock scoped(clock);
  // The untidy values exercise the cleaning: score 1.7 and confidence 1.5 come down to 1, a blank
  // reason gets a default text, and entries with a blank title, summary or id are dropped. The
  // untitled action item is dropped before its date matters, so "not a date" raises no error here.
  // The unknown key and the final comma are tolerated.
  server_->push(ScriptedReply::content(R"({
    "importance": "important", "score": 1.7, "reason": "  ",
    "action_items": [{"title": "  签字  ", "due_at": "2024-03-05T18:00:00+08:00"},
                     {"title": " ", "due_at": "not a date"}, {"title": "回复", "due_at": " "}],
    "memory_candidates": [{"kind": "contact", "title": " 张三 ", "summary": " 法务 ",
                           "confidence": 1.5},
                          {"kind": "risk", "title": "t", "summary": " "}],
    "reminder": {"title": " 提醒 ", "body": " 合同今天截止 "},
    "used_memory_ids": [" m1 ", " "], "focus_project_ids": ["f1", ""],
    "unknown_key": 1,
  })",
                                       ScriptedUsage{1200, 80, 1000}));
  auto r = request();
  r.body_text = "正文";
  auto got = classify(r);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->importance, Importance::Important);
  EXPECT_EQ(got->score, 1.0f);
  EXPECT_EQ(got->reason, "模型返回了结构化分类结果");
  ASSERT_EQ(got->action_items.size(), 2u);
  EXPECT_EQ(got->action_items[0].title, "签字");
  // 18:00 at +08:00 is 10:00 UTC; the times compare as instants.
  EXPECT_EQ(got->action_items[0].due_at, classifier_client_at("2024-03-05T10:00:00Z"));
  EXPECT_EQ(got->action_items[1].due_at, std::nullopt);
  ASSERT_EQ(got->memory_candidates.size(), 1u);
  EXPECT_EQ(got->memory_candidates[0].title, "张三");
  EXPECT_EQ(got->memory_candidates[0].confidence, 1.0f);
  ASSERT_TRUE(got->reminder);
  EXPECT_EQ(got->reminder->title, "提醒");
  EXPECT_EQ(got->reminder->body, "合同今天截止");
  EXPECT_EQ(got->reminder->scheduled_at, classifier_client_at("2024-03-02T09:00:00Z"));
  EXPECT_EQ(got->used_memory_ids, std::vector<std::string>{"m1"});
  EXPECT_EQ(got->focus_project_ids, std::vector<std::string>{"f1"});
  // The 1200 input tokens include the 1000 cached ones, so 1200 - 1000 = 200 are counted as
  // uncached.
  EXPECT_EQ(got->usage, (UsageFields{200, 1000, 0, 80}));
  EXPECT_EQ(got->provider, "openai_compatible");
  EXPECT_EQ(got->model, "text-model");
  EXPECT_EQ(got->tier_used, std::nullopt);

  const auto req = server_->requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-text");
  const JsonValue body = req.json();
  ASSERT_TRUE(body.is_object());
  // The size check shows that nothing is sent beyond the four keys read below. Unlike the other
  // two model clients, this one sends no response_format.
  EXPECT_EQ(body.as_object()->size(), 4u);
  EXPECT_EQ(*body.find("model")->as_string(), "text-model");
  EXPECT_EQ(body.find("temperature")->dump(), "0.1");
  EXPECT_EQ(body.find("max_tokens")->dump(), "900");
  const auto& messages = *body.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(*messages[0].find("role")->as_string(), "system");
  EXPECT_EQ(*messages[0].find("content")->as_string(), classifier_system_prompt());
  EXPECT_EQ(*messages[1].find("role")->as_string(), "user");
  // The whole message is compared, so wording, order and line endings are all fixed. Header,
  // preview and body stand inside mail_content tags, while approved memory and focus stand outside
  // them.
  EXPECT_EQ(*messages[1].find("content")->as_string(),
            std::string(kUntrustedMailNote) +
                "\r\n\r\n<mail_content>\r\n"
                "邮件头：\r\n"
                "- 发件人：张三 <zhang@example.com>\r\n"
                "- 主题：合同审批\r\n"
                "- 接收时间：2024-03-01T08:00:00.500+00:00\r\n"
                "</mail_content>\r\n"
                "\r\n已获批的记忆上下文：\r\n（无）\r\n"
                "\r\n当前焦点：\r\n（无当前焦点）\r\n"
                "\r\n<mail_content>\r\n授权的清洗预览：\r\n（无）\r\n"
                "\r\n授权的正文：\r\n正文\r\n</mail_content>\r\n"
                "\r\n图片内容：\r\n未附带图片。\r\n");
}

// The subject holds template placeholders, which must come out as plain text. The last check
// compares the first start of a short run of body text with the last start of the full run: they
// agree only if the body was inserted once. The earlier search for the cut body rules out both
// being npos.
TEST_F(Classifier, MailTextCannotSteerThePrompt) {
  server_->push(ScriptedReply::content(R"({"reason":"ok","score":0.2})"));
  auto r = request();
  r.event.subject = "请看 {{body_text}} 和 {{image_note}}";
  r.body_text = repeat("长", 13000);
  r.sanitized_preview = repeat("预", 7000);
  config_.max_body_chars = 12000;
  ASSERT_TRUE(classify(r));
  const JsonValue body = server_->requests().at(0).json();
  const std::string user = *body.find("messages")->as_array()->at(1).find("content")->as_string();
  EXPECT_NE(user.find("- 主题：请看 {{body_text}} 和 {{image_note}}\r\n"), std::string::npos);
  // The line break before and the dots after pin the run at exactly 12000 characters, the
  // configured limit. The preview is cut at 6000, a limit this test does not set.
  EXPECT_NE(user.find("\r\n" + repeat("长", 12000) + "...\r\n"), std::string::npos);
  EXPECT_NE(user.find("\r\n" + repeat("预", 6000) + "...\r\n"), std::string::npos);
  // The body appears once: the subject's placeholder text was not expanded.
  EXPECT_EQ(user.find(repeat("长", 100)), user.rfind(repeat("长", 12000)));
}

TEST_F(Classifier, ImagesGoToTheVisionEndpoint) {
  // The JSON is split across two content parts, so neither parses alone; the client has to join
  // them before reading.
  server_->push(ScriptedReply::content_parts({"{\"reason\":\"图片\",", "\"score\":0.4}"}));
  auto r = request();
  r.images = {
      image("i0", "image/png", " "),
      image("i1", "image/png", "iVBORw0KGgo="),
      image("i2", "image/jpeg", "data:image/jpeg;base64,/9j/"),
      image("i3", "image/gif", "R0lGOD"),
  };
  // With a limit of 2 the first two entries are i0, which is blank, and i1, which has data, so the
  // vision endpoint is chosen. The message then skips i0 and carries i1 and i2, leaving out i3.
  // The note still says 4 images.
  config_.max_images = 2;
  auto got = classify(r);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->model, "vision-model");
  EXPECT_EQ(got->reason, "图片");
  const auto req = server_->requests().at(0);
  EXPECT_EQ(req.path, "/v1/vision/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-vision");
  const JsonValue body = req.json();
  EXPECT_EQ(*body.find("model")->as_string(), "vision-model");
  const auto& parts = *body.find("messages")->as_array()->at(1).find("content")->as_array();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(*parts[0].find("type")->as_string(), "text");
  EXPECT_NE(parts[0].find("text")->as_string()->find(
                "附带 4 张图片，请用视觉能力读取其中可见文字并推断意图。"),
            std::string::npos);
  // Bare base64 data gets a data URL prefix built from its MIME type; the next image already has
  // one and must not get a second.
  EXPECT_EQ(parts[1].dump(),
            R"({"image_url":{"detail":"auto","url":"data:image/png;base64,iVBORw0KGgo="},)"
            R"("type":"image_url"})");
  EXPECT_EQ(*parts[2].find("image_url")->find("url")->as_string(), "data:image/jpeg;base64,/9j/");
}

TEST_F(Classifier, ImagesWithoutAVisionCall) {
  // No image with data among the first max_images, or a limit of 0: a text call, and the note
  // still counts every image.
  auto r = request();
  r.images = {image("i0", "image/png", ""), image("i1", "image/png", "AAAA")};
  // With 0 no image may be sent. With 1 just the first entry is looked at, and it is empty, so the
  // data in i1 does not turn this into a vision call.
  for (uint64_t limit : {0, 1}) {
    server_->push(ScriptedReply::content(R"({"reason":"ok"})"));
    config_.max_images = limit;
    ASSERT_TRUE(classify(r));
  }
  for (const auto& req : server_->requests()) {
    EXPECT_EQ(req.path, "/v1/chat/completions");
    const JsonValue body = req.json();
    const JsonValue& content = *body.find("messages")->as_array()->at(1).find("content");
    // A text call sends content as one string, not as the array of parts used with images.
    ASSERT_TRUE(content.is_string());
    EXPECT_NE(content.as_string()->find("附带 2 张图片"), std::string::npos);
  }
}

// The queued replies and the expected texts run in parallel, one reply to one classify call. A
// client that retried after a failure would use up the next reply and shift the texts that follow.
TEST_F(Classifier, FailuresCarryTheirTexts) {
  // This is 600 characters. The error keeps the first 512, which is 256 copies of the word, and
  // adds "...".
  const std::string chinese = repeat("错误", 300);
  server_->push(ScriptedReply::raw(500, chinese));
  server_->push(ScriptedReply::raw(200, "<html>"));
  server_->push(ScriptedReply::raw(200, R"({"choices":[{}]})"));
  server_->push(ScriptedReply::raw(200, R"({"choices":[]})"));
  server_->push(ScriptedReply::content_value(JsonValue(nullptr)));
  server_->push(ScriptedReply::content_parts({}));
  server_->push(ScriptedReply::content_value(JsonValue(true)));
  // An action item with a title must have a readable date or none; here the bad date fails the
  // whole reply instead of being dropped.
  server_->push(ScriptedReply::content(R"({"action_items":[{"title":"t","due_at":"明天"}]})"));
  server_->push(ScriptedReply::content(
      R"({"reminder":{"title":"t","body":"b","scheduled_at":"2024-13-01"}})"));
  const std::string expected[] = {
      "classification error: OpenAI-compatible API returned HTTP 500: " + repeat("错误", 256) +
          "...",
      "classification error: invalid OpenAI-compatible response: expected value at line 1 column 1",
      "classification error: invalid OpenAI-compatible response: missing field `message`",
      "classification error: model returned no choices",
      "classification error: model returned no content",
      "classification error: model content array did not include text",
      "classification error: model content was not text",
      "classification error: invalid action_items[].due_at: expected RFC3339 timestamp or null",
      "classification error: invalid reminder.scheduled_at: expected RFC3339 timestamp or null",
  };
  for (const auto& text : expected) {
    auto got = classify(request());
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().to_string(), text);
  }
}

TEST_F(Classifier, SlowReplyFailsAtTheConfiguredTimeOut) {
  // The time-out of 1 s ends the call well before the reply at 3 s. The 2.5 s bound leaves slack
  // for a slow machine but still fails if the client waited for the reply.
  server_->push(ScriptedReply::content(R"({"reason":"late"})").after(3000ms));
  config_.timeout_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  auto got = classify(request());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  // A time-out is an Adapter error, not a Classification error like the failures above.
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Adapter);
  EXPECT_LT(took, 2500ms);
}

}  // namespace
}  // namespace tandrel
