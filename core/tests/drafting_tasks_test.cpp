// The drafting, decision and thread tasks: their output checks, the run rows they leave against a
// scripted model, reuse of an identical decision extraction, and what the composer is given.
#include "core/harness/drafting_tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "core/store/sqlite_store.h"
#include "core/text/text_helpers.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

// The parse result is dereferenced unchecked, so callers must pass a valid RFC 3339 text.
UtcTime drafting_tasks_at(std::string_view text) { return *parse_rfc3339(text); }

// Turns a check's result into text, so passing and failing cases compare against plain strings.
std::string check_text(const CoreResult<void>& r) { return r ? "ok" : r.error().to_string(); }

// The gate with an allow rule for the sender of these mails, so that the decision and the user's
// setting are what narrows it.
PrivacyGate gate_for(MailPrivacyMode mode) {
  return PrivacyGate(
      {MailRule::create(RuleType::Allow, "wang@example.com", {}, RuleAction::AiJudge, 10)}, mode);
}

// A mail of that sender triaged on its body.
MailEvent mail_of(MailDecision decision) {
  // Body, preview and summary stay unset. Tests that need such texts add them, and the decision is
  // the one input that changes what the gate allows for this mail.
  MailEvent e;
  e.id = "event_1";
  e.sender = "wang@example.com";
  e.subject = "报价";
  e.decision = decision;
  e.privacy_level = PrivacyLevel::S4MailBody;
  return e;
}

// Some inputs below carry two faults at once. The single error that comes back shows which check
// runs first, so changing the order of the checks breaks this test even if each check still works.
TEST(DraftingChecks, RejectBlankTextsInOrder) {
  const ComposeDraft draft{"主题", "正文", {"a@example.com"}, {}, "zh"};
  ComposeDraft no_to = draft;
  no_to.recipients_to.clear();
  ComposeDraft blank_subject = draft;
  // U+3000 is the ideographic space, three bytes in UTF-8. It has to count as blank, which a test
  // for ASCII whitespace alone would miss.
  blank_subject.subject = "\u3000";
  // Built from no_to, so both the body and the recipients are at fault. The expected error names
  // the body, which means the body is checked before recipients_to.
  ComposeDraft blank_body = no_to;
  blank_body.body = " ";
  const ExtractedDecision decision{"确认报价",  "请确认", {}, std::nullopt, DecisionUrgency::Normal,
                                   std::nullopt};
  ExtractedDecision blank_evidence = decision;
  blank_evidence.evidence_excerpt = " \n";
  // Built from blank_evidence, so ask_text and evidence_excerpt are both blank, and the error must
  // name ask_text.
  ExtractedDecision blank_ask = blank_evidence;
  blank_ask.ask_text = "";
  const SynthesizedThread thread{"报价", "等待确认", {}, {}, {}, ThreadUrgency::Watch};
  SynthesizedThread blank_summary = thread;
  blank_summary.status_summary = " ";

  // An outcome without any decision passes, since finding none is a valid answer. A refusal or a
  // no-thread answer passes only with a reason that is not blank.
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
  // The results were all computed while the table was built, so the loop only compares them. The
  // index in the message is what identifies a failing row.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(check_text(cases[i].first), cases[i].second) << "case " << i;
  }
}

// Body and summary are offered in every case, and only the access the gate returns decides whether
// they reach the request. Normal and important mail passes in standard mode. Protected or ignored
// mail loses both texts, and so does normal mail when the user's setting is headers only.
TEST(DraftingInputs, TheGateDecidesWhatTheComposerGets) {
  struct Case {
    MailDecision decision;
    MailPrivacyMode mode;
    bool body;
    bool summary;
  };
  const Case cases[] = {
      {MailDecision::Normal, MailPrivacyMode::Standard, true, true},
      {MailDecision::Important, MailPrivacyMode::Standard, true, true},
      {MailDecision::Protected, MailPrivacyMode::Standard, false, false},
      {MailDecision::Ignored, MailPrivacyMode::Standard, false, false},
      {MailDecision::Normal, MailPrivacyMode::HeadersOnly, false, false},
  };
  for (const Case& c : cases) {
    // Normal appears in two rows, so the suffix tells the headers-only one apart in a failure
    // message.
    SCOPED_TRACE(std::string(enum_name(c.decision)) +
                 (c.mode == MailPrivacyMode::HeadersOnly ? " S3" : ""));
    ComposeReplyValues values;
    // A self introduction made only of blanks is dropped instead of being sent as an empty trait,
    // whatever the gate says about the mail.
    values.input.self_introduction = std::string(" \u3000");
    values.input.source_body = std::string("机密正文");
    values.input.source_summary = std::string("机密摘要");
    values.source_access = gate_for(c.mode).access(mail_of(c.decision), AccessLevel::Body);
    const ComposeReplyInput sent = compose_request_from_values(values);
    EXPECT_FALSE(sent.self_introduction);
    EXPECT_EQ(sent.source_body.has_value(), c.body);
    EXPECT_EQ(sent.source_summary.has_value(), c.summary);
    // The level recorded for the run follows the same access as the texts: Body when they were let
    // through, Header when they were withheld. Both must come from one access value, or the run
    // row would misstate what the model saw.
    EXPECT_EQ(compose_reply_request("event_1", "h", values.source_access).access_level,
              c.body ? AccessLevel::Body : AccessLevel::Header);
  }
  // The counterpart to the blank introduction above: a real text is carried over unchanged.
  ComposeReplyValues kept;
  kept.input.self_introduction = std::string("我是小李");
  kept.source_access =
      gate_for(MailPrivacyMode::Standard).access(mail_of(MailDecision::Normal), AccessLevel::Body);
  EXPECT_EQ(compose_request_from_values(kept).self_introduction, "我是小李");
}

// Members of a thread are filtered one by one. An ignored mail is dropped from the cluster, while
// a protected mail or the headers-only setting keeps the member but removes its summary.
TEST(DraftingInputs, ThreadMembersPassTheGate) {
  MailEvent e = mail_of(MailDecision::Normal);
  e.received_at = drafting_tasks_at("2024-03-01T08:00:00Z");
  e.ai_summary = "对方报价 30 万";
  e.body_preview = "预览";
  e.body_text = "正文";
  struct Case {
    MailDecision decision;
    MailPrivacyMode mode;
    bool included;
    bool summary;
  };
  const Case cases[] = {
      {MailDecision::Normal, MailPrivacyMode::Standard, true, true},
      {MailDecision::Normal, MailPrivacyMode::HeadersOnly, true, false},
      {MailDecision::Protected, MailPrivacyMode::Standard, true, false},
      {MailDecision::Ignored, MailPrivacyMode::Standard, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(enum_name(c.decision));
    e.decision = c.decision;
    // The second member is a copy with its decision set to Normal, so it stays in every case. It
    // shows that dropping or trimming its neighbour does not remove it, and being last it also
    // shows that the order is kept.
    MailEvent other = e;
    other.id = "event_0";
    other.decision = MailDecision::Normal;
    const EventCluster gated =
        gate_thread_cluster(EventCluster{"example.com", "报价", {e, other}}, gate_for(c.mode));
    EXPECT_EQ(gated.sender_domain, "example.com");
    EXPECT_EQ(gated.subject_signature, "报价");
    ASSERT_EQ(gated.members.size(), c.included ? 2u : 1u);
    EXPECT_EQ(gated.members.back().id, "event_0");
    // With the ignored mail gone, the front member is event_0, so the checks on event_1 below
    // would look at the wrong mail.
    if (!c.included) continue;
    const MailEvent& shown = gated.members.front();
    EXPECT_EQ(shown.id, "event_1");
    EXPECT_EQ(shown.subject, "报价");
    EXPECT_EQ(shown.sender, "wang@example.com");
    EXPECT_EQ(shown.received_at, e.received_at);
    EXPECT_EQ(shown.ai_summary.has_value(), c.summary);
    // Preview and body are cleared for every member that stays, even where the gate allows the
    // summary.
    EXPECT_FALSE(shown.body_preview || shown.body_text);
  }
}

TEST(DraftingInputs, DecisionExtractionInputWritesAbsentHashesAsNull) {
  // The initializer is positional, so its order must match the struct's fields. The empty entries
  // stand for an absent body, summary and focus context.
  const DecisionExtractionInput input{"event_1",    "7", "报价", "wang@example.com", "abc",
                                      std::nullopt, {},  {},     {"focus_1"}};
  // An absent hash keeps its key with a null value. This text matters because it is the identity
  // of an extraction: dropping or reordering a key would alter it for the same mail.
  EXPECT_EQ(*to_json_text(input),
            R"({"event_id":"event_1","message_uid":"7","subject":"报价",)"
            R"("sender":"wang@example.com","body_preview_hash":"abc","body_text_hash":null,)"
            R"("ai_summary_hash":null,"focus_context_hash":null,"focus_hits":["focus_1"]})");
}

TEST(DraftingInputs, DecisionExtractionInputHashesTheTextsAndSortsTheHits) {
  MailEvent e;
  e.id = "event_1";
  e.message_uid = "42";
  e.subject = "报价";
  e.sender = "wang@example.com";
  e.body_preview = "预览";
  e.ai_summary = "摘要";
  e.received_at = drafting_tasks_at("2024-03-01T08:00:00Z");
  // The hits are given out of order, and focus_a comes twice with different priorities and kinds.
  const std::vector<FocusHit> hits = {
      {"focus_b", FocusPriority::Normal, HitKind::Keyword, "报价"},
      {"focus_a", FocusPriority::Top, HitKind::AiSemantic, std::nullopt},
      {"focus_a", FocusPriority::Normal, HitKind::Keyword, "合同"},
  };
  // Each hit becomes "id:priority:kind" without its matched term, and the list is sorted as text,
  // so "focus_a:normal:keyword" precedes "focus_a:top:ai_semantic" although Top was given first.
  // Preview and summary go in as SHA-256 hashes, the unset body stays absent, and the focus
  // context hash is passed through as it is.
  const DecisionExtractionInput input = decision_extraction_input(e, "fhash", hits);
  EXPECT_EQ(input, (DecisionExtractionInput{"event_1",
                                            "42",
                                            "报价",
                                            "wang@example.com",
                                            sha256_hex("预览"),
                                            std::nullopt,
                                            sha256_hex("摘要"),
                                            "fhash",
                                            {"focus_a:normal:keyword", "focus_a:top:ai_semantic",
                                             "focus_b:normal:keyword"}}));
  // The received time is not part of the identity: a later copy of the mail reuses the run.
  MailEvent later = e;
  later.received_at = drafting_tasks_at("2024-03-02T08:00:00Z");
  EXPECT_EQ(decision_extraction_input(later, "fhash", hits), input);
}

class DraftingTasks : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use the store and
  // server without checking them again. The server has to be started before the endpoint is built,
  // because its base URL is known only then.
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

  // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns one. On failure it gives an empty list, which the size checks in the
  // callers then catch.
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
  // The reply is well-formed JSON but has no recipients, so it gets as far as the output check
  // before it fails.
  server_->push(ScriptedReply::content(R"({"subject":"Re: 报价","body":"好的"})"));
  ComposeReplyValues values;
  values.input.language_preference = "zh-CN";
  // Protected mail is asked for at Body level and granted less, which is why the run row below
  // shows Header.
  values.source_access = gate_for(MailPrivacyMode::Standard)
                             .access(mail_of(MailDecision::Protected), AccessLevel::Body);
  auto out =
      run_compose_reply_task(*store_, compose_reply_request("event_1", "h1", values.source_access),
                             HarnessRunCost::from_route(route_), endpoint_, values);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "validation error: compose reply recipients_to is required");
  // The failure still leaves one row, with the error code, limits, model and tier filled in. A
  // rejected reply therefore stays visible in the store instead of vanishing with the returned
  // error.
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
  // Only one reply is scripted, for two calls with the same request. The second must be answered
  // from the stored run.
  server_->push(ScriptedReply::content(R"({"is_decision_request":false})"));
  // The hash is taken from this key, not from the extractor input or the gated mail passed to the
  // task. Reuse therefore depends on the hash in the request.
  const DecisionExtractionInput key{"event_1", "7", "报价", "wang@example.com", "p",
                                    "b",       {},  {},     {"focus_1"}};
  DecisionExtractorInput input;
  input.sender = "wang@example.com";
  input.subject = "报价";
  input.received_at = drafting_tasks_at("2024-03-01T08:00:00Z");
  auto hash = harness_input_hash(key);
  ASSERT_TRUE(hash);
  GatedMail mail;
  mail.preview = "预览";
  mail.body_text = "正文";
  auto first =
      run_extract_decision_task(*store_, extract_decision_request("event_1", *hash),
                                HarnessRunCost::from_route(route_), endpoint_, input, mail);
  auto second =
      run_extract_decision_task(*store_, extract_decision_request("event_1", *hash),
                                HarnessRunCost::from_route(route_), endpoint_, input, mail);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  ASSERT_TRUE(first->output);
  // The output is present but holds no decision: "not a decision request" is a successful result,
  // distinct from a missing output.
  EXPECT_FALSE(first->output->decision);
  // Reuse shows in three ways: the second result carries the first run's id, the server saw a
  // single request, and no second row was written.
  EXPECT_TRUE(second->is_reused());
  EXPECT_EQ(second->run.id, first->run.id);
  EXPECT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(first->run.access_level, AccessLevel::Body);
}

// Each text carries its own marker. The first three sit in the mail that passes through the gate,
// the other three in the input the caller fills, so a marker found in the request tells which
// source it came from.
TEST_F(DraftingTasks, DecisionExtractionSendsOnlyWhatTheGateLetThrough) {
  MailEvent e = mail_of(MailDecision::Normal);
  e.body_preview = "预览-标记甲";
  e.body_text = "正文-标记乙";
  e.ai_summary = "摘要-标记丙";
  DecisionExtractorInput input;
  input.sender = "wang@example.com";
  input.subject = "报价";
  input.ai_summary = "调用方摘要-标记丁";
  input.sanitized_preview = "调用方预览-标记戊";
  input.body_text = "调用方正文-标记己";
  input.received_at = drafting_tasks_at("2024-03-01T08:00:00Z");
  struct Case {
    MailDecision decision;
    MailPrivacyMode mode;
    bool texts;
  };
  const Case cases[] = {
      {MailDecision::Normal, MailPrivacyMode::Standard, true},
      {MailDecision::Protected, MailPrivacyMode::Standard, false},
      {MailDecision::Important, MailPrivacyMode::HeadersOnly, false},
  };
  // Each case gets its own hash: 64 times 'a', then 'b', then 'c'. With a shared hash the later
  // cases would reuse the first run, send nothing, and leave the checks reading the first request
  // again.
  char hash = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(enum_name(c.decision));
    e.decision = c.decision;
    server_->push(ScriptedReply::content(R"({"is_decision_request":false})"));
    auto out = run_extract_decision_task(
        *store_, extract_decision_request("event_1", std::string(64, hash++)),
        HarnessRunCost::from_route(route_), endpoint_, input,
        gate_for(c.mode).mail(e, AccessLevel::Body));
    ASSERT_TRUE(out) << out.error().to_string();
    // Takes the latest request, the one this case has just caused.
    const std::string body = server_->requests().back().body;
    for (const char* marker : {"标记甲", "标记乙", "标记丙"}) {
      // The standard case expects the markers to be present, which also proves that they appear in
      // the body as raw UTF-8. Without it, the absence checks could pass merely because the text
      // was escaped.
      EXPECT_EQ(body.find(marker) != std::string::npos, c.texts) << marker;
    }
    // The caller's own texts never stand in for the gated ones.
    for (const char* marker : {"标记丁", "标记戊", "标记己"}) {
      EXPECT_EQ(body.find(marker), std::string::npos) << marker;
    }
  }
}

TEST_F(DraftingTasks, ThreadTaskPassesTheClientsErrorOn) {
  // The title is blank while the summary is filled in, so the title alone causes the error.
  server_->push(ScriptedReply::content(R"({"title":" ","status_summary":"等待"})"));
  const ThreadSynthesisValues values{
      EventCluster{"example.com", "报价", {mail_of(MailDecision::Normal)}}, {}, {}, {}};
  auto out = run_synthesize_thread_line_task(
      *store_, synthesize_thread_line_request("event_1", "h2"), HarnessRunCost::from_route(route_),
      endpoint_, values, gate_for(MailPrivacyMode::Standard));
  ASSERT_FALSE(out);
  // The wording "thread synthesizer title" differs from the "thread status_summary" style of
  // check_thread_outcome. The error must reach the caller unchanged, and the run is still recorded
  // as failed.
  EXPECT_EQ(out.error().to_string(), "validation error: thread synthesizer title is required");
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, HarnessRunStatus::Failed);
  EXPECT_EQ(all[0].access_level, AccessLevel::SanitizedSummary);
}

TEST_F(DraftingTasks, ThreadOfOnlyIgnoredMailIsNeverSent) {
  MailEvent ignored = mail_of(MailDecision::Ignored);
  ignored.subject = "MARKIGNORED 促销";
  // Every member is ignored, so the gate leaves the cluster empty. No reply is scripted because no
  // request is expected.
  const ThreadSynthesisValues values{
      EventCluster{"example.com", "MARKIGNORED", {ignored, ignored}}, {}, {}, {}};
  auto out = run_synthesize_thread_line_task(
      *store_, synthesize_thread_line_request("event_1", "h3"), HarnessRunCost::from_route(route_),
      endpoint_, values, gate_for(MailPrivacyMode::Standard));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(),
            "validation error: thread cluster has no mail the model may read");
  // The refusal comes before the model call and before a run is recorded, unlike a bad reply,
  // which leaves a failed row. Moving the check after either step would break one of these two
  // expectations.
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace tandrel
