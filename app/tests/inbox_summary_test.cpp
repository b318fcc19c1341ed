// The recent-inbox summary against the scripted chat-completions server: the limit of the chat
// tool's input, the request it sends, what the privacy gate keeps out of it, the result with its
// cost object, and the replies and endpoints it refuses.
#include "app/ai/inbox_summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/tests/service_test_support.h"
#include "core/model/untrusted_text.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

// The user message the summary sends: the note on mail text, then the document fenced.
std::string fenced(const std::string& document) {
  return std::string(kUntrustedMailNote) + "\n\n<mail_content>\n" + document + "\n</mail_content>";
}
// The document inside such a message.
std::string document_of(const std::string& message) {
  // The first opening tag and the last closing tag are used, so a closing tag quoted inside a mail
  // would not cut the document short.
  const size_t open = message.find("<mail_content>\n");
  const size_t close = message.rfind("\n</mail_content>");
  // Without a fence the whole message is returned, so a missing fence shows up as a parse failure
  // or a mismatch in the caller.
  if (open == std::string::npos || close == std::string::npos) return message;
  // 15 is the length of the opening tag with its line feed. For a document of two characters the
  // closing tag is found 17 after the opening one, and 17 - 15 gives back 2.
  return message.substr(open + 15, close - open - 15);
}

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

constexpr UtcTime kInboxSummaryNow{1767225600, 0};  // 2026-01-01T00:00:00Z

// Counts pieces, not bytes: 120 repeats of one Chinese character are 360 bytes in UTF-8. The
// preview test relies on this to show that text is cut by characters.
std::string inbox_summary_repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Non-negative integers are pulled into the range 1 to 30, so 0 becomes 1 and 100 becomes 30.
// Anything else, a negative number included, is not clamped but replaced by the default of 12.
TEST(RecentInboxLimit, ClampsIntegersAndFallsBackOtherwise) {
  const std::pair<std::string_view, uint64_t> cases[] = {
      {R"({})", 12},
      {R"({"limit":0})", 1},
      {R"({"limit":7})", 7},
      {R"({"limit":100})", 30},
      {R"({"limit":"5"})", 12},
      {R"({"limit":-3})", 12},
      {R"({"limit":2.5})", 12},
      {R"({"limit":null})", 12},
  };
  for (const auto& [input, limit] : cases) {
    auto value = parse_json_value(input);
    ASSERT_TRUE(value) << input;
    EXPECT_EQ(recent_inbox_limit(*value), limit) << input;
  }
}

// Each test gets its own scripted server and service, with the capable tier pointed at that server
// and the time held at a fixed moment. Tests add mail, queue replies, call the summary and then
// inspect the requests the server recorded.
class InboxSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    std::string why;
    server_ = OpenAiServer::start(why);
    // Skipping returns from SetUp and keeps the test body from running, so nothing below uses the
    // missing server.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    capable_tier("openai_compatible");
  }

  // Writes the tier's settings afresh, so a test can call it again to change the provider alone.
  // The trailing slash on the base address is deliberate input: the expected request path has
  // single slashes, so joining must not double it.
  void capable_tier(std::string provider) {
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.capable_provider = provider;
      r.capable_base_url = server_->base_url() + "/";
      r.capable_model = "gpt-4o";
      r.capable_api_key = "sk-capable";
      r.capable_api_key_set = true;
      r.enabled = true;
    });
  }

  // Stores one mail received the given number of seconds before the fixed time, so a larger number
  // means older mail. Preview and AI summary may be absent, which the request has to show as null.
  void add_event(std::string id, int64_t seconds_ago, std::optional<std::string> preview,
                 std::optional<std::string> summary, std::string subject,
                 MailDecision decision = MailDecision::Pending) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.sender = id + "@example.com";
    m.subject = std::move(subject);
    m.received_at = UtcTime{kInboxSummaryNow.seconds - seconds_ago, 0};
    MailEvent e = MailEvent::create(m);
    // An allow rule opens each sender's mail, triaged on its body.
    ASSERT_TRUE(service_->core->store()->upsert_mail_rule(
        MailRule::create(RuleType::Allow, m.sender, {}, RuleAction::AiJudge, 10)));
    e.privacy_level = PrivacyLevel::S4MailBody;
    // The id is moved from here, so the message UID and the sender have to be derived from it
    // earlier.
    e.id = std::move(id);
    e.body_preview = std::move(preview);
    // A marker text in the full body. The first test compares the whole request, so the body
    // slipping into it would fail there.
    e.body_text = "正文不应发送";
    e.ai_summary = std::move(summary);
    e.decision = decision;
    ASSERT_TRUE(service_->core->store()->insert_mail_event(e));
  }

  // Both parts are pasted in unescaped. That lets a test pass highlights that are not an array,
  // but the summary must not contain quotes or backslashes.
  static std::string reply_object(std::string_view summary, std::string_view highlights) {
    return "{\"summary\":\"" + std::string(summary) +
           "\",\"highlights\":" + std::string(highlights) + "}";
  }

  ManualClock clock_{kInboxSummaryNow};
  // Built from clock_, so it has to be declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  ScopedClock scoped_{clock_};
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(InboxSummaryTest, SendsTheNewestEntriesAndReturnsSummaryWithCost) {
  // The mails are added out of order on purpose. By time they run a, b, c, and with a limit of 2
  // the request must hold a and b in that order and leave c out.
  add_event("b", 3600, std::nullopt, std::nullopt, "周报");
  add_event("a", 0, inbox_summary_repeat("字", 130), "摘要A", "预算");
  add_event("c", 7200, "旧邮件", std::nullopt, "旧");
  // The reply wraps its object in chat text and a code fence, puts spaces around the summary and
  // mixes a number into the highlights. The object is still found, the summary comes back trimmed
  // and the number is kept.
  server_->push(ScriptedReply::content(
      "好的：\n```json\n" + reply_object("  两封新邮件 ", R"(["预算",1])") + "\n```",
      ScriptedUsage{100, 20, std::nullopt}));

  auto result = service_->ai().build_recent_inbox_summary(2);
  ASSERT_TRUE(result) << result.error().to_string();

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-capable");
  const JsonValue body = requests[0].json();
  // The document is indented, its keys are in alphabetical order and absent texts are null. The
  // preview of 130 characters is cut to 120 with three dots added, and mail b, one hour before
  // midnight, falls on the previous day.
  const std::string user =
      "{\n"
      "  \"events\": [\n"
      "    {\n"
      "      \"id\": \"a\",\n"
      "      \"preview\": \"" +
      inbox_summary_repeat("字", 120) +
      "...\",\n"
      "      \"receivedAt\": \"2026-01-01T00:00:00Z\",\n"
      "      \"sender\": \"a@example.com\",\n"
      "      \"subject\": \"预算\",\n"
      "      \"summary\": \"摘要A\"\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"b\",\n"
      "      \"preview\": null,\n"
      "      \"receivedAt\": \"2025-12-31T23:00:00Z\",\n"
      "      \"sender\": \"b@example.com\",\n"
      "      \"subject\": \"周报\",\n"
      "      \"summary\": null\n"
      "    }\n"
      "  ]\n"
      "}";
  auto expected_body = parse_json_value(
      R"({"model":"gpt-4o","temperature":0.0,"max_tokens":700,)"
      R"("response_format":{"type":"json_object"},"messages":[)"
      R"({"role":"system","content":"你是雀语的收件箱摘要器。只根据用户提供的 JSON 邮件摘要/预览写中文摘要，不要编造未出现的信息。ONLY a JSON object, no markdown, no explanation. JSON shape: {\"summary\": string, \"highlights\": string[]}."},)"
      R"({"role":"user","content":""}]})");
  ASSERT_TRUE(expected_body);
  (*expected_body->as_object()->at("messages").as_array())[1].as_object()->at("content") =
      JsonValue(fenced(user));
  // Comparing the complete body also proves what is absent: the third mail and the full body
  // texts.
  EXPECT_EQ(body, *expected_body) << body.dump();

  // The entries come back exactly as sent; the estimate counts the compact input document.
  JsonValue::Object document;
  document["events"] = *result->find("events");
  // The estimate is taken from the compact form, not from the indented text that is sent, so the
  // size has to be measured on a fresh dump.
  const uint64_t document_bytes = JsonValue(document).dump().size();
  auto expected = parse_json_value(
      R"({"summary":"两封新邮件","highlights":["预算",1],"_cost":{"provider":"openai_compatible",)"
      R"("model":"gpt-4o","tierUsed":"capable","degradedFromTier":null,"degradeReason":null,)"
      R"("providerUsage":{"uncached_input":100,"cache_read":0,"cache_write":0,"output":20},)"
      R"("estimatedUsage":{"uncached_input":)" +
      std::to_string((document_bytes + 600) / 4) +
      R"(,"cache_read":0,"cache_write":0,"output":4}}})");
  ASSERT_TRUE(expected);
  // The events are removed from a copy because they are compared with the sent document on their
  // own below.
  JsonValue without_events = *result;
  without_events.as_object()->erase("events");
  EXPECT_EQ(without_events, *expected) << result->dump();
  auto sent_user = parse_json_value(user);
  ASSERT_TRUE(sent_user);
  EXPECT_EQ(*result->find("events"), *sent_user->find("events"));
}

// The ignored mail is the newest and the limit is 2. It has to be dropped before counting: the
// request then holds p and n, whereas counting it first would leave room for p alone.
TEST_F(InboxSummaryTest, ClosedMailGoesWithoutTextsAndIgnoredMailNotAtAll) {
  add_event("old", 300, "更早", std::nullopt, "更早的邮件", MailDecision::Normal);
  add_event("n", 200, "可见预览", "可见摘要", "普通", MailDecision::Normal);
  add_event("p", 100, "工资条预览", "工资摘要", "工资", MailDecision::Protected);
  add_event("i", 0, "广告预览", "广告摘要", "广告", MailDecision::Ignored);
  auto entries_sent = [&]() {
    const JsonValue body = server_->requests().back().json();
    auto user = parse_json_value(
        document_of(*(*body.find("messages")->as_array())[1].find("content")->as_string()));
    EXPECT_TRUE(user);
    // A null value stands for a document that did not parse, so the comparison in the test fails
    // instead of reading an empty result.
    return user ? *user->find("events") : JsonValue();
  };
  auto entry = [](std::string id, std::string subject, std::optional<std::string> preview,
                  std::optional<std::string> summary, int64_t seconds_ago) {
    JsonValue::Object e;
    e["id"] = JsonValue(id);
    e["preview"] = preview ? JsonValue(*preview) : JsonValue();
    e["receivedAt"] = JsonValue(format_rfc3339(UtcTime{kInboxSummaryNow.seconds - seconds_ago, 0}));
    e["sender"] = JsonValue(id + "@example.com");
    e["subject"] = JsonValue(subject);
    e["summary"] = summary ? JsonValue(*summary) : JsonValue();
    return JsonValue(std::move(e));
  };

  // Ignored mail is left out without taking a place; protected mail shows its headers only.
  server_->push(ScriptedReply::content(reply_object("两封", "[]")));
  ASSERT_TRUE(service_->ai().build_recent_inbox_summary(2));
  EXPECT_EQ(entries_sent(), JsonValue(JsonValue::Array{
                                entry("p", "工资", std::nullopt, std::nullopt, 100),
                                entry("n", "普通", "可见预览", "可见摘要", 200),
                            }));

  // Headers only: no preview and no summary of any mail.
  service_->user_settings.write([](UserSettings& s) { s.privacy_level = "S3"; });
  // The changed privacy level applies to the next call without reopening the service. Mail n now
  // loses its preview and summary as well, although the stored event still has both.
  server_->push(ScriptedReply::content(reply_object("两封", "[]")));
  ASSERT_TRUE(service_->ai().build_recent_inbox_summary(2));
  EXPECT_EQ(entries_sent(), JsonValue(JsonValue::Array{
                                entry("p", "工资", std::nullopt, std::nullopt, 100),
                                entry("n", "普通", std::nullopt, std::nullopt, 200),
                            }));
}

// An empty inbox is not a special case: the model is asked with an empty events array. Highlights
// of the wrong type are replaced by an empty list, while a missing usage report gives a null
// providerUsage next to the estimate.
TEST_F(InboxSummaryTest, EmptyInboxStillAsksTheModelAndOddHighlightsBecomeEmpty) {
  server_->push(ScriptedReply::content(reply_object("没有新邮件", R"("不是数组")")));
  auto result = service_->ai().build_recent_inbox_summary(12);
  ASSERT_TRUE(result) << result.error().to_string();
  const JsonValue body = server_->requests().at(0).json();
  const auto& messages = *body.find("messages")->as_array();
  EXPECT_EQ(*messages[1].find("content")->as_string(), fenced("{\n  \"events\": []\n}"));
  EXPECT_EQ(result->find("highlights")->dump(), "[]");
  EXPECT_TRUE(result->find("_cost")->find("providerUsage")->is_null());
  // The compact document {"events":[]} is 13 bytes long, and (13 + 600) / 4 in whole numbers is
  // 153.
  EXPECT_EQ(result->find("_cost")->find("estimatedUsage")->dump(),
            R"({"cache_read":0,"cache_write":0,"output":4,"uncached_input":153})");
}

TEST_F(InboxSummaryTest, RefusedRepliesAndEndpoints) {
  struct Case {
    std::string name;
    std::optional<ScriptedReply> reply;  // none: refused before any request
    std::string provider;
    std::string error;
  };
  // The rows go through the reply layer by layer: HTTP status, JSON, message content, an object in
  // the text, that object's syntax and its summary. The "bad object" row has braces, so it is
  // found but does not parse, which is a different error from having no object.
  const std::vector<Case> cases = {
      {"http status", ScriptedReply::raw(503, "上游忙"), "openai_compatible",
       "近期邮箱摘要 API 返回 HTTP 503: 上游忙"},
      {"not json", ScriptedReply::raw(200, "oops"), "openai_compatible",
       "近期邮箱摘要响应不是 JSON: "},
      {"no content", ScriptedReply::raw(200, R"({"choices":[]})"), "openai_compatible",
       "模型响应缺少 choices[0].message.content"},
      {"no object", ScriptedReply::content("没有对象"), "openai_compatible",
       "模型输出不包含 JSON object"},
      {"bad object", ScriptedReply::content("{\"summary\": }"), "openai_compatible",
       "近期邮箱摘要输出格式错误: "},
      {"blank summary", ScriptedReply::content(reply_object("   ", "[]")), "openai_compatible",
       "近期邮箱摘要缺少 summary"},
      {"local provider", std::nullopt, "local",
       "近期邮箱摘要需要远程 AI 模型：请到系统设置为高级模型选择 AI 服务商，并填写接口地址和模型"},
  };
  for (const auto& c : cases) {
    capable_tier(c.provider);
    const size_t before = server_->request_count();
    if (c.reply) server_->push(*c.reply);
    auto result = service_->ai().build_recent_inbox_summary(5);
    ASSERT_FALSE(result) << c.name;
    // Looks for a part of the text because some messages go on with the parser's own detail after
    // the colon.
    EXPECT_NE(result.error().to_string().find(c.error), std::string::npos)
        << c.name << ": " << result.error().to_string();
    // Exactly one request per scripted reply also shows that a failure such as HTTP 503 is not
    // retried. The local provider must leave the count unchanged.
    EXPECT_EQ(server_->request_count(), before + (c.reply ? 1 : 0)) << c.name;
  }

  // A tier whose key never arrived is refused before any request.
  service_->ai_runtime->write([](AiRuntime& r) {
    // The last row left the provider at "local", which would be refused for another reason, so it
    // is put back first. The flag saying that a key is set stays true; the missing key itself must
    // cause the refusal.
    r.capable_provider = "openai_compatible";
    r.capable_api_key.reset();
  });
  auto no_key = service_->ai().build_recent_inbox_summary(5);
  ASSERT_FALSE(no_key);
  EXPECT_NE(no_key.error().to_string().find(
                "近期邮箱摘要缺少 API 密钥：请到系统设置填写高级模型的 API 密钥"),
            std::string::npos);
}

}  // namespace
}  // namespace tandrel
