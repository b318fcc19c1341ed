// Decision extraction of stored mail against the scripted model server: one item per event for
// life, reuse of an identical run, what a focus change does, the item's deadline wake-ups and the
// audit rows; then end to end from a Dovecot mailbox through one sync, where the classifier and
// then the extractor answer, and a failed extraction taken up again by the next AI pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/decisions/decision_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "core/records/audit_log.h"
#include "testing/dovecot_peer.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::DovecotPeer;
using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

// The tests place mail times relative to this instant: add_event dates a message one hour before
// it and its AI processing one minute before. The deadline test also starts its manual clock here,
// so the literal RFC 3339 times it expects hold only for this value.
constexpr int64_t kDecisionExtractionNow = 1767225600;  // 2026-01-01T00:00:00Z

// Sends the base, capable, fast and vision settings to the same server. Whichever tier an
// operation picks, its request lands in one queue of scripted replies, so request_count() covers
// all model traffic of the test and replies are used up in call order.
void point_ai_at(TestApp& service, const OpenAiServer& server) {
  service.ai_runtime->write([&](AiRuntime& r) {
    r.provider = r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
    r.base_url = r.capable_base_url = r.fast_base_url = r.vision_base_url = server.base_url();
    r.text_model = r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
    r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
    r.capable_api_key_set = r.api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
    r.enabled = true;
  });
}

// The deadline and source arguments are pasted in as raw JSON, so a string value must bring its
// own quotes while the default stays a bare null. The evidence is put between quotes without
// escaping, so it must not contain a quote or a backslash.
std::string decision_reply(std::string_view evidence, std::string_view deadline = "null",
                           std::string_view source = "null") {
  return std::string(
             R"({"is_decision_request":true,"ask_text":"批准采购申请","urgency":"normal",)") +
         R"("evidence_excerpt":")" + std::string(evidence) + R"(","deadline":)" +
         std::string(deadline) + R"(,"deadline_source":)" + std::string(source) +
         R"(,"deadline_focus_id":null})";
}

// The audit rows this operation writes for a run (the harness's own row carries no flag).
std::vector<std::string> extraction_audit(SqliteStore& store, const std::string& run_id) {
  std::vector<std::string> out;
  auto rows = store.list_audit_logs_for_target(run_id);
  EXPECT_TRUE(rows);
  if (!rows) return out;
  for (const AuditLog& row : *rows) {
    // The flag's presence is tested, not its value, so a run that found no decision is kept as
    // well. Rows are compared as dumped text, which is why the expected strings in the tests spell
    // out their keys in alphabetical order.
    if (row.metadata.find("is_decision_request") != nullptr) out.push_back(row.metadata.dump());
  }
  return out;
}

class DecisionExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Environment variables outlive a single test within the process, so they are reset before the
    // service is opened.
    testing_support::clear_ai_env();
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    // GTEST_SKIP returns from SetUp and the test body is not run, so a machine that cannot start
    // the server reports a skip and not a failure.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    // A fatal failure in SetUp also keeps the body from running, which is why the tests use
    // service_ without a null check.
    ASSERT_TRUE(service_);
    point_ai_at(*service_, *server_);
  }

  SqliteStore& store() { return *service_->core->store(); }

  // Writes an event straight to the store in the state it has after classification: decision
  // Normal and ai_processed_at set. The tests can then call extract_decision on its own, with no
  // classifier reply to script. The returned copy is what they pass in, so it has to match the
  // inserted row.
  MailEvent add_event(const std::string& id, std::string subject, std::string body) {
    MailEvent e;
    e.id = id;
    e.mailbox_id = "mb_1";
    // Derived from the id so that two events in the same mailbox get different uids.
    e.message_uid = id + "-uid";
    e.sender = "boss@corp.com";
    // An allow rule opens the sender's mail, triaged on its body.
    EXPECT_TRUE(store().upsert_mail_rule(
        MailRule::create(RuleType::Allow, "boss@corp.com", {}, RuleAction::AiJudge, 10)));
    e.privacy_level = PrivacyLevel::S4MailBody;
    e.subject = std::move(subject);
    e.body_text = std::move(body);
    e.body_preview = "采购申请待批";
    e.ai_summary = "老板请求批准采购";
    e.decision = MailDecision::Normal;
    e.received_at = UtcTime{kDecisionExtractionNow - 3600, 0};
    e.ai_processed_at = UtcTime{kDecisionExtractionNow - 60, 0};
    e.updated_at = e.received_at;
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  // Creates the project, then overwrites its status before the first write, so a paused project is
  // stored without ever having been active in the store. The returned copy gives the tests the id
  // that they look for in prompts and audit rows.
  FocusProject add_focus(std::string title, std::vector<std::string> keywords, FocusStatus status) {
    FocusProject p =
        FocusProject::create(std::move(title), WaitingOn::self(), std::nullopt, std::nullopt,
                             FocusPriority::Normal, keywords, std::nullopt);
    p.status = status;
    EXPECT_TRUE(store().upsert_focus_project(p));
    return p;
  }

  // Passing no status lists wake-ups in every state, not only pending ones. A failed read gives an
  // empty list, which would satisfy a test expecting no wake-ups, so the EXPECT_TRUE here is what
  // makes such a read fail the test.
  std::vector<AgentWakeup> wakeups(const DecisionItem& item) {
    auto all = store().list_agent_wakeups_for_target(WakeupTargetKind::DecisionItem, item.id,
                                                     std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<AgentWakeup>{};
  }

  // Members are destroyed in reverse order of declaration, so declaring the server first lets it
  // outlive the fixture's hold on the service that sends requests to it.
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(DecisionExtractionTest, NoDecisionIsAskedOnceUntilTheFocusChanges) {
  const MailEvent e = add_event("event_1", "采购周报", "本周采购进展如下。");
  // The keyword occurs in the mail's subject and body, so only the Paused status can keep this
  // project out. Its title appears nowhere in the mail, so finding it in the request would prove
  // that the project was sent.
  add_focus("招聘", {"采购"}, FocusStatus::Paused);
  // Two replies serve three calls: the first extraction takes one, the second is answered from the
  // stored run, and the third, after the focus change, takes the other.
  server_->push_n(ScriptedReply::content(R"({"is_decision_request":false})"), 2);

  auto first = service_->decisions().extract_decision(e);
  ASSERT_TRUE(first) << first.error().to_string();
  // Finding no decision is a success holding an empty optional. An error is a different outcome,
  // so the result and its content are checked separately here.
  EXPECT_FALSE(*first);
  auto second = service_->decisions().extract_decision(e);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(*second);
  // One request after two calls shows the reuse. The check is fatal because the next statement
  // indexes the first request.
  ASSERT_EQ(server_->request_count(), 1u);
  // A paused project is not shown to the model and gives no hit.
  const std::string sent = server_->requests()[0].body;
  EXPECT_EQ(sent.find("招聘"), std::string::npos);

  auto runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->at(0).task_type, HarnessTaskType::ExtractDecisionItem);
  EXPECT_EQ(runs->at(0).output_schema, "tandrel.decision.v1");
  EXPECT_EQ(runs->at(0).budget_ms, 60000u);
  // The scripted reply carries no usage figures, so the run records an estimate. The deadline test
  // below scripts a reply with usage and expects the Provider source instead.
  EXPECT_EQ(runs->at(0).cost.usage_source, UsageSource::Estimated);
  EXPECT_GT(runs->at(0).cost.input_tokens_uncached, 0u);
  EXPECT_EQ(runs->at(0).cost.output_tokens, 32u);
  // One row for the first run; the reused one writes nothing.
  EXPECT_EQ(extraction_audit(store(), runs->at(0).id),
            (std::vector<std::string>{
                R"({"event_id":"event_1","focus_hits":[],"is_decision_request":false,)"
                R"("task_type":"extract_decision_item"})"}));

  // An active project whose keyword the mail hits is a new input: the model is asked again.
  const FocusProject active = add_focus("采购", {"采购"}, FocusStatus::Active);
  auto third = service_->decisions().extract_decision(e);
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_NE(server_->requests()[1].body.find("focus_id=" + active.id), std::string::npos);
}

TEST_F(DecisionExtractionTest, DecisionIsStoredWithItsDeadlineWakeupsAndAudit) {
  // The clock is fixed before the extraction because the choice of wake-ups depends on the present
  // time. With the real clock, the set of lead times already past would change with the day the
  // test runs.
  ManualClock clock(UtcTime{kDecisionExtractionNow, 0});
  ScopedClock scoped(clock);
  const MailEvent e = add_event("event_1", "采购审批", "请在明天下班前 批准这份采购申请。");
  // 30 hours ahead: T-72h has passed, T-24h and T-1h are still to come.
  server_->push(ScriptedReply::content(
      decision_reply("批准这份采购申请", R"("2026-01-02T14:00:00+08:00")", R"("mail_text")"),
      ScriptedUsage{400, 50, std::nullopt}));

  auto item = service_->decisions().extract_decision(e);
  ASSERT_TRUE(item) << item.error().to_string();
  ASSERT_TRUE(*item);
  const DecisionItem& d = **item;
  EXPECT_EQ(d.event_id, "event_1");
  EXPECT_EQ(d.status, DecisionStatus::Pending);
  EXPECT_EQ(d.evidence_excerpt, "批准这份采购申请");
  // 14:00 at +08:00 on 2 January is 06:00 UTC, which is 24 + 6 = 30 hours after the pinned
  // midnight. The offset must be applied and not dropped, or the deadline would come out eight
  // hours late.
  EXPECT_EQ(d.deadline, (UtcTime{kDecisionExtractionNow + 30 * 3600, 0}));
  EXPECT_EQ(d.deadline_source, DeadlineSource::MailText);
  auto stored = store().latest_decision_item_for_event("event_1");
  ASSERT_TRUE(stored && *stored);
  // The row read back must equal the returned item in full, so a field changed on only one side of
  // the write shows up here.
  EXPECT_EQ(**stored, d);

  std::vector<std::string> reasons;
  for (const AgentWakeup& w : wakeups(d)) {
    // Reason and time are joined so that one comparison checks the pairing, the order and the
    // number of wake-ups. With the deadline at 30 hours, T-24h falls at hour 6 on 1 January and
    // T-1h at hour 29, which is 05:00 on 2 January.
    reasons.push_back(w.reason + " @" + format_rfc3339(w.wake_at));
    EXPECT_EQ(w.status, WakeupStatus::Pending);
    EXPECT_EQ(w.kind, WakeupKind::DeadlineCheck);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"deadline T-24h @2026-01-01T06:00:00Z",
                                               "deadline T-1h @2026-01-02T05:00:00Z"}));

  auto runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  // The item names the run that produced it. The audit rows are filed under that run's id and
  // carry the item's id as decision_id, so the link can be followed both ways.
  EXPECT_EQ(runs->at(0).id, d.source_run_id);
  EXPECT_EQ(runs->at(0).status, HarnessRunStatus::Succeeded);
  EXPECT_EQ(runs->at(0).cost.usage_source, UsageSource::Provider);
  EXPECT_EQ(runs->at(0).cost.input_tokens_uncached, 400u);
  EXPECT_EQ(runs->at(0).cost.output_tokens, 50u);
  EXPECT_EQ(
      extraction_audit(store(), d.source_run_id),
      (std::vector<std::string>{R"({"deadline_source":"mail_text","decision_id":")" + d.id +
                                R"(","event_id":"event_1","focus_hits":[],)"
                                R"("is_decision_request":true,)"
                                R"("task_type":"extract_decision_item","urgency":"normal"})"}));

  // Asked again, the event keeps its item and the model is not called.
  auto again = service_->decisions().extract_decision(e);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, d);
  // The count is still one, so the second answer came from the stored item. No further reply was
  // scripted for it.
  EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(DecisionExtractionTest, DecisionWithoutDeadlineHasNoWakeupsAndANullSource) {
  const MailEvent e = add_event("event_1", "采购审批", "请批准这份采购申请。");
  const FocusProject focus = add_focus("采购", {"采购"}, FocusStatus::Active);
  // With both defaults the reply has a null deadline and a null source. The audit row must still
  // carry deadline_source as an explicit null and not leave the key out.
  server_->push(ScriptedReply::content(decision_reply("请批准这份采购申请")));
  auto item = service_->decisions().extract_decision(e);
  // The message tells the two failures apart: an error is printed, while a successful call that
  // found no decision prints "none".
  ASSERT_TRUE(item && *item) << (item ? "none" : item.error().to_string());
  EXPECT_TRUE(wakeups(**item).empty());
  // The word is both the project's title and its keyword, and the mail has it in subject and body.
  // That still counts as a single hit, recorded as a keyword hit.
  ASSERT_EQ((*item)->focus_hits.size(), 1u);
  EXPECT_EQ(extraction_audit(store(), (*item)->source_run_id),
            (std::vector<std::string>{
                R"({"deadline_source":null,"decision_id":")" + (*item)->id +
                R"(","event_id":"event_1","focus_hits":[{"focus_id":")" + focus.id +
                R"(","hit_kind":"keyword","matched_term":"采购","priority":"normal"}],)"
                R"("is_decision_request":true,"task_type":"extract_decision_item",)"
                R"("urgency":"normal"})"}));
}

// An event's existing item is returned whatever its status, so a dismissed request is not raised
// again by another extraction. No reply is scripted, and the empty run list shows that the lookup
// comes before any run is recorded.
TEST_F(DecisionExtractionTest, AnExistingDismissedItemIsReturnedWithoutAModelCall) {
  const MailEvent e = add_event("event_1", "采购审批", "请批准这份采购申请。");
  DecisionItem dismissed = DecisionItem::create("event_1", "批准采购", "请批准",
                                                DecisionUrgency::Low, std::nullopt, "run_old");
  dismissed.dismiss();
  ASSERT_TRUE(store().insert_decision_item(dismissed));
  auto item = service_->decisions().extract_decision(e);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, dismissed);
  EXPECT_EQ(server_->request_count(), 0u);
  auto runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
}

TEST_F(DecisionExtractionTest, AFailedRunCountsAgainstTheTierAndStoresNothing) {
  const MailEvent e = add_event("event_1", "采购审批", "请批准这份采购申请。");
  server_->push(ScriptedReply::raw(500, "boom"));
  // Evidence the mail does not hold is refused by the extractor's own checks.
  server_->push(ScriptedReply::content(decision_reply("请立即付款")));
  // The messages stand in the order of the two scripted replies: the HTTP failure first, then the
  // well-formed answer whose evidence is not in the mail.
  const std::string expected[] = {
      "core: adapter error: decision extractor API returned HTTP 500: boom",
      "core: validation error: decision extractor evidence_excerpt did not match the source mail "
      "(verbatim required)",
  };
  uint32_t failures = 0;
  for (const std::string& text : expected) {
    // Both rounds use the same mail. The second gets a different error, so a failed run is not
    // reused the way a successful one is, and the model is asked again.
    auto item = service_->decisions().extract_decision(e);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().to_string(), text);
    const TierHealth health = service_->ai_runtime->read(
        [](const AiRuntime& r) { return tier_health(r, ModelTier::Fast); });
    // The count must go to 1 and then 2. An answer refused by the extractor's own checks weighs on
    // the fast tier just as an HTTP 500 does, and the first failure is not reset in between.
    EXPECT_EQ(health.consecutive_failures, ++failures);
  }
  auto items = store().list_decision_items(std::nullopt);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  auto failed = store().list_harness_runs(HarnessRunStatus::Failed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->size(), 2u);
}

// From the mailbox to the item: one sync, the classifier then the extractor.
class DecisionExtractionE2e : public ::testing::Test, public testing_support::DovecotSuite {
 protected:
  // The mail server is started once for the whole suite, with a separate user for each test. Each
  // mailbox therefore holds only the message its own test seeds, which the import count of one in
  // sync() relies on.
  static void SetUpTestSuite() {
    start_dovecot([](DovecotPeer& peer, std::string& why) {
      return testing_support::add_users(peer, {kApprover, kRetry}, why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }

  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    testing_support::clear_ai_env();
    trust_dovecot();
    std::string why;
    server_ = OpenAiServer::start(why);
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    point_ai_at(*service_, *server_);
    // The address must match the From header written by add_account_and_seed, or the rule would
    // not apply to the seeded mail.
    ASSERT_TRUE(store().upsert_mail_rule(
        MailRule::create(RuleType::Allow, "boss@corp.com", {}, RuleAction::AiJudge, 10)));
  }

  SqliteStore& store() { return *service_->core->store(); }

  // The account row is written directly as Connected, and one message is put into the user's
  // mailbox. The body must keep the sentence that the tests script as evidence, because the
  // extractor accepts only a verbatim excerpt. The ASSERTs return from this helper only, not from
  // the calling test.
  void add_account_and_seed(const std::string& id, const std::string& user) {
    MailboxAccount a;
    a.id = id;
    a.email = user;
    a.imap_host = peer_->host();
    a.imap_port = peer_->port();
    a.credential_ref = "pw-" + user;
    a.status = MailboxStatus::Connected;
    ASSERT_TRUE(store().upsert_mailbox_account(a));
    std::string why;
    ASSERT_TRUE(peer_->seed(user,
                            "From: Boss <boss@corp.com>\nTo: " + user +
                                "\nSubject: =?UTF-8?B?6YeH6LSt5a6h5om5?=\n"
                                "Message-ID: <approve-" +
                                id +
                                "@corp.com>\n"
                                "Date: Tue, 30 Dec 2025 09:00:00 +0000\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: 8bit\n\n"
                                "张总：\n请在周五前批准这份采购申请，金额 3 万元。\n谢谢\n",
                            why))
        << why;
  }

  void sync(const std::string& id) {
    auto r = service_->mail().sync_mailbox_account_by_id(id, SyncProgressSink{});
    ASSERT_TRUE(r) << r.error().to_string();
    // A sync can return a result and still report ok as false, so both are checked. The retry test
    // passes through here too: a failed extraction must leave the sync ok with its one message
    // imported.
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->imported, 1u);
  }

  static constexpr const char* kApprover = "approver@example.com";
  static constexpr const char* kRetry = "retry@example.com";
  std::unique_ptr<OpenAiServer> server_;
  std::shared_ptr<TestApp> service_;
};

// The classifier's scripted answer. Its importance becomes the event's Important decision, and its
// single memory candidate is what the retry test counts after this same answer has been given
// twice.
constexpr std::string_view kClassified =
    R"({"importance":"important","score":0.9,"reason":"老板要求周五前批准采购",)"
    R"("action_items":[],"memory_candidates":[{"kind":"commitment","title":"批准采购申请",)"
    R"("summary":"老板等待批准","proposed_action":"create_task","confidence":0.8}],)"
    R"("reminder":null,"used_memory_ids":[],"focus_project_ids":[]})";

// The deadline the model reads out of "周五前", some days after the real present, so that all
// three lead times lie ahead.
std::string friday_ahead() {
  // These tests run on the real clock, so the deadline has to move with it. Five days are 120
  // hours, which leaves the earliest wake-up, at T-72h, 48 hours ahead. The added quotes make the
  // value a JSON string for decision_reply.
  return "\"" + format_rfc3339(UtcTime{now_utc().seconds + 5 * 86400, 0}) + "\"";
}

TEST_F(DecisionExtractionE2e, AMailAskingForApprovalEndsAsOnePendingItem) {
  add_account_and_seed("mb_approver", kApprover);
  // Replies are handed out in the order they are pushed, so the classifier's must come before the
  // extractor's.
  server_->push(ScriptedReply::content(kClassified));
  server_->push(ScriptedReply::content(
      decision_reply("请在周五前批准这份采购申请", friday_ahead(), R"("mail_text")")));
  sync("mb_approver");

  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(server_->unscripted_count(), 0u);
  auto items = store().list_decision_items(std::nullopt);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const DecisionItem& item = items->front();
  EXPECT_EQ(item.status, DecisionStatus::Pending);
  EXPECT_EQ(item.ask_text, "批准采购申请");
  EXPECT_EQ(item.evidence_excerpt, "请在周五前批准这份采购申请");
  auto event = store().get_mail_event(item.event_id);
  ASSERT_TRUE(event && *event);
  EXPECT_EQ((*event)->subject, "采购审批");
  EXPECT_EQ((*event)->decision, MailDecision::Important);
  EXPECT_TRUE((*event)->ai_processed_at);
  auto wake =
      store().list_agent_wakeups_for_target(WakeupTargetKind::DecisionItem, item.id, std::nullopt);
  ASSERT_TRUE(wake);
  // T-72h, T-24h and T-1h are all still to come, so none is left out as it was for the 30-hour
  // deadline.
  EXPECT_EQ(wake->size(), 3u);
  for (const auto& note : testing_support::audit_notes(*service_)) {
    EXPECT_NE(note.action, "决断抽取失败回退");
  }
}

TEST_F(DecisionExtractionE2e, AFailedExtractionIsTakenUpAgainWithoutRepeatingCandidates) {
  add_account_and_seed("mb_retry", kRetry);
  server_->push(ScriptedReply::content(kClassified));
  server_->push(ScriptedReply::raw(503, "busy"));
  sync("mb_retry");
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  // The classifier did answer, yet its verdict is not kept on the event when the extraction fails.
  // The event stays Pending with no ai_processed_at, and so the next pass still finds it among the
  // unprocessed mail.
  EXPECT_EQ(events->front().decision, MailDecision::Pending);
  EXPECT_FALSE(events->front().ai_processed_at);

  // The next AI pass classifies the mail afresh (a new run proposing the same candidate) and
  // extracts the decision.
  server_->push(ScriptedReply::content(kClassified));
  server_->push(ScriptedReply::content(decision_reply("请在周五前批准这份采购申请")));
  auto pass = service_->ai().process_unprocessed_with_ai(AiProgressSink{});
  ASSERT_TRUE(pass) << pass.error().to_string();
  EXPECT_EQ(*pass, 1u);
  // Two requests from the sync and two from the pass: the classifier is asked again, not only the
  // extractor that failed.
  EXPECT_EQ(server_->request_count(), 4u);
  auto items = store().list_decision_items(std::nullopt);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);
  auto candidates = store().list_memory_candidates();
  ASSERT_TRUE(candidates);
  // Both classifications proposed the same candidate, and it must be stored once.
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ(candidates->front().title, "批准采购申请");
}

}  // namespace
}  // namespace tandrel
