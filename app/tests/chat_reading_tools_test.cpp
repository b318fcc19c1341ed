// The chat assistant's reading tools against a store file: each list returns what it should and
// nothing else, a record named by id that does not exist is a not_found outcome, the limits
// are bounded, mail shows the model only what the privacy gate allows and its body only with
// the session's grant, the audit trail follows its target, and memory is listed by last use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/chat/chat_tool_outcome.h"
#include "app/chat/tool_executor.h"
#include "app/service.h"
#include "app/tests/service_test_support.h"
#include "app/views/core_views.h"
#include "app/views/memory_views.h"
#include "core/json/json.h"
#include "core/records/decision_item.h"
#include "core/records/thread_line.h"

namespace tandrel {
namespace {

constexpr UtcTime kNow{1'750'000'000, 0};
constexpr std::string_view kSession = "chat_s1";

JsonValue json(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

class ChatReadingTools : public testing_support::ServiceTest {
 protected:
  // The service over a database file of its own, not an in-memory one.
  void SetUp() override {
    testing_support::clear_ai_env();
    dir_ = std::filesystem::temp_directory_path() /
           ("tandrel-chat-tools-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ServiceOptions options;
    options.database_path = dir_ / "tandrel.sqlite3";
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto opened = Service::open(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service = *opened;
  }
  void TearDown() override {
    service.reset();
    std::filesystem::remove_all(dir_);
  }

  // The tool's result; a failure is reported and gives null.
  JsonValue run(ToolName tool, std::string_view args, std::string_view session = kSession) {
    auto r = run_chat_tool(*service, tool, json(args), session, "run_chat_1");
    EXPECT_TRUE(r) << enum_name(tool) << ": " << r.error().to_string();
    return r ? *r : JsonValue();
  }
  // The outcome's {code, message} text of a failing call.
  std::string failure(ToolName tool, std::string_view args) {
    const ChatToolOutcome outcome =
        run_chat_tool_outcome(*service, kSession, tool, json(args), "run_chat_1");
    EXPECT_TRUE(outcome.failed()) << enum_name(tool) << " " << args;
    return outcome.to_json_value().dump();
  }

  // The "id" of each element of the result's list.
  static std::vector<std::string> ids(const JsonValue& result, std::string_view key) {
    std::vector<std::string> out;
    const JsonValue* list = result.find(key);
    if (list == nullptr || !list->is_array()) return {"<no list " + std::string(key) + ">"};
    for (const JsonValue& e : *list->as_array()) out.push_back(*e.find("id")->as_string());
    return out;
  }

  // Mail arrives only over IMAP; its ingest stores it with insert_mail_event, as here.
  MailEvent add_mail(const std::string& id, const std::string& sender, const std::string& subject,
                     MailDecision decision, int64_t seconds_ago = 0) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = id;
    m.sender = sender;
    m.subject = subject;
    m.received_at = UtcTime{kNow.seconds - seconds_ago, 0};
    MailEvent e = MailEvent::create(m);
    e.id = id;
    e.decision = decision;
    e.ai_summary = "摘要 " + id;
    e.body_preview = "预览 " + id;
    e.body_text = "BODY " + id;
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  FocusProjectDto save_focus(const std::string& title) {
    FocusProjectInputDto input;
    input.title = title;
    input.keywords = {title};
    auto saved = service->save_focus_project(input);
    EXPECT_TRUE(saved) << saved.error().to_string();
    return saved ? *saved : FocusProjectDto{};
  }

  std::filesystem::path dir_;
  ManualClock clock_{kNow};
  ScopedClock scoped_{clock_};
};

TEST_F(ChatReadingTools, ListsReturnTheirRecordsInRecordForm) {
  // Thread lines and decision items come out of model runs, which store them so.
  ThreadLine active = ThreadLine::create("合同续签", "进行中", ThreadUrgency::Calm, {"e1"}, "r1");
  active.id = "thread_active";
  ThreadLine archived = ThreadLine::create("旧", "旧", ThreadUrgency::Calm, {"e1"}, "r1");
  archived.id = "thread_archived";
  archived.state = ThreadLineState::Archived;
  ThreadLine none = ThreadLine::no_thread_line({"e2"}, "r2");
  none.id = "thread_none";
  ThreadLine failed = ThreadLine::extraction_failed({"e3"}, "r3");
  failed.id = "thread_failed";
  for (const ThreadLine& line : {active, archived, none, failed}) {
    ASSERT_TRUE(store().insert_thread_line(line));
  }
  for (const auto& [id, status] : std::vector<std::pair<std::string, DecisionStatus>>{
           {"decision_pending", DecisionStatus::Pending},
           {"decision_resolved", DecisionStatus::Resolved},
           {"decision_dismissed", DecisionStatus::Dismissed}}) {
    add_mail("event_" + id, "a@partner.com", "报价", MailDecision::Important);
    auto item = DecisionItem::create("event_" + id, "批准报价？", "evidence",
                                     DecisionUrgency::Normal, std::nullopt, "run_1");
    item.id = id;
    item.status = status;
    auto inserted = store().insert_decision_item(item);
    ASSERT_TRUE(inserted) << inserted.error().to_string();
  }
  const FocusProjectDto kept = save_focus("报价");
  clock_.advance_seconds(10);
  const FocusProjectDto old = save_focus("旧项目");
  clock_.advance_seconds(10);
  ASSERT_TRUE(service->archive_focus_project(old.id));

  // A limit does not shorten these lists.
  const JsonValue threads = run(ToolName::ListThreadLines, R"({"limit":1})");
  EXPECT_EQ(ids(threads, "threads"), std::vector<std::string>{"thread_active"});
  EXPECT_EQ(threads.find("threads")->as_array()->front(), to_json_value(active));
  EXPECT_EQ(ids(run(ToolName::ListDecisionItems, "{}"), "decisions"),
            std::vector<std::string>{"decision_pending"});
  EXPECT_EQ(ids(run(ToolName::ListFocusProjects, R"({"limit":1})"), "focusProjects"),
            (std::vector<std::string>{old.id, kept.id}));
  const JsonValue assignments = run(ToolName::ListAssignments, "null");
  EXPECT_EQ(assignments.dump(), R"({"assignments":[]})");

  EXPECT_EQ(run(ToolName::GetThreadDetail, R"({"id":" thread_none "})").find("thread")->dump(),
            to_json_value(none).dump());
  EXPECT_EQ(failure(ToolName::GetThreadDetail, R"({"id":"thread_gone"})"),
            R"({"code":"not_found","message":"not found: thread thread_gone"})");
  EXPECT_EQ(failure(ToolName::GetThreadDetail, R"({"id":42})"),
            R"({"code":"validation_error","message":"validation: 缺少参数 id"})");
}

TEST_F(ChatReadingTools, MailDetailOpensTheBodyOnlyWithTheSessionsGrant) {
  const MailEvent mail =
      add_mail("event_a", "Ally <ally@partner.com>", "Quarterly plan", MailDecision::Normal);
  const auto detail = [&](std::string_view session) {
    return *run(ToolName::GetMailEventDetail, R"({"id":"event_a"})", session).find("event");
  };
  EXPECT_EQ(
      detail(kSession).dump(),
      R"({"bodyAccess":"metadata_only","bodyText":null,"decision":"normal","id":"event_a",)"
      R"("mailboxId":"mailbox_1","preview":"预览 event_a","receivedAt":"2025-06-15T15:06:40Z",)"
      R"("sender":"Ally <ally@partner.com>","subject":"Quarterly plan","summary":"摘要 event_a"})");

  ASSERT_TRUE(service->grant_body_access_once(std::string(kSession), "sender", "ALLY@partner.com"));
  const JsonValue granted = detail(kSession);
  EXPECT_EQ(granted.find("bodyAccess")->dump(), R"("granted")");
  EXPECT_EQ(granted.find("bodyText")->dump(), R"("BODY event_a")");
  const JsonValue other = detail("chat_other");
  EXPECT_EQ(other.find("bodyAccess")->dump(), R"("metadata_only")");
  EXPECT_TRUE(other.find("bodyText")->is_null());

  // Protected mail shows the model its headers only, until the user opens it.
  add_mail("event_p", "hr@corp.com", "Your contract", MailDecision::Protected);
  const JsonValue closed = *run(ToolName::GetMailEventDetail, R"({"id":"event_p"})").find("event");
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
    add_mail("event_" + std::to_string(100 + i), "a@partner.com",
             "Quarterly plan " + std::to_string(i), MailDecision::Normal, i);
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
  MailEvent at_120 = add_mail("event_x1", "b@x.io", "Invoice exact", MailDecision::Normal);
  at_120.body_preview = std::string(120, 'p');
  ASSERT_TRUE(store().update_mail_event(at_120));
  MailEvent at_121 = add_mail("event_x2", "b@x.io", "Invoice long", MailDecision::Normal);
  at_121.body_preview = std::string(121, 'q');
  ASSERT_TRUE(store().update_mail_event(at_121));
  add_mail("event_x3", "hr@x.io", "Invoice payroll", MailDecision::Protected);
  add_mail("event_x4", "ads@x.io", "Invoice sale", MailDecision::Ignored);
  const JsonValue found = run(ToolName::SearchEmails, R"({"query":"Invoice"})");
  std::map<std::string, JsonValue> by_id;
  for (const JsonValue& e : *found.find("events")->as_array()) {
    EXPECT_EQ(e.as_object()->size(), 7u);
    by_id[*e.find("id")->as_string()] = e;
  }
  ASSERT_EQ(by_id.size(), 3u) << found.dump();
  EXPECT_EQ(*by_id["event_x1"].find("preview")->as_string(), std::string(120, 'p'));
  EXPECT_EQ(*by_id["event_x2"].find("preview")->as_string(), std::string(120, 'q') + "...");
  EXPECT_TRUE(by_id["event_x3"].find("preview")->is_null());
  EXPECT_TRUE(by_id["event_x3"].find("summary")->is_null());
  EXPECT_EQ(*by_id["event_x3"].find("subject")->as_string(), "Invoice payroll");
}

TEST_F(ChatReadingTools, AuditTrailFollowsItsTarget) {
  const FocusProjectDto project = save_focus("报价");
  for (int i = 1; i < 30; ++i) {
    clock_.advance_seconds(1);
    FocusProjectInputDto input;
    input.id = project.id;
    input.title = "报价 " + std::to_string(i);
    ASSERT_TRUE(service->save_focus_project(input));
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
    auto id = service->add_memory_note(MemoryDraftDto{"contact", title, "负责 报价", std::nullopt});
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : std::string();
  };
  const std::string used = note("王总");
  clock_.advance_seconds(3600);
  const std::string fresh = note("李经理");
  clock_.advance_seconds(10);
  const std::string archived = note("旧联系人");
  ASSERT_TRUE(service->archive_memory_item(archived));
  // The AI's memory retrieval marks what it used.
  ASSERT_TRUE(store().touch_memory_item(used, UtcTime{kNow.seconds + 7200, 0}));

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

TEST_F(ChatReadingTools, InboxSummaryErrorsPassThroughAndUnbuiltToolsSaySo) {
  // No AI endpoint is configured: the summary's own refusal is the outcome.
  auto direct = service->build_recent_inbox_summary(12);
  ASSERT_FALSE(direct);
  const ChatToolOutcome outcome = run_chat_tool_outcome(
      *service, kSession, ToolName::SummarizeRecentInbox, json(R"({"limit":31})"), "run_1");
  EXPECT_EQ(outcome.v, (std::variant<JsonValue, ChatToolFailure>{
                           ChatToolFailure{direct.error().code(), direct.error().to_string()}}));
  EXPECT_EQ(failure(ToolName::DismissAgentAsk, R"({"id":"ask_1"})"),
            R"({"code":"not_found","message":"not found: agent ask ask_1"})");
}

}  // namespace
}  // namespace tandrel
