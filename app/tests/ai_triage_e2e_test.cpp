// The AI triage of fetched mail end to end: ingest into a seeded store, classification by the
// routed classifier against the scripted model server, the records the triage leaves, and
// reprocessing with and without an earlier AI outcome; create_task mail the model calls
// ordinary; and a display name that imitates a protected sender.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ai/routed_classifier.h"
#include "app/tests/service_test_support.h"
#include "core/pipeline/ai_triage.h"
#include "core/pipeline/ingest.h"
#include "core/store/event_preview_provider.h"
#include "core/store/sqlite_store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

// A classification reply; the lists and the reminder are JSON texts.
std::string reply(std::string_view importance, std::string_view used_memory_ids = "[]",
                  std::string_view memory_candidates = "[]", std::string_view reminder = "null") {
  // The list and reminder arguments are pasted in unquoted, so a caller must pass complete JSON
  // text: "[]" for an empty list, "null" for no reminder. The reason never varies, which lets a
  // test recognise it wherever the triage copies it.
  return std::string("{\"importance\":\"") + std::string(importance) +
         "\",\"score\":0.9,\"reason\":\"老板要求周五前确认预算\",\"action_items\":[]," +
         "\"memory_candidates\":" + std::string(memory_candidates) +
         ",\"reminder\":" + std::string(reminder) +
         ",\"used_memory_ids\":" + std::string(used_memory_ids) + ",\"focus_project_ids\":[]}";
}

// Runs the real engine and classifier over an in-memory store. Only the model is replaced, by a
// local server that answers with whatever replies a test has queued.
class AiTriageE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    std::string why;
    server_ = OpenAiServer::start(why);
    // A skip here also keeps the test body from running, so the tests use server_ without checking
    // it.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    AiRuntime r;
    r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    // All tiers share one server and one key and differ only in model name. The model recorded on
    // a run therefore shows which tier was asked.
    r.capable_base_url = r.fast_base_url = r.vision_base_url = server_->base_url();
    r.capable_model = "gpt-4o";
    r.fast_model = "gpt-4o-mini";
    r.vision_model = "gpt-4o-vision";
    r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
    r.capable_api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = r.image_recognition_enabled = true;
    runtime_ = std::make_shared<RwLock<AiRuntime>>(std::move(r));

    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    CoreOptions options;
    options.reminder_channel = ReminderChannel::System;
    auto e = CoreEngine::create(store_, std::make_shared<RoutedClassifier>(AiRuntimeView(runtime_)),
                                options);
    ASSERT_TRUE(e) << e.error().to_string();
    engine_ = *e;
    previews_ = std::make_unique<StoreEventPreviewProvider>(store_);

    MailboxAccount account;
    account.id = "mb_work";
    account.email = "me@corp.com";
    ASSERT_TRUE(store_->upsert_mailbox_account(account));
    // The default candidate is only a way to get a well-formed item with an id; the fields that
    // matter are overwritten before the insert. Its scope value is the mailbox that ingest() uses,
    // and the id is kept so that a scripted reply can name it as a used memory.
    MemoryItem memory = MemoryItem::from_candidate(
        MemoryCandidate::create("event_old", "manual", ModelMemoryCandidate{}), true);
    memory.title = "预算由老板确认";
    memory.summary = "每季度的预算邮件需要当周回复";
    memory.scope_value = "mb_work";
    ASSERT_TRUE(store_->insert_memory_item(memory));
    memory_id_ = memory.id;
  }

  // A failed assertion in here returns from this helper only, and the test goes on without the
  // rule.
  void add_rule(RuleType type, RuleAction action) {
    ASSERT_TRUE(store_->upsert_mail_rule(MailRule::create(type, "boss@corp.com", {}, action, 0)));
  }

  // Subject, body, mailbox and time are the same for each call, so differences between results
  // come from the uid, the sender, the rules and the queued reply. Queue the reply first: the
  // model is asked while this call runs.
  CoreResult<ProcessOutcome> ingest(std::string uid, std::string sender) {
    IncomingMessage m;
    m.mailbox_id = "mb_work";
    m.message_uid = std::move(uid);
    m.message_id = "<" + m.message_uid + "@corp.com>";
    m.sender = std::move(sender);
    m.subject = "季度预算确认";
    m.received_at = UtcTime{1767225600, 0};
    MailBodyParts body;
    body.body_text = "请在周五前确认季度预算。";
    return process_mail_event(*engine_, FetchedMessage{std::move(m), std::move(body)}, *previews_);
  }

  // If the store fails, this records the failure and returns an empty list, so the caller's size
  // check stops the test before anything is read from the result.
  std::vector<HarnessRun> runs() {
    auto all = store_->list_harness_runs(std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<HarnessRun>{};
  }

  // Members are destroyed in reverse order, so the previews, engine and store are released before
  // the server that the classifier talks to.
  std::unique_ptr<OpenAiServer> server_;
  SharedAiRuntime runtime_;
  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<CoreEngine> engine_;
  std::unique_ptr<StoreEventPreviewProvider> previews_;
  std::string memory_id_;
};

TEST_F(AiTriageE2eTest, AiJudgeMailIsTriagedAndReprocessedOnlyWhenNeeded) {
  add_rule(RuleType::Allow, RuleAction::AiJudge);
  const std::string candidates =
      "[{\"kind\":\"commitment\",\"title\":\"周五前确认预算\",\"summary\":\"老板等待预算确认\","
      "\"proposed_action\":\"create_task\",\"confidence\":0.9}]";
  // The time lies 33 hours after the mail's received_at, which is 2026-01-01T00:00:00Z.
  const std::string reminder =
      "{\"title\":\"确认季度预算\",\"body\":\"老板在等回复\","
      "\"scheduled_at\":\"2026-01-02T09:00:00Z\"}";
  // The usage reads as 1000 input tokens, 50 output tokens and 400 of the input served from cache.
  // The run record keeps these apart, hence the 600 uncached tokens (1000 - 400) expected below.
  server_->push(
      ScriptedReply::content(reply("important", "[\"" + memory_id_ + "\"]", candidates, reminder),
                             ScriptedUsage{1000, 50, 400}));

  auto r = ingest("7", "Boss <boss@corp.com>");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->unchanged);
  const MailEvent& e = r->event;
  EXPECT_EQ(e.decision, MailDecision::Important);
  // The decision reason and the summary both come from the reply's single reason text.
  EXPECT_EQ(e.decision_reason, "老板要求周五前确认预算");
  EXPECT_EQ(e.ai_summary, "老板要求周五前确认预算");
  EXPECT_EQ(e.ai_model_used, "gpt-4o-mini");
  EXPECT_EQ(e.ai_tier_used, "fast");
  EXPECT_TRUE(e.ai_processed_at);
  EXPECT_EQ(e.privacy_level, PrivacyLevel::S4MailBody);

  ASSERT_EQ(r->reminders.size(), 1u);
  EXPECT_EQ(r->reminders[0].channel, ReminderChannel::System);
  EXPECT_EQ(r->reminders[0].title, "确认季度预算");
  ASSERT_EQ(r->memory_candidates.size(), 1u);
  EXPECT_EQ(r->memory_candidates[0].title, "周五前确认预算");

  // Five runs, all succeeded; the classification carries the reply's usage and price.
  const std::vector<HarnessRun> all = runs();
  ASSERT_EQ(all.size(), 5u);
  // Points into the local vector, so that vector has to stay alive and unchanged while the pointer
  // is in use.
  const HarnessRun* classification = nullptr;
  for (const auto& run : all) {
    EXPECT_EQ(run.status, HarnessRunStatus::Succeeded) << enum_name(run.task_type);
    if (run.task_type == HarnessTaskType::ClassifyImportance) classification = &run;
  }
  ASSERT_NE(classification, nullptr);
  EXPECT_EQ(classification->id, r->classification_run_id);
  const UsageFields usage{600, 400, 0, 50};
  EXPECT_EQ(classification->cost.model_used, "gpt-4o-mini");
  EXPECT_EQ(classification->cost.tier_used, ModelTier::Fast);
  EXPECT_EQ(classification->cost.usage_source, UsageSource::Provider);
  EXPECT_EQ(classification->cost.input_tokens_uncached, 600u);
  EXPECT_EQ(classification->cost.input_tokens_cache_read, 400u);
  EXPECT_EQ(classification->cost.output_tokens, 50u);
  // Compared with the estimator's own answer, so a changed price table does not break the test.
  // The check for a price above zero is still needed: a model without a price could give zero on
  // both sides and pass.
  EXPECT_EQ(classification->cost.price_micros,
            estimate_price_micros("openai_compatible", "gpt-4o-mini", usage));
  EXPECT_GT(classification->cost.price_micros, 0u);
  EXPECT_EQ(server_->request_count(), 1u);

  // Unchanged input of a processed event: the earlier run stands, no model request.
  auto again = reprocess_event_with_ai(*engine_, e.id, *previews_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->unchanged);
  // Comparing the whole event shows that no field was touched, timestamps included.
  EXPECT_EQ(again->event, e);
  EXPECT_EQ(server_->request_count(), 1u);

  // The same input of an event still pending: classified again and completed.
  MailEvent pending = e;
  // Puts the stored event back to how it looks before triage while its mail stays the same, so the
  // event's state is the only reason to classify again.
  pending.decision = MailDecision::Pending;
  pending.ai_processed_at.reset();
  ASSERT_TRUE(store_->update_mail_event(pending));
  server_->push(ScriptedReply::content(reply("important")));
  auto redone = reprocess_event_with_ai(*engine_, e.id, *previews_);
  ASSERT_TRUE(redone) << redone.error().to_string();
  EXPECT_FALSE(redone->unchanged);
  EXPECT_EQ(server_->request_count(), 2u);
  // Read back from the store, because the returned outcome alone would not prove that the event
  // was saved. The outer check is for a store error, the inner one for a missing event.
  auto stored = store_->get_mail_event(e.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->decision, MailDecision::Important);
  EXPECT_TRUE((*stored)->ai_processed_at);
  ASSERT_EQ(redone->reminders.size(), 1u);
  // The second reply carries a null reminder, yet the outcome holds one with the first reminder's
  // id. Repeating the triage of important mail thus leads back to the same reminder instead of
  // adding another.
  EXPECT_EQ(redone->reminders[0].id, r->reminders[0].id);
}

TEST_F(AiTriageE2eTest, CreateTaskMailTheModelCallsOrdinaryStillBecomesATask) {
  add_rule(RuleType::Allow, RuleAction::CreateTask);
  // This reply has no reminder and no candidates, so those checked below come from the rule's
  // action and the mail itself: the title is built from the subject, the body from the sender.
  server_->push(ScriptedReply::content(reply("normal")));
  auto r = ingest("8", "boss@corp.com");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->event.decision, MailDecision::Important);
  ASSERT_EQ(r->reminders.size(), 1u);
  EXPECT_EQ(r->reminders[0].title, "重要邮件：季度预算确认");
  EXPECT_EQ(r->reminders[0].body, "来自 boss@corp.com");
  ASSERT_EQ(r->memory_candidates.size(), 1u);
  EXPECT_EQ(r->memory_candidates[0].kind, MemoryKind::Todo);
  EXPECT_EQ(r->memory_candidates[0].proposed_action, MemoryProposedAction::CreateTask);
  // The 0.8 is not the model's figure; the reply's score is 0.9.
  EXPECT_FLOAT_EQ(r->memory_candidates[0].confidence, 0.8f);
}

TEST_F(AiTriageE2eTest, DisplayNameImitatingAProtectedSenderIsNotProtected) {
  add_rule(RuleType::Protect, RuleAction::AiJudge);
  // The quoted display name equals the rule's pattern while the address in angle brackets differs.
  // Only the bracketed address may match a rule; if the whole header were searched, this mail
  // would come out as Protected.
  auto spoofed = ingest("9", "\"boss@corp.com\" <x@evil.io>");
  ASSERT_TRUE(spoofed) << spoofed.error().to_string();
  EXPECT_EQ(spoofed->event.decision, MailDecision::Normal);
  ASSERT_TRUE(spoofed->rule_evaluation);
  // No rule matches the real address, so the mail is settled from its metadata and the model is
  // not asked.
  EXPECT_EQ(spoofed->rule_evaluation->disposition, RuleDisposition::MetadataOnly);
  EXPECT_TRUE(spoofed->reminders.empty());

  auto real = ingest("10", "Boss <boss@corp.com>");
  ASSERT_TRUE(real) << real.error().to_string();
  EXPECT_EQ(real->event.decision, MailDecision::Protected);
  // Covers both mails: neither the unmatched nor the protected one reached the model, and no reply
  // was queued for them.
  EXPECT_EQ(server_->request_count(), 0u);
}

}  // namespace
}  // namespace tandrel
