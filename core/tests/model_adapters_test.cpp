// The model adapters (refusals before any network use, what reaches the model) and the run costs
// of drafting and decision extraction (provider usage or the size estimate, and the price).
#include "core/model/model_adapters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

UtcTime model_adapters_at(std::string_view text) { return *parse_rfc3339(text); }

ComposeReplyInput compose_input() {
  ComposeReplyInput in;
  in.language_preference = "zh-CN";
  in.source_from = "王经理 <wang@example.com>";
  in.source_received_at = model_adapters_at("2024-03-01T08:00:00Z");
  in.source_subject = "报价确认";
  in.source_body = std::string("请确认报价");
  return in;
}

DecisionExtractorInput decision_input() {
  DecisionExtractorInput in;
  in.sender = "wang@example.com";
  in.subject = "报价确认";
  in.body_text = "请确认报价";
  in.sanitized_preview = "预览";
  in.received_at = model_adapters_at("2024-03-01T08:00:00Z");
  return in;
}

EventCluster thread_request() {
  MailEvent member;
  member.id = "event_1";
  member.subject = "报价确认";
  member.sender = "wang@example.com";
  member.received_at = model_adapters_at("2024-03-01T08:00:00Z");
  return EventCluster{"example.com", "报价", {member}};
}

TEST(ModelAdapters, RefuseLocalAndKeylessEndpointsBeforeAnyCall) {
  using Call = std::function<CoreResult<void>(const TierEndpoint&)>;
  auto drop = [](auto r) -> CoreResult<void> {
    if (!r) return unexpected(r.error());
    return {};
  };
  struct Case {
    const char* name;
    Call call;
    std::string local_text;
    std::string missing_key_text;
  };
  const std::vector<Case> cases = {
      {"compose",
       [&](const TierEndpoint& e) { return drop(compose_reply_adapter(e, compose_input())); },
       "adapter error: AI 不可用：起草回复需要远端模型，请配置 Capable 档位后再试",
       "validation error: compose reply endpoint is missing API key"},
      {"decision",
       [&](const TierEndpoint& e) { return drop(decision_extractor_adapter(e, decision_input())); },
       "adapter error: AI 不可用：决断抽取当前路由到本地启发式；请配置远端模型，或停用 AI",
       "validation error: decision extractor endpoint is missing API key"},
      {"thread",
       [&](const TierEndpoint& e) {
         return drop(thread_synthesizer_adapter(e, thread_request(), {}, {}, {}));
       },
       "adapter error: AI 不可用：主线综合当前路由到本地启发式；请配置远端模型",
       "validation error: thread synthesizer endpoint is missing API key"},
  };
  // Port 9 refuses connections: any network use would show up as a transport error instead.
  const TierEndpoint local{" Local ", "http://127.0.0.1:9", "m", ModelTier::Capable,
                           true,      std::string("sk")};
  const TierEndpoint keyless{"openai", "http://127.0.0.1:9", "m", ModelTier::Capable,
                             true,     std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused_local = c.call(local);
    ASSERT_FALSE(refused_local);
    EXPECT_EQ(refused_local.error().to_string(), c.local_text);
    auto refused_keyless = c.call(keyless);
    ASSERT_FALSE(refused_keyless);
    EXPECT_EQ(refused_keyless.error().to_string(), c.missing_key_text);
  }
}

class AdapterCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    endpoint_ = TierEndpoint{
        "openai_compatible", server_->base_url(), "remote-model", ModelTier::Capable, true,
        std::string("sk-1")};
  }

  // The temperature and max_tokens of the last request, with its model and response format
  // checked.
  std::pair<double, std::string> last_shape() {
    const JsonValue body = server_->requests().back().json();
    EXPECT_EQ(body.find("model")->dump(), "\"remote-model\"");
    EXPECT_EQ(body.find("response_format")->dump(), R"({"type":"json_object"})");
    EXPECT_EQ(body.find("messages")->as_array()->size(), 2u);
    double temperature = -1;
    EXPECT_TRUE(body.find("temperature")->number_as_double(temperature));
    return {temperature, body.find("max_tokens")->dump()};
  }

  std::unique_ptr<OpenAiServer> server_;
  TierEndpoint endpoint_;
};

TEST_F(AdapterCalls, HandTheRequestToTheClient) {
  server_->push(ScriptedReply::content(
      R"({"subject":"Re: 报价确认","body":"已确认。","recipients_to":["wang@example.com"]})",
      ScriptedUsage{200, 30, std::nullopt}));
  auto compose = compose_reply_adapter(endpoint_, compose_input());
  ASSERT_TRUE(compose) << compose.error().to_string();
  EXPECT_EQ(std::get<ComposeDraft>(compose->outcome),
            (ComposeDraft{"Re: 报价确认", "已确认。", {"王经理 <wang@example.com>"}, {}, "zh-CN"}));
  ASSERT_TRUE(compose->usage);
  EXPECT_EQ(compose->usage->uncached_input, 200u);
  EXPECT_EQ(last_shape(), (std::pair<double, std::string>{0.2, "1200"}));

  server_->push(ScriptedReply::content(
      R"({"is_decision_request":true,"ask_text":" 确认报价 ","evidence_excerpt":"请确认报价",)"
      R"("urgency":"urgent","deadline":"2024-03-05T10:00:00Z","deadline_source":"mail_text"})"));
  auto decision = decision_extractor_adapter(endpoint_, decision_input());
  ASSERT_TRUE(decision) << decision.error().to_string();
  ASSERT_TRUE(decision->decision);
  EXPECT_EQ(decision->decision->ask_text, "确认报价");
  EXPECT_EQ(decision->decision->urgency, DecisionUrgency::Urgent);
  EXPECT_EQ(decision->decision->deadline, model_adapters_at("2024-03-05T10:00:00Z"));
  EXPECT_FALSE(decision->usage);
  EXPECT_EQ(last_shape(), (std::pair<double, std::string>{0.0, "500"}));
  const JsonValue body = server_->requests().back().json();
  const std::string user = *(*body.find("messages")->as_array())[1].find("content")->as_string();
  EXPECT_NE(user.find("请确认报价"), std::string::npos);

  server_->push(ScriptedReply::content(R"({"error":"insufficient_signal"})"));
  auto thread = thread_synthesizer_adapter(endpoint_, thread_request(), {}, {}, {});
  ASSERT_TRUE(thread) << thread.error().to_string();
  EXPECT_EQ(std::get<NoThreadLine>(thread->result).reason, "insufficient_signal");
  EXPECT_EQ(last_shape(), (std::pair<double, std::string>{0.1, "700"}));
}

TEST(RunCosts, UsageOrEstimateThenPrice) {
  HarnessRun base;
  base.cost.model_used = "gpt-4o";
  base.cost.tier_used = ModelTier::Capable;
  struct Case {
    const char* name;
    std::function<void(HarnessRun&)> fill;
    UsageFields counts;
    UsageSource source;
  };
  const ComposeDraft draft{"主题", "正文正文", {"a@example.com"}, {"b@example.com"}, "zh"};
  ExtractedDecision with_deadline{"确认报价",
                                  "请确认",
                                  {},
                                  model_adapters_at("2024-03-05T10:00:00Z"),
                                  DecisionUrgency::Normal,
                                  DeadlineSource::MailText};
  const std::vector<Case> cases = {
      {"refusal of 10 bytes, prompt of 40",
       [](HarnessRun& r) {
         compose_reply_run_cost(r, "openai", "gpt-4o", {std::nullopt, ComposeRefused{"0123456789"}},
                                40);
       },
       {16, 0, 0, 8},
       UsageSource::Estimated},
      {"long draft",
       [&](HarnessRun& r) {
         ComposeDraft big = draft;
         big.body = std::string(400, 'x');
         compose_reply_run_cost(r, "openai", "gpt-4o", {std::nullopt, big}, 4000);
       },
       // 6 + 400 + 13 + 13 bytes.
       {1000, 0, 0, 108},
       UsageSource::Estimated},
      {"short draft",
       [&](HarnessRun& r) {
         compose_reply_run_cost(r, "openai", "gpt-4o", {std::nullopt, draft}, 0);
       },
       {16, 0, 0, 32},
       UsageSource::Estimated},
      {"zero usage is copied",
       [](HarnessRun& r) {
         compose_reply_run_cost(r, "openai", "gpt-4o", {UsageFields{}, ComposeRefused{"x"}}, 4000);
       },
       {0, 0, 0, 0},
       UsageSource::Provider},
      {"no decision, empty prompt",
       [](HarnessRun& r) { decision_extraction_run_cost(r, "openai", "gpt-4o", {}, 0); },
       {1, 0, 0, 32},
       UsageSource::Estimated},
      {"decision with deadline",
       [&](HarnessRun& r) {
         // 12 + 9 + 25 ("2024-03-05T10:00:00+00:00") bytes.
         decision_extraction_run_cost(r, "openai", "gpt-4o", {std::nullopt, with_deadline}, 9);
       },
       {2, 0, 0, 11},
       UsageSource::Estimated},
      {"provider usage",
       [&](HarnessRun& r) {
         decision_extraction_run_cost(r, "openai", "gpt-4o",
                                      {UsageFields{5, 6, 7, 8}, with_deadline}, 9);
       },
       {5, 6, 7, 8},
       UsageSource::Provider},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessRun run = base;
    c.fill(run);
    EXPECT_EQ(run.cost.input_tokens_uncached, c.counts.uncached_input);
    EXPECT_EQ(run.cost.input_tokens_cache_read, c.counts.cache_read);
    EXPECT_EQ(run.cost.input_tokens_cache_write, c.counts.cache_write);
    EXPECT_EQ(run.cost.output_tokens, c.counts.output);
    EXPECT_EQ(run.cost.usage_source, c.source);
    EXPECT_EQ(run.cost.price_micros, estimate_price_micros("openai", "gpt-4o", c.counts));
    EXPECT_EQ(run.cost.model_used, "gpt-4o");
    EXPECT_EQ(run.cost.tier_used, ModelTier::Capable);
  }
}

}  // namespace
}  // namespace tandrel
