// Rule parsing against a scripted model server with two tiers: the capable tier answers under
// /v1/capable, the fast tier under /v1. Covers routing refusals, the retry and second-opinion
// fallbacks an override allows, the candidate with its audit row, and the paused-parse note.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/rules/rule_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/rule_views.h"
#include "core/pipeline/core_engine.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

// Both tiers talk to the same server, so the request path is what tells them apart. A reply tied
// to the path of one tier can show which tier was asked.
constexpr std::string_view kCapablePath = "/v1/capable/chat/completions";
constexpr std::string_view kFastPath = "/v1/chat/completions";

// A well-formed parser answer in which the confidence is the one thing that varies. std::to_string
// writes six decimals, so 0.9 is sent as 0.900000. It has no usage block, which makes the service
// estimate the tokens.
ScriptedReply answer(double confidence, std::string_view path) {
  return ScriptedReply::content(
             R"({"predicate":{"sender":"boss@corp.com"},"result":"block","rationale":"拦截老板",)"
             R"("parser_confidence":)" +
             std::to_string(confidence) + "}")
      .at_path(std::string(path));
}

// The status and the body both show up in the error text that the tests compare, as "HTTP 500:
// upstream down".
ScriptedReply rule_parsing_failure(std::string_view path) {
  return ScriptedReply::raw(500, "upstream down").at_path(std::string(path));
}

class RuleParsingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    std::string why;
    server_ = OpenAiServer::start(why);
    // Skipping here returns from SetUp before a service is opened, and the test body does not run.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    // The settings go straight into the live runtime, without a settings form. The base URLs
    // differ by the "/capable" suffix alone, which gives the two paths above.
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.capable_provider = r.fast_provider = "openai_compatible";
      r.capable_base_url = server_->base_url() + "/capable";
      r.fast_base_url = server_->base_url();
      r.capable_model = "gpt-4o";
      r.fast_model = "gpt-4o-mini";
      r.capable_api_key = "sk-capable";
      r.fast_api_key = "sk-fast";
      r.capable_api_key_set = r.fast_api_key_set = true;
      r.enabled = true;
    });
  }

  // Replaces the whole list of overrides, so calling it again in a loop leaves one entry for
  // ParseRule and not a growing list.
  void route(ModelTier tier, bool allow_degrade, bool allow_escalate) {
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.task_overrides = {
          AiTaskOverride{HarnessTaskType::ParseRule, tier, allow_degrade, allow_escalate}};
    });
  }

  std::vector<HarnessRun> runs() {
    auto listed = service_->core->harness()->list_harness_runs(std::nullopt);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<HarnessRun>{};
  }
  // Returns a copy. An unknown id records a failure and gives an empty run, so the checks that
  // follow still execute and fail visibly.
  HarnessRun run(const std::string& id) {
    for (auto& r : runs()) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no run " << id;
    return {};
  }
  // The metadata of the audit rows of one kind, oldest first.
  std::vector<JsonValue> audit(std::string_view action) {
    std::vector<JsonValue> out;
    auto rows = service_->core->store()->list_audit_logs(1000);
    EXPECT_TRUE(rows);
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      // The filter looks at the "action" text inside the metadata, not at the action column of the
      // row, because the notes are told apart by that text.
      if (testing_support::member(it->metadata, "action") == action) out.push_back(it->metadata);
    }
    return out;
  }
  uint32_t failures(ModelTier tier) {
    return tier_health(service_->ai_runtime->copy(), tier).consecutive_failures;
  }

  // Declared before the service and so destroyed after it: the server outlives the service that
  // calls it.
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(RuleParsingTest, DefaultRouteStoresTheCandidateWithItsAuditRow) {
  server_->push(answer(0.9, kCapablePath));
  auto dto = service_->rules().parse_rule_utterance("  拦截 boss@corp.com  ");
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ((EnumCodec<RuleCandidateStatus, RuleCandidateStatusViewNames>::name(dto->status)),
            "Pending");
  EXPECT_EQ(dto->draft.result, "block");
  EXPECT_EQ(dto->draft.source_utterance, "拦截 boss@corp.com");

  auto stored = service_->core->store()->get_rule_candidate(dto->id);
  ASSERT_TRUE(stored && *stored);
  // The candidate keeps the id of the run that produced it; this is the way from a stored
  // candidate to its tier, model and cost.
  const HarnessRun r = run((*stored)->created_by_run_id);
  EXPECT_EQ(r.status, HarnessRunStatus::Succeeded);
  EXPECT_EQ(r.cost.tier_used, ModelTier::Capable);
  EXPECT_EQ(r.cost.model_used, "gpt-4o");
  // No usage in the reply: the estimate from the 20-byte utterance.
  EXPECT_EQ(r.cost.usage_source, UsageSource::Estimated);
  // Two Chinese characters of three bytes, a space and 13 ASCII characters make 20 bytes after
  // trimming. The estimate is 2020 / 4 = 505 tokens.
  EXPECT_EQ(r.cost.input_tokens_uncached, (20u + 2000u) / 4);

  const auto rows = audit("解析规则候选");
  ASSERT_EQ(rows.size(), 1u);
  // The confidence is held as a float and widened when it is written as JSON, so 0.9 appears as
  // 0.8999999761581421.
  EXPECT_EQ(rows[0].dump(),
            R"({"action":"解析规则候选","category":"note","degrade_reason":null,"degraded":false,)"
            R"("emphasis":"拦截 boss@corp.com","escalated_from_run_id":null,"model_used":"gpt-4o",)"
            R"("parser_confidence":0.8999999761581421,"run_id":")" +
                r.id + R"(","target":")" + dto->id +
                R"(","task_type":"parse_rule","tier_used":"capable"})");
  EXPECT_EQ(failures(ModelTier::Capable), 0u);
  // The candidate comes with its approval ask.
  EXPECT_EQ(testing_support::candidates_without_ask(*service_), std::vector<std::string>{});
}

TEST_F(RuleParsingTest, RefusalsPauseTheParseWithANote) {
  auto blank = service_->rules().parse_rule_utterance(" \u3000 ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "validation: 规则描述不能为空");

  // Default routing needs the capable tier.
  service_->ai_runtime->write([](AiRuntime& r) { r.capable_api_key_set = false; });
  // Routing is refused before a run is created, so no run is listed, yet the pause is still noted.
  auto unrouted = service_->rules().parse_rule_utterance("拦截 a@b.com");
  ASSERT_FALSE(unrouted);
  EXPECT_EQ(unrouted.error().to_string(), "validation: capable_unavailable");
  EXPECT_TRUE(runs().empty());

  service_->ai_runtime->write([](AiRuntime& r) { r.capable_api_key_set = true; });
  // One scripted failure is enough: without an override the parse does not move on to the fast
  // tier, and a single run is recorded.
  server_->push(rule_parsing_failure(kCapablePath));
  auto failed = service_->rules().parse_rule_utterance("拦截 a@b.com");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "core: adapter error: rule parser API returned HTTP 500: upstream down");
  EXPECT_EQ(failures(ModelTier::Capable), 1u);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].error_code, "adapter_error");

  const auto notes = audit("规则解析暂停");
  // The blank utterance left no note. The two notes are the routing refusal and the failed call,
  // in that order.
  ASSERT_EQ(notes.size(), 2u);
  for (const auto& note : notes) {
    EXPECT_EQ(testing_support::member(note, "category"), "protect");
    EXPECT_EQ(testing_support::member(note, "target"), "parse-rule");
  }
  EXPECT_EQ(testing_support::member(notes[0], "emphasis"), "validation: capable_unavailable");
  EXPECT_EQ(testing_support::member(notes[1], "emphasis"), failed.error().to_string());
  EXPECT_TRUE(service_->core->store()->list_rule_candidates()->empty());
}

TEST_F(RuleParsingTest, LowConfidenceFastAnswerGetsACapableSecondOpinion) {
  struct Case {
    double fast_confidence;
    bool capable_usable;
    bool escalates;
  };
  // A fast answer of 0.3 is weak enough for a second opinion and 0.5 is not, so the cutoff lies
  // between them. At 0.2 a second opinion would be due, but the capable tier has no key, and the
  // weak answer is kept without an error.
  const Case cases[] = {{0.3, true, true}, {0.5, true, false}, {0.2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fast_confidence);
    route(ModelTier::Fast, false, true);
    service_->ai_runtime->write([&](AiRuntime& r) { r.capable_api_key_set = c.capable_usable; });
    server_->push(answer(c.fast_confidence, kFastPath));
    if (c.escalates) server_->push(answer(0.95, kCapablePath));
    // Runs pile up over the cases, so the growth is checked and not the total.
    const size_t before = runs().size();

    auto dto = service_->rules().parse_rule_utterance("拦截 boss@corp.com");
    ASSERT_TRUE(dto) << dto.error().to_string();
    EXPECT_EQ(runs().size(), before + (c.escalates ? 2 : 1));
    const HarnessRun kept = run(dto->created_by_run_id);
    EXPECT_EQ(kept.cost.tier_used, c.escalates ? ModelTier::Capable : ModelTier::Fast);
    const JsonValue row = audit("解析规则候选").back();
    EXPECT_EQ(testing_support::member(row, "tier_used"), c.escalates ? "capable" : "fast");
    if (c.escalates) {
      // The candidate belongs to the capable run, which points back to the fast run it replaced.
      // Both the run and the audit row carry this link.
      ASSERT_TRUE(kept.cost.escalated_from_run_id);
      EXPECT_EQ(run(*kept.cost.escalated_from_run_id).cost.tier_used, ModelTier::Fast);
      EXPECT_EQ(testing_support::member(row, "escalated_from_run_id"),
                *kept.cost.escalated_from_run_id);
    } else {
      EXPECT_EQ(kept.cost.escalated_from_run_id, std::nullopt);
    }
  }
  // A leftover reply would mean that an expected call was not made.
  EXPECT_EQ(server_->pending_replies(), 0u);
}

TEST_F(RuleParsingTest, FailedCapableRunDegradesToFast) {
  route(ModelTier::Capable, true, false);
  server_->push(rule_parsing_failure(kCapablePath));
  server_->push(answer(0.9, kFastPath));
  auto dto = service_->rules().parse_rule_utterance("拦截 boss@corp.com");
  ASSERT_TRUE(dto) << dto.error().to_string();
  const HarnessRun kept = run(dto->created_by_run_id);
  EXPECT_EQ(kept.cost.tier_used, ModelTier::Fast);
  // The run that succeeded remembers the tier it replaced, and its reason is the error code of the
  // failed run.
  EXPECT_EQ(kept.cost.degraded_from_tier, ModelTier::Capable);
  EXPECT_EQ(kept.cost.degrade_reason, "adapter_error");
  const JsonValue row = audit("解析规则候选").back();
  EXPECT_EQ(row.find("degraded")->dump(), "true");
  EXPECT_EQ(testing_support::member(row, "degrade_reason"), "adapter_error");
  // The success on the fast tier does not clear the failure counted for the capable tier; the
  // counters are kept by tier.
  EXPECT_EQ(failures(ModelTier::Capable), 1u);
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(RuleParsingTest, FailedFastRunRetriesOnCapableWithoutANoteOnSecondFailure) {
  route(ModelTier::Fast, false, true);
  server_->push(rule_parsing_failure(kFastPath));
  // A confidence of 0.3 would call for a second opinion on the fast tier, but here the answer
  // already comes from the capable tier and is kept.
  server_->push(answer(0.3, kCapablePath));
  auto dto = service_->rules().parse_rule_utterance("拦截 boss@corp.com");
  ASSERT_TRUE(dto) << dto.error().to_string();
  const HarnessRun kept = run(dto->created_by_run_id);
  EXPECT_EQ(kept.cost.tier_used, ModelTier::Capable);
  // A retry after a failure is not an escalation, so the run has no link to the failed fast run.
  // That link is for answers that were replaced for low confidence.
  EXPECT_EQ(kept.cost.escalated_from_run_id, std::nullopt);

  server_->push(rule_parsing_failure(kFastPath));
  server_->push(ScriptedReply::raw(502, "bad gateway").at_path(std::string(kCapablePath)));
  auto failed = service_->rules().parse_rule_utterance("拦截 boss@corp.com");
  ASSERT_FALSE(failed);
  // When both tiers fail, the caller gets the error of the last one, the 502, and not the 500 of
  // the fast tier.
  EXPECT_EQ(failed.error().to_string(),
            "core: adapter error: rule parser API returned HTTP 502: bad gateway");
  // Here the failure reaches the caller without a pause note, unlike the failed call on the
  // default route.
  EXPECT_TRUE(audit("规则解析暂停").empty());
  EXPECT_EQ(runs().size(), 4u);
  // The fast tier failed in both parses. The capable answer in between did not reset its count.
  EXPECT_EQ(failures(ModelTier::Fast), 2u);
}

}  // namespace
}  // namespace tandrel
