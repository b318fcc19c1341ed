// The wake-up reviews (fixed notifications, their check, reuse) and the assignment review against
// a scripted model server (request, answer check, never reused, error texts).
#include "core/harness/review_tasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/indented.h"
#include "core/model/untrusted_text.h"
#include "core/store/sqlite_store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

// Runs review tasks against a fresh in-memory store and checks both the returned outcome and the
// HarnessRun left behind. A request carries the hash of its input; for wake-up reviews an equal
// hash brings back the earlier run, while an assignment review asks the model again. The derived
// fixture adds a local scripted server, whose replies must be queued before the review that
// consumes them. Prompt layout, cost and mail filtering are tested as plain functions, with
// neither store nor server.
class ReviewTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
  }

  // A failed listing is recorded as a test failure and yields an empty list, so the callers' size
  // checks still run without touching an absent value.
  std::vector<HarnessRun> runs() {
    auto all = store_->list_harness_runs(std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<HarnessRun>{};
  }

  std::shared_ptr<SqliteStore> store_;
};

using ReviewRunner =
    std::function<CoreResult<HarnessOutcome<ReviewOutcome>>(Store&, HarnessRequest)>;

// The runners take different last arguments, a text or a count. Each case wraps its own in a
// lambda, so that one loop can drive them through the ReviewRunner signature.
struct WakeupCase {
  const char* name;
  HarnessTaskType task;
  ReviewRunner run;
  std::string title;
  std::string body;
  bool ask_user;
  std::string schema;
};

// The caller's text goes in untouched: the deadline body keeps its outer spaces, and a blank focus
// title is accepted because the sentence around it keeps the body from being blank. Only the
// sender review does not ask the user.
TEST_F(ReviewTasks, WakeupReviewsBuildTheirNotifications) {
  const std::vector<WakeupCase> cases = {
      {"thread", HarnessTaskType::ReviewActiveItems,
       [](Store& s, HarnessRequest r) {
         return run_silent_thread_review_task(s, std::move(r), std::nullopt, "报价");
       },
       "主线久未进展", "主线「报价」已经 7 天没有新进展，要不要看一下？", true,
       "tandrel.review_active_items.v1"},
      {"deadline", HarnessTaskType::ReviewActiveItems,
       [](Store& s, HarnessRequest r) {
         return run_deadline_review_task(s, std::move(r), std::nullopt, " 明天截止 ");
       },
       "决断事项临近", " 明天截止 ", true, "tandrel.review_active_items.v1"},
      {"blank focus title", HarnessTaskType::ReviewFocusProject,
       [](Store& s, HarnessRequest r) {
         return run_focus_review_task(s, std::move(r), std::nullopt, " ");
       },
       "焦点接近目标时间", "焦点「 」接近目标时间，要不要看一下？", true,
       "tandrel.review_focus_project.v1"},
      {"sender", HarnessTaskType::ReviewSenderPattern,
       [](Store& s, HarnessRequest r) {
         return run_sender_pattern_review_task(s, std::move(r), std::nullopt, 0);
       },
       "发件人模式复核", "近 30 天忽略 0 次", false, "tandrel.review_sender_pattern.v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the input hash. The thread and deadline cases share task type and
    // event, so equal hashes could make the second reuse the first, and the count of four runs at
    // the end would not hold.
    auto out = c.run(*store_, wakeup_review_request(c.task, "event_1", c.name));
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_TRUE(out->output);
    EXPECT_EQ(*out->output, (ReviewOutcome{c.title, c.body, c.ask_user}));
    EXPECT_EQ(out->run.status, HarnessRunStatus::Succeeded);
    EXPECT_EQ(out->run.budget_ms, 30000u);
    EXPECT_EQ(out->run.access_level, AccessLevel::Metadata);
    // No model endpoint is passed to these reviews; the run still records a model name, that of
    // the local rule.
    EXPECT_EQ(out->run.cost.model_used, "local_heuristic");
    EXPECT_EQ(out->run.output_schema, c.schema);
  }
  EXPECT_EQ(runs().size(), cases.size());
}

// Ideographic space U+3000 and a newline count as blank, just like an ASCII space. The refusal
// still leaves a stored run, marked failed with the error's code, so a caller can't take an error
// to mean that nothing was written.
TEST_F(ReviewTasks, BlankDeadlineTextFailsTheRun) {
  auto out = run_deadline_review_task(
      *store_, wakeup_review_request(HarnessTaskType::ReviewActiveItems, "event_1", "h"),
      std::nullopt, " \u3000\n");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().detail(), "review outcome notification requires title and body");
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, HarnessRunStatus::Failed);
  EXPECT_EQ(all[0].error_code, "validation_error");
}

// Only the kind differs between the two inputs; wakeup, target, title, task type and event are the
// same. The kind therefore has to be part of the hash, or a deadline review would return the
// silent-thread text.
TEST_F(ReviewTasks, IdenticalWakeupReviewIsReusedButAnotherKindIsNot) {
  auto hash = [](std::string_view kind) {
    auto h = harness_input_hash(
        wakeup_review_input("wakeup_1", kind, "thread_line", "thread_1", JsonValue("报价")));
    EXPECT_TRUE(h);
    return h ? *h : std::string();
  };
  auto request = [&](std::string_view kind) {
    return wakeup_review_request(HarnessTaskType::ReviewActiveItems, "event_1", hash(kind));
  };
  auto first =
      run_silent_thread_review_task(*store_, request("silent_thread"), std::nullopt, "报价");
  auto second =
      run_silent_thread_review_task(*store_, request("silent_thread"), std::nullopt, "报价");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->is_reused());
  EXPECT_TRUE(second->is_reused());
  // Reuse hands back the stored run itself, not a copy under a new id, and adds no row.
  EXPECT_EQ(second->run.id, first->run.id);
  EXPECT_EQ(runs().size(), 1u);

  auto deadline = run_deadline_review_task(*store_, request("deadline"), std::nullopt, "明天截止");
  ASSERT_TRUE(deadline);
  EXPECT_FALSE(deadline->is_reused());
  EXPECT_EQ(runs().size(), 2u);
}

// Adds a scripted server, an endpoint that points at it and one input. A test changes a copy of
// the endpoint or queues replies; the input stays the same, so repeated calls carry the same hash.
class AssignmentReviewTask : public ReviewTasks {
 protected:
  void SetUp() override {
    // The base set-up has to be called explicitly, because this override hides it and store_ would
    // stay null.
    ReviewTasks::SetUp();
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    // The trailing slash and the spaces round the key are deliberate: the request must still go to
    // /v1/chat/completions with the header "Bearer sk-review".
    endpoint_ = TierEndpoint{"openai", server_->base_url() + "/", "review-model", ModelTier::Fast,
                             true,     std::string(" sk-review ")};
    input_.assignment_id = "assignment_1";
    input_.title = "等王经理回复";
    input_.instruction = "周五前没回就提醒我";
    input_.user_description = "王经理确认了报价";
    input_.events = {{"event_9", "Re: 报价", "wang@example.com", "2024-03-01T08:00:00Z",
                      std::nullopt, std::string("已确认")}};
  }

  // Hashes the shared input on each call, so two calls in one test make identical requests. That
  // is what lets the tests below show that a verdict is not reused.
  CoreResult<HarnessOutcome<AssignmentReviewOutcome>> review(const TierEndpoint& endpoint) {
    auto hash = harness_input_hash(input_);
    EXPECT_TRUE(hash);
    return run_review_assignment_task(*store_, assignment_review_request("assignment_1", *hash),
                                      std::nullopt, endpoint, input_);
  }

  std::unique_ptr<OpenAiServer> server_;
  TierEndpoint endpoint_;
  AssignmentReviewInput input_;
};

TEST_F(AssignmentReviewTask, SendsTheInputAndReturnsTheTrimmedVerdict) {
  // The object sits behind prose and its rationale has outer spaces; the outcome must hold the
  // parsed object with the rationale trimmed.
  server_->push(
      ScriptedReply::content("好的：{\"satisfied\": true, \"rationale\": \"  王经理已确认 \"}",
                             ScriptedUsage{120, 9, std::nullopt}));
  auto out = review(endpoint_);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->output);
  EXPECT_TRUE(out->output->satisfied);
  EXPECT_EQ(out->output->rationale, "王经理已确认");
  ASSERT_TRUE(out->output->usage);
  EXPECT_EQ(out->output->usage->output, 9u);
  // The assignment's id is stored in the run's event_id, although it names no mail.
  EXPECT_EQ(out->run.event_id, "assignment_1");
  EXPECT_EQ(out->run.output_schema, "tandrel.assignment_review.v1");
  EXPECT_EQ(out->run.budget_ms, 60000u);

  const auto req = server_->requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-review");
  const JsonValue body = req.json();
  EXPECT_EQ(body.find("model")->dump(), "\"review-model\"");
  EXPECT_EQ(body.find("max_tokens")->dump(), "300");
  EXPECT_EQ(body.find("response_format")->dump(), R"({"type":"json_object"})");
  const auto& messages = *body.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  // The fixed note comes first, then a blank line, then the JSON indented by two spaces. Subject,
  // sender and preview come from the mail and are wrapped in mail_content tags; the ids, the time
  // and the user's own texts are not. An absent summary is a bare null, without tags.
  EXPECT_EQ(*messages[1].find("content")->as_string(),
            std::string(kUntrustedMailNote) +
                "\n\n{\n"
                "  \"assignment_id\": \"assignment_1\",\n"
                "  \"title\": \"等王经理回复\",\n"
                "  \"instruction\": \"周五前没回就提醒我\",\n"
                "  \"user_description\": \"王经理确认了报价\",\n"
                "  \"events\": [\n"
                "    {\n"
                "      \"id\": \"event_9\",\n"
                "      \"subject\": \"<mail_content>Re: 报价</mail_content>\",\n"
                "      \"sender\": \"<mail_content>wang@example.com</mail_content>\",\n"
                "      \"received_at\": \"2024-03-01T08:00:00Z\",\n"
                "      \"summary\": null,\n"
                "      \"preview\": \"<mail_content>已确认</mail_content>\"\n"
                "    }\n"
                "  ]\n"
                "}");
  EXPECT_EQ(
      *messages[0].find("content")->as_string(),
      "你是 Tandrel 的嘱托复核器。只输出 JSON object：{\"satisfied\": boolean, \"rationale\": "
      "string}。根据用户给出的成功标准和邮件事实判断嘱托是否已满足；证据不足时 "
      "satisfied=false，不能猜测。");
}

// The user message is re-laid text, so what it must never change is the data: strings holding
// the layout characters, escapes, and empty lists.
TEST(AssignmentReviewPrompt, PrettyTextKeepsStringsAndEmptyContainers) {
  // The escaped quote must not end the string, or the bracket after it would be taken for layout.
  // Empty containers stay closed on one line.
  EXPECT_EQ(indent_json_text(R"({"a":"x,{:}[\"]","b":[],"c":{},"d":[1,{"e":null}]})"),
            "{\n"
            "  \"a\": \"x,{:}[\\\"]\",\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    1,\n"
            "    {\n"
            "      \"e\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  // Goes the whole way round, input to compact text to indented text and back, with an empty event
  // list.
  AssignmentReviewInput input{"a", "t", "i", "d", {}};
  auto parsed = parse_json_value(indent_json_text(*to_json_text(input)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*AssignmentReviewInput::from_value(*parsed), input);
}

// Usage reported by the provider wins; without it the token counts are estimated from the sizes of
// the input and the rationale.
TEST(AssignmentReviewCost, ProviderUsageOrTheEstimate) {
  AssignmentReviewInput input{"assignment_1", "", "", "", {}};
  // Pad the instruction so the compact JSON is exactly 2,100 bytes.
  input.instruction = std::string(2100 - to_json_text(input)->size(), 'x');
  // Each x adds exactly one byte, as it needs no escape, so the padding lands on the size that the
  // expected 900 input tokens depend on.
  ASSERT_EQ(to_json_text(input)->size(), 2100u);

  // No usage is given, so 2,100 bytes of input and 20 of rationale become 900 and 25 tokens. The
  // price is worked out from those same estimates, with both cache counts at zero.
  HarnessRunCost estimated;
  assignment_review_run_cost(estimated, "openai", "gpt-4o-mini",
                             {std::nullopt, std::string(20, 'r'), true}, input);
  EXPECT_EQ(estimated.usage_source, UsageSource::Estimated);
  EXPECT_EQ(estimated.input_tokens_uncached, 900u);
  EXPECT_EQ(estimated.output_tokens, 25u);
  EXPECT_EQ(estimated.input_tokens_cache_read, 0u);
  EXPECT_EQ(estimated.price_micros,
            estimate_price_micros("openai", "gpt-4o-mini", UsageFields{900, 0, 0, 25}));

  // The fields run uncached, cache read, cache write, output. Four different numbers make a
  // swapped pair visible, and the input is the one that was estimated at 900 above, so 7 shows
  // that the estimate was not used.
  HarnessRunCost reported;
  assignment_review_run_cost(reported, "openai", "gpt-4o-mini",
                             {UsageFields{7, 3, 2, 5}, "r", false}, input);
  EXPECT_EQ(reported.usage_source, UsageSource::Provider);
  EXPECT_EQ(reported.input_tokens_uncached, 7u);
  EXPECT_EQ(reported.input_tokens_cache_read, 3u);
  EXPECT_EQ(reported.input_tokens_cache_write, 2u);
  EXPECT_EQ(reported.output_tokens, 5u);
}

// The gate with an allow rule for the mails' sender, so that the decision and the user's
// setting are what narrows it.
PrivacyGate review_gate(MailPrivacyMode mode) {
  return PrivacyGate(
      {MailRule::create(RuleType::Allow, "wang@example.com", {}, RuleAction::AiJudge, 10)}, mode);
}

TEST(AssignmentReviewEvents, PreviewIsCutAfter240Characters) {
  MailEvent e;
  e.id = "event_1";
  e.sender = "wang@example.com";
  e.decision = MailDecision::Normal;
  e.privacy_level = PrivacyLevel::S4MailBody;
  // One length on the limit and one just past it: 240 characters pass whole, 241 lose the last and
  // gain "...". The character takes three bytes in UTF-8, so the cut falls at byte 720; a limit
  // counted in bytes would keep only 80 characters.
  for (size_t n : {240u, 241u}) {
    std::string preview;
    for (size_t i = 0; i < n; ++i) preview += "预";
    e.body_preview = preview;
    auto shown = assignment_review_event(review_gate(MailPrivacyMode::Standard), e);
    ASSERT_TRUE(shown && shown->preview);
    EXPECT_EQ(*shown->preview, n == 240 ? preview : preview.substr(0, 240 * 3) + "...");
  }
}

// Text on both sides of the object is ignored, and content sent in parts is joined before the
// object is looked for, since neither half parses alone. The second call has the same input hash
// as the first but must return the second reply, so a successful verdict is not reused either.
TEST_F(AssignmentReviewTask, ReadsTheObjectOutOfProseAndSplitParts) {
  server_->push(
      ScriptedReply::content("结论如下 {\"satisfied\": true, \"rationale\": \"a\"} 完毕"));
  server_->push(ScriptedReply::content_parts({"{\"satisfied\": false,", "\"rationale\": \"b\"}"}));
  for (const auto& [satisfied, rationale] : {std::pair{true, "a"}, std::pair{false, "b"}}) {
    auto out = review(endpoint_);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output->satisfied, satisfied);
    EXPECT_EQ(out->output->rationale, rationale);
  }
}

TEST(AssignmentReviewEvents, MatchingMailPassesTheGate) {
  MailEvent e;
  e.id = "event_9";
  e.sender = "wang@example.com";
  e.subject = "Re: 报价";
  e.received_at = UtcTime{1709280000, 0};
  e.body_preview = "已确认";
  // Set so that the whole-struct comparison would show it if body text ever took the place of the
  // preview or summary.
  e.body_text = "正文不会出现";
  e.ai_summary = "王经理确认报价";
  e.decision = MailDecision::Important;
  e.privacy_level = PrivacyLevel::S4MailBody;
  struct Case {
    MailDecision decision;
    MailPrivacyMode mode;
    std::optional<AssignmentReviewEvent> want;
  };
  const AssignmentReviewEvent open{"event_9",
                                   "Re: 报价",
                                   "wang@example.com",
                                   "2024-03-01T08:00:00Z",
                                   std::string("王经理确认报价"),
                                   std::string("已确认")};
  // The narrowed form keeps id, subject, sender and time and loses both texts drawn from the
  // content, the AI summary as well as the preview.
  AssignmentReviewEvent headers = open;
  headers.summary.reset();
  headers.preview.reset();
  // Either the user's mode or the decision can narrow a mail: headers-only mode does it to an
  // important mail, a protected decision does it in standard mode. A pending mail is shown in
  // full. An ignored one yields nothing at all, in spite of the allow rule.
  const Case cases[] = {
      {MailDecision::Important, MailPrivacyMode::Standard, open},
      {MailDecision::Pending, MailPrivacyMode::Standard, open},
      {MailDecision::Important, MailPrivacyMode::HeadersOnly, headers},
      {MailDecision::Protected, MailPrivacyMode::Standard, headers},
      {MailDecision::Ignored, MailPrivacyMode::Standard, std::nullopt},
  };
  for (const Case& c : cases) {
    e.decision = c.decision;
    EXPECT_EQ(assignment_review_event(review_gate(c.mode), e), c.want) << enum_name(c.decision);
  }
}

// A well-formed answer with a blank rationale is refused, because the rationale is trimmed before
// the check. The failure is stored but does not block the next attempt: two calls make two
// requests and two failed runs.
TEST_F(AssignmentReviewTask, BlankRationaleFailsAndTheNextCheckRunsAgain) {
  server_->push_n(ScriptedReply::content(R"({"satisfied": false, "rationale": "   "})"), 2);
  for (int i = 0; i < 2; ++i) {
    auto out = review(endpoint_);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "validation error: assignment review rationale is empty");
  }
  EXPECT_EQ(server_->request_count(), 2u);
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& run : all) {
    EXPECT_EQ(run.status, HarnessRunStatus::Failed);
    EXPECT_EQ(run.error_code, "validation_error");
  }
}

TEST_F(AssignmentReviewTask, ErrorTexts) {
  struct Case {
    const char* name;
    std::function<void(TierEndpoint&)> change;
    std::optional<ScriptedReply> reply;
    std::string text;
    std::string code;
  };
  // Provider names are trimmed and lower-cased before they are compared and printed, so " Claude "
  // is reported as claude. A missing key and a blank one have different messages. An HTTP error
  // body is cut at 512 characters, so 600 come out as 512 plus "...". The missing rationale is
  // reported at column 18, the closing brace of the answer.
  const std::vector<Case> cases = {
      {"local", [](TierEndpoint& e) { e.provider = " Local "; }, std::nullopt,
       "validation error: assignment review requires a configured model endpoint",
       "validation_error"},
      {"no key", [](TierEndpoint& e) { e.api_key.reset(); }, std::nullopt,
       "validation error: assignment review endpoint is missing API key", "validation_error"},
      {"provider", [](TierEndpoint& e) { e.provider = " Claude "; }, std::nullopt,
       "adapter error: assignment review provider is not supported yet: claude", "adapter_error"},
      {"blank key", [](TierEndpoint& e) { e.api_key = " "; }, std::nullopt,
       "validation error: assignment review API key is required", "validation_error"},
      {"blank model", [](TierEndpoint& e) { e.model = ""; }, std::nullopt,
       "validation error: assignment review model is required", "validation_error"},
      {"http", [](TierEndpoint&) {}, ScriptedReply::raw(503, "busy"),
       "adapter error: assignment review API returned HTTP 503: busy", "adapter_error"},
      {"long http body", [](TierEndpoint&) {}, ScriptedReply::raw(500, std::string(600, 'e')),
       "adapter error: assignment review API returned HTTP 500: " + std::string(512, 'e') + "...",
       "adapter_error"},
      {"missing member", [](TierEndpoint&) {}, ScriptedReply::content(R"({"satisfied":true})"),
       "validation error: invalid assignment review output: missing field `rationale` at line 1 "
       "column 18",
       "validation_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cases that get as far as the server queue a reply. One queued for a case refused
    // earlier would stay there and answer a later case.
    if (c.reply) server_->push(*c.reply);
    // Each case changes its own copy, so a removed key or renamed provider does not carry over to
    // the next.
    TierEndpoint endpoint = endpoint_;
    c.change(endpoint);
    auto out = review(endpoint);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), c.text);
    EXPECT_EQ(out.error().code(), c.code);
  }
  // All cases share one store and one input hash, so the count shows two things: a review refused
  // before any request still leaves a run, and no failed run is reused.
  EXPECT_EQ(runs().size(), cases.size());
}

}  // namespace
}  // namespace tandrel
