#include "core/model/rule_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/time/utc_time.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

MailboxAccount rule_parser_account(std::string id, std::string email,
                                   std::optional<std::string> name = std::nullopt) {
  MailboxAccount a;
  a.id = std::move(id);
  a.email = std::move(email);
  a.display_name = std::move(name);
  return a;
}

// A predicate from its four members; nullptr stands for an absent text.
RulePredicate rule_parser_pred(const char* sender, const char* domain = nullptr,
                               std::vector<std::string> keywords = {},
                               const char* mailbox = nullptr) {
  RulePredicate p;
  if (sender) p.sender = sender;
  if (domain) p.sender_domain = domain;
  p.subject_contains = std::move(keywords);
  if (mailbox) p.mailbox_id = mailbox;
  return p;
}

struct HeuristicCase {
  std::string utterance;
  RuleResult result;
  RuleAction action;
  int32_t priority;
  RulePredicate predicate;
};

TEST(RuleHeuristic, ParsesTheTableOfSentences) {
  const std::vector<MailboxAccount> accounts = {
      rule_parser_account("mailbox_b", "Me@Work-Corp.com"),
      rule_parser_account("mailbox_a", "home@example.org", "家里"),
  };
  const HeuristicCase cases[] = {
      {"拦截 Boss@Example.COM 的邮件", RuleResult::Block, RuleAction::Skip, 110,
       rule_parser_pred("boss@example.com")},
      {"保护来自 x@y.z 的任务", RuleResult::Protect, RuleAction::NotifyOnly, 90,
       rule_parser_pred("x@y.z")},
      {"把主题含“周报”的邮件设为任务", RuleResult::Allow, RuleAction::CreateTask, 100,
       rule_parser_pred(nullptr, nullptr, {"周报"})},
      {"黑名单 spam.com", RuleResult::Block, RuleAction::Skip, 110,
       rule_parser_pred(nullptr, "spam.com")},
      {"@Example.com 的邮件", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred("@example.com")},
      {"a@b.com，还有 c.org", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred("a@b.com")},
      {"来自 *.News.Example.COM。 的邮件", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred(nullptr, "news.example.com")},
      {"版本 1.2.3 的邮件", RuleResult::Allow, RuleAction::AiJudge, 100, {}},
      {"工作邮箱里的发票", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred(nullptr, nullptr, {"发票"}, "mailbox_b")},
      {"家里 的合同", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred(nullptr, nullptr, {"合同"}, "mailbox_a")},
      {"HOME@example.org invoice", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred("home@example.org", nullptr, {"发票"}, "mailbox_a")},
      {"Invoice from the team", RuleResult::Allow, RuleAction::AiJudge, 100, {}},
      {"“季度 报告” 和 'Q3' 以及 \"未闭合", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred(nullptr, nullptr, {"季度 报告", "Q3"})},
      // Full-width separators split tokens; an accented capital is not ASCII and stays as is.
      {"ＩＧＮＯＲＥ（Élan@Ex.com）", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred("Élan@ex.com")},
      // The backticks both trim the token and quote a keyword.
      {"NOTIFY ONLY：`ops@corp.io`。", RuleResult::Protect, RuleAction::NotifyOnly, 90,
       rule_parser_pred("ops@corp.io", nullptr, {"ops@corp.io"})},
      {"a@b@c 和 d.net", RuleResult::Allow, RuleAction::AiJudge, 100,
       rule_parser_pred(nullptr, "d.net")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utterance);
    const RuleCandidateDraft d = parse_rule_heuristic(c.utterance, accounts);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.priority, c.priority);
    EXPECT_EQ(d.predicate, c.predicate);
    const bool empty = c.predicate.is_empty();
    EXPECT_FLOAT_EQ(d.parser_confidence, empty ? 0.32f : 0.86f);
    EXPECT_EQ(d.rationale, empty ? "未识别出可执行谓词，请补充发件人、域名、关键词或邮箱范围"
                                 : "已解析为结构化规则，审核通过后本地确定性生效");
  }
}

TEST(RuleHeuristic, EmptySentenceAndBlankAccountNames) {
  // An account whose display name is empty must not claim every sentence.
  const RuleCandidateDraft d =
      parse_rule_heuristic(" \u3000 ", {rule_parser_account("mailbox_x", "x@x.com", "")});
  EXPECT_EQ(d.result, RuleResult::Allow);
  EXPECT_EQ(d.action, RuleAction::AiJudge);
  EXPECT_EQ(d.priority, 100);
  EXPECT_TRUE(d.predicate.is_empty());
  EXPECT_EQ(d.source_utterance, "");
  EXPECT_FLOAT_EQ(d.parser_confidence, 0.32f);
}

TEST(RuleHelpers, DomainValidationAndInput) {
  EXPECT_EQ(normalize_domain_text("  @@*.*.Mail.Example.COM.. "), "mail.example.com");
  EXPECT_EQ(normalize_domain_text(" @. "), "");

  RuleCandidateDraft draft;
  draft.rationale = "ok";
  const struct {
    float confidence;
    std::string rationale;
    std::string error;
  } cases[] = {
      {0.0f, "ok", ""},
      {1.0f, "ok", ""},
      {1.01f, "ok", "rule parser confidence must be 0..1"},
      {std::numeric_limits<float>::quiet_NaN(), "ok", "rule parser confidence must be 0..1"},
      {0.5f, " \u3000", "rule rationale is required"},
  };
  for (const auto& c : cases) {
    draft.parser_confidence = c.confidence;
    draft.rationale = c.rationale;
    auto got = validate_rule_draft(draft);
    EXPECT_EQ(got ? "" : got.error().detail(), c.error);
  }

  const RuleParseInput input{"拦截 x", {"m2", "m1"}};
  EXPECT_EQ(*input.to_json(), R"({"utterance":"拦截 x","mailbox_ids":["m2","m1"]})");
}

TEST(RuleHelpers, ReviewMarkAndRunCost) {
  ManualClock clock(UtcTime{1700000000, 0});
  ScopedClock scoped(clock);
  RuleCandidate candidate;
  set_rule_candidate_review_status(candidate, RuleCandidateStatus::Approved);
  EXPECT_EQ(candidate.status, RuleCandidateStatus::Approved);
  EXPECT_EQ(candidate.reviewed_at, (UtcTime{1700000000, 0}));

  RuleParseOutcome local{std::nullopt, parse_rule_heuristic("x", {})};
  HarnessRunCost est = rule_parse_run_cost({}, "local", "m", local, 30, {});
  EXPECT_EQ(est.input_tokens_uncached, 507u);
  EXPECT_EQ(est.input_tokens_cache_read, 0u);
  EXPECT_EQ(est.usage_source, UsageSource::Estimated);
  EXPECT_EQ(est.output_tokens, local.draft.to_json()->size() / 4);
  EXPECT_EQ(est.price_micros, 0u);
  // Accounts count by their id, email and display name.
  est = rule_parse_run_cost({}, "local", "m", local, 0, {rule_parser_account("ab", "cd", "ef")});
  EXPECT_EQ(est.input_tokens_uncached, 501u);

  RuleParseOutcome reported{UsageFields{10, 20, 30, 40}, local.draft};
  HarnessRunCost got = rule_parse_run_cost({}, "openai", "gpt-x", reported, 30, {});
  EXPECT_EQ(got.input_tokens_uncached, 10u);
  EXPECT_EQ(got.input_tokens_cache_read, 20u);
  EXPECT_EQ(got.input_tokens_cache_write, 30u);
  EXPECT_EQ(got.output_tokens, 40u);
  EXPECT_EQ(got.usage_source, UsageSource::Provider);
  EXPECT_EQ(got.price_micros,
            estimate_price_micros("openai", "gpt-x", UsageFields{10, 20, 30, 40}));
}

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(text.substr(start, at - start));
  }
  EXPECT_EQ(start, text.size()) << "text must end with CR LF";
  return lines;
}

TEST(RuleParserPrompt, SystemPromptUserPromptAndBody) {
  const auto system = crlf_lines(rule_parser_system_prompt());
  ASSERT_EQ(system.size(), 24u);
  EXPECT_EQ(system[3], "{");
  EXPECT_EQ(system[4], R"(  "predicate": {)");
  EXPECT_EQ(system[7], R"(    "subject_contains": ["关键词"],)");
  EXPECT_EQ(system[9], "  },");
  EXPECT_EQ(system[14], R"(  "parser_confidence": 0.0)");
  EXPECT_EQ(system[15], "}");
  EXPECT_EQ(system[17], "约束：");
  EXPECT_EQ(system[23], "- 永远不要输出时间窗、附件谓词、OR、NOT 或其他不支持的字段。");
  EXPECT_EQ(rule_parser_system_prompt().find('\n'), rule_parser_system_prompt().find("\r\n") + 1);

  const std::vector<MailboxAccount> accounts = {rule_parser_account("mailbox_b", "b@x.com", "工作"),
                                                rule_parser_account("mailbox_a", "a@x.com")};
  EXPECT_EQ(render_rule_parser_user_prompt("  拦截 x  ", accounts),
            "邮箱列表：\r\n"
            "- id: mailbox_a | email: a@x.com | display_name: \n"
            "- id: mailbox_b | email: b@x.com | display_name: 工作\r\n"
            "\r\n用户输入：\r\n拦截 x\r\n");
  EXPECT_EQ(render_rule_parser_user_prompt("x", {}),
            "邮箱列表：\r\n（无）\r\n\r\n用户输入：\r\nx\r\n");

  RuleParserConfig config;
  config.model = "gpt-x";
  const JsonValue body = rule_parser_request_body(config, "x", {});
  EXPECT_EQ(body.find("model")->dump(), R"("gpt-x")");
  EXPECT_EQ(body.find("max_tokens")->dump(), "700");
  EXPECT_EQ(body.find("response_format")->dump(), R"({"type":"json_object"})");
  double temperature = 1;
  ASSERT_TRUE(body.find("temperature")->number_as_double(temperature));
  EXPECT_EQ(temperature, 0.0);
  EXPECT_EQ(body.find("tools"), nullptr);
  const auto& messages = *body.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(*messages[0].find("role")->as_string(), "system");
  EXPECT_EQ(*messages[0].find("content")->as_string(), rule_parser_system_prompt());
  EXPECT_EQ(*messages[1].find("role")->as_string(), "user");
  EXPECT_EQ(*messages[1].find("content")->as_string(), render_rule_parser_user_prompt("x", {}));
}

TEST(RuleParserReply, MapsAnswersOntoTheRuleVocabulary) {
  constexpr std::string_view kDefault = "已解析为确定性本地规则候选";
  struct Case {
    std::string content;
    RuleResult result;
    RuleAction action;
    int32_t priority;
    std::string_view rationale;
    std::string source;
    float confidence;
    RulePredicate predicate;
  };
  const Case cases[] = {
      {R"({"then":{"result":"block"}})", RuleResult::Block, RuleAction::Skip, 100, kDefault,
       "用户原话", 0.5f, RulePredicate{}},
      {R"({"result":"protect","then":{"result":"block","action":"skip"},"action":"TASK"})",
       RuleResult::Protect, RuleAction::CreateTask, 100, kDefault, "用户原话", 0.5f,
       RulePredicate{}},
      {R"({"result":" Protect "})", RuleResult::Protect, RuleAction::NotifyOnly, 100, kDefault,
       "用户原话", 0.5f, RulePredicate{}},
      {R"({"result":"allow","action":"PROTECT"})", RuleResult::Allow, RuleAction::NotifyOnly, 100,
       kDefault, "用户原话", 0.5f, RulePredicate{}},
      {R"(说明如下：```json
{"when":{"sender_domain":"@*.Ex.COM","subject_contains":[" 周报 ",""]},"priority":7,
 "rationale":" 好 ","source_utterance":"原文","parser_confidence":1.7}
``` 完)",
       RuleResult::Allow, RuleAction::AiJudge, 7, "好", "原文", 1.0f,
       rule_parser_pred(nullptr, "ex.com", {"周报"})},
      {R"({"parser_confidence":-0.2})", RuleResult::Allow, RuleAction::AiJudge, 100, kDefault,
       "用户原话", 0.0f, RulePredicate{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = rule_draft_from_model_reply(c.content, "  用户原话 ");
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->result, c.result);
    EXPECT_EQ(got->action, c.action);
    EXPECT_EQ(got->priority, c.priority);
    EXPECT_EQ(got->rationale, c.rationale);
    EXPECT_EQ(got->source_utterance, c.source);
    EXPECT_FLOAT_EQ(got->parser_confidence, c.confidence);
    EXPECT_EQ(got->predicate, c.predicate);
  }

  const std::pair<std::string, std::string> failures[] = {
      {R"({"action":" Forward "})", "rule error: unknown rule action: forward"},
      {R"({"result":"Maybe"})", "rule error: unknown rule result: maybe"},
      {"没有对象", "rule error: rule parser output did not include JSON"},
      {"{ 未完", "rule error: rule parser output did not include complete JSON"},
      {R"({"priority":"high"})", "rule error: invalid rule parser output: "},
  };
  for (const auto& [content, expected] : failures) {
    auto got = rule_draft_from_model_reply(content, "x");
    ASSERT_FALSE(got) << content;
    EXPECT_TRUE(got.error().to_string().starts_with(expected)) << got.error().to_string();
  }
}

class RuleParserCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    endpoint_.provider = " OpenAI ";
    endpoint_.base_url = server_->completions_url() + "/";
    endpoint_.model = "gpt-x";
    endpoint_.api_key = " sk-1 ";
  }
  std::unique_ptr<OpenAiServer> server_;
  TierEndpoint endpoint_;
};

TEST_F(RuleParserCall, PostsOnceAndReturnsDraftWithUsage) {
  server_->push(ScriptedReply::content(R"({"result":"block","predicate":{"sender":"A@b.c"}})",
                                       ScriptedUsage{100, 20, 30}));
  auto got = route_rule_parse(endpoint_, " 拦截 A@b.c ", {rule_parser_account("m1", "me@x.com")});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->draft.result, RuleResult::Block);
  EXPECT_EQ(got->draft.predicate.sender, "A@b.c");
  EXPECT_EQ(got->usage, (UsageFields{70, 30, 0, 20}));
  ASSERT_EQ(server_->request_count(), 1u);
  const auto req = server_->requests()[0];
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-1");
  RuleParserConfig config;
  config.model = "gpt-x";
  EXPECT_EQ(req.body, rule_parser_request_body(config, " 拦截 A@b.c ",
                                               {rule_parser_account("m1", "me@x.com")})
                          .dump());
}

TEST_F(RuleParserCall, ConfigurationAndReplyFaults) {
  std::string long_body(2000, 'e');
  server_->push(ScriptedReply::raw(500, long_body, "text/plain"));
  server_->push(ScriptedReply::raw(200, "not json"));
  server_->push(ScriptedReply::content_value(JsonValue(nullptr)));

  TierEndpoint local = endpoint_;
  local.provider = " LOCAL ";
  auto heuristic = route_rule_parse(local, "拦截 x@y.z", {});
  ASSERT_TRUE(heuristic);
  EXPECT_EQ(heuristic->usage, std::nullopt);
  EXPECT_EQ(heuristic->draft, parse_rule_heuristic("拦截 x@y.z", {}));

  TierEndpoint no_key = endpoint_;
  no_key.api_key.reset();
  TierEndpoint blank_key = endpoint_;
  blank_key.api_key = " \u3000";
  TierEndpoint other = endpoint_;
  other.provider = " Anthropic ";
  TierEndpoint no_model = endpoint_;
  no_model.model = "  ";
  const std::pair<const TierEndpoint*, std::string> cases[] = {
      {&no_key, "validation error: rule parser endpoint is missing API key"},
      {&blank_key, "validation error: rule parser API key is required"},
      {&other, "adapter error: rule parser provider is not supported yet: anthropic"},
      {&no_model, "validation error: rule parser model is required"},
      {&endpoint_,
       "adapter error: rule parser API returned HTTP 500: " + std::string(512, 'e') + "..."},
      {&endpoint_, "rule error: invalid rule parser response JSON: "},
      {&endpoint_, "rule error: rule parser returned no content"},
  };
  for (const auto& [endpoint, expected] : cases) {
    auto got = route_rule_parse(*endpoint, "x", {});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().to_string().starts_with(expected)) << got.error().to_string();
  }
  EXPECT_EQ(server_->request_count(), 3u);
}

}  // namespace
}  // namespace tandrel
