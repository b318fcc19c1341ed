// AI processing of stored mail: the progress records of a batch, the automatic run with AI off,
// one event on request, decision extraction with its fallback, the guard against counting an
// untouched pending event as processed, the whole path against a scripted model server,
// decisions the rules gave, which no AI run replaces, the bounded retries of mail whose
// processing keeps failing, and the step after the triage that the intake shares.
#include "app/ai/ai_processing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/ai/after_triage.h"
#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/decisions/decision_service.h"
#include "app/tests/service_test_support.h"
#include "app/views/mail_feed.h"
#include "app/views/view_service.h"
#include "core/reminder/backlog_notice.h"
#include "testing/openai_server.h"

namespace tandrel {

// Failing comparisons show the record as its payload text.
void PrintTo(const AiProgressDto& d, std::ostream* os) {
  auto text = d.to_json();
  *os << (text ? *text : text.error().to_string());
}

namespace {

using testing_support::audit_notes;
using testing_support::Note;

AiProgressDto rec(std::optional<std::string> id, std::optional<std::string> subject,
                  AiProgressStage stage, uint64_t processed, uint64_t total, bool done, bool ok,
                  std::optional<std::string> error = std::nullopt) {
  return AiProgressDto{std::move(id),   std::move(subject), stage, processed, total, done, ok,
                       std::move(error)};
}

TEST(AiProgressDto, PayloadKeysInOrderWithNulls) {
  auto whole =
      rec(std::nullopt, std::nullopt, AiProgressStage::Queued, 0, 2, false, true).to_json();
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, R"({"eventId":null,"subject":null,"stage":"queued","processed":0,"total":2,)"
                    R"("done":false,"ok":true,"error":null})");
  auto one =
      rec("event_1", "预算", AiProgressStage::Failed, 1, 2, false, false, "core: x").to_json();
  ASSERT_TRUE(one);
  EXPECT_EQ(*one,
            R"({"eventId":"event_1","subject":"预算","stage":"failed","processed":1,"total":2,)"
            R"("done":false,"ok":false,"error":"core: x"})");
}

class AiProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    views_ = service_->services.views;
  }

  MailEvent add_event(std::string id, std::string subject, int64_t received,
                      MailDecision decision = MailDecision::Pending,
                      std::optional<UtcTime> ai_processed_at = std::nullopt) {
    IncomingMessage m;
    m.mailbox_id = "mbx_1";
    m.message_uid = id;
    m.sender = "boss@corp.example";
    m.subject = std::move(subject);
    m.received_at = UtcTime{received, 0};
    MailEvent e = MailEvent::create(m);
    e.id = std::move(id);
    e.decision = decision;
    e.ai_processed_at = ai_processed_at;
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  MailEvent stored(const std::string& id) {
    auto all = store().list_mail_events();
    EXPECT_TRUE(all);
    for (const auto& e : *all) {
      if (e.id == id) return e;
    }
    ADD_FAILURE() << "no event " << id;
    return {};
  }

  AiProgressSink recorder() {
    return [this](AiProgressDto d) { records_.push_back(std::move(d)); };
  }

  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<TestApp> service_;
  std::shared_ptr<ViewService> views_;
  std::vector<AiProgressDto> records_;
};

TEST_F(AiProcessingTest, BatchGoesOnAfterAFailureAndReportsEveryStep) {
  add_event("event_old", "旧邮件", 1700000000);
  add_event("event_new", "新邮件", 1700000100);
  add_event("event_done", "已处理", 1700000200, MailDecision::Normal, UtcTime{1700000300, 0});

  std::vector<std::string> asked;
  auto count = process_pending_events(*service_->context(), recorder(), [&](const std::string& id) {
    asked.push_back(id);
    if (id == "event_new") return AppResult<bool>(unexpected(AppError::Validation("模型超时")));
    return AppResult<bool>(true);
  });
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(*count, 1u);
  // Pending events only, newest first.
  EXPECT_EQ(asked, (std::vector<std::string>{"event_new", "event_old"}));
  EXPECT_EQ(records_,
            (std::vector<AiProgressDto>{
                rec(std::nullopt, std::nullopt, AiProgressStage::Queued, 0, 2, false, true),
                rec("event_new", "新邮件", AiProgressStage::Processing, 0, 2, false, true),
                rec("event_new", "新邮件", AiProgressStage::Failed, 1, 2, false, false,
                    "validation: 模型超时"),
                rec("event_old", "旧邮件", AiProgressStage::Processing, 1, 2, false, true),
                rec("event_old", "旧邮件", AiProgressStage::Succeeded, 2, 2, false, true),
                rec(std::nullopt, std::nullopt, AiProgressStage::Completed, 1, 2, true, false,
                    "validation: 模型超时"),
            }));
  EXPECT_EQ(audit_notes(*service_),
            (std::vector<Note>{{"AI 处理未处理邮件", "成功 1 封，失败 1 封", "ai-batch"}}));
}

TEST_F(AiProcessingTest, BatchTakesPendingAndUnruledMailAndReportsSkips) {
  add_event("event_pending", "待处理", 1700000000);
  add_event("event_skip", "会被跳过", 1700000050);
  // Decided by rules (no ai_processed_at): never taken.
  add_event("event_ignored", "广告", 1700000100, MailDecision::Ignored);
  add_event("event_protected", "工资", 1700000200, MailDecision::Protected);
  add_event("event_notify", "提醒", 1700000400, MailDecision::Important);
  // No allow rule matched: normal on its headers until the AI has read them.
  add_event("event_metadata", "通知", 1700000300, MailDecision::Normal);

  // The counts the page and the chat show are the batch's total.
  auto counted = service_->ai().count_events_pending_ai();
  ASSERT_TRUE(counted) << counted.error().to_string();
  EXPECT_EQ(*counted, 3u);
  auto status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(status->ai_disabled_pending_count, 3u);

  std::vector<std::string> asked;
  auto count = process_pending_events(*service_->context(), recorder(), [&](const std::string& id) {
    asked.push_back(id);
    return AppResult<bool>(id != "event_skip");
  });
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(asked, (std::vector<std::string>{"event_metadata", "event_skip", "event_pending"}));
  EXPECT_EQ(records_,
            (std::vector<AiProgressDto>{
                rec(std::nullopt, std::nullopt, AiProgressStage::Queued, 0, 3, false, true),
                rec("event_metadata", "通知", AiProgressStage::Processing, 0, 3, false, true),
                rec("event_metadata", "通知", AiProgressStage::Succeeded, 1, 3, false, true),
                rec("event_skip", "会被跳过", AiProgressStage::Processing, 1, 3, false, true),
                rec("event_skip", "会被跳过", AiProgressStage::Skipped, 2, 3, false, true),
                rec("event_pending", "待处理", AiProgressStage::Processing, 2, 3, false, true),
                rec("event_pending", "待处理", AiProgressStage::Succeeded, 3, 3, false, true),
                rec(std::nullopt, std::nullopt, AiProgressStage::Completed, 2, 3, true, true),
            }));
  EXPECT_EQ(audit_notes(*service_), (std::vector<Note>{{"AI 处理未处理邮件", "2 封", "ai-batch"}}));
}

// The one predicate behind the counts, the batch, the automatic passes and the single-mail
// request, over what each disposition (and each AI outcome) leaves stored.
TEST(AiPendingPredicate, OneTableOverEveryDisposition) {
  const UtcTime stamped{1700000300, 0};
  const struct {
    const char* state;
    MailDecision decision;
    std::optional<UtcTime> ai_processed_at;
    bool awaits;
    bool by_rule;
  } cases[] = {
      {"ai_judge or create_task, AI path not run or failed", MailDecision::Pending, std::nullopt,
       true, false},
      {"metadata_only: no allow rule matched", MailDecision::Normal, std::nullopt, true, false},
      {"ignored by a block rule", MailDecision::Ignored, std::nullopt, false, true},
      {"protected by a protect rule", MailDecision::Protected, std::nullopt, false, true},
      {"notify_only", MailDecision::Important, std::nullopt, false, true},
      {"AI decided important", MailDecision::Important, stamped, false, false},
      {"AI decided normal", MailDecision::Normal, stamped, false, false},
      {"ignored after an earlier AI run", MailDecision::Ignored, stamped, false, false},
  };
  for (const auto& c : cases) {
    MailEvent e;
    e.decision = c.decision;
    e.ai_processed_at = c.ai_processed_at;
    EXPECT_EQ(awaits_ai_processing(e), c.awaits) << c.state;
    EXPECT_EQ(decided_by_rule(e), c.by_rule) << c.state;
    // A due automatic pass takes exactly what awaits processing.
    EXPECT_EQ(due_for_automatic_ai(e, stamped), c.awaits) << c.state;
  }
}

TEST_F(AiProcessingTest, NoPendingEventsGivesTwoRecordsAndNoNote) {
  add_event("event_done", "已处理", 1700000200, MailDecision::Normal, UtcTime{1700000300, 0});
  auto count = service_->ai().process_unprocessed_with_ai(recorder());
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(records_,
            (std::vector<AiProgressDto>{
                rec(std::nullopt, std::nullopt, AiProgressStage::Queued, 0, 0, true, true),
                rec(std::nullopt, std::nullopt, AiProgressStage::Completed, 0, 0, true, true),
            }));
  EXPECT_TRUE(audit_notes(*service_).empty());
}

TEST_F(AiProcessingTest, AutomaticRunWithAiOffDoesNothing) {
  ASSERT_FALSE(service_->ai_runtime->read([](const AiRuntime& ai) { return ai.enabled; }));
  const MailEvent before = add_event("event_1", "待处理", 1700000000);
  for (std::string_view source : {"background", "manual-scan"}) {
    auto count = service_->ai().auto_process_pending_with_ai(source);
    ASSERT_TRUE(count) << count.error().to_string();
    EXPECT_EQ(*count, 0u);
  }
  EXPECT_EQ(stored("event_1"), before);
  EXPECT_TRUE(audit_notes(*service_).empty());
  auto runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
}

TEST_F(AiProcessingTest, SingleEventUnknownIdIsNotFoundWithoutProgress) {
  auto r = service_->ai().process_event_with_ai("event_missing", recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "not found: event event_missing");
  EXPECT_TRUE(records_.empty());
}

TEST_F(AiProcessingTest, IneligibleEventsAreLeftAlone) {
  const UtcTime stamped{1700000300, 0};
  struct Case {
    MailDecision decision;
    std::optional<UtcTime> ai_processed_at;
  };
  const Case cases[] = {
      {MailDecision::Ignored, stamped},     {MailDecision::Protected, stamped},
      {MailDecision::Pending, stamped},     {MailDecision::Important, std::nullopt},
      {MailDecision::Normal, std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    const MailEvent e = add_event("event_" + std::to_string(i++), "主题", 1700000000, c.decision,
                                  c.ai_processed_at);
    int calls = 0;
    auto r = extract_decisions_with(*service_->context(), e, [&](const MailEvent&) {
      ++calls;
      return AppResult<std::optional<DecisionItem>>();
    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(*r) << e.id;
    EXPECT_EQ(calls, 0) << e.id;
    EXPECT_EQ(stored(e.id), e);
  }
  // The decisions feature's own extractor gives the same answer for an ineligible event.
  auto own = extract_decisions_with(
      *service_->context(), stored("event_0"),
      [this](const MailEvent& e) { return service_->decisions().extract_decision(e); });
  ASSERT_TRUE(own);
  EXPECT_FALSE(*own);
  EXPECT_TRUE(audit_notes(*service_).empty());
}

TEST_F(AiProcessingTest, FailedExtractionMakesTheEventPendingAgain) {
  const MailEvent ok =
      add_event("event_ok", "会议", 1700000000, MailDecision::Important, UtcTime{1700000300, 0});
  auto fine = extract_decisions_with(*service_->context(), ok, [](const MailEvent&) {
    return AppResult<std::optional<DecisionItem>>();
  });
  ASSERT_TRUE(fine);
  EXPECT_TRUE(*fine);
  EXPECT_EQ(stored("event_ok"), ok);

  const MailEvent e =
      add_event("event_1", "合同", 1700000000, MailDecision::Normal, UtcTime{1700000300, 0});
  auto r = extract_decisions_with(*service_->context(), e, [](const MailEvent&) {
    return AppResult<std::optional<DecisionItem>>(unexpected(AppError::Validation("抽取失败")));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::Validation("抽取失败"));
  const MailEvent after = stored("event_1");
  EXPECT_FALSE(after.ai_processed_at.has_value());
  // Undecided again, so the batch, which takes only undecided mail, tries it once more.
  EXPECT_EQ(after.decision, MailDecision::Pending);
  EXPECT_TRUE(awaits_ai_processing(after));
  EXPECT_EQ(audit_notes(*service_),
            (std::vector<Note>{{"决断抽取失败回退", "validation: 抽取失败", "event_1"}}));
}

// The step after the triage, shared by the intake and the AI pass: the failures counted on a
// mail are forgotten only once the AI has judged it and its extraction held, and a failed
// extraction keeps both its count and the asks its candidates are owed.
TEST_F(AiProcessingTest, AfterTriageClearsFailuresOnlyOfJudgedMailAndKeepsOwedAsks) {
  const UtcTime stamped{1700000300, 0};
  struct Case {
    std::string id;
    MailDecision decision;
    std::optional<UtcTime> ai_processed_at;
    bool extraction_fails;
    bool settled;
    uint32_t attempts_after;
  };
  const Case cases[] = {
      // Judged, extracted: its earlier failures are forgotten.
      {"event_judged", MailDecision::Important, stamped, false, true, 0},
      // Judged, extraction failed: pending again with one failure more.
      {"event_fallback", MailDecision::Normal, stamped, true, false, 3},
      // A triage that failed (the intake's own): nothing is extracted and its count stays.
      {"event_failed_triage", MailDecision::Pending, std::nullopt, false, true, 2},
  };
  for (const Case& c : cases) {
    add_event(c.id, "主题", 1700000000, c.decision, c.ai_processed_at);
    auto counted = store().modify_mail_event(c.id, [](MailEvent& live) -> CoreResult<ChangeAction> {
      live.ai_failed_attempts = 2;
      live.ai_last_error = "model: timeout";
      live.ai_retry_at = UtcTime{1700000900, 0};
      return ChangeAction::Write;
    });
    ASSERT_TRUE(counted && *counted);
    int extractions = 0;
    int derivations = 0;
    const DecisionExtractor extract = [&](const MailEvent&) {
      ++extractions;
      if (c.extraction_fails) {
        return AppResult<std::optional<DecisionItem>>(unexpected(AppError::Validation("抽取失败")));
      }
      return AppResult<std::optional<DecisionItem>>();
    };
    const TriageCountStep derive = [&]() -> AppResult<uint64_t> { return ++derivations; };
    const TriageCountStep dispatch = []() -> AppResult<uint64_t> { return 0; };
    AfterTriage after(*service_->context(), extract, derive, dispatch);

    auto settled = after.settle(**counted, true);
    EXPECT_EQ(settled.has_value(), c.settled) << c.id;
    if (!settled) {
      EXPECT_EQ(settled.error(), AppError::Validation("抽取失败")) << c.id;
    }
    EXPECT_EQ(extractions, c.ai_processed_at ? 1 : 0) << c.id;
    const MailEvent after_step = stored(c.id);
    EXPECT_EQ(after_step.ai_failed_attempts, c.attempts_after) << c.id;
    EXPECT_EQ(after_step.ai_last_error.has_value(), c.attempts_after != 0) << c.id;
    // The candidates' asks are owed whatever the extraction gave, and derived once.
    ASSERT_TRUE(after.ask());
    ASSERT_TRUE(after.ask());
    EXPECT_EQ(derivations, 1) << c.id;
  }
}

// A failed derivation keeps the asks owed; a failed delivery is only noted against its target.
TEST_F(AiProcessingTest, AfterTriageKeepsAsksOwedPastAFailedDerivationAndNotesAFailedDelivery) {
  int derivations = 0;
  const DecisionExtractor extract = [](const MailEvent&) {
    return AppResult<std::optional<DecisionItem>>();
  };
  const TriageCountStep derive = [&]() -> AppResult<uint64_t> {
    if (++derivations == 1) return unexpected(AppError::Validation("忙"));
    return 1;
  };
  const TriageCountStep dispatch = []() -> AppResult<uint64_t> {
    return unexpected(AppError::Validation("通道不可用"));
  };
  AfterTriage after(*service_->context(), extract, derive, dispatch);
  // None owed: nothing is asked for.
  ASSERT_TRUE(after.ask());
  EXPECT_EQ(derivations, 0);
  const MailEvent e = add_event("event_1", "合同", 1700000000);
  ASSERT_TRUE(after.settle(e, true));
  EXPECT_FALSE(after.ask());
  ASSERT_TRUE(after.ask());
  ASSERT_TRUE(after.ask());
  EXPECT_EQ(derivations, 2);

  ASSERT_TRUE(after.deliver("event_1"));
  EXPECT_EQ(audit_notes(*service_),
            (std::vector<Note>{{"通知投递失败", "validation: 通道不可用", "event_1"}}));
}

TEST(AiReprocessCheck, UnchangedPendingEventIsNotASuccess) {
  MailEvent pending;
  pending.id = "event_1";
  MailEvent processed = pending;
  processed.ai_processed_at = UtcTime{1700000300, 0};
  EXPECT_TRUE(check_reprocessed(false, pending));
  EXPECT_TRUE(check_reprocessed(true, processed));
  auto r = check_reprocessed(true, pending);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "validation: AI 处理未完成，邮件仍待处理：event_1");
}

TEST_F(AiProcessingTest, PendingEventIsClassifiedOnceThroughTheScriptedModel) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  service_->ai_runtime->write([&](AiRuntime& r) {
    r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = server->base_url();
    r.text_model = r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
    r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
    r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = true;
  });
  server->push(testing::ScriptedReply::content(
      "{\"importance\":\"important\",\"score\":0.9,\"reason\":\"需要本周回复\","
      "\"action_items\":[],\"memory_candidates\":[],\"reminder\":null,"
      "\"used_memory_ids\":[],\"focus_project_ids\":[]}"));
  // The decision extraction that follows the classification.
  server->push(testing::ScriptedReply::content("{\"is_decision_request\":false}"));
  add_event("event_1", "季度预算确认", 1700000000);

  auto first = service_->ai().auto_process_pending_with_ai("background", recorder());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, 1u) << ::testing::PrintToString(audit_notes(*service_));
  const MailEvent after = stored("event_1");
  EXPECT_TRUE(after.ai_processed_at.has_value());
  EXPECT_EQ(after.decision, MailDecision::Important);
  EXPECT_EQ(server->request_count(), 2u);
  // An open page follows the automatic pass by its steps, ending in one finished run.
  std::vector<AiProgressStage> stages;
  for (const AiProgressDto& d : records_) stages.push_back(d.stage);
  EXPECT_EQ(stages,
            (std::vector<AiProgressStage>{AiProgressStage::Queued, AiProgressStage::Processing,
                                          AiProgressStage::Succeeded, AiProgressStage::Completed}));
  ASSERT_FALSE(records_.empty());
  EXPECT_TRUE(records_.back().done);
  EXPECT_EQ(records_.back().processed, 1u);
  // A pass that finds nothing due says nothing, or every tick would make the page re-read.
  records_.clear();
  auto idle = service_->ai().auto_process_pending_with_ai("background", recorder());
  ASSERT_TRUE(idle) << idle.error().to_string();
  EXPECT_EQ(*idle, 0u);
  EXPECT_TRUE(records_.empty());

  // Nothing is pending any more: the next batch asks the model nothing.
  auto second = service_->ai().process_unprocessed_with_ai(recorder());
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, 0u);
  EXPECT_EQ(server->request_count(), 2u);
  EXPECT_EQ(stored("event_1"), after);
}

// What the triage proposes to remember is asked about with the pass, not at the next read.
TEST_F(AiProcessingTest, AMemoryCandidateOfTheTriageComesWithItsAsk) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  testing_support::point_tiers_at(*service_, server->base_url());
  server->push(
      testing::ScriptedReply::content(testing_support::triage_reply_proposing("李总负责报价")));
  server->push(testing::ScriptedReply::content("{\"is_decision_request\":false}"));
  add_event("event_1", "报价", 1700000000);

  auto processed = service_->ai().ai_process_event("event_1");
  ASSERT_TRUE(processed) << processed.error().to_string();
  EXPECT_TRUE(*processed);
  auto candidates = service_->core->store()->list_memory_candidates();
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ(testing_support::candidates_without_ask(*service_), std::vector<std::string>{});
}

class AiBacklogSink final : public BubbleSink {
 public:
  CoreResult<void> publish(const BubbleSpecDto& payload) override {
    std::lock_guard lock(mutex);
    subjects.push_back(payload.subject);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> subjects;
};

// A day's mail waits while the AI is off; switching it on judges all of it in one batch, which
// tells of the important ones in one notice. Mail that comes after alerts on its own.
TEST_F(AiProcessingTest, MailThatWaitedForTheAiIsToldOfInOneNotice) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  testing_support::point_tiers_at(*service_, server->base_url());
  service_->ai_runtime->write([](AiRuntime& r) { r.enabled = false; });
  auto sink = std::make_shared<AiBacklogSink>();
  service_->bubble_sink = sink;
  const auto judged = [&](const char* importance) {
    server->push(testing::ScriptedReply::content(
        std::string(R"({"importance":")") + importance +
        R"(","score":0.9,"reason":"老板在等回复","action_items":[],"memory_candidates":[],)"
        R"("reminder":null,"used_memory_ids":[],"focus_project_ids":[]})"));
    server->push(testing::ScriptedReply::content(R"({"is_decision_request":false})"));
  };

  add_event("event_a", "季度预算确认", 1700000000);
  add_event("event_b", "合同续签", 1700000100, MailDecision::Normal);
  add_event("event_c", "周报", 1700000200, MailDecision::Normal);
  add_event("event_d", "报价单", 1700000300);
  auto off = service_->ai().auto_process_pending_with_ai("background");
  ASSERT_TRUE(off) << off.error().to_string();
  EXPECT_EQ(*off, 0u);
  EXPECT_EQ(server->request_count(), 0u);

  service_->ai_runtime->write([](AiRuntime& r) { r.enabled = true; });
  for (const char* importance : {"important", "normal", "important", "important"}) {
    judged(importance);
  }
  auto first = service_->ai().auto_process_pending_with_ai("background");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, 4u) << ::testing::PrintToString(audit_notes(*service_));
  ASSERT_EQ(sink->subjects, std::vector<std::string>{"AI 已分诊开启前收到的邮件"});
  // One notice, on the bubble and its twins on the other live channels; none of a mail's own.
  auto reminders = store().list_reminder_tasks();
  ASSERT_TRUE(reminders);
  ASSERT_FALSE(reminders->empty());
  for (const ReminderTask& r : *reminders) {
    EXPECT_EQ(r.event_id, reminders->front().event_id);
    EXPECT_EQ(r.title, "AI 已分诊开启前收到的邮件");
    // Newest first, the model judged 周报 normal and the other three important.
    EXPECT_EQ(r.body, "4 封邮件已分诊，其中 3 封重要：「报价单」「合同续签」「季度预算确认」");
  }
  for (const char* id : {"event_a", "event_b", "event_c", "event_d"}) {
    EXPECT_TRUE(stored(id).ai_processed_at) << id;
  }

  // Mail that arrives now is told of on its own.
  add_event("event_e", "今天能定吗", 1700000400);
  judged("important");
  auto later = service_->ai().auto_process_pending_with_ai("background");
  ASSERT_TRUE(later) << later.error().to_string();
  EXPECT_EQ(*later, 1u);
  EXPECT_EQ(sink->subjects, (std::vector<std::string>{"AI 已分诊开启前收到的邮件", "今天能定吗"}));
}

TEST(AiBacklogBody, SubjectsAreCutAndCounted) {
  EXPECT_EQ(ai_backlog_body(1, {" 合同 "}), "1 封邮件已分诊，其中 1 封重要：「合同」");
  EXPECT_EQ(ai_backlog_body(9, {"a", "b", "c", "d"}),
            "9 封邮件已分诊，其中 4 封重要：「a」「b」「c」等");
  EXPECT_EQ(ai_backlog_body(2, {std::string(40, 'x')}),
            "2 封邮件已分诊，其中 1 封重要：「" + std::string(30, 'x') + "...」");
}

TEST_F(AiProcessingTest, RuleDecisionsStandThroughEveryAiRun) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  service_->ai_runtime->write([&](AiRuntime& r) {
    r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = server->base_url();
    r.text_model = r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
    r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
    r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = true;
  });
  const std::vector<MailEvent> decided = {
      add_event("event_ignored", "广告", 1700000100, MailDecision::Ignored),
      add_event("event_protected", "工资", 1700000200, MailDecision::Protected),
      add_event("event_notify", "提醒", 1700000300, MailDecision::Important),
  };

  // One event on request: skipped, nothing sent, nothing written.
  for (const MailEvent& e : decided) {
    records_.clear();
    auto r = service_->ai().process_event_with_ai(e.id, recorder());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(*r);
    EXPECT_EQ(records_, (std::vector<AiProgressDto>{
                            rec(e.id, e.subject, AiProgressStage::Processing, 0, 1, false, true),
                            rec(e.id, e.subject, AiProgressStage::Skipped, 1, 1, true, true),
                        }));
    EXPECT_EQ(stored(e.id), e);
  }
  // The batches take none of them.
  auto count = service_->ai().auto_process_pending_with_ai("background");
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(*count, 0u);
  for (const MailEvent& e : decided) EXPECT_EQ(stored(e.id), e);
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_TRUE(audit_notes(*service_).empty());

  // An undecided event that a protect rule now matches takes the rule's decision, unasked.
  ASSERT_TRUE(store().upsert_mail_rule(
      MailRule::create(RuleType::Protect, "boss@corp.example", {}, RuleAction::AiJudge, 10)));
  add_event("event_new", "工资单", 1700000400);
  records_.clear();
  auto batch = service_->ai().process_unprocessed_with_ai(recorder());
  ASSERT_TRUE(batch) << batch.error().to_string();
  EXPECT_EQ(*batch, 0u);
  ASSERT_EQ(records_.size(), 4u);
  EXPECT_EQ(records_[2], rec("event_new", "工资单", AiProgressStage::Skipped, 1, 1, false, true));
  const MailEvent now_protected = stored("event_new");
  EXPECT_EQ(now_protected.decision, MailDecision::Protected);
  EXPECT_TRUE(decided_by_rule(now_protected));
  EXPECT_EQ(now_protected.privacy_level, PrivacyLevel::S3MailHeader);
  EXPECT_EQ(server->request_count(), 0u);
}

// A mail whose decision extraction the model keeps failing (evidence the mail does not hold,
// refused by the local check) is not sent back to the model on every background pass: the
// automatic passes try it three times, waiting 10 minutes and then an hour, and then leave it
// failed, visible in its row, until the user asks for it again.
TEST_F(AiProcessingTest, AMailThatKeepsFailingIsTriedThreeTimesThenWaitsForTheUser) {
  const UtcTime t0{1767225600, 0};  // 2026-01-01T00:00:00Z
  ManualClock clock(t0);
  ScopedClock scoped(clock);
  std::atomic<bool> extraction_passes{false};
  testing::OpenAiServerOptions options;
  options.responder = [&](const testing::RecordedRequest& r) {
    if (r.body.find("决断抽取") == std::string::npos) {
      return std::optional(testing::ScriptedReply::content(
          R"({"importance":"important","score":0.9,"reason":"老板要求付款","action_items":[],)"
          R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],)"
          R"("focus_project_ids":[]})"));
    }
    const std::string evidence = extraction_passes ? "请批准付款" : "请立即付款";
    return std::optional(testing::ScriptedReply::content(
        R"({"is_decision_request":true,"ask_text":"批准付款","urgency":"normal",)"
        R"("evidence_excerpt":")" +
        evidence + R"(","deadline":null,"deadline_source":null,"deadline_focus_id":null})"));
  };
  std::string why;
  auto server = testing::OpenAiServer::start(why, std::move(options));
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  service_->ai_runtime->write([&](AiRuntime& r) {
    r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = server->base_url();
    r.text_model = r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
    r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
    r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = true;
  });
  add_event("event_1", "请批准付款", t0.seconds - 60);
  const std::string refused =
      "core: validation error: decision extractor evidence_excerpt did not match the source "
      "mail (verbatim required)";

  // Four hours of background passes a minute apart: the model is asked (classification, then
  // extraction) at 0, after 10 minutes and after another hour, and never again.
  std::vector<int64_t> asked_at;
  size_t seen = 0;
  for (int64_t minute = 0; minute <= 240; ++minute) {
    clock.set(UtcTime{t0.seconds + minute * 60, 0});
    auto tick = service_->agent().background_tick();
    ASSERT_TRUE(tick) << tick.error().to_string();
    if (server->request_count() == seen) continue;
    EXPECT_EQ(server->request_count(), seen + 2) << "minute " << minute;
    seen = server->request_count();
    asked_at.push_back(minute * 60);
    const MailEvent e = stored("event_1");
    EXPECT_TRUE(awaits_ai_processing(e));
    EXPECT_EQ(e.ai_failed_attempts, asked_at.size());
    EXPECT_EQ(e.ai_last_error, refused);
    const std::optional<UtcTime> retry_at[] = {
        UtcTime{clock.now().seconds + 600, 0}, UtcTime{clock.now().seconds + 3600, 0}, {}};
    if (asked_at.size() <= 3) {
      EXPECT_EQ(e.ai_retry_at, retry_at[asked_at.size() - 1]);
    }
  }
  EXPECT_EQ(asked_at, (std::vector<int64_t>{0, 600, 4200}));
  EXPECT_EQ(server->request_count(), 6u);
  auto failed_runs = store().list_harness_runs(HarnessRunStatus::Failed);
  ASSERT_TRUE(failed_runs);
  EXPECT_EQ(failed_runs->size(), 3u);

  // Failed for good: a day later the automatic passes still leave it alone, and its row says so.
  clock.advance_seconds(86400);
  ASSERT_TRUE(service_->agent().background_tick());
  auto scan = service_->ai().auto_process_pending_with_ai("manual-scan");
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(*scan, 0u);
  EXPECT_EQ(server->request_count(), 6u);
  const MailEvent failed = stored("event_1");
  EXPECT_TRUE(ai_processing_failed(failed));
  EXPECT_FALSE(due_for_automatic_ai(failed, clock.now()));
  const auto row_of = [&]() -> DecisionRowDto {
    auto row = views_->get_decision("event_1");
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : DecisionRowDto{};
  };
  EXPECT_TRUE(row_of().ai_failed);
  EXPECT_EQ(row_of().ai_error, refused);

  // The user asks for it: it goes to the model again, and still failing it stays failed.
  records_.clear();
  auto retried = service_->ai().process_event_with_ai("event_1", recorder());
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().to_string(), refused);
  EXPECT_EQ(server->request_count(), 8u);
  EXPECT_EQ(stored("event_1").ai_failed_attempts, 4u);
  EXPECT_TRUE(row_of().ai_failed);
  ASSERT_TRUE(service_->agent().background_tick());
  EXPECT_EQ(server->request_count(), 8u);

  // Once the model answers well, the user's batch processes it and its failures are forgotten
  // (later than the 300 s for which the tier's failures keep its circuit open).
  extraction_passes = true;
  clock.advance_seconds(600);
  auto batch = service_->ai().process_unprocessed_with_ai(AiProgressSink{});
  ASSERT_TRUE(batch) << batch.error().to_string();
  EXPECT_EQ(*batch, 1u);
  EXPECT_EQ(server->request_count(), 10u);
  const MailEvent done = stored("event_1");
  EXPECT_EQ(done.decision, MailDecision::Important);
  EXPECT_TRUE(done.ai_processed_at);
  EXPECT_EQ(done.ai_failed_attempts, 0u);
  EXPECT_EQ(done.ai_retry_at, std::nullopt);
  EXPECT_EQ(done.ai_last_error, std::nullopt);
  EXPECT_FALSE(row_of().ai_failed);
  EXPECT_EQ(row_of().ai_error, std::nullopt);
  auto items = store().list_decision_items(std::nullopt);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);
}

// A model that is down pauses the AI: the third failure in a row opens the tier's circuit for
// 300 s. While the pause lasts nothing is sent to the model and nothing is counted on the mail
// (neither by the background passes nor by the user's requests, which say the AI is paused), the
// status says until when, and the first background pass after the pause processes every mail
// that waited, those whose failures opened the pause included, without a click.
TEST_F(AiProcessingTest, MailThatWaitedForAnAiPauseIsProcessedWhenThePauseEnds) {
  const UtcTime t0{1767225600, 0};  // 2026-01-01T00:00:00Z
  ManualClock clock(t0);
  ScopedClock scoped(clock);
  std::atomic<int> answered{0};
  testing::OpenAiServerOptions options;
  options.responder = [&](const testing::RecordedRequest& r) {
    if (answered++ < 3) {
      return std::optional(testing::ScriptedReply::raw(503, R"({"error":"overloaded"})"));
    }
    if (r.body.find("决断抽取") != std::string::npos) {
      return std::optional(testing::ScriptedReply::content(
          R"({"is_decision_request":false,"ask_text":null,"urgency":"normal",)"
          R"("evidence_excerpt":null,"deadline":null,"deadline_source":null,)"
          R"("deadline_focus_id":null})"));
    }
    return std::optional(testing::ScriptedReply::content(
        R"({"importance":"normal","score":0.5,"reason":"例行通知","action_items":[],)"
        R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})"));
  };
  std::string why;
  auto server = testing::OpenAiServer::start(why, std::move(options));
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  service_->ai_runtime->write([&](AiRuntime& r) {
    r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = server->base_url();
    r.text_model = r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
    r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
    r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = true;
  });
  const std::vector<std::string> ids = {"event_d", "event_c", "event_b", "event_a"};
  for (size_t i = 0; i < ids.size(); ++i) {
    add_event(ids[i], "周报 " + std::to_string(i), t0.seconds - 600 - static_cast<int64_t>(i));
  }

  // The first pass: three failures pause the AI, and the fourth mail is not tried.
  ASSERT_TRUE(service_->agent().background_tick());
  EXPECT_EQ(server->request_count(), 3u);
  const UtcTime pause_end{t0.seconds + kTierOpenWindowSeconds, 0};
  EXPECT_EQ(service_->ai().ai_paused_until(), pause_end);
  auto status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(status->ai_paused_until, pause_end);
  EXPECT_EQ(stored("event_a").ai_failed_attempts, 0u);

  // During the pause: passes a minute apart, the user's batch and one mail asked for by hand.
  for (int64_t minute = 1; minute < 5; ++minute) {
    clock.set(UtcTime{t0.seconds + minute * 60, 0});
    ASSERT_TRUE(service_->agent().background_tick());
  }
  auto batch = service_->ai().process_unprocessed_with_ai(recorder());
  ASSERT_TRUE(batch) << batch.error().to_string();
  EXPECT_EQ(*batch, 0u);
  ASSERT_FALSE(records_.empty());
  EXPECT_EQ(records_.back(), rec(std::nullopt, std::nullopt, AiProgressStage::Completed, 0, 4, true,
                                 false, std::string(kAiPaused)));
  auto one = service_->ai().process_event_with_ai("event_a", AiProgressSink{});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string(), "validation: " + std::string(kAiPaused));
  EXPECT_EQ(server->request_count(), 3u);
  EXPECT_EQ(stored("event_a").ai_failed_attempts, 0u);
  for (const std::string& id : ids) EXPECT_TRUE(awaits_ai_processing(stored(id))) << id;

  // The pause ends: the next background pass processes all four.
  clock.set(pause_end);
  EXPECT_EQ(service_->ai().ai_paused_until(), std::nullopt);
  ASSERT_TRUE(service_->agent().background_tick());
  for (const std::string& id : ids) {
    const MailEvent e = stored(id);
    EXPECT_TRUE(e.ai_processed_at) << id;
    EXPECT_EQ(e.decision, MailDecision::Normal) << id;
    EXPECT_EQ(e.ai_failed_attempts, 0u) << id;
  }
  status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ai_paused_until, std::nullopt);
}

// The pause is the classification's: a tier it does not run on, or one on the local rule engine,
// pauses nothing, and neither does AI switched off.
TEST(AiPause, OnlyAnOpenCircuitOnTheClassificationsRemoteTierPausesTheAi) {
  const UtcTime t0{1767225600, 0};
  ManualClock clock(t0);
  ScopedClock scoped(clock);
  AiRuntime remote;
  remote.fast_provider = remote.capable_provider = "openai_compatible";
  remote.fast_model = remote.capable_model = "gpt-4o-mini";
  remote.fast_api_key_set = remote.capable_api_key_set = true;
  remote.enabled = true;
  const auto opened = [](AiRuntime r, ModelTier tier) {
    for (int i = 0; i < 3; ++i) record_tier_failure(r, tier, "adapter_error");
    return r;
  };
  const UtcTime end{t0.seconds + kTierOpenWindowSeconds, 0};
  const AiRuntime fast_open = opened(remote, ModelTier::Fast);
  AiRuntime local = remote;
  local.fast_provider = "local_heuristic";
  AiRuntime off = remote;
  off.enabled = false;
  const struct {
    const char* name;
    AiRuntime runtime;
    std::optional<UtcTime> until;
  } cases[] = {
      {"nothing open", remote, std::nullopt},
      {"the fast tier open", fast_open, end},
      {"only the capable tier open", opened(remote, ModelTier::Capable), std::nullopt},
      {"the local rule engine's breaker open", opened(local, ModelTier::Fast), std::nullopt},
      {"AI off", opened(off, ModelTier::Fast), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_paused_until(c.runtime, HarnessTaskType::ClassifyImportance), c.until) << c.name;
  }
  // At the end of the window the pause is over.
  clock.set(end);
  EXPECT_EQ(task_paused_until(fast_open, HarnessTaskType::ClassifyImportance), std::nullopt);
}

TEST(AiRetryPolicy, DelaysGrowThenTheAutomaticPassesGiveUp) {
  const UtcTime now{1767225600, 500};
  MailEvent e;
  e.id = "event_1";
  EXPECT_TRUE(due_for_automatic_ai(e, now));
  const struct {
    std::optional<UtcTime> retry_at;
    bool failed;
  } after[] = {
      {UtcTime{now.seconds + 600, 500}, false},
      {UtcTime{now.seconds + 3600, 500}, false},
      {std::nullopt, true},
      {std::nullopt, true},
  };
  uint32_t attempts = 0;
  for (const auto& expected : after) {
    count_ai_failure(e, "core: x", now);
    EXPECT_EQ(e.ai_failed_attempts, ++attempts);
    EXPECT_EQ(e.ai_retry_at, expected.retry_at) << attempts;
    EXPECT_EQ(ai_processing_failed(e), expected.failed) << attempts;
    EXPECT_EQ(e.ai_last_error, "core: x");
    EXPECT_EQ(e.updated_at, now);
    EXPECT_FALSE(due_for_automatic_ai(e, now));
    if (expected.retry_at) {
      EXPECT_FALSE(due_for_automatic_ai(e, UtcTime{expected.retry_at->seconds, 499}));
      EXPECT_TRUE(due_for_automatic_ai(e, *expected.retry_at));
    }
  }
  // Only mail that still awaits the AI counts as failed.
  e.ai_processed_at = now;
  EXPECT_FALSE(ai_processing_failed(e));
  EXPECT_FALSE(due_for_automatic_ai(e, now));
}

}  // namespace
}  // namespace tandrel
