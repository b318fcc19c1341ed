#include "core/harness/parse_tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/store/sqlite_store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

class ParseRuleTask : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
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
  auto got =
      run_parse_assignment_task(*store_, *request, std::nullopt, local_, "每周五提醒我", {}, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().detail(), "assignment parser requires a configured model endpoint");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].error_code, "validation_error");
}

class ChatPlanTask : public ParseRuleTask {
 protected:
  void SetUp() override {
    ParseRuleTask::SetUp();
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = testing::OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    remote_.provider = "openai_compatible";
    remote_.base_url = server_->base_url();
    remote_.model = "gpt-4o";
    remote_.api_key = "sk-1";
  }

  CoreResult<HarnessOutcome<ChatPlanReply>> plan(const TierEndpoint& endpoint,
                                                 std::string hash = "hash_1") {
    const std::vector<JsonValue> messages = {
        *parse_json_value(R"({"role":"user","content":"hi"})")};
    return run_chat_plan_turn_task(*store_, chat_plan_turn_request("chat_1", std::move(hash)),
                                   std::nullopt, endpoint, messages);
  }

  std::unique_ptr<testing::OpenAiServer> server_;
  TierEndpoint remote_;
};

TEST_F(ChatPlanTask, ChecksTheEndpointAndTheReply) {
  using testing::ScriptedReply;
  using testing::ScriptedToolCall;
  server_->push(ScriptedReply::tool_calls(
      {ScriptedToolCall{"call_1", "search", "{}"}, ScriptedToolCall{"call_2", "list", "{}"}}));
  server_->push(ScriptedReply::content_value(JsonValue(nullptr)));
  server_->push(ScriptedReply::tool_calls({ScriptedToolCall{"call_3", "search", "[1]"}}));

  auto two_calls = plan(remote_, "hash_ok");
  ASSERT_TRUE(two_calls) << two_calls.error().to_string();
  EXPECT_EQ(two_calls->output->tool_calls.size(), 2u);
  // The same step again is answered by the earlier run, without a request.
  auto again = plan(remote_, "hash_ok");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_reused());
  EXPECT_EQ(again->run.id, two_calls->run.id);
  EXPECT_EQ(server_->request_count(), 1u);

  TierEndpoint local = remote_;
  local.provider = "LOCAL_HEURISTIC ";
  TierEndpoint no_key = remote_;
  no_key.api_key.reset();
  TierEndpoint empty_key = remote_;
  empty_key.api_key = "";
  const std::pair<const TierEndpoint*, std::string> cases[] = {
      {&local, "chat planner requires a configured capable model endpoint"},
      {&no_key, "chat planner endpoint is missing API key"},
      {&empty_key, "chat planner API key is required"},
      {&remote_, "assistant step has neither content nor tool calls"},
      {&remote_, "tool args must be a JSON object"},
  };
  int n = 0;
  for (const auto& [endpoint, expected] : cases) {
    auto got = plan(*endpoint, "hash_" + std::to_string(n++));
    ASSERT_FALSE(got) << expected;
    EXPECT_EQ(got.error().to_string(), "validation error: " + expected);
  }
  EXPECT_EQ(server_->request_count(), 3u);
  for (const auto& r : runs()) {
    if (r.status == HarnessRunStatus::Failed) {
      EXPECT_EQ(r.error_code, "validation_error");
    }
  }
}

}  // namespace
}  // namespace tandrel
