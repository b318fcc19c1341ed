// The chat assistant's reading tools against a store file seeded through the service: each list
// returns what it should and nothing else, a record named by id that does not exist is a
// not_found outcome, the limits are bounded, mail shows the model only what the privacy gate
// allows and its body only with the session's grant, the audit trail follows its target, and
// memory is listed by last use.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/chat/chat_service.h"
#include "app/decisions/decision_service.h"
#include "app/focus/focus_service.h"
#include "app/mail/sync_dtos.h"
#include "app/memory/memory_service.h"
#include "app/rules/rule_service.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/threads/thread_service.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/records/decision_item.h"
#include "core/records/thread_line.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing_support::json;

constexpr UtcTime kChatReadingToolsNow{1'750'000'000, 0};
constexpr std::string_view kSession = testing_support::kChatSession;

std::string thread_card(std::string_view title) {
  return R"({"title":")" + std::string(title) +
         R"(","status_summary":"进行中","waiting_on":"王经理","urgency":"watch"})";
}

class ChatReadingTools : public testing_support::ChatToolsTest {
 protected:
  // The "id" of each element of the result's list.
  static std::vector<std::string> ids(const JsonValue& result, std::string_view key) {
    std::vector<std::string> out;
    const JsonValue* list = result.find(key);
    if (list == nullptr || !list->is_array()) return {"<no list " + std::string(key) + ">"};
    for (const JsonValue& e : *list->as_array()) out.push_back(*e.find("id")->as_string());
    return out;
  }

  // The classifier's answer for the next mail the AI judges; its reason becomes the summary,
  // and the memories it names as used are marked so.
  void push_classification(std::string_view importance, std::string_view reason,
                           std::string_view used_memory_ids = "[]") {
    server_->push(ScriptedReply::content(
        R"({"importance":")" + std::string(importance) + R"(","score":0.5,"reason":")" +
        std::string(reason) +
        R"(","action_items":[],"memory_candidates":[],"reminder":null,"used_memory_ids":)" +
        std::string(used_memory_ids) + R"(,"focus_project_ids":[]})"));
  }

  void add_rule(const std::string& kind, const std::string& value, const std::string& result) {
    auto added = service->rules().add_rule(RuleDraftDto{kind, value, result, std::nullopt});
    ASSERT_TRUE(added) << added.error().to_string();
  }

  // An allow rule straight into the store, and the mails labelled as triaged on their body: the
  // sender's mail may show the model its body.
  void open_sender(const std::string& sender, std::vector<MailEvent*> mails) {
    ASSERT_TRUE(store().upsert_mail_rule(
        MailRule::create(RuleType::Allow, sender, {}, RuleAction::AiJudge, 10)));
    for (MailEvent* mail : mails) {
      mail->privacy_level = PrivacyLevel::S4MailBody;
      ASSERT_TRUE(store().update_mail_event(*mail));
    }
  }

  ThreadLine only_line(ThreadLineState state) {
    auto lines = store().list_thread_lines(state);
    EXPECT_TRUE(lines && lines->size() == 1u) << enum_name(state);
    return lines && lines->size() == 1u ? lines->front() : ThreadLine{};
  }

  FocusProjectDto save_focus(const std::string& title) {
    FocusProjectInputDto input;
    input.title = title;
    input.keywords = {title};
    auto saved = service->focus().save_focus_project(input);
    EXPECT_TRUE(saved) << saved.error().to_string();
    return saved ? *saved : FocusProjectDto{};
  }

  ManualClock clock_{kChatReadingToolsNow};
  ScopedClock scoped_{clock_};
};

TEST_F(ChatReadingTools, ListsReturnTheirRecordsInRecordForm) {
  // A first refresh makes the line the second one archives; the second synthesizes the grown
  // contract thread, finds no line in the budget mail and fails on the weekly reports.
  ingest("a1", "王经理 <wang@a.com>", "合同续签", "请确认续签条款");
  ingest("a2", "li@a.com", "Re: 合同续签", "条款已改");
  server_->push(ScriptedReply::content(thread_card("合同续签")));
  ASSERT_TRUE(service->threads().refresh_thread_lines());
  const ThreadLine first = only_line(ThreadLineState::Active);
  clock_.advance_seconds(60);
  ingest("a3", "zhao@a.com", "回复：合同续签", "已签");
  ingest("b1", "x@b.com", "预算", "预算表");
  ingest("b2", "y@b.com", "Re: 预算", "收到");
  ingest("c1", "x@c.com", "周报", "本周");
  ingest("c2", "y@c.com", "Re: 周报", "下周");
  server_->push(ScriptedReply::content(thread_card("合同续签")));
  server_->push(ScriptedReply::content(R"({"error":"insufficient_signal"})"));
  server_->push(ScriptedReply::content("没有 JSON"));
  ASSERT_TRUE(service->threads().refresh_thread_lines());
  // One line of each state, the archived one being the first refresh's.
  const ThreadLine active = only_line(ThreadLineState::Active);
  const ThreadLine none = only_line(ThreadLineState::NoThreadLine);
  EXPECT_EQ(only_line(ThreadLineState::ExtractionFailed).member_event_ids.size(), 2u);
  EXPECT_EQ(only_line(ThreadLineState::Archived).id, first.id);
  ASSERT_NE(active.id, first.id);

  // One pending item, one resolved, one dismissed.
  std::vector<std::string> decisions;
  std::vector<MailEvent> quotes;
  for (const char* uid : {"d1", "d2", "d3"}) {
    quotes.push_back(ingest(uid, "a@partner.com", std::string("报价 ") + uid, "请批准报价"));
  }
  // Extraction reads the body, which only an allow rule opens (added after the ingest, so no
  // triage runs).
  open_sender("a@partner.com", {&quotes[0], &quotes[1], &quotes[2]});
  for (const MailEvent& mail : quotes) {
    server_->push(ScriptedReply::content(
        R"({"is_decision_request":true,"ask_text":"批准报价？","urgency":"normal",)"
        R"("evidence_excerpt":"请批准报价","deadline":null,"deadline_source":null,)"
        R"("deadline_focus_id":null})"));
    auto item = service->decisions().extract_decision(mail);
    ASSERT_TRUE(item && *item) << (item ? "no decision" : item.error().to_string());
    decisions.push_back((*item)->id);
  }
  ASSERT_TRUE(service->decisions().resolve_decision_item(decisions[1]));
  ASSERT_TRUE(service->decisions().dismiss_decision_item(decisions[2]));
  const FocusProjectDto kept = save_focus("报价");
  clock_.advance_seconds(10);
  const FocusProjectDto old = save_focus("旧项目");
  clock_.advance_seconds(10);
  ASSERT_TRUE(service->focus().archive_focus_project(old.id));

  // A limit does not shorten these lists.
  const JsonValue threads = run(ToolName::ListThreadLines, R"({"limit":1})");
  EXPECT_EQ(ids(threads, "threads"), std::vector<std::string>{active.id});
  EXPECT_EQ(threads.find("threads")->as_array()->front(), to_json_value(active));
  EXPECT_EQ(ids(run(ToolName::ListDecisionItems, "{}"), "decisions"),
            std::vector<std::string>{decisions[0]});
  EXPECT_EQ(ids(run(ToolName::ListFocusProjects, R"({"limit":1})"), "focusProjects"),
            (std::vector<std::string>{old.id, kept.id}));
  const JsonValue assignments = run(ToolName::ListAssignments, "null");
  EXPECT_EQ(assignments.dump(), R"({"assignments":[]})");

  EXPECT_EQ(
      run(ToolName::GetThreadDetail, R"({"id":" )" + none.id + R"( "})").find("thread")->dump(),
      to_json_value(none).dump());
  EXPECT_EQ(failure(ToolName::GetThreadDetail, R"({"id":"thread_gone"})"),
            R"({"code":"not_found","message":"not found: thread thread_gone"})");
  EXPECT_EQ(failure(ToolName::GetThreadDetail, R"({"id":42})"),
            R"({"code":"validation_error","message":"validation: 缺少参数 id"})");
}

TEST_F(ChatReadingTools, MailDetailOpensTheBodyOnlyWithTheSessionsGrant) {
  // A rule on the domain leaves the mail to the AI without opening its body to the chat.
  add_rule("domain", "partner.com", "allow");
  push_classification("normal", "摘要 a");
  const MailEvent mail = ingest("a", "Ally <ally@partner.com>", "Quarterly plan", "正文 event_a");
  const auto detail = [&](std::string_view session) {
    return *run(ToolName::GetMailEventDetail, R"({"id":")" + mail.id + R"("})", session)
                .find("event");
  };
  EXPECT_EQ(
      detail(kSession).dump(),
      R"({"bodyAccess":"metadata_only","bodyText":null,"decision":"normal","id":")" + mail.id +
          R"(","mailboxId":")" + mailbox_id_ +
          R"(","preview":"正文 event_a","receivedAt":"2025-06-15T15:06:40Z",)"
          R"("sender":"Ally <ally@partner.com>","subject":"Quarterly plan","summary":"摘要 a"})");

  ASSERT_TRUE(
      service->chat().grant_body_access_once(std::string(kSession), "sender", "ALLY@partner.com"));
  const JsonValue granted = detail(kSession);
  EXPECT_EQ(granted.find("bodyAccess")->dump(), R"("granted")");
  EXPECT_EQ(granted.find("bodyText")->dump(), R"("正文 event_a")");
  const JsonValue other = detail("chat_other");
  EXPECT_EQ(other.find("bodyAccess")->dump(), R"("metadata_only")");
  EXPECT_TRUE(other.find("bodyText")->is_null());

  // Protected mail shows the model its headers only, until the user opens it.
  add_rule("sender", "hr@corp.com", "protect");
  const MailEvent secret = ingest("p", "hr@corp.com", "Your contract", "薪资调整");
  ASSERT_EQ(secret.decision, MailDecision::Protected);
  ASSERT_TRUE(secret.body_preview.has_value());
  const JsonValue closed =
      *run(ToolName::GetMailEventDetail, R"({"id":")" + secret.id + R"("})").find("event");
  EXPECT_TRUE(closed.find("summary")->is_null());
  EXPECT_TRUE(closed.find("preview")->is_null());
  EXPECT_EQ(closed.find("decision")->dump(), R"("protected")");

  EXPECT_EQ(failure(ToolName::GetMailEventDetail, R"({"id":"event_gone"})"),
            R"({"code":"not_found","message":"not found: mail event event_gone"})");
  EXPECT_EQ(failure(ToolName::GetMailEventDetail, R"({"id":" "})"),
            R"({"code":"validation_error","message":"validation: 缺少参数 id"})");
}

TEST_F(ChatReadingTools, SearchIsBoundedAndGated) {
  for (int i = 0; i < 55; ++i) {
    ingest("q" + std::to_string(i), "a@partner.com", "Quarterly plan " + std::to_string(i),
           "plan " + std::to_string(i));
  }
  const auto count = [&](std::string_view args) {
    return run(ToolName::SearchEmails, args).find("events")->as_array()->size();
  };
  EXPECT_EQ(count(R"({"query":"Quarterly","limit":51})"), 50u);
  EXPECT_EQ(count(R"({"query":"Quarterly","limit":0})"), 1u);
  for (const char* fallback : {R"("5")", "-3", "2.5"}) {
    EXPECT_EQ(count(std::string(R"({"query":"Quarterly","limit":)") + fallback + "}"), 10u)
        << fallback;
  }
  EXPECT_EQ(failure(ToolName::SearchEmails, R"({"limit":3})"),
            R"({"code":"validation_error","message":"validation: 缺少参数 query"})");

  // Previews are cut after 120 characters; protected mail keeps its texts back; ignored mail
  // is left out.
  add_rule("sender", "hr@x.io", "protect");
  add_rule("sender", "ads@x.io", "block");
  MailEvent at_120 = ingest("x1", "b@x.io", "Invoice exact", std::string(120, 'p'));
  MailEvent at_121 = ingest("x2", "b@x.io", "Invoice long", std::string(121, 'q'));
  open_sender("b@x.io", {&at_120, &at_121});
  const MailEvent payroll = ingest("x3", "hr@x.io", "Invoice payroll", "工资单");
  ASSERT_EQ(payroll.decision, MailDecision::Protected);
  ASSERT_TRUE(payroll.body_preview.has_value());
  ASSERT_EQ(ingest("x4", "ads@x.io", "Invoice sale", "促销").decision, MailDecision::Ignored);
  const JsonValue found = run(ToolName::SearchEmails, R"({"query":"Invoice"})");
  std::map<std::string, JsonValue> by_id;
  for (const JsonValue& e : *found.find("events")->as_array()) {
    EXPECT_EQ(e.as_object()->size(), 7u);
    by_id[*e.find("id")->as_string()] = e;
  }
  ASSERT_EQ(by_id.size(), 3u) << found.dump();
  EXPECT_EQ(*by_id[at_120.id].find("preview")->as_string(), std::string(120, 'p'));
  EXPECT_EQ(*by_id[at_121.id].find("preview")->as_string(), std::string(120, 'q') + "...");
  EXPECT_TRUE(by_id[payroll.id].find("preview")->is_null());
  EXPECT_TRUE(by_id[payroll.id].find("summary")->is_null());
  EXPECT_EQ(*by_id[payroll.id].find("subject")->as_string(), "Invoice payroll");
}

TEST_F(ChatReadingTools, AuditTrailFollowsItsTarget) {
  const FocusProjectDto project = save_focus("报价");
  for (int i = 1; i < 30; ++i) {
    clock_.advance_seconds(1);
    FocusProjectInputDto input;
    input.id = project.id;
    input.title = "报价 " + std::to_string(i);
    ASSERT_TRUE(service->focus().save_focus_project(input));
  }
  clock_.advance_seconds(1);
  save_focus("别的");

  const JsonValue trail =
      run(ToolName::GetAuditTrail, R"({"targetId":" ","target_id":")" + project.id + R"("})");
  const JsonValue::Array& rows = *trail.find("audit")->as_array();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.front().dump(),
            R"({"action":"保存焦点","category":"note","createdAt":"2025-06-15T15:07:09Z",)"
            R"("emphasis":"报价 29","id":)" +
                rows.front().find("id")->dump() + R"(,"target":")" + project.id +
                R"(","time":"15:07:09"})");
  EXPECT_EQ(run(ToolName::GetAuditTrail, R"({"id":")" + project.id + R"(","limit":50})")
                .find("audit")
                ->as_array()
                ->size(),
            30u);
  const JsonValue newest = run(ToolName::GetAuditTrail, R"({"limit":2})");
  ASSERT_EQ(newest.find("audit")->as_array()->size(), 2u);
  EXPECT_EQ(*newest.find("audit")->as_array()->front().find("emphasis")->as_string(), "别的");
}

TEST_F(ChatReadingTools, MemoryIsListedByLastUseAndRetrievedByQuery) {
  const auto note = [&](const std::string& title) {
    auto id = service->memory().add_memory_note(
        MemoryDraftDto{"contact", title, "负责报价", std::nullopt});
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : std::string();
  };
  const std::string used = note("王总");
  clock_.advance_seconds(3600);
  const std::string fresh = note("李经理");
  clock_.advance_seconds(10);
  const std::string archived = note("旧联系人");
  ASSERT_TRUE(service->memory().archive_memory_item(archived));
  // Both active notes are handed to the model for mail about 负责报价; it names one as used.
  clock_.advance_seconds(3590);
  add_rule("domain", "partner.com", "allow");
  push_classification("normal", "报价", R"([")" + used + R"("])");
  ingest("m", "wang@partner.com", "负责报价", "请王总确认");
  EXPECT_EQ(server_->request_count(), 1u);

  EXPECT_EQ(ids(run(ToolName::ListMemoryItems, "{}"), "items"),
            (std::vector<std::string>{used, fresh}));
  EXPECT_EQ(ids(run(ToolName::ListMemoryItems, R"({"limit":0})"), "items"),
            std::vector<std::string>{used});
  const JsonValue found = run(ToolName::RetrieveMemory, R"({"query":"李经理"})");
  EXPECT_EQ(ids(found, "items"), std::vector<std::string>{fresh});
  EXPECT_EQ(*found.find("items")->as_array()->front().find("title")->as_string(), "李经理");
  EXPECT_EQ(failure(ToolName::RetrieveMemory, "{}"),
            R"({"code":"validation_error","message":"validation: 缺少参数 query"})");
}

TEST_F(ChatReadingTools, InboxSummaryErrorsPassThroughAndAMissingAskIsNotFound) {
  // Without an API key on either tier, the summary's own refusal is the outcome.
  service->ai_runtime->write([](AiRuntime& r) {
    r.capable_api_key = r.fast_api_key = std::nullopt;
    r.capable_api_key_set = r.fast_api_key_set = false;
  });
  auto direct = service->ai().build_recent_inbox_summary(12);
  ASSERT_FALSE(direct);
  const ChatToolOutcome outcome = run_chat_tool_outcome(
      service->chat(), kSession, ToolName::SummarizeRecentInbox, json(R"({"limit":31})"), "run_1");
  EXPECT_EQ(outcome.v, (std::variant<JsonValue, ChatToolFailure>{
                           ChatToolFailure{direct.error().code(), direct.error().to_string()}}));
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_EQ(failure(ToolName::DismissAgentAsk, R"({"id":"ask_1"})"),
            R"({"code":"not_found","message":"not found: agent ask ask_1"})");
}

}  // namespace
}  // namespace tandrel
