// The drafting, decision and thread tasks: their output checks, the run rows they leave against a
// scripted model, reuse of an identical decision extraction, and what the composer is given.
#include "core/harness/drafting_tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "core/store/sqlite_store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

UtcTime at(std::string_view text) { return *parse_rfc3339(text); }

std::string check_text(const CoreResult<void>& r) { return r ? "ok" : r.error().to_string(); }

TEST(DraftingChecks, RejectBlankTextsInOrder) {
  const ComposeDraft draft{"主题", "正文", {"a@example.com"}, {}, "zh"};
  ComposeDraft no_to = draft;
  no_to.recipients_to.clear();
  ComposeDraft blank_subject = draft;
  blank_subject.subject = "\u3000";
  ComposeDraft blank_body = no_to;
  blank_body.body = " ";
  const ExtractedDecision decision{"确认报价", "请确认", {}, std::nullopt, DecisionUrgency::Normal};
  ExtractedDecision blank_evidence = decision;
  blank_evidence.evidence_excerpt = " \n";
  ExtractedDecision blank_ask = blank_evidence;
  blank_ask.ask_text = "";
  const SynthesizedThread thread{"报价", "等待确认", {}, {}, {}, ThreadUrgency::Watch};
  SynthesizedThread blank_summary = thread;
  blank_summary.status_summary = " ";

  const std::vector<std::pair<CoreResult<void>, std::string>> cases = {
      {validate_compose_outcome(draft), "ok"},
      {validate_compose_outcome(no_to),
       "validation error: compose reply recipients_to is required"},
      {validate_compose_outcome(blank_subject),
       "validation error: compose reply subject is required"},
      {validate_compose_outcome(blank_body), "validation error: compose reply body is required"},
      {validate_compose_outcome(ComposeRefused{" "}),
       "validation error: compose reply refused without reason"},
      {validate_compose_outcome(ComposeRefused{"不合适"}), "ok"},
      {check_decision_outcome({}), "ok"},
      {check_decision_outcome({std::nullopt, decision}), "ok"},
      {check_decision_outcome({std::nullopt, blank_evidence}),
       "validation error: decision evidence_excerpt is required"},
      {check_decision_outcome({std::nullopt, blank_ask}),
       "validation error: decision ask_text is required"},
      {check_thread_outcome({std::nullopt, NoThreadLine{""}}),
       "validation error: thread no_thread_line reason is required"},
      {check_thread_outcome({std::nullopt, NoThreadLine{"insufficient_signal"}}), "ok"},
      {check_thread_outcome({std::nullopt, thread}), "ok"},
      {check_thread_outcome({std::nullopt, blank_summary}),
       "validation error: thread status_summary is required"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(check_text(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(DraftingInputs, ComposerNeverSeesTheBodyOfProtectedMail) {
  ComposeReplyValues values;
  values.input.self_introduction = std::string(" \u3000");
  values.input.source_body = std::string("机密正文");
  values.protected_mail = true;
  const ComposeReplyInput guarded = compose_request_from_values(values);
  EXPECT_FALSE(guarded.self_introduction);
  EXPECT_FALSE(guarded.source_body);

  values.protected_mail = false;
  values.input.self_introduction = std::string("我是小李");
  const ComposeReplyInput open = compose_request_from_values(values);
  EXPECT_EQ(open.self_introduction, "我是小李");
  EXPECT_EQ(open.source_body, "机密正文");
}

TEST(DraftingInputs, DecisionExtractionInputWritesAbsentHashesAsNull) {
  const DecisionExtractionInput input{"event_1",    "7", "报价", "wang@example.com", "abc",
                                      std::nullopt, {},  {},     {"focus_1"}};
  EXPECT_EQ(*to_json_text(input),
            R"({"event_id":"event_1","message_uid":"7","subject":"报价",)"
            R"("sender":"wang@example.com","body_preview_hash":"abc","body_text_hash":null,)"
            R"("ai_summary_hash":null,"focus_context_hash":null,"focus_hits":["focus_1"]})");
}

class DraftingTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    endpoint_ = TierEndpoint{"openai", server_->base_url(), "remote-model", ModelTier::Capable,
                             true,     std::string("sk-1")};
    route_.model = "remote-model";
    route_.tier = ModelTier::Capable;
  }

  std::vector<HarnessRun> runs() {
    auto all = store_->list_harness_runs(std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<HarnessRun>{};
  }

  std::shared_ptr<SqliteStore> store_;
  std::unique_ptr<OpenAiServer> server_;
  TierEndpoint endpoint_;
  TierRoute route_;
};

TEST_F(DraftingTasks, DraftWithoutRecipientsFailsTheRun) {
  server_->push(ScriptedReply::content(R"({"subject":"Re: 报价","body":"好的"})"));
  ComposeReplyValues values;
  values.input.language_preference = "zh-CN";
  auto out = run_compose_reply_task(*store_, compose_reply_request("event_1", "h1", false),
                                    HarnessRunCost::from_route(route_), endpoint_, values);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "validation error: compose reply recipients_to is required");
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, HarnessRunStatus::Failed);
  EXPECT_EQ(all[0].error_code, "validation_error");
  EXPECT_EQ(all[0].task_type, HarnessTaskType::ComposeReply);
  EXPECT_EQ(all[0].access_level, AccessLevel::Header);
  EXPECT_EQ(all[0].budget_ms, 120000u);
  EXPECT_EQ(all[0].output_schema, "tandrel.compose_reply.v1");
  EXPECT_EQ(all[0].cost.model_used, "remote-model");
  EXPECT_EQ(all[0].cost.tier_used, ModelTier::Capable);
}

TEST_F(DraftingTasks, IdenticalDecisionExtractionIsReusedWithoutAModelCall) {
  server_->push(ScriptedReply::content(R"({"is_decision_request":false})"));
  const DecisionExtractionInput key{"event_1", "7", "报价", "wang@example.com", "p",
                                    "b",       {},  {},     {"focus_1"}};
  const DecisionExtractorInput input{
      "wang@example.com", "报价", {"focus_1"}, std::nullopt, at("2024-03-01T08:00:00Z")};
  auto hash = harness_input_hash(key);
  ASSERT_TRUE(hash);
  auto first = run_extract_decision_task(*store_, extract_decision_request("event_1", *hash),
                                         HarnessRunCost::from_route(route_), endpoint_, input,
                                         "预览", "正文");
  auto second = run_extract_decision_task(*store_, extract_decision_request("event_1", *hash),
                                          HarnessRunCost::from_route(route_), endpoint_, input,
                                          "预览", "正文");
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  ASSERT_TRUE(first->output);
  EXPECT_FALSE(first->output->decision);
  EXPECT_TRUE(second->is_reused());
  EXPECT_EQ(second->run.id, first->run.id);
  EXPECT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(first->run.access_level, AccessLevel::Body);
}

TEST_F(DraftingTasks, ThreadTaskPassesTheClientsErrorOn) {
  server_->push(ScriptedReply::content(R"({"title":" ","status_summary":"等待"})"));
  const ThreadSynthesisRequest request{"example.com", "报价", {}, {}};
  auto out =
      run_synthesize_thread_line_task(*store_, synthesize_thread_line_request("event_1", "h2"),
                                      HarnessRunCost::from_route(route_), endpoint_, request, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "validation error: thread synthesizer title is required");
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, HarnessRunStatus::Failed);
  EXPECT_EQ(all[0].access_level, AccessLevel::SanitizedSummary);
}

}  // namespace
}  // namespace tandrel
