// The AI triage path with a scripted classifier: every step of important mail once, reuse on
// reprocessing (and none for an event still pending), create_task mail, the decision details
// (summary, focus adjustment, normal mail), the access level of images and block rules, and an
// unknown event.
#include "core/pipeline/ai_triage.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/store/event_preview_provider.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::query;

// Stands in for the model: it hands back whatever outcome the test has set and keeps a copy of
// each request, so tests can count the calls and look at what triage sent.
class ScriptedClassifier final : public ClassifierAdapter {
 public:
  // The method is const in the adapter interface, which is why the mutex and the request list are
  // mutable. It does not look at the on flag, so a switched-off classifier would still answer if
  // asked.
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest& request) const override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    return outcome;
  }
  std::string name() const override { return "scripted"; }
  std::string model_version(const ClassificationRequest&) const override {
    return "scripted-model";
  }
  bool enabled() const override { return on; }

  size_t calls() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  // Returns a copy, so the result stays valid after later calls. At least one classify call must
  // have happened, because back() on an empty vector is undefined.
  ClassificationRequest last() const {
    std::lock_guard lock(mu_);
    return requests_.back();
  }

  // Tests write this and the flag below without taking the lock, so both must be set before triage
  // is started.
  ClassificationOutcome outcome;
  bool on = true;

 private:
  mutable std::mutex mu_;
  mutable std::vector<ClassificationRequest> requests_;
};

// Fills only importance, score and reason. Actions, reminder, memory ids and candidates stay at
// their defaults until a test adds the ones it is about.
ClassificationOutcome verdict(Importance importance, std::string reason) {
  ClassificationOutcome o;
  o.importance = importance;
  o.score = 0.8f;
  o.reason = std::move(reason);
  return o;
}

class AiTriageTest : public ::testing::Test {
 protected:
  // Builds a new in-memory store, classifier and engine. The engine shares the store and the
  // classifier with the fixture, so rules added or outcomes scripted later take effect in the next
  // triage. One test also calls this by hand to start over between cases.
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    classifier_ = std::make_shared<ScriptedClassifier>();
    auto e = CoreEngine::create(store_, classifier_, CoreOptions{});
    ASSERT_TRUE(e) << e.error().to_string();
    engine_ = *e;
    previews_ = std::make_unique<StoreEventPreviewProvider>(store_);
  }

  // The address is the one ingest uses as sender, so each rule added here applies to every test
  // mail.
  void add_rule(RuleType type, RuleAction action) {
    ASSERT_TRUE(
        store_->upsert_mail_rule(MailRule::create(type, "alice@corp.example", {}, action, 0)));
  }

  // Sends one mail through the full path. The mails share mailbox, sender, subject and time, so a
  // test that wants a separate event must pass a new uid. Without a body argument there is no text
  // or image to classify.
  CoreResult<ProcessOutcome> ingest(std::string uid = "1", MailBodyParts body = {}) {
    IncomingMessage m;
    m.mailbox_id = "mb_1";
    m.message_uid = std::move(uid);
    m.sender = "Alice <alice@corp.example>";
    m.subject = "季度预算";
    m.received_at = UtcTime{1767225600, 0};
    return process_mail_event(*engine_, FetchedMessage{std::move(m), std::move(body)}, *previews_);
  }

  // The candidate only serves to build a valid item; title, summary and scope are then
  // overwritten. The scope value is the mailbox id that ingest uses, so the memory belongs to the
  // same mailbox as the mail.
  MemoryItem add_memory(std::string title) {
    MemoryCandidate c = MemoryCandidate::create("event_0", "manual", ModelMemoryCandidate{});
    MemoryItem item = MemoryItem::from_candidate(c, true);
    item.title = std::move(title);
    item.summary = "预算每季度由 Alice 确认";
    item.scope_value = "mb_1";
    EXPECT_TRUE(store_->insert_memory_item(item));
    return item;
  }

  // The count comes back as text, so callers compare it with a string or convert it first. The
  // table name is pasted into the SQL, so pass only literal names.
  std::string count(const std::string& table) {
    return query(*store_, "SELECT count(*) FROM " + table);
  }
  // The trim calls strip the double quotes around the stored enum values. Ordering by rowid lists
  // the runs as they were inserted, which is what lets a test check the order of the steps.
  std::string runs() {
    return query(*store_,
                 "SELECT trim(task_type, '\"'), trim(status, '\"') FROM harness_run ORDER BY rowid",
                 2);
  }
  // Every audit row of the run as "{action} {metadata}".
  std::vector<std::string> audit_rows(const std::string& run_id) {
    auto rows = store_->list_audit_logs_for_target(run_id);
    // A fatal assertion cannot be used here, because googletest allows those only in functions
    // returning void.
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    for (const auto& row : *rows) {
      out.push_back(std::string(enum_name(row.action)) + " " + row.metadata.dump());
    }
    return out;
  }

  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<ScriptedClassifier> classifier_;
  std::shared_ptr<CoreEngine> engine_;
  std::unique_ptr<StoreEventPreviewProvider> previews_;
};

TEST_F(AiTriageTest, ImportantMailRunsEveryStepOnce) {
  add_rule(RuleType::Allow, RuleAction::AiJudge);
  const MemoryItem memory = add_memory("预算确认");
  ClassificationOutcome o = verdict(Importance::Important, "需要本周回复");
  o.action_items = {{"确认预算", std::nullopt}};
  // The first id was never stored or retrieved. It must vanish from the result, so the audit row
  // expected at the end lists only the real memory as used.
  o.used_memory_ids = {"memory_elsewhere", memory.id};
  ModelMemoryCandidate proposal;
  proposal.title = "Alice 负责预算";
  proposal.confidence = 0.7f;
  o.memory_candidates = {proposal};
  classifier_->outcome = o;
  MailBodyParts body;
  body.body_text = "请在周五前确认预算。";

  auto r = ingest("1", body);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->unchanged);
  const MailEvent& e = r->event;
  EXPECT_EQ(e.decision, MailDecision::Important);
  EXPECT_EQ(e.decision_reason, "需要本周回复");
  // Body text alone gives this level. Compare the image test, where an attachment raises it and a
  // block rule lowers it to the header level.
  EXPECT_EQ(e.privacy_level, PrivacyLevel::S4MailBody);
  EXPECT_EQ(e.ai_summary, "需要本周回复");
  EXPECT_TRUE(e.ai_processed_at);
  auto stored = store_->get_mail_event(e.id);
  ASSERT_TRUE(stored && *stored);
  // Comparing whole events shows that the returned event is what the store holds, with no field
  // changed after saving.
  EXPECT_EQ(**stored, e);

  // The model read the body and the memory.
  const ClassificationRequest seen = classifier_->last();
  EXPECT_EQ(seen.body_text, "请在周五前确认预算。");
  ASSERT_EQ(seen.memory.size(), 1u);
  EXPECT_EQ(seen.memory[0].id, memory.id);

  ASSERT_EQ(r->reminders.size(), 1u);
  EXPECT_EQ(r->reminders[0].channel, ReminderChannel::System);
  EXPECT_EQ(r->reminders[0].title, "重要邮件：季度预算");
  // With an action item, the body is the sender followed by the item's title. Without one it falls
  // back to the "来自" form seen in the create_task test.
  EXPECT_EQ(r->reminders[0].body, "Alice <alice@corp.example>：确认预算");
  ASSERT_EQ(r->memory_candidates.size(), 1u);
  ASSERT_TRUE(r->classification_run_id);
  // The candidate points to the classification run that produced it, not to the propose_memory run
  // that stored it.
  EXPECT_EQ(r->memory_candidates[0].created_by_run_id, *r->classification_run_id);
  EXPECT_EQ(runs(),
            "retrieve_memory|succeeded\nclassify_importance|succeeded\nextract_action|succeeded\n"
            "create_reminder|succeeded\npropose_memory|succeeded");

  // Only the retrieved memory counts as used, and its use is stamped.
  auto touched = store_->get_memory_item(memory.id);
  ASSERT_TRUE(touched && *touched);
  EXPECT_TRUE((*touched)->last_used_at);

  // Without reported usage the cost is the request's estimate.
  auto run_rows = store_->list_harness_runs(std::nullopt);
  ASSERT_TRUE(run_rows);
  // Points into run_rows, so that result must stay alive and unchanged for as long as the pointer
  // is used.
  const HarnessRun* classification = nullptr;
  for (const auto& run : *run_rows) {
    if (run.id == *r->classification_run_id) classification = &run;
  }
  ASSERT_NE(classification, nullptr);
  EXPECT_EQ(classification->cost.model_used, "scripted-model");
  EXPECT_EQ(classification->cost.usage_source, UsageSource::Estimated);
  // Kept for the audit check below, where the same number must appear as estimated_input_tokens.
  // The exact size is left open, only that it is above zero.
  const uint64_t estimate = classification->cost.input_tokens_uncached;
  EXPECT_GT(estimate, 0u);

  const std::vector<std::string> rows = audit_rows(*r->classification_run_id);
  // Looks for a fragment inside any audit row. Fragments that span several keys also pin the order
  // of those keys in the metadata.
  auto has = [&](const std::string& part) {
    for (const auto& row : rows) {
      if (row.find(part) != std::string::npos) return true;
    }
    return false;
  };
  // The fragment stops right after the opening quote of the first rule id, because that id is
  // generated. It still proves that at least one rule was recorded as matched.
  EXPECT_TRUE(has(R"(ai_call {"access_level":"body","event_id":")" + e.id +
                  R"(","has_body_text":true,"image_count":0,"matched_rule_ids":[")"))
      << rows.size();
  EXPECT_TRUE(has(R"("model":"scripted-model","provider":"scripted"})"));
  EXPECT_TRUE(has(R"("estimated_input_tokens":)" + std::to_string(estimate) + R"(,"event_id":")" +
                  e.id +
                  R"(","focus_hits":[],"has_body_text":true,)"
                  R"("image_count":0,"retrieved_memory_ids":[")" +
                  memory.id + R"("],"task_type":"classify_importance","used_memory_ids":[")" +
                  memory.id + R"("]})"));
}

TEST_F(AiTriageTest, ReprocessingReusesOnlyAnEventAlreadyProcessed) {
  add_rule(RuleType::Allow, RuleAction::AiJudge);
  classifier_->outcome = verdict(Importance::Important, "需要本周回复");
  auto first = ingest();
  ASSERT_TRUE(first) << first.error().to_string();
  // Taken before reprocessing, so the check below measures only what the second pass writes.
  const std::string audits = count("audit_log");

  auto again = reprocess_event_with_ai(*engine_, first->event.id, *previews_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(again->event, first->event);
  EXPECT_EQ(again->classification_run_id, first->classification_run_id);
  EXPECT_FALSE(again->rule_evaluation);
  EXPECT_EQ(classifier_->calls(), 1u);
  // Only the retrieval row: the reused runs write nothing more.
  EXPECT_EQ(std::stoi(count("audit_log")), std::stoi(audits) + 1);

  // An event that lost its AI outcome is classified again and completed, not left pending.
  MailEvent pending = first->event;
  // Only the event is put back; its earlier runs stay in the store. The second classifier call
  // therefore shows that a stored run is not enough for reuse when the event itself is unfinished.
  pending.decision = MailDecision::Pending;
  pending.ai_processed_at.reset();
  ASSERT_TRUE(store_->update_mail_event(pending));
  auto redone = reprocess_event_with_ai(*engine_, pending.id, *previews_);
  ASSERT_TRUE(redone) << redone.error().to_string();
  EXPECT_FALSE(redone->unchanged);
  EXPECT_EQ(classifier_->calls(), 2u);
  EXPECT_EQ(redone->event.decision, MailDecision::Important);
  EXPECT_TRUE(redone->event.ai_processed_at);
  // The existing reminder on the configured channel is handed back, not doubled.
  ASSERT_EQ(redone->reminders.size(), 1u);
  EXPECT_EQ(redone->reminders[0].id, first->reminders[0].id);
  EXPECT_EQ(count("reminder_task"), "1");

  // An id the store does not know must come back as an error naming that id, not as an empty
  // outcome.
  auto missing = reprocess_event_with_ai(*engine_, "event_nope", *previews_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: mail event event_nope");
}

// The reminder the model proposes is kept as it came, for its own time; important mail is told
// at once all the same, by an arrival alert when the model's time lies ahead, and by the model's
// own reminder when that time has come already. A second triage tells nothing more.
TEST_F(AiTriageTest, TheModelsReminderKeepsItsTimeAndTheMailIsToldAtOnce) {
  // A fixed clock is needed because the arrival alert is expected at exactly this instant, down to
  // the 250 nanoseconds.
  const UtcTime now{1'767'300'000, 250};
  ManualClock clock(now);
  ScopedClock scoped(clock);
  add_rule(RuleType::Allow, RuleAction::AiJudge);
  const UtcTime ahead{now.seconds + 3 * 86400, 0};
  const UtcTime past{now.seconds - 365 * 86400, 0};
  // The part of a reminder that matters here. The defaulted comparison lets whole lists be
  // compared, so the order counts too: the arrival alert comes before the model's reminder.
  struct Told {
    ReminderNotice notice;
    std::string title, body;
    UtcTime at;
    bool operator==(const Told&) const = default;
  };
  const struct {
    const char* name;
    UtcTime proposed;
    std::vector<Told> told;
  } cases[] = {
      {"three days ahead",
       ahead,
       {{ReminderNotice::Arrival, "重要邮件：季度预算", "来自 Alice <alice@corp.example>", now},
        {ReminderNotice::Mail, "回复老板", "老板在等你的答复", ahead}}},
      {"a year ago", past, {{ReminderNotice::Mail, "回复老板", "老板在等你的答复", past}}},
  };
  int uid = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClassificationOutcome o = verdict(Importance::Important, "老板催促今天定方案");
    o.reminder = ClassifiedReminder{"回复老板", "老板在等你的答复", c.proposed};
    classifier_->outcome = o;
    // A new uid makes each case its own mail in the same store. Reminders of the earlier case are
    // still there, which is why the lookup below filters by event id.
    auto r = ingest(std::to_string(++uid));
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<Told> told;
    for (const ReminderTask& t : r->reminders) {
      EXPECT_EQ(t.channel, ReminderChannel::System);
      EXPECT_EQ(t.event_id, r->event.id);
      told.push_back({t.notice_kind(), t.title, t.body, t.scheduled_at});
    }
    EXPECT_EQ(told, c.told);
    // Due now: the one the mail is told by at once; the model's at its own time.
    const auto due_of_mail = [&](UtcTime at) {
      auto due = store_->list_due_reminder_tasks(at);
      EXPECT_TRUE(due);
      std::vector<std::string> titles;
      // If the lookup failed, the loop runs over an empty list instead of reading a missing value.
      // The conditional yields a temporary vector that lives until the loop ends.
      for (const ReminderTask& t : due ? *due : std::vector<ReminderTask>{}) {
        if (t.event_id == r->event.id) titles.push_back(t.title);
      }
      return titles;
    };
    // A reminder scheduled exactly at the queried time counts as due. In the first case the alert
    // is due now and the model's reminder joins it at ahead, making two; in the second the past
    // reminder is the only one at both times.
    EXPECT_EQ(due_of_mail(now), std::vector<std::string>{told.front().title});
    EXPECT_EQ(due_of_mail(ahead).size(), told.size());

    MailEvent again = r->event;
    again.decision = MailDecision::Pending;
    again.ai_processed_at.reset();
    ASSERT_TRUE(store_->update_mail_event(again));
    // Moving the clock on means a repeated alert would carry a new time, now plus 60 seconds. That
    // is still before ahead, so the count below would catch it. The clock is not set back between
    // cases: the second one runs a minute later, which works because its expected row does not use
    // now.
    clock.advance_seconds(60);
    auto redone = reprocess_event_with_ai(*engine_, again.id, *previews_);
    ASSERT_TRUE(redone) << redone.error().to_string();
    EXPECT_EQ(due_of_mail(ahead).size(), told.size());
  }
}

TEST_F(AiTriageTest, CreateTaskMailIsATaskWhateverTheModelSays) {
  add_rule(RuleType::Allow, RuleAction::CreateTask);
  // The model rates the mail as normal and proposes no memory. The important decision, the
  // reminder and the to-do below therefore all come from the rule.
  classifier_->outcome = verdict(Importance::Normal, "普通通知");
  classifier_->on = false;
  auto r = ingest();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->event.decision, MailDecision::Important);
  ASSERT_EQ(r->reminders.size(), 1u);
  EXPECT_EQ(r->reminders[0].title, "重要邮件：季度预算");
  EXPECT_EQ(r->reminders[0].body, "来自 Alice <alice@corp.example>");
  ASSERT_EQ(r->memory_candidates.size(), 1u);
  const MemoryCandidate& todo = r->memory_candidates[0];
  EXPECT_EQ(todo.kind, MemoryKind::Todo);
  EXPECT_EQ(todo.title, "季度预算");
  EXPECT_EQ(todo.summary, "由「创建任务」规则自动生成。");
  EXPECT_EQ(todo.proposed_action, MemoryProposedAction::CreateTask);
  EXPECT_FLOAT_EQ(todo.confidence, 0.8f);
  // A switched-off classifier still classifies; only the AI call row is left out.
  for (const auto& row : audit_rows(*r->classification_run_id)) {
    // Searching backwards from position 0 can match only at the start of the row, so this tests
    // the action name and not text inside the metadata.
    EXPECT_EQ(row.rfind("ai_call", 0), std::string::npos) << row;
  }
}

TEST_F(AiTriageTest, DecisionDetails) {
  struct Case {
    const char* name;
    ClassificationOutcome outcome;
    std::vector<std::string> focus_keywords;
    MailDecision decision;
    std::string reason;
    std::optional<std::string> summary;
    size_t candidates;
  };
  ClassificationOutcome with_draft = verdict(Importance::Normal, "例行邮件");
  with_draft.memory_candidates = {ModelMemoryCandidate{}};
  with_draft.memory_candidates[0].title = "例行";
  // The first case has a reason that is kept as decision reason but yields no summary, while the
  // reason in the second case becomes the summary. In the third, the keyword 预算 occurs in the
  // subject 季度预算: the decision rises one step and the reason gains a suffix, but the summary keeps
  // the model's words alone.
  const std::vector<Case> cases = {
      {"no signal keeps the summary",
       verdict(Importance::Normal, "未发现重要性信号"),
       {},
       MailDecision::Normal,
       "未发现重要性信号",
       std::nullopt,
       0},
      {"normal mail with a draft", with_draft, {}, MailDecision::Normal, "例行邮件", "例行邮件", 1},
      {"focus keyword lifts unknown to normal",
       verdict(Importance::Unknown, "不确定"),
       {"预算"},
       MailDecision::Normal,
       "不确定；命中当前焦点",
       "不确定",
       0},
  };
  int uid = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the store, classifier and engine, so the rule and focus project of one case cannot
    // affect the next. The outcome must be set after this call, since the classifier is new as
    // well.
    SetUp();
    add_rule(RuleType::Allow, RuleAction::AiJudge);
    if (!c.focus_keywords.empty()) {
      ASSERT_TRUE(store_->upsert_focus_project(
          FocusProject::create("预算", WaitingOn::nothing(), std::nullopt, std::nullopt,
                               FocusPriority::Normal, c.focus_keywords, std::nullopt)));
    }
    classifier_->outcome = c.outcome;
    auto r = ingest(std::to_string(uid++));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->event.decision, c.decision);
    EXPECT_EQ(r->event.decision_reason, c.reason);
    EXPECT_EQ(r->event.ai_summary, c.summary);
    // None of these cases ends as important, so no reminder may be created, even when a focus
    // keyword has lifted the decision.
    EXPECT_TRUE(r->reminders.empty());
    EXPECT_EQ(r->memory_candidates.size(), c.candidates);
  }
}

TEST_F(AiTriageTest, ImagesRaiseTheLevelAndBlockRulesLowerIt) {
  add_rule(RuleType::Allow, RuleAction::AiJudge);
  classifier_->outcome = verdict(Importance::Normal, "图片邮件");
  MailBodyParts body;
  body.body_text = "见附图";
  body.images = {MailImage{"img_1", "chart.png", "image/png", "aGVsbG8="}};
  auto r = ingest("1", body);
  ASSERT_TRUE(r) << r.error().to_string();
  // The mail has both text and an image, and the image decides the level.
  EXPECT_EQ(r->event.privacy_level, PrivacyLevel::S5Attachment);
  EXPECT_EQ(classifier_->last().images.size(), 1u);

  // A block rule now: the rules decide again, and the model is not asked at all.
  add_rule(RuleType::Block, RuleAction::Skip);
  auto blocked = reprocess_event_with_ai(*engine_, r->event.id, *previews_);
  ASSERT_TRUE(blocked) << blocked.error().to_string();
  // The event was already fully processed, yet it is not handed back as unchanged: the rules are
  // evaluated before an earlier outcome can be reused. The call count staying at 1 confirms that
  // the new decision came without the model.
  EXPECT_FALSE(blocked->unchanged);
  EXPECT_FALSE(blocked->classification_run_id);
  EXPECT_EQ(blocked->event.decision, MailDecision::Ignored);
  EXPECT_EQ(blocked->event.privacy_level, PrivacyLevel::S3MailHeader);
  EXPECT_EQ(classifier_->calls(), 1u);
}

}  // namespace
}  // namespace tandrel
