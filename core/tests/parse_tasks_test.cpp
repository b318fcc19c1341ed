/*
 * Sends sentences through the rule and assignment parse tasks with an in-memory store, then checks
 * both what the call returns and what run it leaves behind. The fixture opens a new store and
 * fills in a local endpoint before each test. `run` builds the request and executes the rule task
 * with it, and `runs` reads the stored runs back. A refused endpoint is therefore seen twice: as
 * the returned error, and as a run carrying an error code.
 */
#include "core/harness/parse_tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

class ParseRuleTask : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    // The store is shared by the helpers below, so `run` and `runs` see the same records within
    // one test.
    store_ = *s;
    local_.provider = "local";
    local_.model = "local_heuristic";
  }

  CoreResult<HarnessOutcome<RuleParseOutcome>> run(const TierEndpoint& endpoint,
                                                   const std::string& utterance) {
    auto request = parse_rule_request(RuleParseInput{utterance, {}});
    EXPECT_TRUE(request);
    return run_parse_rule_task(*store_, *request, std::nullopt, endpoint, utterance, {});
  }

  std::vector<HarnessRun> runs() {
    auto listed = store_->list_harness_runs(std::nullopt);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<HarnessRun>{};
  }

  std::shared_ptr<SqliteStore> store_;
  TierEndpoint local_;
};

TEST_F(ParseRuleTask, SameSentenceTwiceLeavesTwoSucceededRuns) {
  auto first = run(local_, "拦截 a@b.com");
  auto second = run(local_, "拦截 a@b.com");
  ASSERT_TRUE(first && second);
  // An equal input hash does not make the second call reuse the first result. Each call executes
  // and stores a run under its own id.
  EXPECT_FALSE(first->is_reused() || second->is_reused());
  EXPECT_EQ(second->output->draft.predicate.sender, "a@b.com");
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].id, all[1].id);
  EXPECT_EQ(all[0].input_hash, all[1].input_hash);
  for (const auto& r : all) {
    EXPECT_EQ(r.status, HarnessRunStatus::Succeeded);
    EXPECT_EQ(r.task_type, HarnessTaskType::ParseRule);
    EXPECT_EQ(r.event_id, "rule-authoring");
    EXPECT_EQ(r.output_schema, "tandrel.rule_candidate.v1");
    EXPECT_EQ(r.budget_ms, 60000u);
  }
}

TEST_F(ParseRuleTask, RemoteEndpointWithoutKeyFailsTheRun) {
  // Only the provider changes, so the endpoint still has no key. The check fails inside the task,
  // after the run was created, and the run ends as failed.
  TierEndpoint remote = local_;
  remote.provider = "openai";
  auto got = run(remote, "拦截 a@b.com");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "validation error: rule parser endpoint is missing API key");
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, HarnessRunStatus::Failed);
  EXPECT_EQ(all[0].error_code, "validation_error");
}

TEST_F(ParseRuleTask, AssignmentParseNeedsARemoteEndpoint) {
  auto request = parse_assignment_request(AssignmentParseInput{"每周五提醒我", {}, {}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->event_id, "assignment-authoring");
  EXPECT_EQ(request->output_schema, "tandrel.assignment_candidate.v1");
  // The request itself builds without an endpoint. It is the task that refuses the local one,
  // which the rule task accepts, and the attempt is still recorded.
  auto got =
      run_parse_assignment_task(*store_, *request, std::nullopt, local_, "每周五提醒我", {}, {});
  ASSERT_FALSE(got);
  // `detail` gives the message without the "validation error: " prefix that `to_string` puts
  // before it.
  EXPECT_EQ(got.error().detail(), "assignment parser requires a configured model endpoint");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].error_code, "validation_error");
}

}  // namespace
}  // namespace tandrel
