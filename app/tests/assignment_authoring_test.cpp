// Assignment candidates over a real store and the scripted model server: a sentence parsed into a
// pending candidate with its run, audit row and approval ask; the paused-parse note of every
// refusal; manual candidates from the form; the list of all candidates; and the decisions, with
// an approval that happens once, stores the assignment before the candidate is marked and leaves
// the candidate pending when the assignment cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"
#include "core/harness/harness.h"
#include "core/model/assignment_parser_client.h"
#include "core/records/agent_ask.h"
#include "core/records/agent_wakeup.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

// Drives the assignment service from a sentence or a form to a stored candidate, and on to an
// approved assignment or a refusal, then reads the store back to see what each step left behind.
// The fixture points the model tiers at a scripted local server and fixes the clock at this
// instant, so created, reviewed and wake times can be compared exactly. A test that parses a
// sentence has to push the server's reply before the call that uses it. Candidates made from the
// form need no reply. Time moves only when a test moves the clock.
constexpr UtcTime kAssignmentAuthoringNow{1'750'000'000, 0};  // 2025-06-15T15:06:40Z

// Counts from the fixed start and not from the current clock, so the result stays the same after a
// test advances the time. A negative count gives a moment in the past.
UtcTime assignment_authoring_after(int64_t seconds) {
  return UtcTime{kAssignmentAuthoringNow.seconds + seconds, 0};
}

// A draft reply of the model; `success` is the success condition's JSON.
std::string draft_reply(std::string_view source = "",
                        std::string_view success = R"({"kind":"reply_received"})") {
  // Both arguments are spliced in without escaping, so the source must hold no quotes or
  // backslashes and the condition must be valid JSON. The trigger lies five days after the fixed
  // start.
  return std::string(R"({"title":"跟进报价","instruction":"周五前没回复就提醒我",)"
                     R"("trigger":{"kind":"at","value":"2025-06-20T09:00:00Z"},)"
                     R"("watch_scope":{"kind":"from_sender","value":"wang@client.example"},)"
                     R"("success_condition":)") +
         std::string(success) +
         R"(,"on_unmet_actions":[{"kind":"notify_user","value":{"urgency":"today","message":null}}],)"
         R"("priority":"top","linked_focus_id":"focus_1","linked_mailbox_id":null,)"
         R"("rationale":"周五理解为 6 月 20 日","source_utterance":")" +
         std::string(source) + R"(","parser_confidence":0.75})";
}

// Builds a complete form with padded texts, so a test that stores it also sees the trimming. The
// due time becomes an "at" trigger, which later decides when the first check wakes.
UserAssignmentInputDto form(std::string title, UtcTime due) {
  UserAssignmentInputDto input;
  input.id = "assignment_ignored";
  input.title = std::move(title);
  // Stored without the outer spaces, as the manual test checks.
  input.instruction = "  没回复就提醒我 ";
  input.trigger = AssignmentTrigger{AssignmentTrigger::At{due}};
  input.watch_scope = WatchScope{WatchScope::FromSender{"wang@client.example"}};
  input.success_condition = SuccessCondition{SuccessCondition::ReplyReceived{}};
  input.on_unmet_actions = {UnmetAction{UnmetAction::NotifyUser{AskUrgency::Today, std::nullopt}}};
  input.priority = AssignmentPriority::Top;
  input.linked_focus_id = "  focus_1 ";
  // An ASCII space followed by an ideographic one. The stored candidate has no mailbox link at
  // all, so trimming must know both kinds of space and treat a blank link as none.
  input.linked_mailbox_id = " \u3000";
  return input;
}

class AssignmentAuthoring : public testing_support::ServiceTest {
 protected:
  // The base set-up has to run first, because the service it prepares is used on the last line.
  void SetUp() override {
    ServiceTest::SetUp();
    std::string why;
    server_ = OpenAiServer::start(why);
    // The skip also returns from the set-up, so the missing server is not dereferenced below, and
    // the test body does not run.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    testing_support::point_tiers_at(*service, server_->base_url());
  }

  // Lists the runs without a filter. A failed read is recorded and gives an empty list, so the
  // caller's size check fails instead of a dereference.
  std::vector<HarnessRun> runs() {
    auto listed = service->core->harness()->list_harness_runs(std::nullopt);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<HarnessRun>{};
  }
  // The metadata of the audit rows with that action, oldest first.
  std::vector<JsonValue> audit(std::string_view action) {
    std::vector<JsonValue> out;
    auto rows = store().list_audit_logs(1000);
    EXPECT_TRUE(rows);
    // The list is walked from its end to return the oldest row first. Among rows written at the
    // same instant that order cannot be relied on, so the test of refused parses sorts its notes.
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      if (testing_support::member(it->metadata, "action") == action) out.push_back(it->metadata);
    }
    return out;
  }
  // The open approval asks of one candidate.
  size_t approval_asks(const std::string& candidate_id) {
    auto asks = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(asks);
    size_t n = 0;
    for (const AgentAsk& a : *asks) {
      // An ask counts only if it asks for approval, comes from this very candidate and is still
      // open. Dismissed asks drop out, which lets the listing test tell a renewed ask from an old
      // one.
      if (a.kind == AskKind::Approval &&
          a.origin == AskOrigin{AskOrigin::Candidate{candidate_id}} &&
          is_open_ask_status(a.status)) {
        ++n;
      }
    }
    return n;
  }
  std::vector<UserAssignment> assignments() {
    auto listed = store().list_user_assignments(std::nullopt);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<UserAssignment>{};
  }
  // Takes the id of the assignment, not that of the candidate it came from. The two differ, and
  // checks belong to the assignment.
  std::vector<AgentWakeup> wakeups(const std::string& assignment_id) {
    auto listed = store().list_agent_wakeups_for_target(WakeupTargetKind::Assignment, assignment_id,
                                                        std::nullopt);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<AgentWakeup>{};
  }
  AssignmentCandidate stored_candidate(const std::string& id) {
    auto got = store().get_assignment_candidate(id);
    // Two things can be absent: the outer result when the read fails, and the inner value when no
    // candidate has this id. Both are tested before the double dereference.
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : AssignmentCandidate{};
  }
  // Creates a candidate through the service with a fixed utterance and without the model, so the
  // approval tests need no scripted reply.
  AssignmentCandidateDto manual(std::string title, UtcTime due) {
    auto dto =
        service->assignments().create_assignment_candidate(form(std::move(title), due), "原话");
    EXPECT_TRUE(dto) << (dto ? "" : dto.error().to_string());
    return dto ? *dto : AssignmentCandidateDto{};
  }
  // Reads the counter from a copy of the runtime state. It stays at 0 after a successful parse and
  // is 1 after the HTTP 500 below.
  uint32_t capable_failures() {
    return tier_health(service->ai_runtime->copy(), ModelTier::Capable).consecutive_failures;
  }

  // Declared before the scoped clock, which is built on it. Members are destroyed in reverse
  // order, so the scoped clock goes first and does not outlive the clock it refers to.
  ManualClock clock{kAssignmentAuthoringNow};
  ScopedClock scoped{clock};
  std::unique_ptr<OpenAiServer> server_;
};

TEST_F(AssignmentAuthoring, ParsedSentenceBecomesAPendingCandidateWithRunAuditAndAsk) {
  MailboxAccount account;
  account.id = "mailbox_a";
  account.email = "a@x.com";
  ASSERT_TRUE(store().upsert_mailbox_account(account));
  FocusProject project =
      FocusProject::create("报价", WaitingOn::nothing(), std::nullopt, std::nullopt,
                           FocusPriority::Normal, {}, std::nullopt);
  // The scripted draft links to focus_1, so the project needs exactly this id in place of the one
  // it was created with.
  project.id = "focus_1";
  project.status = FocusStatus::Paused;
  ASSERT_TRUE(store().upsert_focus_project(project));
  // Pushed before the parse below, which sends its request to this server.
  server_->push(ScriptedReply::content(draft_reply()));

  const std::string sentence = "周五前没回复就提醒我";
  auto dto = service->assignments().parse_assignment_candidate("  " + sentence + " \u3000");
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ(dto->status, AssignmentCandidateStatus::Pending);
  EXPECT_EQ(dto->draft.title, "跟进报价");
  // The sentence went in with ASCII spaces and an ideographic one around it, and is kept without
  // them.
  EXPECT_EQ(dto->draft.source_utterance, sentence);
  EXPECT_EQ(dto->draft.linked_focus_id, "focus_1");
  EXPECT_EQ(dto->created_at, kAssignmentAuthoringNow);
  EXPECT_FALSE(dto->reviewed_at);
  EXPECT_EQ(stored_candidate(dto->id).status, AssignmentCandidateStatus::Pending);

  // Paused projects are offered too.
  ASSERT_EQ(server_->requests().size(), 1u);
  const JsonValue body = server_->requests()[0].json();
  // The user text is the second message of the request.
  const std::string* user = (*body.find("messages")->as_array())[1].find("content")->as_string();
  ASSERT_TRUE(user);
  // The account has no display name, so its line ends in a space before the line break. The
  // comparison includes that space.
  EXPECT_NE(user->find("- id: mailbox_a | email: a@x.com | display_name: \n"), std::string::npos);
  EXPECT_NE(user->find("- id: focus_1 | title: 报价 | status: Paused\n"), std::string::npos);

  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  const HarnessRun& run = all[0];
  // The candidate names the run that made it, which is how it can be traced back to its model
  // call.
  EXPECT_EQ(dto->created_by_run_id, run.id);
  EXPECT_EQ(run.status, HarnessRunStatus::Succeeded);
  EXPECT_EQ(run.task_type, HarnessTaskType::ParseAssignment);
  EXPECT_EQ(run.event_id, "assignment-authoring");
  EXPECT_EQ(run.output_schema, "tandrel.assignment_candidate.v1");
  EXPECT_EQ(run.budget_ms, 60000u);
  EXPECT_EQ(run.access_level, AccessLevel::Metadata);
  // The hash covers the trimmed sentence and the ids of the mailboxes and projects on offer, so
  // the same sentence hashes differently once another mailbox or project exists.
  EXPECT_EQ(run.input_hash,
            *harness_input_hash(AssignmentParseInput{sentence, {"mailbox_a"}, {"focus_1"}}));
  EXPECT_EQ(run.cost.tier_used, ModelTier::Capable);
  EXPECT_EQ(run.cost.usage_source, UsageSource::Estimated);
  // Sizes are counted in bytes, not characters. The ten characters of the sentence take 30 bytes
  // in UTF-8, so the sum is 30 + 9 + 7 + 7 + 6 + 2200 = 2259, and the integer division by 4 gives
  // 564.
  EXPECT_EQ(run.cost.input_tokens_uncached,
            (sentence.size() + 9 + 7 + 7 + 6 + 2200) / 4);  // mailbox_a, a@x.com, focus_1, 报价
  EXPECT_EQ(capable_failures(), 0u);

  const auto rows = audit("解析嘱托候选");
  ASSERT_EQ(rows.size(), 1u);
  // The row is compared as one text with its keys in alphabetical order, so a key that is added,
  // lost or renamed shows up here. The target is the candidate, while the run has a key of its
  // own.
  EXPECT_EQ(rows[0].dump(), R"({"action":"解析嘱托候选","category":"note","emphasis":")" +
                                sentence +
                                R"(","model_used":"gpt-4o","parser_confidence":0.75,)"
                                R"("run_id":")" +
                                run.id + R"(","target":")" + dto->id +
                                R"(","task_type":"parse_assignment","tier_used":"capable"})");
  EXPECT_EQ(approval_asks(dto->id), 1u);

  // The same sentence again is a new call, a new run and a new candidate.
  server_->push(ScriptedReply::content(draft_reply("用户原话")));
  auto again = service->assignments().parse_assignment_candidate(sentence);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_NE(again->id, dto->id);
  // A source utterance supplied by the model is kept, in place of the sentence that was sent.
  EXPECT_EQ(again->draft.source_utterance, "用户原话");
  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(AssignmentAuthoring, RefusedParsesArePausedWithANote) {
  auto blank = service->assignments().parse_assignment_candidate(" \u3000 ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "validation: 嘱托描述不能为空");
  // A blank sentence is refused before the point where notes are written, so it leaves no trace in
  // the audit log.
  EXPECT_TRUE(audit("嘱托解析暂停").empty());

  // Without a key for the capable tier the parse is refused before a run is opened, so the run
  // list is still empty afterwards. Unlike the blank sentence, this refusal does write a note.
  service->ai_runtime->write([](AiRuntime& r) { r.capable_api_key_set = false; });
  auto unrouted = service->assignments().parse_assignment_candidate("提醒我");
  ASSERT_FALSE(unrouted);
  // The text is kept instead of being spelled out, to be compared with the note at the end.
  const std::string unrouted_text = unrouted.error().to_string();
  EXPECT_TRUE(runs().empty());
  // Must be set back, or the next two parses would be refused the same way and never reach the
  // server.
  service->ai_runtime->write([](AiRuntime& r) { r.capable_api_key_set = true; });

  server_->push(ScriptedReply::raw(500, "upstream down"));
  auto failed = service->assignments().parse_assignment_candidate("提醒我");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "core: adapter error: assignment parser API returned HTTP 500: upstream down");
  // The failed HTTP call counts against the health of the tier.
  EXPECT_EQ(capable_failures(), 1u);

  // A nine-character description of an AI-judged condition fails the run's check.
  server_->push(ScriptedReply::content(draft_reply(
      "", R"({"kind":"ai_judged_satisfied","value":{"user_description":"对方确认已回签合同"}})")));
  // The description has nine characters but 27 bytes in UTF-8. It is refused for being under 10,
  // so the limit counts characters.
  auto invalid = service->assignments().parse_assignment_candidate("提醒我");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(),
            "core: validation error: ai judged success condition requires user description >= 10 "
            "chars");

  const auto all = runs();
  // The failed call and the failed check each leave a run; the blank sentence and the missing key
  // leave none.
  ASSERT_EQ(all.size(), 2u);
  for (const HarnessRun& run : all) EXPECT_EQ(run.status, HarnessRunStatus::Failed);
  auto candidates = store().list_assignment_candidates(std::nullopt);
  ASSERT_TRUE(candidates);
  EXPECT_TRUE(candidates->empty());

  std::vector<std::string> notes;
  for (const JsonValue& row : audit("嘱托解析暂停")) {
    EXPECT_EQ(testing_support::member(row, "category"), "protect");
    // No candidate exists to point at, so the notes carry a fixed target.
    EXPECT_EQ(testing_support::member(row, "target"), "parse-assignment");
    notes.push_back(testing_support::member(row, "emphasis"));
  }
  // All written at the same instant: compared without their order.
  std::vector<std::string> expected = {unrouted_text, failed.error().to_string(),
                                       invalid.error().to_string()};
  std::sort(notes.begin(), notes.end());
  std::sort(expected.begin(), expected.end());
  // Comparing the whole list also shows that there are exactly three notes, none of them for the
  // blank sentence.
  EXPECT_EQ(notes, expected);
}

TEST_F(AssignmentAuthoring, ManualCandidateFromTheForm) {
  struct Case {
    std::string utterance, title, instruction, expected;
  };
  // The first row has a blank utterance and a blank title and is refused for the utterance, so
  // that is checked first. An ideographic space alone counts as blank too.
  const std::vector<Case> cases = {
      {" ", " ", "I", "validation: 嘱托原文不能为空"},
      {"原话", "\u3000", "I", "validation: 嘱托标题不能为空"},
      {"原话", "T", " ", "validation: 嘱托说明不能为空"},
  };
  for (const auto& c : cases) {
    UserAssignmentInputDto input = form(c.title, assignment_authoring_after(3600));
    // Replaces the padded default of the form, so that each row controls all three texts.
    input.instruction = c.instruction;
    auto r = service->assignments().create_assignment_candidate(input, c.utterance);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().to_string(), c.expected);
  }
  // The same nine-character description as in the parsed case, refused with the same text. The
  // rule holds for both ways of making a candidate.
  UserAssignmentInputDto nine = form("T", assignment_authoring_after(3600));
  nine.success_condition =
      SuccessCondition{SuccessCondition::AiJudgedSatisfied{"对方确认已回签合同"}};
  auto refused = service->assignments().create_assignment_candidate(nine, "原话");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "core: validation error: ai judged success condition requires user description >= 10 "
            "chars");
  auto none = store().list_assignment_candidates(std::nullopt);
  ASSERT_TRUE(none);
  // None of the four refusals may leave a candidate behind.
  EXPECT_TRUE(none->empty());

  auto dto = service->assignments().create_assignment_candidate(
      form("  盯住报价 ", assignment_authoring_after(3600)), " 原话 ");
  ASSERT_TRUE(dto) << dto.error().to_string();
  const AssignmentCandidate c = stored_candidate(dto->id);
  EXPECT_EQ(c.status, AssignmentCandidateStatus::Pending);
  // No run made this candidate, so a fixed marker stands where the run id would be. Approval later
  // copies it into the history of the assignment.
  EXPECT_EQ(c.created_by_run_id, "assignment_candidate:manual");
  EXPECT_EQ(c.draft.title, "盯住报价");
  EXPECT_EQ(c.draft.instruction, "没回复就提醒我");
  EXPECT_EQ(c.draft.source_utterance, "原话");
  EXPECT_EQ(c.draft.rationale, "用户显式提交的嘱托候选");
  // A submitted form is not a guess of the parser, so it gets full confidence.
  EXPECT_EQ(c.draft.parser_confidence, 1.0f);
  EXPECT_EQ(c.draft.linked_focus_id, "focus_1");
  EXPECT_EQ(c.draft.linked_mailbox_id, std::nullopt);
  EXPECT_EQ(c.draft.priority, AssignmentPriority::Top);
  EXPECT_EQ(approval_asks(c.id), 1u);
  // The exact list shows one note for the accepted form and none for the refused ones. Its
  // emphasis is the trimmed title and its target the candidate.
  EXPECT_EQ(testing_support::audit_notes(*service),
            (std::vector<testing_support::Note>{{"创建嘱托候选", "盯住报价", c.id}}));
  // The form path does not call the model.
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(AssignmentAuthoring, ListingShowsEveryStatusNewestFirstAndThePendingOneKeepsAnAsk) {
  std::vector<std::string> expected;
  // The pending candidate comes last, so it is the newest and must lead the listing.
  const AssignmentCandidateStatus statuses[] = {
      AssignmentCandidateStatus::Expired, AssignmentCandidateStatus::Rejected,
      AssignmentCandidateStatus::Edited, AssignmentCandidateStatus::Approved,
      AssignmentCandidateStatus::Pending};
  int64_t offset = 0;
  for (AssignmentCandidateStatus status : statuses) {
    // The clock moves before each creation, giving start times of 60, 120, 180, 240 and 300
    // seconds. Without distinct times the newest-first order would not be determined.
    clock.set(assignment_authoring_after(offset += 60));
    AssignmentCandidateDto dto =
        manual("T" + std::to_string(offset), assignment_authoring_after(86400));
    // The status is written straight to the store, so the asks made at creation stay open whatever
    // the new status is.
    ASSERT_TRUE(store().modify_assignment_candidate(
        dto.id, [&](AssignmentCandidate& c) -> CoreResult<ChangeAction> {
          c.status = status;
          return ChangeAction::Write;
        }));
    // Inserting at the front turns the order of creation into newest first.
    expected.insert(expected.begin(), dto.id);
  }
  // The user dismisses every ask meanwhile; the pending one is given a new one.
  auto asks = store().list_agent_asks(std::nullopt);
  ASSERT_TRUE(asks);
  // After this loop no ask is open, so one found later can only come from the listing call.
  for (const AgentAsk& ask : *asks) ASSERT_TRUE(service->asks().dismiss_agent_ask(ask.id));

  // Listing is not a plain read: it also opens a missing approval ask for a pending candidate.
  auto listed = service->assignments().list_assignment_candidates();
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::vector<std::string> got;
  for (const auto& dto : *listed) got.push_back(dto.id);
  EXPECT_EQ(got, expected);
  EXPECT_EQ((*listed)[0].status, AssignmentCandidateStatus::Pending);
  EXPECT_EQ(approval_asks(expected[0]), 1u);
  // Candidates that are already decided get no new ask. The loop starts at 1 to pass over the
  // pending one.
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(approval_asks(expected[i]), 0u);
}

TEST_F(AssignmentAuthoring, ApprovalMakesOneAssignmentWithItsFirstCheck) {
  const AssignmentCandidateDto candidate = manual("盯住报价", assignment_authoring_after(7200));
  // Separates the review time from the creation time, so the two cannot be mistaken for each other
  // below.
  clock.advance_seconds(10);

  auto approved = service->assignments().approve_assignment_candidate(candidate.id);
  ASSERT_TRUE(approved) << approved.error().to_string();
  EXPECT_EQ(approved->title, "盯住报价");
  EXPECT_EQ(approved->status, AssignmentStatus::Active);
  EXPECT_EQ(approved->linked_focus_id, "focus_1");
  // A fresh assignment already has two events: its creation, and an edit that records which
  // candidate it came from.
  EXPECT_EQ(approved->history_len, 2u);

  const auto stored = assignments();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, approved->id);
  ASSERT_EQ(stored[0].history.size(), 2u);
  EXPECT_EQ(stored[0].history[0].kind, AssignmentEventKind::Created);
  EXPECT_EQ(stored[0].history[1].kind, AssignmentEventKind::Edited);
  // The run id of the candidate moves into the history, so the origin stays traceable from the
  // assignment alone.
  EXPECT_EQ(stored[0].history[1].run_id, "assignment_candidate:manual");
  EXPECT_EQ(stored[0].history[1].note, "由候选 " + candidate.id + " 创建");

  const AssignmentCandidate after_approval = stored_candidate(candidate.id);
  EXPECT_EQ(after_approval.status, AssignmentCandidateStatus::Approved);
  // The start plus the ten seconds the clock was advanced.
  EXPECT_EQ(after_approval.reviewed_at, assignment_authoring_after(10));
  auto pending = store().list_assignment_candidates(AssignmentCandidateStatus::Pending);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());

  auto checks = wakeups(approved->id);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].kind, WakeupKind::AssignmentCheck);
  // The check is due at the time in the trigger, 7200 seconds after the start. The ten seconds
  // before approval do not shift it.
  EXPECT_EQ(checks[0].wake_at, assignment_authoring_after(7200));

  // A second approval, directly or through a late answer to its ask, makes nothing.
  auto twice = service->assignments().approve_assignment_candidate(candidate.id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "validation: 该嘱托候选已经处理过");
  EXPECT_EQ(assignments().size(), 1u);
  EXPECT_EQ(wakeups(approved->id).size(), 1u);
  // The whole candidate is compared, so the refused second approval may not even touch its review
  // time.
  EXPECT_EQ(stored_candidate(candidate.id), after_approval);

  // Rejecting it afterwards only marks the candidate.
  clock.advance_seconds(10);
  // Unlike a second approval, a rejection is still accepted after approval.
  auto rejected = service->assignments().reject_assignment_candidate(candidate.id);
  ASSERT_TRUE(rejected) << rejected.error().to_string();
  EXPECT_EQ(rejected->status, AssignmentCandidateStatus::Rejected);
  // Two advances of ten seconds; the rejection overwrites the earlier review time.
  EXPECT_EQ(rejected->reviewed_at, assignment_authoring_after(20));
  // The assignment and its history stay exactly as they were after approval.
  EXPECT_EQ(assignments(), stored);

  // Creation and approval share one action text and differ in their target, first the candidate
  // and then the assignment. The refused second approval adds no note.
  EXPECT_EQ(testing_support::audit_notes(*service),
            (std::vector<testing_support::Note>{{"创建嘱托候选", "盯住报价", candidate.id},
                                                {"创建嘱托候选", "盯住报价", approved->id},
                                                {"拒绝嘱托候选", "盯住报价", candidate.id}}));

  // Both calls must fail, since the error is taken from each result directly. An unknown id gives
  // the same text for either decision.
  for (auto result : {service->assignments().approve_assignment_candidate("nope").error(),
                      service->assignments().reject_assignment_candidate("nope").error()}) {
    EXPECT_EQ(result.to_string(), "not found: assignment candidate nope");
  }
}

TEST_F(AssignmentAuthoring, TriggerAlreadyPastGetsNoWakeup) {
  // The trigger lies 60 seconds before the current time. Approval still succeeds, and only the
  // wakeup is left out.
  const AssignmentCandidateDto candidate = manual("过期提醒", assignment_authoring_after(-60));
  auto approved = service->assignments().approve_assignment_candidate(candidate.id);
  ASSERT_TRUE(approved) << approved.error().to_string();
  EXPECT_TRUE(wakeups(approved->id).empty());
}

TEST_F(AssignmentAuthoring, FailedAssignmentWriteLeavesTheCandidatePending) {
  const AssignmentCandidateDto candidate = manual("盯住报价", assignment_authoring_after(7200));
  // A database trigger aborts each insert into the assignment table. The candidate can still be
  // read and updated, so the approval fails exactly at the assignment write.
  ASSERT_TRUE(store().with_connection_for_testing([](const sqlite::Database& db) {
    return db.exec(
        "CREATE TRIGGER refuse_assignment BEFORE INSERT ON user_assignment "
        "BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  }));
  auto failed = service->assignments().approve_assignment_candidate(candidate.id);
  ASSERT_FALSE(failed);
  // The store's refusal surfaces as a core error, not as a validation error like that of a
  // candidate already handled.
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Core);
  EXPECT_TRUE(assignments().empty());
  const AssignmentCandidate kept = stored_candidate(candidate.id);
  // If the candidate were marked before the assignment is written, it would be approved here with
  // no assignment behind it, and a retry would be refused.
  EXPECT_EQ(kept.status, AssignmentCandidateStatus::Pending);
  EXPECT_FALSE(kept.reviewed_at);

  // Once the store takes it, the same candidate is approved as usual.
  ASSERT_TRUE(store().with_connection_for_testing(
      [](const sqlite::Database& db) { return db.exec("DROP TRIGGER refuse_assignment"); }));
  auto approved = service->assignments().approve_assignment_candidate(candidate.id);
  ASSERT_TRUE(approved) << approved.error().to_string();
  EXPECT_EQ(assignments().size(), 1u);
  // One assignment and one check after the retry show that the failed attempt left nothing that
  // would be doubled.
  EXPECT_EQ(wakeups(approved->id).size(), 1u);
}

TEST_F(AssignmentAuthoring, ApprovalsAtOnceMakeOneAssignment) {
  const AssignmentCandidateDto candidate = manual("盯住报价", assignment_authoring_after(7200));
  // Each slot starts as an error with its own text, so a thread that never stored its result is
  // noticed below.
  std::vector<AppResult<UserAssignmentDto>> results(6, unexpected(AppError::Validation("unset")));
  {
    // The inner block joins all threads at its end, so the results are read only after the last
    // one is written.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      // The loop variable is a reference, so each thread writes to its own element of the vector.
      // The vector is not resized while the threads run, and the slots need no lock.
      threads.emplace_back(
          [&] { result = service->assignments().approve_assignment_candidate(candidate.id); });
    }
  }
  size_t approved = 0;
  for (const auto& result : results) {
    if (result) {
      ++approved;
    } else {
      // Every losing call must see the candidate as already handled; a lock or store error would
      // fail this comparison.
      EXPECT_EQ(result.error().to_string(), "validation: 该嘱托候选已经处理过");
    }
  }
  EXPECT_EQ(approved, 1u);
  // Counts what was stored, not only what was reported, so an assignment written by a losing call
  // would show up too.
  EXPECT_EQ(assignments().size(), 1u);
}

}  // namespace
}  // namespace tandrel
