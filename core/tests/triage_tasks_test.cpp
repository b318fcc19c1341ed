// The triage's harness tasks: the action extraction's reminder choice and check, the reminder
// and memory-candidate tasks' checks, partial writes and reuse, and the classification's
// output check and what its classifier is shown at each access level.
#include "core/harness/triage_tasks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::query;

// Gives the same outcome to any request and records what it was asked, so a test can tell a real
// classification from a reused run and see what the task let through.
class FixedClassifier final : public ClassifierAdapter {
 public:
  explicit FixedClassifier(ClassificationOutcome outcome) : outcome_(std::move(outcome)) {}
  CoreResult<ClassificationOutcome> classify(const ClassificationRequest& request) const override {
    ++calls;
    // Each call overwrites the previous request, so a test must read it before the next run.
    last = request;
    return outcome_;
  }
  std::string name() const override { return "fixed"; }
  std::string model_version(const ClassificationRequest&) const override { return "fixed-1"; }
  bool enabled() const override { return true; }
  // The interface's classify is const, so the recorded fields have to be mutable.
  mutable int calls = 0;
  mutable ClassificationRequest last;

 private:
  ClassificationOutcome outcome_;
};

// GoogleTest builds a new fixture for each test, and SetUp gives it an empty in-memory store. Row
// counts and run statuses therefore cover the current test alone.
class TriageTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    // A fatal failure in SetUp skips the test body, so no test runs with a null store.
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
  }

  // The hash letter decides whether two requests count as the same work: the same task with the
  // same letter reuses the earlier successful run, and a new letter makes the task run again. The
  // event id here is fixed, even where a test passes the task another event.
  static HarnessRequest request(HarnessTaskType task, char hash = 'a') {
    HarnessRequest r;
    r.task_type = task;
    r.event_id = "event_1";
    r.input_hash = std::string(64, hash);
    r.output_schema = "tandrel.test.v1";
    r.budget_ms = 60000;
    r.access_level = AccessLevel::SanitizedSummary;
    return r;
  }

  // The enum columns hold JSON strings, quotes included, so the filter puts quotes around the task
  // name and the select trims them from the status. Ordering by rowid lists the runs as they were
  // inserted, one per line.
  std::string statuses(const char* task) {
    return query(*store_,
                 std::string("SELECT trim(status, '\"') FROM harness_run WHERE task_type='\"") +
                     task + "\"' ORDER BY rowid");
  }
  // The result is text, so callers compare it with strings such as "1".
  std::string count(const char* table) {
    return query(*store_, std::string("SELECT count(*) FROM ") + table);
  }

  std::shared_ptr<SqliteStore> store_;
};

ModelMemoryCandidate draft(std::string title, float confidence) {
  ModelMemoryCandidate d;
  d.title = std::move(title);
  d.summary = "摘要";
  d.confidence = confidence;
  return d;
}

TEST_F(TriageTasksTest, ExtractionReminderChoiceAndCheck) {
  const ReminderDraft proposed{"回复预算", "周五前", UtcTime{1767225600, 0},
                               ReminderChannel::Bubble};
  // Two items, so that the fallback can be seen to use the first and ignore the second.
  const std::vector<ClassifiedActionItem> items = {{"确认预算", std::nullopt}, {"回信", {}}};
  struct Case {
    const char* name;
    std::optional<ReminderDraft> reminder;
    std::vector<ClassifiedActionItem> items;
    bool important;
    // Empty means that the run succeeds without a reminder; a run that must fail is marked by a
    // non-empty error instead.
    std::optional<std::pair<std::string, std::string>> want;  // title, body
    std::string error;
  };
  // A proposal wins over the fallback. Without one, a reminder is built only when the mail is
  // important and has an item: its title is a fixed prefix plus the subject, its body the sender
  // plus the first item. A blank proposal is an error and does not fall back, though its case is
  // important and has items. The ideographic space U+3000 counts as blank.
  const std::vector<Case> cases = {
      {"proposal taken as it is", proposed, items, false,
       std::pair<std::string, std::string>{"回复预算", "周五前"}, ""},
      {"fallback from the first item", std::nullopt, items, true,
       std::pair<std::string, std::string>{"重要邮件：季度预算", "王经理 <wang@x.cn>：确认预算"},
       ""},
      {"important without items", std::nullopt, {}, true, std::nullopt, ""},
      {"items of unimportant mail", std::nullopt, items, false, std::nullopt, ""},
      {"blank proposal body",
       ReminderDraft{"回复预算", " \u3000\n", UtcTime{}, ReminderChannel::Bubble}, items, true,
       std::nullopt, "validation error: extracted reminder title/body is required"},
  };
  // A new letter for each case keeps it from being answered by the run of the case before.
  char hash = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActionExtractRequest in{"季度预算", "王经理 <wang@x.cn>", c.items,
                            c.reminder, {draft("d", 0.5f)},   c.important};
    auto out = run_extract_action_task(*store_, request(HarnessTaskType::ExtractAction, hash++),
                                       std::nullopt, in);
    if (!c.error.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_TRUE(out->output);
    // Items come back unchanged, whether or not a reminder was made from them.
    EXPECT_EQ(out->output->action_items, c.items);
    EXPECT_EQ(out->output->memory_candidates.size(), 1u);
    ASSERT_EQ(out->output->reminder.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(out->output->reminder->title, c.want->first);
      EXPECT_EQ(out->output->reminder->body, c.want->second);
      EXPECT_EQ(out->output->reminder->channel, ReminderChannel::Bubble);
    }
  }
  // Every case leaves one run row, the refused one included, in the order of the table.
  EXPECT_EQ(statuses("extract_action"), "succeeded\nsucceeded\nsucceeded\nsucceeded\nfailed");
}

// A draft is checked before anything is written, and a repeated request returns the stored run
// instead of adding a second reminder.
TEST_F(TriageTasksTest, ReminderTaskChecksStoresOnceAndIsReused) {
  // This uses the letter b, so the refused run and the good ones below have different input
  // hashes.
  auto blank = run_create_reminder_task(
      *store_, request(HarnessTaskType::CreateReminder, 'b'), std::nullopt,
      ReminderDraft{"   ", "body", UtcTime{}, ReminderChannel::System}, "event_1");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "validation error: reminder title is required");
  EXPECT_EQ(count("reminder_task"), "0");

  const ReminderDraft ok{"标题", "正文", UtcTime{1767225600, 0}, ReminderChannel::System};
  auto first = run_create_reminder_task(*store_, request(HarnessTaskType::CreateReminder),
                                        std::nullopt, ok, "event_1");
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(first->output);
  // A search with rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first->output->id.rfind("reminder_", 0), 0u);
  EXPECT_EQ(first->output->status, ReminderStatus::Pending);
  EXPECT_EQ(first->output->channel, ReminderChannel::System);
  // The same task and input hash as the call before, so the result is marked as reused and the
  // table keeps its single row.
  auto again = run_create_reminder_task(*store_, request(HarnessTaskType::CreateReminder),
                                        std::nullopt, ok, "event_1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_reused());
  EXPECT_EQ(count("reminder_task"), "1");
}

// Drafts are stored one at a time and the first bad one ends the run as failed. Those before it
// stay stored and those after it are not reached, so a failed run may still have added candidates.
TEST_F(TriageTasksTest, MemoryProposalStopsAtTheFirstBadDraft) {
  struct Case {
    const char* name;
    std::vector<ModelMemoryCandidate> drafts;
    std::string error;
    // How many candidates the failed run leaves behind, which is the number of drafts ahead of the
    // bad one.
    size_t stored;
  };
  // In the first case 甲一 is stored, 甲二 fails at 1.5 and 甲三 is never tried, which makes 1. Every
  // ordered comparison with a NaN is false, so a range check written as "below 0 or above 1" would
  // let it pass. The bounds themselves are allowed: 丙一 is stored with confidence 0.
  const std::vector<Case> cases = {
      // Titles of their own per case: a thing one case left pending is not proposed again.
      {"confidence above 1",
       {draft("甲一", 0.6f), draft("甲二", 1.5f), draft("甲三", 0.6f)},
       "validation error: memory candidate confidence must be 0..1",
       1},
      {"not a number",
       {draft("乙一", std::numeric_limits<float>::quiet_NaN())},
       "validation error: memory candidate confidence must be 0..1",
       0},
      {"blank title",
       {draft("丙一", 0), draft(" ", 1)},
       "validation error: memory candidate title is required",
       1},
  };
  char hash = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all the cases, so each one is measured by the growth of the list and
    // not by its size.
    auto before = store_->list_memory_candidates();
    ASSERT_TRUE(before);
    // An event of its own per case: what one event already has is not proposed again.
    auto out =
        run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, hash),
                                std::nullopt, c.drafts, std::string("event_") + hash, "run_1");
    ++hash;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), c.error);
    auto after = store_->list_memory_candidates();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size() - before->size(), c.stored);
  }
  EXPECT_EQ(statuses("propose_memory"), "failed\nfailed\nfailed");

  // Both ends of the confidence range, 0 and 1, are accepted, and the candidates come back in
  // draft order.
  auto ok =
      run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'z'), std::nullopt,
                              {draft("一", 0), draft("二", 1)}, "event_1", "run_1");
  ASSERT_TRUE(ok) << ok.error().to_string();
  ASSERT_TRUE(ok->output);
  ASSERT_EQ(ok->output->size(), 2u);
  EXPECT_EQ((*ok->output)[1].title, "二");
  EXPECT_EQ((*ok->output)[1].created_by_run_id, "run_1");
  EXPECT_EQ((*ok->output)[1].status, MemoryCandidateStatus::Pending);
  // A reused run stores nothing, even though the same drafts are passed again.
  auto again =
      run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'z'), std::nullopt,
                              {draft("一", 0), draft("二", 1)}, "event_1", "run_1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_reused());
  // One left by the first failed case, none by the second, one by the third, and two from the good
  // run.
  EXPECT_EQ(count("memory_candidate"), "4");
}

// Within one event a candidate is known by its kind and title. Its confidence, its summary and the
// run that made it do not make it new, and neither does a verdict already given.
TEST_F(TriageTasksTest, MemoryProposalSkipsWhatTheEventAlreadyHas) {
  auto first =
      run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'a'), std::nullopt,
                              {draft("一", 0.5f), draft("二", 0.5f)}, "event_1", "run_1");
  ASSERT_TRUE(first) << first.error().to_string();
  // The user's verdict on a candidate stands: a rejected one is not proposed again either.
  MemoryCandidate rejected = first->output->at(1);
  // The change has to be written back to the store, because the next run compares its drafts with
  // the stored rows.
  rejected.set_review_status(MemoryCandidateStatus::Rejected);
  ASSERT_TRUE(store_->update_memory_candidate(rejected));

  ModelMemoryCandidate other_summary = draft("一", 0.5f);
  other_summary.summary = "另一摘要";
  ModelMemoryCandidate other_kind = draft("一", 0.5f);
  // A different kind alone is enough to make the same title a new candidate.
  other_kind.kind = MemoryKind::Risk;
  // A later triage of the same mail, under a new run id and with a new confidence.
  auto again =
      run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'b'), std::nullopt,
                              {draft("一", 0.9f), draft("二", 0.9f), other_summary, other_kind,
                               draft("三", 0.5f), draft("三", 0.7f)},
                              "event_1", "run_2");
  ASSERT_TRUE(again) << again.error().to_string();
  std::vector<std::string> made;
  // Six drafts give two candidates: 一 is pending, 二 was rejected, 一 with another summary is still
  // 一, and the second 三 repeats the one proposed just before it in the same run.
  for (const MemoryCandidate& c : *again->output) {
    made.push_back(c.title + "/" + c.summary + "/" + std::string(enum_name(c.kind)));
  }
  // "一" with another summary is the same thing as the pending "一": it is asked about once.
  EXPECT_EQ(made, (std::vector<std::string>{"一/摘要/risk", "三/摘要/todo"}));
  // Two from the first run and two from the second.
  EXPECT_EQ(count("memory_candidate"), "4");
}

// One person is one contact whatever title names them: the name the model wrote for a mail of
// "张伟 <zhang.wei@…>", and the mailbox a thread line names, are asked about once; two mailboxes
// of one name are two people.
TEST_F(TriageTasksTest, MemoryProposalKnowsAContactByAddressOrName) {
  IncomingMessage m;
  m.mailbox_id = "mailbox_1";
  m.message_uid = "7";
  // The capitals differ from the lower-case address in the seeded candidate and the drafts, so
  // matching has to ignore case in addresses.
  m.sender = "张伟 <Zhang.Wei@huaxin-tech.test>";
  m.subject = "二期报价";
  m.received_at = UtcTime{1767225600, 0};
  MailEvent mail = MailEvent::create(m);
  // The proposal below is made for this id, which ties its drafts to the stored sender.
  mail.id = "event_zhang";
  ASSERT_TRUE(store_->insert_mail_event(mail));
  // A pending candidate from another mail that already asks about this sender, by name and
  // mailbox.
  ModelMemoryCandidate thread = draft("张伟 <zhang.wei@huaxin-tech.test>", 0.65f);
  thread.kind = MemoryKind::Contact;
  ASSERT_TRUE(store_->insert_memory_candidate(
      MemoryCandidate::create("event_earlier", "thread_participant:x", thread)));
  // 王芳 is already remembered, but at a different mailbox from the one in the drafts.
  MemoryItem wang = MemoryItem::from_candidate(
      MemoryCandidate::create("event_earlier", "run_0", draft("王芳 <wang.fang@a.test>", 0.5f)),
      true);
  wang.kind = MemoryKind::Contact;
  ASSERT_TRUE(store_->insert_memory_item(wang));

  std::vector<ModelMemoryCandidate> drafts;
  // The order matters. Both 张伟 drafts match a person already known. 王芳 at b.test is another
  // mailbox than the remembered a.test and so is new, while the bare name is not. 李娜 is new with
  // her address, and the bare name after it then matches the candidate just made.
  for (const char* title : {"张伟", "zhang.wei@huaxin-tech.test", "王芳 <wang.fang@b.test>", "王芳",
                            "李娜 <li.na@corp.test>", "李娜"}) {
    ModelMemoryCandidate d = draft(title, 0.5f);
    d.kind = MemoryKind::Contact;
    drafts.push_back(d);
  }
  auto out = run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'k'),
                                     std::nullopt, drafts, "event_zhang", "run_k");
  ASSERT_TRUE(out) << out.error().to_string();
  std::vector<std::string> made;
  for (const MemoryCandidate& c : *out->output) made.push_back(c.title);
  EXPECT_EQ(made, (std::vector<std::string>{"王芳 <wang.fang@b.test>", "李娜 <li.na@corp.test>"}));
}

TEST_F(TriageTasksTest, MemoryProposalAsksAboutOneThingOnceAcrossMails) {
  // What is stored before the proposal: candidates of other mails and memory items.
  auto seed_candidate = [&](const std::string& title, MemoryKind kind,
                            MemoryCandidateStatus status) {
    // The seeds belong to event_earlier while the proposal runs for event_9, so each match found
    // is one across mails.
    ModelMemoryCandidate d = draft(title, 0.5f);
    d.kind = kind;
    MemoryCandidate c = MemoryCandidate::create("event_earlier", "run_0", d);
    // The state is set before the insert, so the row is stored as if the user had already answered
    // or the candidate had expired.
    c.status = status;
    // An ASSERT inside a lambda returns from the lambda only; the test goes on, but is marked as
    // failed.
    ASSERT_TRUE(store_->insert_memory_candidate(c));
  };
  // Items are built from a candidate and then given the kind Contact, since the draft they come
  // from has the default kind.
  auto seed_item = [&](const std::string& title, MemoryStatus status) {
    MemoryItem item = MemoryItem::from_candidate(
        MemoryCandidate::create("event_earlier", "run_0", draft(title, 0.5f)), true);
    item.kind = MemoryKind::Contact;
    item.status = status;
    ASSERT_TRUE(store_->insert_memory_item(item));
  };
  // One seed for each state that matters. A pending candidate or an active item blocks a new
  // proposal; a rejected or expired candidate and an archived item do not. Rejection therefore
  // holds for the mail it was given on, but not for other mails.
  seed_candidate("联系人：张伟", MemoryKind::Contact, MemoryCandidateStatus::Pending);
  seed_candidate("联系人：李娜", MemoryKind::Contact, MemoryCandidateStatus::Rejected);
  seed_candidate("项目：报价", MemoryKind::Project, MemoryCandidateStatus::Expired);
  seed_item("联系人：王芳", MemoryStatus::Active);
  seed_item("联系人：赵强", MemoryStatus::Archived);

  struct Case {
    std::string title;
    MemoryKind kind;
    bool proposed;
  };
  // The rows run as one batch, so order counts: "Zhang Wei" is proposed first, and that is why
  // "zhang wei " after it is refused.
  const std::vector<Case> cases = {
      // Still waiting for the user's answer, whatever the blanks and ASCII case.
      {"联系人：张伟", MemoryKind::Contact, false},
      {"  联系人：张伟 ", MemoryKind::Contact, false},
      {"Zhang Wei", MemoryKind::Contact, true},
      {"zhang wei ", MemoryKind::Contact, false},
      // Another kind of memory is another thing.
      {"联系人：张伟", MemoryKind::Risk, true},
      // Remembered already.
      {"联系人：王芳", MemoryKind::Contact, false},
      // No longer waiting, no longer remembered: asked again.
      {"联系人：李娜", MemoryKind::Contact, true},
      {"项目：报价", MemoryKind::Project, true},
      {"联系人：赵强", MemoryKind::Contact, true},
  };
  std::vector<ModelMemoryCandidate> drafts;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    ModelMemoryCandidate d = draft(c.title, 0.5f);
    d.kind = c.kind;
    // The summary differs from that of the seeds, so a match cannot depend on it.
    d.summary = "另一封邮件的摘要";
    drafts.push_back(d);
    // Expected entries keep the title as drafted and the order of the table, since the comparison
    // at the end is exact.
    if (c.proposed) expected.push_back(c.title + "/" + std::string(enum_name(c.kind)));
  }
  auto out = run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'd'),
                                     std::nullopt, drafts, "event_9", "run_9");
  ASSERT_TRUE(out) << out.error().to_string();
  std::vector<std::string> made;
  for (const MemoryCandidate& c : *out->output) {
    made.push_back(c.title + "/" + std::string(enum_name(c.kind)));
  }
  EXPECT_EQ(made, expected);
}

// A reply that lists thousands of contacts leaves a mail a few candidates, and so a few asks,
// however often the mail is triaged; the drafts past them are not read (the last one here would
// fail the run).
TEST_F(TriageTasksTest, MemoryProposalOfOneMailIsCapped) {
  std::vector<ModelMemoryCandidate> drafts;
  // Each address is different, so it is the cap that limits the result and not the matching of
  // duplicates.
  for (int i = 0; i < 10'000; ++i) {
    ModelMemoryCandidate d = draft(fmt::format("联系人：sender{}@example.test", i), 0.5f);
    d.kind = MemoryKind::Contact;
    drafts.push_back(std::move(d));
  }
  // Both the blank title and the confidence of 2 would be refused, so a successful run shows that
  // reading stopped before this draft.
  drafts.push_back(draft(" ", 2.0f));
  char hash = 'a';
  // Each pass has a new input hash and really runs. The first fills the cap and the later ones add
  // nothing, so the cap counts what the mail already has and does not start again with each run.
  for (const char* run : {"run_1", "run_2", "run_3"}) {
    SCOPED_TRACE(run);
    auto out = run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, hash++),
                                       std::nullopt, drafts, "event_1", run);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output->size(), run == std::string("run_1") ? kMemoryCandidatesPerMail : 0u);
  }
  EXPECT_EQ(count("memory_candidate"), std::to_string(kMemoryCandidatesPerMail));
  // Another mail of the same reply proposes the next few contacts, not those already asked about.
  auto other = run_propose_memory_task(*store_, request(HarnessTaskType::ProposeMemory, 'x'),
                                       std::nullopt, drafts, "event_2", "run_4");
  ASSERT_TRUE(other) << other.error().to_string();
  ASSERT_EQ(other->output->size(), kMemoryCandidatesPerMail);
  // Numbering starts at 0, so the first mail took the numbers below the cap and the second begins
  // at the cap itself. Drafts skipped as already asked about do not use up the second mail's
  // share.
  EXPECT_EQ(other->output->front().title,
            fmt::format("联系人：sender{}@example.test", kMemoryCandidatesPerMail));
}

TEST_F(TriageTasksTest, ClassificationIsValidatedAndMayBeRunAfresh) {
  ClassificationOutcome bad;
  bad.score = 1.5f;
  bad.reason = "原因";
  // The bad outcome has a classifier of its own, so the call count checked at the end belongs to
  // the good one alone.
  FixedClassifier bad_classifier(bad);
  auto failed = run_classify_importance_task(*store_, request(HarnessTaskType::ClassifyImportance),
                                             bad_classifier, ClassificationRequest{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "validation error: classification score must be 0..1");

  ClassificationOutcome good;
  good.importance = Importance::Important;
  good.score = 0.9f;
  good.reason = "需要回复";
  FixedClassifier classifier(good);
  // All three runs below share this request, so only the reuse setting can make the last differ
  // from the second.
  const auto req = request(HarnessTaskType::ClassifyImportance, 'c');
  ASSERT_TRUE(run_classify_importance_task(*store_, req, classifier, ClassificationRequest{}));
  auto reused = run_classify_importance_task(*store_, req, classifier, ClassificationRequest{});
  ASSERT_TRUE(reused);
  EXPECT_TRUE(reused->is_reused());
  // Skip makes the task ask the classifier again, although a successful run with the same input is
  // stored.
  auto fresh = run_classify_importance_task(*store_, req, classifier, ClassificationRequest{},
                                            HarnessReuse::Skip);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->output);
  EXPECT_EQ(fresh->output->reason, "需要回复");
  // The first and the fresh run called the classifier; the reused one did not.
  EXPECT_EQ(classifier.calls, 2);
  // Reuse adds no row of its own: one failed run, then the two that really ran.
  EXPECT_EQ(statuses("classify_importance"), "failed\nsucceeded\nsucceeded");
}

TEST_F(TriageTasksTest, ClassifierSeesOnlyWhatTheRunsLevelAllows) {
  ClassificationOutcome good;
  good.importance = Importance::Normal;
  good.score = 0.5f;
  good.reason = "普通";
  FixedClassifier classifier(good);
  // Every part is filled in, so whatever is absent from what the classifier saw was taken out by
  // the task.
  ClassificationRequest full;
  full.event.sender = "li@corp.com";
  full.event.subject = "报价";
  full.event.body_text = "事件正文";
  full.event.body_preview = "事件预览";
  full.event.ai_summary = "事件摘要";
  full.images = {MailImage{"img_1", std::nullopt, "image/png", "AAAA"}};
  full.body_text = "正文";
  full.sanitized_preview = "预览";

  struct Case {
    AccessLevel level;
    bool preview;
    bool body;
    bool images;
  };
  // Each level adds one part to those of the level before: first the preview, then the body, then
  // the images.
  const Case cases[] = {
      {AccessLevel::Header, false, false, false},
      {AccessLevel::SanitizedSummary, true, false, false},
      {AccessLevel::Body, true, true, false},
      {AccessLevel::Attachment, true, true, true},
  };
  char hash = 'd';
  for (const Case& c : cases) {
    SCOPED_TRACE(enum_name(c.level));
    // Each level needs a hash of its own. A reused run would not call the classifier, and the
    // checks below would then read the request of the level before.
    auto req = request(HarnessTaskType::ClassifyImportance, hash++);
    req.access_level = c.level;
    ASSERT_TRUE(run_classify_importance_task(*store_, req, classifier, full));
    // This refers to the recorder's own field, which the next run overwrites, so it is used only
    // within this pass.
    const ClassificationRequest& seen = classifier.last;
    EXPECT_EQ(seen.sanitized_preview.has_value(), c.preview);
    EXPECT_EQ(seen.body_text.has_value(), c.body);
    EXPECT_EQ(seen.images.size(), c.images ? 1u : 0u);
    // The event itself travels with its headers only.
    EXPECT_EQ(seen.event.subject, "报价");
    // This holds at every level, Attachment included: the body reaches the classifier through the
    // request's own field and never through the event.
    EXPECT_FALSE(seen.event.body_text || seen.event.body_preview || seen.event.ai_summary);
  }
}

}  // namespace
}  // namespace tandrel
