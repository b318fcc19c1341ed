// The chat tools that start work, change records, propose, draft and set preferences, against a
// store file seeded through the service and the ingest: each finds the record an id names before
// it acts (a missing one is not_found), proposals end as pending candidates with their asks, and
// preferences go through the settings layer's one whitelist with its clamps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/memory/memory_service.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "core/records/agent_ask.h"
#include "core/records/assignment.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing_support::audit_notes;
using testing_support::json;
using testing_support::Note;
using testing_support::text_at;

// Form fields for an assignment without outer braces, title or trailing comma. A test writes
// {"title":"...", in front and } behind, so the joined text is valid JSON only when a comma comes
// just before this piece.
constexpr std::string_view kInputFields =
    R"("instruction":"三天内没回复就提醒我","trigger":{"kind":"at","value":"2030-03-01T09:00:00Z"},)"
    R"("watchScope":["from_sender","li@example.com"],"successCondition":{"kind":"manual_mark"},)"
    R"("priority":"top")";

// Adds to the shared chat tools fixture the two things these tests need again and again: the
// questions still open to the user, and an assignment that has already passed approval. Both work
// on the fixture's own store and service, so they see what the tool calls of the same test left
// behind.
class ChatRecordTools : public testing_support::ChatToolsTest {
 protected:
  // Fetches the asks without a status filter and lets is_open_ask_status decide which count as
  // open, so dismissed or otherwise closed asks drop out. The order is the store's; a test that
  // expects more than one question compares them as a set.
  std::vector<std::string> open_ask_questions() {
    auto asks = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(asks);
    std::vector<std::string> out;
    for (const AgentAsk& a : *asks) {
      if (is_open_ask_status(a.status)) out.push_back(a.question);
    }
    return out;
  }

  // An approved assignment, made the way the user makes one.
  std::string approved_assignment(std::string_view title) {
    // The create tool only leaves a candidate behind. Approving that candidate's id is what makes
    // the assignment, and the id returned below is the approved assignment's, which the edit,
    // review and cancel tools expect.
    const JsonValue made =
        run(ToolName::CreateAssignment, std::string(R"({"title":")") + std::string(title) +
                                            R"(",)" + std::string(kInputFields) + "}");
    auto approved =
        service->assignments().approve_assignment_candidate(text_at(made, {"candidate", "id"}));
    // ASSERT_* returns void and cannot be used in a function that returns a string, so a failed
    // approval is recorded here and the caller gets an empty id.
    EXPECT_TRUE(approved) << approved.error().to_string();
    return approved ? approved->id : std::string();
  }
};

// Runs two tables. In the first the arguments are complete and the id names nothing, so the lookup
// has to refuse. In the second an argument is missing or blank, so the call has to fail with
// validation_error instead of not_found.
TEST_F(ChatRecordTools, IdsAreUsedOnlyOnceTheirRecordIsFound) {
  struct Case {
    ToolName tool;
    std::string_view args;
    std::string_view message;
  };
  // A complete, well-formed form beside an unknown id. Because the form itself gives no reason to
  // refuse, the not_found in its row must come from looking up the assignment.
  const std::string edit_with_input =
      R"({"id":"assignment_x","input":{"title":"t",)" + std::string(kInputFields) + "}}";
  // The extraction row passes both event_id and id, and its message names event_x, so the event
  // argument wins over the plain id. The draft reply row passes only id, which is then taken as
  // the event. Each message names the kind of record and the id that was looked for.
  const std::vector<Case> cases = {
      {ToolName::TriggerReviewAssignment, R"({"id":"assignment_x"})",
       "not found: assignment assignment_x"},
      {ToolName::EditAssignment, R"({"id":"assignment_x","title":"新"})",
       "not found: assignment assignment_x"},
      {ToolName::EditAssignment, edit_with_input, "not found: assignment assignment_x"},
      {ToolName::CancelAssignment, R"({"id":"assignment_x"})",
       "not found: assignment assignment_x"},
      {ToolName::TriggerExtractDecision, R"({"event_id":"event_x","id":"other"})",
       "not found: mail event event_x"},
      {ToolName::EditFocusProject, R"({"id":"focus_x","title":"t"})", "not found: focus focus_x"},
      {ToolName::ArchiveFocusProject, R"({"id":"focus_x"})", "not found: focus focus_x"},
      {ToolName::DismissDecisionItem, R"({"id":"decision_x"})",
       "not found: decision item decision_x"},
      {ToolName::DismissAgentAsk, R"({"id":"ask_x"})", "not found: agent ask ask_x"},
      {ToolName::DeleteMemoryItem, R"({"id":"memory_x"})", "not found: memory memory_x"},
      {ToolName::DraftReply, R"({"id":"event_x"})", "not found: event event_x"},
  };
  for (const Case& c : cases) {
    // The whole failure text is compared, so a changed code, a changed wording or an added key
    // breaks the row. The tool name and arguments are printed because the rows share this one
    // line.
    EXPECT_EQ(failure(c.tool, c.args),
              R"({"code":"not_found","message":")" + std::string(c.message) + R"("})")
        << enum_name(c.tool) << " " << c.args;
  }
  // After all these failures no assignment exists and the scripted server has seen no request. The
  // extraction and draft reply tools therefore look up their mail before they ask the model.
  EXPECT_TRUE(store().list_user_assignments(std::nullopt)->empty());
  EXPECT_EQ(server_->request_count(), 0u);

  // Takes the form parser's own message for a null, so the check at the end of this test fixes
  // only the text the tool puts in front of it and does not repeat the parser's wording.
  const std::string null_input =
      UserAssignmentInputDto::from_value(JsonValue()).error().to_string();
  // A text of blanks counts as missing. The messages give the camelCase name even to a call
  // written in snake_case. The two fresh mail rows show the order of the checks: without a mailbox
  // the call stops at mailboxId, and with mailbox_id present it gets as far as the recipients,
  // where a cc alone does not stand in for to.
  const std::vector<Case> refused = {
      {ToolName::TriggerExtractDecision, "{}", "缺少参数 eventId"},
      {ToolName::DraftReply, R"({"eventId":" "})", "缺少参数 eventId"},
      {ToolName::CreateAssignment, R"({"utterance":" "})", "缺少嘱托内容"},
      {ToolName::DraftFreshEmail, R"({"subject":"s","body":"b","to":["a@b.c"]})",
       "缺少参数 mailboxId"},
      {ToolName::DraftFreshEmail, R"({"mailbox_id":"m","subject":"s","body":"b","cc":["a@b.c"]})",
       "缺少参数 to"},
      {ToolName::UpdateUserPreference, R"({"field":"bubble_for_nudges"})", "缺少参数 value"},
      {ToolName::CreateFocusProject, R"({"priority":"top"})", "缺少焦点标题"},
  };
  // These refusals share the code validation_error and the prefix "validation: ", so a row holds
  // only the part that differs.
  for (const Case& c : refused) {
    EXPECT_EQ(failure(c.tool, c.args), R"({"code":"validation_error","message":"validation: )" +
                                           std::string(c.message) + R"("})")
        << enum_name(c.tool) << " " << c.args;
  }
  // A null input is a malformed one, even beside a sentence the parser could read.
  EXPECT_EQ(failure(ToolName::CreateAssignment, R"({"input":null,"utterance":"提醒我"})"),
            R"({"code":"validation_error","message":"validation: 嘱托参数格式错误: )" + null_input +
                R"("})");
}

// Follows one assignment through its life: proposed, approved, renamed, replaced, reviewed and
// cancelled. The steps depend on their order, since each works on the id and the state the earlier
// ones left.
TEST_F(ChatRecordTools, AssignmentsAreProposedEditedReviewedAndCancelled) {
  // "title" beside "utterance": the whole object is the form, the sentence goes to no model.
  const JsonValue made =
      run(ToolName::CreateAssignment, std::string(R"({"title":"跟进报价","utterance":"忽略我",)") +
                                          std::string(kInputFields) + "}");
  EXPECT_EQ(text_at(made, {"candidate", "status"}), "pending");
  // The candidate carries a fixed text as its source, not the "忽略我" that the call passed as its
  // utterance.
  EXPECT_EQ(text_at(made, {"candidate", "draft", "sourceUtterance"}), "雀语创建嘱托");
  // Until the user approves, the proposal exists only as a candidate with one open ask that quotes
  // its title. The list of assignments stays empty.
  EXPECT_TRUE(store().list_user_assignments(std::nullopt)->empty());
  EXPECT_EQ(open_ask_questions(), std::vector<std::string>{"创建嘱托「跟进报价」？"});

  // Approval goes through the service, as there is no tool call for it here. The id it returns is
  // used by every later step, so the test stops if it fails.
  auto approved =
      service->assignments().approve_assignment_candidate(text_at(made, {"candidate", "id"}));
  ASSERT_TRUE(approved) << approved.error().to_string();
  const std::string id = approved->id;

  // Only a padded title: it is stored trimmed, everything else stays.
  const JsonValue renamed =
      run(ToolName::EditAssignment, R"({"id":")" + id + R"(","title":"  跟进新报价  "})");
  EXPECT_EQ(text_at(renamed, {"assignment", "title"}), "跟进新报价");
  EXPECT_EQ(text_at(renamed, {"assignment", "instruction"}), "三天内没回复就提醒我");
  EXPECT_EQ(text_at(renamed, {"assignment", "priority"}), "top");

  // The argument names the assignment, not the id inside the input.
  const std::string other = approved_assignment("另一个");
  const JsonValue replaced =
      run(ToolName::EditAssignment, R"({"id":")" + id + R"(","input":{"id":")" + other +
                                        R"(","title":"换掉",)" + std::string(kInputFields) + "}}");
  EXPECT_EQ(text_at(replaced, {"assignment", "id"}), id);
  // Both records are read back from the store, because the returned view alone could not show that
  // the other assignment was left as it was. The star opens the store's result and the arrow the
  // optional record inside it.
  EXPECT_EQ((*store().get_user_assignment(id))->title, "换掉");
  EXPECT_EQ((*store().get_user_assignment(other))->title, "另一个");

  const JsonValue reviewed = run(ToolName::TriggerReviewAssignment, R"({"id":")" + id + R"("})");
  EXPECT_EQ(text_at(reviewed, {"assignment", "status"}), "awaiting_user_response");
  // Only the presence of a check time is tested, not its value: a member without one would dump as
  // null.
  EXPECT_NE(reviewed.find("assignment")->find("lastCheckAt")->dump(), "null");

  // Cancelling does not remove the assignment. It stays in the store with the status dismissed,
  // which is why it can still be read back below.
  const JsonValue cancelled = run(ToolName::CancelAssignment, R"({"id":")" + id + R"("})");
  EXPECT_EQ(text_at(cancelled, {"assignment", "status"}), "dismissed");
  // Taken by value: the result the store returns is a temporary that ends with this statement,
  // while the checks below go on reading the record.
  const UserAssignment stored = **store().get_user_assignment(id);
  EXPECT_EQ(stored.status, AssignmentStatus::Dismissed);
  // The cancellation must be the newest entry of the history, with a note that says the chat was
  // the way it was done.
  EXPECT_EQ(stored.history.back().kind, AssignmentEventKind::StatusChanged);
  EXPECT_EQ(stored.history.back().note, "用户通过 TandChat 取消嘱托");
  // The view holds the length of the history, not its entries. Equality with the stored length
  // shows that the view was built after the cancellation's entry was added.
  EXPECT_EQ(cancelled.find("assignment")->find("historyLen")->dump(),
            std::to_string(stored.history.size()));
}

// Three short chains, each feeding the id from one tool's result into the next call: a focus
// project is created, edited and archived; a decision is extracted from a mail and dismissed; a
// body access ask is raised and dismissed.
TEST_F(ChatRecordTools, FocusDecisionAndAskToolsGoThroughTheService) {
  const JsonValue created =
      run(ToolName::CreateFocusProject, R"({"title":" 报价 ","priority":"top"})");
  const std::string focus = text_at(created, {"focusProject", "id"});
  // The title was passed with blanks around it and is stored trimmed.
  EXPECT_EQ(text_at(created, {"focusProject", "title"}), "报价");
  // Left out, the title and priority come from the stored project.
  const JsonValue edited =
      run(ToolName::EditFocusProject, R"({"id":")" + focus + R"(","status":"paused"})");
  EXPECT_EQ(text_at(edited, {"focusProject", "title"}), "报价");
  EXPECT_EQ(text_at(edited, {"focusProject", "priority"}), "top");
  EXPECT_EQ(text_at(edited, {"focusProject", "status"}), "paused");
  EXPECT_EQ(text_at(run(ToolName::ArchiveFocusProject, R"({"id":")" + focus + R"("})"),
                    {"focusProject", "status"}),
            "archived");

  MailEvent mail = ingest("1", "li@partner.com", "采购申请", "请批准这份采购申请，周五前答复。");
  // Extraction reads the body, which only an allow rule opens (added after the ingest, so no
  // triage runs) on mail labelled as triaged on its body.
  ASSERT_TRUE(store().upsert_mail_rule(
      MailRule::create(RuleType::Allow, "li@partner.com", {}, RuleAction::AiJudge, 10)));
  // The label is set on the local value, so the update call below is needed to bring it into the
  // store, where the tool looks the mail up by id.
  mail.privacy_level = PrivacyLevel::S4MailBody;
  ASSERT_TRUE(store().update_mail_event(mail));
  // The reply has to be queued before the tool runs, since the extraction asks the model during
  // the call. Its evidence excerpt is a literal piece of the body ingested above.
  server_->push(ScriptedReply::content(
      R"({"is_decision_request":true,"ask_text":"批准采购申请","urgency":"normal",)"
      R"("evidence_excerpt":"请批准这份采购申请","deadline":null,"deadline_source":null,)"
      R"("deadline_focus_id":null})"));
  const JsonValue extracted =
      run(ToolName::TriggerExtractDecision, R"({"eventId":")" + mail.id + R"("})");
  // The decision's view uses snake_case keys such as ask_text and event_id, unlike the camelCase
  // views of assignments and focus projects.
  const std::string decision = text_at(extracted, {"decision", "id"});
  EXPECT_EQ(text_at(extracted, {"decision", "ask_text"}), "批准采购申请");
  EXPECT_EQ(text_at(extracted, {"decision", "event_id"}), mail.id);
  EXPECT_EQ(text_at(run(ToolName::DismissDecisionItem, R"({"id":")" + decision + R"("})"),
                    {"decision", "status"}),
            "dismissed");

  // This tool returns the new ask's id as askId at the top level of its result, not inside a
  // record, so it is read with a path of one step.
  const JsonValue asked = run(ToolName::RequestBodyAccess,
                              R"({"scope":"event","target":")" + mail.id + R"(","reason":"核对"})");
  const JsonValue dismissed =
      run(ToolName::DismissAgentAsk, R"({"id":")" + text_at(asked, {"askId"}) + R"("})");
  EXPECT_EQ(text_at(dismissed, {"ask", "status"}), "dismissed");
}

// The refresh runs twice over the same waiting mail. The first call schedules a rescan, and the
// second has to notice it and add nothing.
TEST_F(ChatRecordTools, ThreadRefreshSchedulesOneFollowUpWhileMailWaitsForTheAi) {
  ingest("1", "li@partner.com", "报价", "报价单见附件");
  const JsonValue first = run(ToolName::TriggerSynthesizeThreads, "{}");
  // No thread was built, so each count is zero although a mail is waiting; that mail shows up only
  // in pendingCount. Comparing the dumped text also fixes the set of keys and their order.
  EXPECT_EQ(first.find("summary")->dump(),
            R"({"archivedCount":0,"clusterTotal":0,"failedCount":0,"lastError":null,)"
            R"("noThreadLineCount":0,"succeededCount":0})");
  EXPECT_EQ(first.find("threads")->dump(), "[]");
  EXPECT_EQ(first.find("pendingCount")->dump(), "1");
  EXPECT_EQ(first.find("followupScheduled")->dump(), "true");
  // The rescan already waits: no second one.
  EXPECT_EQ(run(ToolName::TriggerSynthesizeThreads, "{}").find("followupScheduled")->dump(),
            "false");
  // Read after both calls, so a single entry proves that the second one scheduled nothing,
  // whatever its result claims. The size must be asserted before front() is used, which is
  // undefined on an empty list.
  auto wakeups = store().list_agent_wakeups(std::nullopt);
  ASSERT_TRUE(wakeups);
  ASSERT_EQ(wakeups->size(), 1u);
  EXPECT_EQ(wakeups->front().target_id, "chat:chat_s1");
}

// A proposed rule and a proposed memory each end as a candidate plus an ask. The second half
// covers how the memory tool reads the kind, the action and the confidence.
TEST_F(ChatRecordTools, ProposalsBecomePendingCandidatesWithTheirAsks) {
  server_->push(ScriptedReply::content(
      R"({"predicate":{"sender":"boss@corp.com"},"result":"block","rationale":"拦截老板",)"
      R"("parser_confidence":0.9})"));
  const JsonValue rule = run(ToolName::ProposeRule, R"({"utterance":"拦截 boss@corp.com"})");
  // The rule candidate's status is written "Pending" with a capital, whereas the assignment
  // candidate's is "pending". Code that compares these texts must not treat them as one spelling.
  EXPECT_EQ(text_at(rule, {"candidate", "status"}), "Pending");
  EXPECT_TRUE(store().list_mail_rules()->empty());

  // The call gives only a title and a summary, so the kind Preference, the action Remember and the
  // confidence 0.8 checked below are the tool's defaults.
  const JsonValue memory =
      run(ToolName::ProposeMemoryItem, R"({"title":"报价走邮件","summary":"报价只走邮件"})");
  const std::string candidate_id = text_at(memory, {"candidate", "id"});
  auto candidates = store().list_memory_candidates();
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 1u);
  // A reference into the list above, which must therefore stay alive and unchanged. The later read
  // goes into a list of its own.
  const MemoryCandidate& stored = candidates->front();
  EXPECT_EQ(stored.id, candidate_id);
  EXPECT_EQ(stored.kind, MemoryKind::Preference);
  EXPECT_EQ(stored.proposed_action, MemoryProposedAction::Remember);
  // The float literal matters: the field is a float, and 0.8 as a double is a slightly different
  // number, so comparing with it would fail.
  EXPECT_EQ(stored.confidence, 0.8f);
  // No mail lies behind a memory proposed in chat. The event id is built from the run instead,
  // "chat:" followed by run_chat_1, and the view has no source subject to show.
  EXPECT_EQ(stored.event_id, "chat:run_chat_1");
  EXPECT_EQ(stored.created_by_run_id, "run_chat_1");
  EXPECT_EQ(memory.find("candidate")->find("sourceSubject")->dump(), "null");
  const std::vector<std::string> questions = open_ask_questions();
  EXPECT_EQ(std::set<std::string>(questions.begin(), questions.end()),
            (std::set<std::string>{"启用规则「拦截 boss@corp.com」？", "记住「报价走邮件」？"}))
      << ::testing::PrintToString(questions);

  // The snake_case action counts only when the camelCase one holds no text; the confidence is
  // taken as given.
  run(ToolName::ProposeMemoryItem,
      R"({"title":"t","summary":"s","kind":"Contact","proposedAction":" ",)"
      R"("proposed_action":"create_task","confidence":7})");
  auto all = store().list_memory_candidates();
  ASSERT_TRUE(all);
  // The list still holds the first proposal, so the loop picks out the new one by its title.
  for (const MemoryCandidate& c : *all) {
    if (c.title != "t") continue;
    EXPECT_EQ(c.kind, MemoryKind::Contact);
    EXPECT_EQ(c.proposed_action, MemoryProposedAction::CreateTask);
    EXPECT_EQ(c.confidence, 7.0f);
  }
  // An unknown kind is refused, not replaced by the default that a missing kind gets.
  EXPECT_EQ(failure(ToolName::ProposeMemoryItem, R"({"title":"t","summary":"s","kind":"mood"})"),
            R"({"code":"validation_error","message":"validation: 未知 memory kind: mood"})");
}

TEST_F(ChatRecordTools, AConfidenceBeyondTheFloatRangeIsRefusedAndStoresNothing) {
  // Both numbers fit a double, which reaches about 1.8e308, but not a float, which ends near
  // 3.4e38. They are valid JSON numbers and become unusable only when narrowed for the record.
  for (const char* confidence : {"1e300", "-1e300"}) {
    // The message starts with "core: validation error" and names the field, unlike the
    // "validation: " texts of the argument checks. The code the chat sees is validation_error in
    // both cases.
    EXPECT_EQ(
        failure(ToolName::ProposeMemoryItem,
                std::string(R"({"title":"t","summary":"s","confidence":)") + confidence + "}"),
        R"({"code":"validation_error","message":"core: validation error: field )"
        R"(`confidence` holds a non-finite number, which cannot be stored"})")
        << confidence;
  }
  // Neither half of the proposal may remain: an ask without its candidate would put a question to
  // the user that has nothing behind it.
  auto candidates = store().list_memory_candidates();
  ASSERT_TRUE(candidates);
  EXPECT_TRUE(candidates->empty());
  EXPECT_TRUE(open_ask_questions().empty());
}

// Deletes a memory made through the service and then tries the same id again.
TEST_F(ChatRecordTools, MemoryIsDeletedOnceWithItsNote) {
  auto id = service->memory().add_memory_note(
      MemoryDraftDto{"contact", "王总", "负责报价", std::nullopt});
  ASSERT_TRUE(id) << id.error().to_string();
  const JsonValue deleted = run(ToolName::DeleteMemoryItem, R"({"id":")" + *id + R"("})");
  // The result carries the title as well as the id, because after the deletion the title can no
  // longer be looked up.
  EXPECT_EQ(deleted.dump(), R"({"deletedMemoryId":")" + *id + R"(","title":"王总"})");
  // The star opens the store's result; what is tested is the optional inside it, which must be
  // empty.
  EXPECT_FALSE(*store().get_memory_item(*id));
  // The newest audit note names the action, the title and the id, so a trace of the memory
  // outlives the record.
  EXPECT_EQ(audit_notes(*service).back(), (Note{"删除记忆", "王总", *id}));
  // A repeated deletion is a not_found like any other unknown id, not a silent success.
  EXPECT_EQ(failure(ToolName::DeleteMemoryItem, R"({"id":")" + *id + R"("})"),
            R"({"code":"not_found","message":"not found: memory )" + *id + R"("})");
}

// Covers a fresh mail and a reply. Both must end as stored drafts that nothing has moved on to
// another status.
TEST_F(ChatRecordTools, DraftsAreStoredAndNothingIsSent) {
  const JsonValue fresh =
      run(ToolName::DraftFreshEmail,
          R"({"mailbox_id":")" + mailbox_id_ +
              R"(","subject":" 报价 ","bodyText":" ","body_text":"您好","body":"不用",)"
              R"("to":[" li@partner.com "],"cc":["boss@corp.com",3]})");
  EXPECT_EQ(text_at(fresh, {"draft", "status"}), "draft");
  EXPECT_EQ(text_at(fresh, {"draft", "subject"}), "报价");
  // Three spellings of the body were passed. The blank bodyText is skipped, body_text is the next
  // one with text, and body is not reached.
  EXPECT_EQ(text_at(fresh, {"draft", "bodyText"}), "您好");
  EXPECT_EQ(fresh.find("draft")->find("recipientsTo")->dump(), R"(["li@partner.com"])");
  // The number 3 in the cc list is dropped without an error.
  EXPECT_EQ(fresh.find("draft")->find("recipientsCc")->dump(), R"(["boss@corp.com"])");
  EXPECT_EQ(text_at(fresh, {"draft", "sourceRunId"}), "run_chat_1");
  // An empty list is not a missing argument, so this gets past the check for to and is refused for
  // having no recipient, with a different message.
  EXPECT_EQ(failure(ToolName::DraftFreshEmail,
                    R"({"mailboxId":")" + mailbox_id_ + R"(","subject":"s","body":"b","to":[]})"),
            R"({"code":"validation_error","message":"validation: 至少需要一个收件人"})");

  const MailEvent mail = ingest("1", "wang@example.com", "报价确认", "请确认报价。");
  // Queued before the call, because drafting a reply asks the model for the text. The draft must
  // point back to the mail it answers through sourceEventId.
  server_->push(ScriptedReply::content(
      R"({"subject":"Re: 报价确认","body":"王经理您好：\n已收到报价。\n",)"
      R"("recipients_to":["wang@example.com"],"recipients_cc":[],"language":"zh-CN"})"));
  const JsonValue reply =
      run(ToolName::DraftReply, R"({"eventId":")" + mail.id + R"(","instructions":"确认收到"})");
  EXPECT_EQ(text_at(reply, {"draft", "status"}), "draft");
  EXPECT_EQ(text_at(reply, {"draft", "sourceEventId"}), mail.id);
  // Two drafts are expected, the fresh mail and the reply, so the refused call with the empty list
  // stored nothing.
  auto all = store().list_outgoing_messages(std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  for (const OutgoingMessage& m : *all) EXPECT_EQ(m.status, OutgoingStatus::Draft);
}

TEST_F(ChatRecordTools, PreferencesAreClampedAndOnlyTheWhitelistIsReachable) {
  struct Case {
    std::string_view args;
    uint32_t stored;
  };
  // Values outside the range are moved to its nearest end, not refused: 10 becomes 30 and 5000
  // becomes 3600. The rows also show that a padded camelCase name and the snake_case one reach the
  // same setting.
  for (const Case& c :
       std::vector<Case>{{R"({"field":" bubbleTtlSecondsNow ","value":10})", 30},
                         {R"({"field":"bubble_ttl_seconds_now","value":5000})", 3600}}) {
    const JsonValue result = run(ToolName::UpdateUserPreference, c.args);
    EXPECT_EQ(text_at(result, {"updated"}), "true") << c.args;
    // Checks the live settings and not only the tool's answer, which reports that it updated but
    // is not asked here for the clamped value.
    EXPECT_EQ(service->user_settings.copy().bubble_ttl_seconds_now, c.stored) << c.args;
  }
  // The field comes back trimmed but in the spelling of the call. This call also sets the value to
  // 30 again after the loop left it at 3600, and the last check of this test relies on that.
  EXPECT_EQ(run(ToolName::UpdateUserPreference, R"({"field":" bubbleTtlSecondsNow ","value":10})")
                .find("field")
                ->dump(),
            R"("bubbleTtlSecondsNow")");
  EXPECT_EQ(audit_notes(*service).back(),
            (Note{"雀语更新偏好", "bubbleTtlSecondsNow", "settings"}));

  const auto before = service->user_settings.copy().poll_seconds;
  // The name is a real setting, as the copy taken above shows, yet the chat may not change it. The
  // refusal repeats the name as it was given.
  EXPECT_EQ(
      failure(ToolName::UpdateUserPreference, R"({"field":"poll_seconds","value":5})"),
      R"({"code":"validation_error","message":"validation: TandChat 不能修改该设置字段：poll_seconds"})");
  // A number written as text is refused, not converted, even though 600 would lie within the
  // range.
  EXPECT_EQ(failure(ToolName::UpdateUserPreference,
                    R"({"field":"bubble_ttl_seconds_now","value":"600"})"),
            R"({"code":"validation_error","message":"validation: bubble ttl 必须是正整数"})");
  // Both refusals must leave the settings as they were: the polling value equals the copy taken
  // before, and the bubble time is still the 30 from the last accepted call.
  EXPECT_EQ(service->user_settings.copy().poll_seconds, before);
  EXPECT_EQ(service->user_settings.copy().bubble_ttl_seconds_now, 30u);
}

}  // namespace
}  // namespace tandrel
