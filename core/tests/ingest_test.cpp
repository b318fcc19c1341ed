// Mail-event ingest: de-duplication by UID and by Message-ID within a mailbox, the body cache
// policy, the fetch and rule audit rows, rule hits, and the dispositions decided by rules alone
// with the protected-mail reminder; the mail, its rows and the account's progress stored all
// together or not at all, and a mail whose ingest was cut short before its decision decided when
// it comes again.
#include "core/pipeline/ingest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/pipeline/ai_triage.h"
#include "core/store/event_preview_provider.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::query;

// Takes the place of a model. Mail decided by rules never needs it; mail sent to the AI path fails
// with this fixed text, which FailedAiPathLeavesTheEventStoredPending compares word for word.
class NoClassifier final : public ClassifierAdapter {
 public:
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest&) const override {
    return unexpected(CoreError::Classification("not in these tests"));
  }
  std::string name() const override { return "none"; }
  std::string model_version(const ClassificationRequest&) const override { return "none"; }
  // Reporting itself as disabled does not keep classify from being called: the tests on the AI
  // path still receive its error.
  bool enabled() const override { return false; }
};

class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override { make_engine(CoreOptions{}); }

  // Replaces the store, the engine and the preview provider together, because the latter two are
  // built on the store. Rules, accounts and mail added earlier in the test are gone afterwards, so
  // call this before adding any.
  void make_engine(CoreOptions options) {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    auto e = CoreEngine::create(store_, std::make_shared<NoClassifier>(), options);
    ASSERT_TRUE(e) << e.error().to_string();
    engine_ = *e;
    previews_ = std::make_unique<StoreEventPreviewProvider>(store_);
  }

  // The sender carries a display name, while the rules in these tests give the bare address and
  // still match. The fixed receive time keeps the events the same from run to run.
  static IncomingMessage message(std::string uid, std::optional<std::string> message_id,
                                 std::string mailbox = "mb_1") {
    IncomingMessage m;
    m.mailbox_id = std::move(mailbox);
    m.message_uid = std::move(uid);
    m.message_id = std::move(message_id);
    m.sender = "Alice <alice@corp.example>";
    m.subject = "季度报告";
    m.received_at = UtcTime{1700000000, 0};
    return m;
  }

  // The body is either the fetched parts or the error from fetching them; the default is a
  // successful fetch of an empty body. Without a progress UID the call asks for no change to the
  // account's last seen UID.
  CoreResult<ProcessOutcome> ingest(IncomingMessage m,
                                    CoreResult<MailBodyParts> body = MailBodyParts{},
                                    std::optional<std::string> progress_uid = std::nullopt) {
    return process_mail_event(*engine_, FetchedMessage{std::move(m), std::move(body)}, *previews_,
                              progress_uid);
  }

  // The id equals the default mailbox of message(), which is what ties the policy to the mail.
  // Tests that add no account get the store_full policy, as NoRuleGivesMetadataOnlyWithAuditRows
  // shows.
  void add_account(BodyCachePolicy policy) {
    MailboxAccount a;
    a.id = "mb_1";
    a.email = "me@corp.example";
    a.body_cache_policy = policy;
    ASSERT_TRUE(store_->upsert_mailbox_account(a));
  }

  void add_rule(RuleType type, std::string pattern, RuleAction action) {
    MailRule r = MailRule::create(type, std::move(pattern), {}, action, 0);
    ASSERT_TRUE(store_->upsert_mail_rule(r));
  }

  // Returns text, and some tests join several counts into one string: "121" then reads as 1, 2 and
  // 1, not as one hundred and twenty-one.
  std::string count(const std::string& table) {
    return query(*store_, "SELECT count(*) FROM " + table);
  }

  // The metadata of the event's audit row of that action, as compact text.
  std::string audit_meta(const std::string& event_id, AuditAction action) {
    auto rows = store_->list_audit_logs_for_target(event_id);
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      if (row.action == action) return row.metadata.dump();
    }
    // No JSON text looks like this, so a missing audit row shows plainly in the failure message.
    return "<none>";
  }

  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<CoreEngine> engine_;
  std::unique_ptr<StoreEventPreviewProvider> previews_;
};

TEST_F(IngestTest, DuplicatesByUidOrMessageIdWithinTheMailbox) {
  auto first = ingest(message("10", "<a@x>"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->unchanged);
  // The counts after the first mail are the baseline; a duplicate may add neither an event nor an
  // audit row.
  const std::string events = count("mail_event");
  const std::string audits = count("audit_log");

  struct Case {
    const char* name;
    IncomingMessage m;
    bool duplicate;
  };
  // Either key is enough on its own: the first row shares only the UID, the last only the
  // Message-ID, and the middle one has no Message-ID at all.
  const std::vector<Case> cases = {
      {"same uid, other message-id", message("10", "<other@x>"), true},
      {"same uid, no message-id", message("10", std::nullopt), true},
      {"new uid, same message-id", message("11", "<a@x>"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ingest(c.m);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->unchanged, c.duplicate);
    EXPECT_EQ(r->event.id, first->event.id);
    // An absent evaluation shows that the rules were not run again for a duplicate.
    EXPECT_FALSE(r->rule_evaluation.has_value());
    EXPECT_EQ(count("mail_event"), events);
    EXPECT_EQ(count("audit_log"), audits);
  }

  // Both keys repeat here, yet a new event is made, because they count only within one mailbox.
  auto other_mailbox = ingest(message("10", "<a@x>", "mb_2"));
  ASSERT_TRUE(other_mailbox);
  EXPECT_FALSE(other_mailbox->unchanged);
  EXPECT_NE(other_mailbox->event.id, first->event.id);
}

TEST_F(IngestTest, NoRuleGivesMetadataOnlyWithAuditRows) {
  MailBodyParts body;
  // The blanks at both ends are there to be trimmed: the stored text below has none.
  body.body_text = "  正文内容  ";
  auto r = ingest(message("7", std::nullopt), body);
  ASSERT_TRUE(r) << r.error().to_string();
  const MailEvent& e = r->event;
  EXPECT_EQ(e.decision, MailDecision::Normal);
  EXPECT_EQ(e.decision_reason, "no allow rule matched");
  EXPECT_EQ(e.privacy_level, PrivacyLevel::S3MailHeader);
  EXPECT_EQ(e.body_text, "正文内容");
  EXPECT_FALSE(e.ai_processed_at.has_value());
  ASSERT_TRUE(r->rule_evaluation);
  EXPECT_EQ(r->rule_evaluation->disposition, RuleDisposition::MetadataOnly);
  EXPECT_TRUE(r->reminders.empty());
  EXPECT_EQ(count("rule_hit_event"), "0");

  auto stored = store_->get_mail_event(e.id);
  ASSERT_TRUE(stored && *stored);
  // Reading the event back proves that the returned object, decision included, is what was stored,
  // not a version changed only in memory.
  EXPECT_EQ(**stored, e);
  EXPECT_EQ(audit_meta(e.id, AuditAction::Fetch),
            R"({"body_cache_policy":"store_full","body_cached":true,"body_fetch_error":null,)"
            R"("mailbox_id":"mb_1","message_id":null,"message_uid":"7",)"
            R"("sender":"Alice <alice@corp.example>"})");
  // The audit row for the rules is written even when nothing matched, with an empty id list,
  // whereas rule_hit_event gets no row at all.
  EXPECT_EQ(audit_meta(e.id, AuditAction::RuleHit),
            R"({"disposition":"metadata_only","harness_access_level":"header",)"
            R"("matched_rule_ids":[]})");
}

TEST_F(IngestTest, HeadersOnlyNeverKeepsTheBody) {
  add_account(BodyCachePolicy::StoreHeadersOnly);
  MailBodyParts body;
  body.body_text = "正文内容";
  // The notes describe the body, so under this policy they have to be dropped with it.
  body.notes = {"正文过长，已截断"};
  auto r = ingest(message("3", "<m@x>"), body);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->event.body_text.has_value());
  EXPECT_FALSE(r->event.body_preview.has_value());
  EXPECT_TRUE(r->event.body_notes.empty());
  // Here body_cached is false while body_fetch_error is null: the fetch worked and the policy
  // discarded the text. A failed fetch has false with an error text.
  EXPECT_EQ(audit_meta(r->event.id, AuditAction::Fetch),
            R"({"body_cache_policy":"store_headers_only","body_cached":false,)"
            R"("body_fetch_error":null,"mailbox_id":"mb_1","message_id":"<m@x>",)"
            R"("message_uid":"3","sender":"Alice <alice@corp.example>"})");
}

TEST_F(IngestTest, ABodyErrorStoresTheMailWithoutBody) {
  // A failed body fetch is part of the input and does not fail the ingest: the mail is still
  // stored, and the reason goes into the fetch audit row.
  auto r = ingest(message("4", std::nullopt), unexpected(CoreError::Adapter("body gone")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->event.body_text.has_value());
  const std::string meta = audit_meta(r->event.id, AuditAction::Fetch);
  EXPECT_NE(meta.find(R"("body_cached":false,"body_fetch_error":"adapter error: body gone")"),
            std::string::npos)
      << meta;
}

TEST_F(IngestTest, DispositionsByRulesAlone) {
  struct Case {
    const char* name;
    RuleType type;
    RuleAction action;
    MailDecision decision;
    const char* disposition;
    size_t reminders;
  };
  // An allow rule with NotifyOnly ends in the same decision as a protect rule, reminder included.
  // Neither these two nor the block rule needs the model.
  const std::vector<Case> cases = {
      {"block", RuleType::Block, RuleAction::Skip, MailDecision::Ignored, "ignored", 0},
      {"protect", RuleType::Protect, RuleAction::AiJudge, MailDecision::Protected, "protected", 1},
      {"notify_only", RuleType::Allow, RuleAction::NotifyOnly, MailDecision::Protected, "protected",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case keeps the previous rule from matching as well and lets the counts
    // below be exactly 1.
    make_engine(CoreOptions{});
    add_rule(c.type, "alice@corp.example", c.action);
    auto r = ingest(message("1", std::nullopt));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->event.decision, c.decision);
    EXPECT_FALSE(r->unchanged);
    ASSERT_TRUE(r->rule_evaluation);
    ASSERT_EQ(r->rule_evaluation->matched_rule_ids.size(), 1u);
    EXPECT_EQ(count("rule_hit_event"), "1");
    EXPECT_NE(audit_meta(r->event.id, AuditAction::RuleHit)
                  .find(std::string(R"("disposition":")") + c.disposition + "\""),
              std::string::npos);
    ASSERT_EQ(r->reminders.size(), c.reminders);
    if (c.reminders == 1) {
      const ReminderTask& t = r->reminders[0];
      EXPECT_EQ(t.channel, ReminderChannel::System);
      // The reminder takes its title from the sender and its body from the subject.
      EXPECT_EQ(t.title, "来自 Alice <alice@corp.example> 的邮件");
      EXPECT_EQ(t.body, "季度报告");
      // A later request for the same event and channel finds this reminder.
      auto again =
          create_event_reminder(*engine_, r->event.id, ReminderDraft::bubble_now("other", "other"));
      ASSERT_TRUE(again && *again);
      EXPECT_EQ((*again)->id, t.id);
      // The second draft had another title and body, yet no row was added for it.
      EXPECT_EQ(count("reminder_task"), "1");
    }
  }
}

TEST_F(IngestTest, FailedAiPathLeavesTheEventStoredPending) {
  add_rule(RuleType::Allow, "alice@corp.example", RuleAction::AiJudge);
  auto r = ingest(message("1", std::nullopt));
  // The caller gets the model's error although the mail is already stored, so an error from ingest
  // does not mean that nothing was written.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "classification error: not in these tests");
  auto events = store_->list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].decision, MailDecision::Pending);
  EXPECT_FALSE((*events)[0].ai_processed_at);
  EXPECT_EQ(count("rule_hit_event"), "1");
  // The task_type and status columns hold JSON text, which is why the double quotes appear both in
  // the condition and in the expected value.
  EXPECT_EQ(
      query(*store_, "SELECT status FROM harness_run WHERE task_type='\"classify_importance\"'"),
      "\"failed\"");
}

TEST_F(IngestTest, ProtectedMailWithoutReminderOption) {
  CoreOptions options;
  // The option controls only the reminder; the decision stays Protected. It is passed when the
  // engine is created, so a new engine is needed.
  options.remind_protected_mail = false;
  make_engine(options);
  add_rule(RuleType::Protect, "alice@corp.example", RuleAction::AiJudge);
  auto r = ingest(message("1", std::nullopt));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->event.decision, MailDecision::Protected);
  EXPECT_TRUE(r->reminders.empty());
  EXPECT_EQ(count("reminder_task"), "0");
}

TEST_F(IngestTest, AFailedWriteStoresNothingOfTheMail) {
  MailboxAccount a;
  a.id = "mb_1";
  a.email = "me@corp.example";
  a.last_seen_uid = "5";
  ASSERT_TRUE(store_->upsert_mailbox_account(a));
  // A block rule serves two needs: it makes the ingest write a rule hit, and it decides the mail
  // without the model, so that the account's progress is written as well.
  add_rule(RuleType::Block, "alice@corp.example", RuleAction::Skip);
  // Each write of the transaction in turn refuses: the event, the fetch row (the first audit
  // row), the rule hit, the account's progress (written as a replacing insert).
  const std::vector<std::string> tables = {"mail_event", "audit_log", "rule_hit_event",
                                           "mailbox_account"};
  // The later the refused table, the more has been written by then. In the last round the event,
  // its audit rows and the rule hit all have to be undone.
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    // A temporary trigger belongs to the connection and leaves the schema alone. ABORT undoes only
    // the statement that failed, so clearing away the earlier writes is up to the surrounding
    // transaction.
    exec(*store_, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON " + table +
                      " BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
    auto r = ingest(message("7", "<a@x>"), {}, "7");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "storage error: disk refused");
    // Four counts joined as text, each of them zero. The mail_event_fts table is included because
    // a row left there would refer to mail that does not exist.
    EXPECT_EQ(count("mail_event") + count("audit_log") + count("rule_hit_event") +
                  count("mail_event_fts"),
              "0000");
    EXPECT_EQ(query(*store_,
                    "SELECT json_extract(payload, '$.last_seen_uid') FROM "
                    "mailbox_account"),
              "5");
    // The next round creates a trigger of the same name, which would fail if this one were still
    // there.
    exec(*store_, "DROP TRIGGER temp.refuse");
  }
  // The same mail goes through once nothing refuses. Had a failed round left an event behind, this
  // call would have met it as a duplicate.
  auto r = ingest(message("7", "<a@x>"), {}, "7");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->event.decision, MailDecision::Ignored);
  // Reads as one event, two audit rows (the fetch and the rule result) and one rule hit.
  EXPECT_EQ(count("mail_event") + count("audit_log") + count("rule_hit_event"), "121");
  EXPECT_EQ(query(*store_, "SELECT json_extract(payload, '$.last_seen_uid') FROM mailbox_account"),
            "7");
}

TEST_F(IngestTest, TheProgressGoesWithDecidedMailAndOnlyUp) {
  MailboxAccount a;
  a.id = "mb_1";
  a.email = "me@corp.example";
  a.last_seen_uid = "5";
  ASSERT_TRUE(store_->upsert_mailbox_account(a));
  auto last_seen = [&] {
    return query(*store_, "SELECT json_extract(payload, '$.last_seen_uid') FROM mailbox_account");
  };
  ASSERT_TRUE(ingest(message("7", std::nullopt), {}, "7"));
  EXPECT_EQ(last_seen(), "7");
  // Mail with a lower UID arriving late is ingested as usual, but must not pull the progress back
  // from 7 to 6.
  ASSERT_TRUE(ingest(message("6", std::nullopt), {}, "6"));
  EXPECT_EQ(last_seen(), "7");
  // Mail on the AI path is stored without it: the model has not decided it yet.
  add_rule(RuleType::Allow, "bob@corp.example", RuleAction::AiJudge);
  IncomingMessage to_ai = message("9", std::nullopt);
  // Another sender is needed so that the new rule applies to this mail; the messages from the
  // default sender match no rule in this test.
  to_ai.sender = "bob@corp.example";
  // The ingest fails because the classifier does. The progress stays at 7, so UID 9 is not marked
  // as seen while it is undecided.
  EXPECT_FALSE(ingest(to_ai, {}, "9"));
  EXPECT_EQ(last_seen(), "7");
  // An account that is gone is not brought back by its mail.
  ASSERT_TRUE(store_->delete_mailbox_account("mb_1"));
  ASSERT_TRUE(ingest(message("10", std::nullopt), {}, "10"));
  EXPECT_EQ(count("mailbox_account"), "0");
}

TEST_F(IngestTest, AMailCutShortBeforeItsDecisionIsDecidedWhenItComesAgain) {
  // What a sync killed while the model ran leaves: the event pending with its rows.
  MailEvent left = MailEvent::create(message("3", "<c@x>"));
  // Writes the half-finished state straight through the store: a pending event and its two audit
  // rows, with no rule hit and no progress.
  ASSERT_TRUE(store_->store_ingested_mail(
      left,
      {AuditLog::create(AuditAction::Fetch, AuditTargetType::Event, left.id, JsonValue(nullptr)),
       AuditLog::create(AuditAction::RuleHit, AuditTargetType::Event, left.id, JsonValue(nullptr))},
      {}, std::nullopt));
  // Meanwhile the user protected the sender: the next pass decides the mail by that rule.
  add_rule(RuleType::Protect, "alice@corp.example", RuleAction::AiJudge);
  auto r = ingest(message("3", "<c@x>"));
  ASSERT_TRUE(r) << r.error().to_string();
  // The UID and the Message-ID are both known, yet the mail is not reported as unchanged, because
  // it was still pending with no AI error recorded.
  EXPECT_FALSE(r->unchanged);
  EXPECT_EQ(r->event.id, left.id);
  EXPECT_EQ(r->event.decision, MailDecision::Protected);
  EXPECT_EQ(r->reminders.size(), 1u);
  // No second event, audit row or rule hit.
  EXPECT_EQ(count("mail_event") + count("rule_hit_event"), "10");
  // The two rows are the ones stored by hand above; deciding the mail later adds none. The joined
  // "10" before this means one event and no rule hits.
  EXPECT_EQ(query(*store_, "SELECT count(*) FROM audit_log WHERE target_id = '" + left.id + "'"),
            "2");

  // Mail the AI path failed on waits for the AI batch: it comes again unchanged.
  MailEvent failed = MailEvent::create(message("4", "<d@x>"));
  // This text is what sets the event apart from the first one, which was pending without an error.
  failed.ai_last_error = "model unreachable";
  ASSERT_TRUE(store_->store_ingested_mail(failed, {}, {}, std::nullopt));
  auto again = ingest(message("4", "<d@x>"));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->unchanged);
  // The protect rule added above matches this sender too, so a decision that is still Pending
  // shows that the rules were not applied again.
  EXPECT_EQ(again->event.decision, MailDecision::Pending);
}

}  // namespace
}  // namespace tandrel
