// The whole-application snapshot over a real SQLite store: its keys, what each list holds, the
// lookups taken from it, a stored row that no longer reads back, and concurrent snapshots.
#include "app/views/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/asks/ask_service.h"
#include "app/credentials/credential_store.h"
#include "app/mail/mail_service.h"
#include "app/tests/json_keys_test_support.h"
#include "app/tests/service_test_support.h"
#include "app/views/ai_usage.h"
#include "app/views/view_service.h"
#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/records/audit_log.h"
#include "core/records/decision_item.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"
#include "core/records/memory.h"
#include "core/records/reminder_task.h"
#include "core/store/sqlite.h"
#include "testing/test_folder.h"

namespace tandrel {
namespace {

using testing_support::ServiceTest;

class SnapshotTest : public ServiceTest {
 protected:
  MailEvent add_event(std::string id, MailDecision decision, int64_t received) {
    IncomingMessage m;
    m.mailbox_id = "mbx_a";
    m.message_uid = id;
    m.sender = "Boss <boss@corp.example>";
    m.subject = "subject " + id;
    m.received_at = UtcTime{received, 0};
    MailEvent e = MailEvent::create(m);
    e.id = std::move(id);
    e.decision = decision;
    EXPECT_TRUE(store().insert_mail_event(e));
    return e;
  }

  void add_account(std::string id, std::string email, MailboxStatus status) {
    MailboxAccount a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.status = status;
    a.imap_host = "127.0.0.1";
    a.imap_port = 993;
    ASSERT_TRUE(store().upsert_mailbox_account(a));
  }

  // A pending rule candidate with its approval ask, as every writer of a candidate leaves it.
  RuleCandidate add_rule_candidate(std::string utterance) {
    RuleCandidateDraft draft;
    draft.source_utterance = std::move(utterance);
    RuleCandidate c = RuleCandidate::create(std::move(draft), "run_test");
    EXPECT_TRUE(store().insert_rule_candidate(c));
    EXPECT_TRUE(service->asks().derive_candidate_asks());
    return c;
  }

  size_t approval_asks() {
    auto asks = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(asks);
    return asks ? asks->size() : 0;
  }

  void corrupt_event(std::string_view id) {
    const std::string sql =
        "UPDATE mail_event SET payload = '{\"id\": 1}' WHERE id = '" + std::string(id) + "'";
    ASSERT_TRUE(store().with_connection_for_testing(
        [&](const sqlite::Database& db) { return db.exec(sql.c_str()); }));
  }
};

TEST_F(SnapshotTest, WritesTheTwentyNineKeysInOrderAndFillsEachList) {
  add_account("mbx_b", "b@example.org", MailboxStatus::Connected);
  add_account("mbx_a", "a@example.org", MailboxStatus::Paused);
  add_event("event_old", MailDecision::Ignored, 1700000000);
  add_event("event_new", MailDecision::Important, 1700000100);
  const RuleCandidate candidate = add_rule_candidate("屏蔽广告");

  auto snap = views().build_snapshot();
  ASSERT_TRUE(snap) << snap.error().to_string();
  auto text = snap->to_json();
  ASSERT_TRUE(text);

  EXPECT_EQ(testing_support::top_level_keys(*text), testing_support::kSnapshotKeys);
  auto parsed = parse_json_value(*text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->as_object()->size(), 30u);
  EXPECT_TRUE(parsed->find("activeChatSession")->is_null());

  // Connected B is the primary account though A comes first by email.
  EXPECT_EQ(snap->account.email, "b@example.org");
  EXPECT_EQ(snap->mailbox_accounts.size(), 2u);
  const std::vector<DecisionRowDto> decisions = snap->decisions.rows();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].id, "event_new");
  EXPECT_EQ(decisions[0].mailbox_email, "a@example.org");
  EXPECT_EQ(enum_name(decisions[1].rule), "block");
  EXPECT_EQ(snap->rule_groups.size(), 3u);
  EXPECT_EQ(snap->uptime, "0h 0m");
  EXPECT_EQ(snap->version, std::string(kDefaultAppVersion));
  ASSERT_EQ(snap->rule_candidates.size(), 1u);
  // The candidate's approval ask is listed.
  ASSERT_EQ(snap->agent_asks.size(), 1u);
  EXPECT_EQ(snap->agent_asks[0].question, "启用规则「屏蔽广告」？");
  EXPECT_EQ(snap->first_scan_summary.scanned_count, 2u);
  EXPECT_EQ(snap->stats.blocked, 1u);
  (void)candidate;
}

TEST_F(SnapshotTest, LookupsFilterTheFeedByExactRuleResult) {
  add_event("event_allow", MailDecision::Normal, 1700000000);
  add_event("event_block", MailDecision::Ignored, 1700000100);
  struct Case {
    std::optional<std::string> filter;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {std::nullopt, {"event_block", "event_allow"}},
      {"all", {"event_block", "event_allow"}},
      {"All", {}},
      {"", {}},
      {"allow", {"event_allow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.value_or("<none>"));
    auto rows = views().list_decisions(c.filter);
    ASSERT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids);
  }
  auto found = views().get_decision("event_allow");
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ(enum_name((*found)->rule), "allow");
  auto missing = views().get_decision("event_gone");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto csv = views().export_dashboard("month");
  ASSERT_TRUE(csv);
  EXPECT_TRUE(csv->starts_with("range,period,pillar,metric,dimension,id,label,value\n"));
}

TEST_F(SnapshotTest, UnreadableEventFailsEveryLookupAndKeepsTheAsks) {
  add_event("event_ok", MailDecision::Normal, 1700000000);
  add_event("event_bad", MailDecision::Normal, 1700000100);
  add_rule_candidate("标记发票");
  corrupt_event("event_bad");

  auto snap = views().build_snapshot();
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().kind(), AppError::Kind::Core);
  EXPECT_TRUE(snap.error().to_string().starts_with("core: ")) << snap.error().to_string();
  // The candidate's ask stays, and is not made twice by the retries below.
  EXPECT_EQ(approval_asks(), 1u);

  // No lookup turns the failure into "no mail"; a sound mail still opens on its own.
  EXPECT_FALSE(views().list_decisions(std::nullopt));
  EXPECT_FALSE(views().get_decision("event_bad"));
  auto sound = views().get_decision("event_ok");
  ASSERT_TRUE(sound) << sound.error().to_string();
  ASSERT_TRUE(*sound);
  EXPECT_EQ((*sound)->id, "event_ok");
  EXPECT_FALSE(views().list_rule_groups());
  auto overview = views().get_dashboard_overview();
  ASSERT_FALSE(overview);
  EXPECT_EQ(overview.error().to_string(), snap.error().to_string());
  EXPECT_EQ(approval_asks(), 1u);
}

// Mail of every body shape beside the lists its rows and views join: the snapshot built from the
// events read without bodies says what the same views say over the whole events (its rows less
// their bodies), and each opened mail, and the feed list, is the whole row.
TEST_F(SnapshotTest, ViewsOverEventsWithoutBodiesMatchTheWholeEvents) {
  add_account("mbx_a", "me@corp.example", MailboxStatus::Connected);
  MailEvent whole = add_event("event_whole", MailDecision::Important, 1700000500);
  whole.body_preview = "请在周五前确认";
  whole.body_text = "请在周五前确认 Q3 预算。\n\"引用\" \\ é 😀";
  whole.body_html = "<p style=\"x\">请在周五前确认</p>";
  whole.body_images = {{"img1", "a.png", "image/png", "iVBORw0KGgo="}};
  whole.body_attachments = {{"attachment_1", "报价.pdf", "application/pdf", 12345, "2"}};
  whole.body_notes = {"正文过长，只保存了前 2 MB 的文字"};
  whole.ai_summary = "李娜请你确认预算";
  whole.decision_reason = "matched rule rule_x";
  ASSERT_TRUE(store().update_mail_event(whole));
  MailEvent text_only = add_event("event_text", MailDecision::Normal, 1700000400);
  text_only.body_text = "只有正文，没有预览";
  text_only.body_html = "<b>只有正文</b>";
  ASSERT_TRUE(store().update_mail_event(text_only));
  MailEvent html_only = add_event("event_html", MailDecision::Protected, 1700000300);
  html_only.body_preview = "html";
  html_only.body_html = "<div>html</div>";
  ASSERT_TRUE(store().update_mail_event(html_only));
  add_event("event_headers", MailDecision::Ignored, 1700000200);
  add_event("event_pending", MailDecision::Pending, 1700000100);
  ASSERT_TRUE(store().insert_reminder_task(
      ReminderTask::create(whole.id, ReminderDraft::bubble_now("重要邮件：Q3 预算", "请确认"))));
  MemoryItem todo;
  todo.id = "memory_todo";
  todo.title = "周五前确认预算";
  todo.summary = "李娜";
  todo.source_event_id = whole.id;
  todo.created_at = todo.updated_at = UtcTime{1700000600, 0};
  ASSERT_TRUE(store().insert_memory_item(todo));
  ASSERT_TRUE(store().insert_audit_log(
      AuditLog::create(AuditAction::HarnessRun, AuditTargetType::Event, whole.id,
                       JsonValue(JsonValue::Object{
                           {"event_id", JsonValue(whole.id)},
                           {"task_type", JsonValue("classify_importance")},
                           {"used_memory_ids", JsonValue(JsonValue::Array{JsonValue(todo.id)})},
                       }))));
  ASSERT_TRUE(store().insert_decision_item(DecisionItem::create(
      whole.id, "是否批准？", "请在周五前确认", DecisionUrgency::Urgent, std::nullopt, "run_x")));

  auto snap = views().build_snapshot();
  ASSERT_TRUE(snap) << snap.error().to_string();
  auto events = store().list_mail_events();
  auto accounts = store().list_mailbox_accounts();
  auto reminders = store().list_reminder_tasks();
  auto memory = store().list_memory_items();
  auto candidates = store().list_memory_candidates();
  auto audit = store().list_audit_logs(200);
  auto rules = store().list_mail_rules();
  auto hits = store().list_rule_hit_events();
  auto runs = store().list_harness_runs(std::nullopt);
  auto items = store().list_decision_items(std::nullopt);
  ASSERT_TRUE(events && accounts && reminders && memory && candidates && audit && rules && hits &&
              runs && items);

  const std::vector<DecisionRowDto> rows =
      build_decision_rows(*events, *accounts, *reminders, *memory, *audit);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<DecisionRowDto> listed = rows;
  for (DecisionRowDto& row : listed) {
    row.body_text.reset();
    row.body_html.reset();
  }
  EXPECT_EQ(snap->decisions.rows(), listed);
  // The text without a preview is that row's preview.
  EXPECT_EQ(listed[1].preview, "只有正文，没有预览");
  // Written one at a time through one reused row, the snapshot's rows are the text of these
  // rows: nothing of a row (the first has an attachment, a reminder, a to-do and used memory)
  // stays in the next.
  auto text = snap->to_json();
  ASSERT_TRUE(text) << text.error().to_string();
  auto parsed = parse_json_value(*text);
  ASSERT_TRUE(parsed);
  const JsonValue* written = parsed->find("decisions");
  ASSERT_TRUE(written && written->as_array());
  ASSERT_EQ(written->as_array()->size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    auto row_text = listed[i].to_json();
    ASSERT_TRUE(row_text);
    EXPECT_EQ((*written->as_array())[i], *parse_json_value(*row_text)) << listed[i].id;
  }
  EXPECT_EQ(rows[0].used_memory, std::vector<std::string>{"周五前确认预算"});
  // The notes are small and say what the body lacks: the snapshot's rows keep them.
  EXPECT_EQ(rows[0].body_notes, std::vector<std::string>{"正文过长，只保存了前 2 MB 的文字"});
  EXPECT_EQ(rows[0].notified.size(), 1u);
  for (const DecisionRowDto& row : rows) {
    auto opened = views().get_decision(row.id);
    ASSERT_TRUE(opened) << opened.error().to_string();
    ASSERT_TRUE(*opened) << row.id;
    EXPECT_EQ(**opened, row);
  }
  auto all = views().list_decisions(std::nullopt);
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, rows);

  EXPECT_EQ(snap->rule_groups, build_rule_groups(*rules, *accounts, *events, *hits));
  auto groups = views().list_rule_groups();
  ASSERT_TRUE(groups) << groups.error().to_string();
  EXPECT_EQ(*groups, snap->rule_groups);
  EXPECT_EQ(snap->stats, count_today_stats(*events, *memory, *candidates));
  FirstScanSummaryDto scan = service->mail().first_scan_summary_over(*events, *items, std::nullopt);
  scan.generated_at = snap->first_scan_summary.generated_at;  // the clock's, not the events'
  EXPECT_EQ(snap->first_scan_summary, scan);
  // Of the runtime status only this count is taken from the events; the rest moves with time.
  EXPECT_EQ(snap->ai_runtime_status.ai_disabled_pending_count,
            service->ai().ai_runtime_status_over(*runs, *events).ai_disabled_pending_count);
  EXPECT_EQ(snap->decision_items, build_decision_item_dtos(*items, *events));
  ASSERT_EQ(snap->decision_items.size(), 1u);
}

// Snapshots beside derivations: every snapshot is whole, and each ask is made once.
TEST_F(SnapshotTest, ConcurrentSnapshotsAndDerivationsMakeEachAskOnce) {
  for (int i = 0; i < 5; ++i) {
    RuleCandidateDraft draft;
    draft.source_utterance = "规则 " + std::to_string(i);
    ASSERT_TRUE(store().insert_rule_candidate(RuleCandidate::create(std::move(draft), "run_test")));
  }
  std::vector<std::thread> threads;
  std::vector<bool> ok(8, false);
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      ok[t] = t % 2 == 0 ? views().build_snapshot().has_value()
                         : service->asks().derive_candidate_asks().has_value();
    });
  }
  for (auto& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(approval_asks(), 5u);
}

// A snapshot writes nothing: the whole service opened over the store file read-only builds it.
// The file holds a candidate without its approval ask (left so by an older run, say), which a
// snapshot that derived the ask would have to write.
TEST(SnapshotReadOnly, BuildsOverTheStoreFileOpenedReadOnly) {
  testing_support::clear_ai_env();
  tandrel::testing::TestFolder folder("snapshot_read_only");
  const std::filesystem::path file = folder.path() / "tandrel.sqlite3";
  const auto credentials = std::make_shared<MemoryCredentialStore>();
  const auto open = [&](std::filesystem::path database) {
    ServiceOptions options;
    options.database_path = std::move(database);
    options.credential_store = credentials;
    return testing_support::open_app_service(std::move(options));
  };
  {
    auto app = open(file);
    ASSERT_TRUE(app) << app.error().to_string();
    SqliteStore& store = *(*app)->core->store();
    IncomingMessage m;
    m.mailbox_id = "mbx_a";
    m.message_uid = "1";
    m.sender = "Boss <boss@corp.example>";
    m.subject = "报价";
    m.received_at = UtcTime{1700000000, 0};
    ASSERT_TRUE(store.insert_mail_event(MailEvent::create(m)));
    RuleCandidateDraft draft;
    draft.source_utterance = "屏蔽广告";
    ASSERT_TRUE(store.insert_rule_candidate(RuleCandidate::create(std::move(draft), "run_old")));
  }

  auto app = open("file:" + file.string() + "?mode=ro");
  ASSERT_TRUE(app) << app.error().to_string();
  SqliteStore& store = *(*app)->core->store();
  // The store really refuses writes.
  RuleCandidateDraft draft;
  draft.source_utterance = "另一条";
  ASSERT_FALSE(store.insert_rule_candidate(RuleCandidate::create(std::move(draft), "run_new")));

  for (int round = 0; round < 2; ++round) {
    auto snap = (*app)->views().build_snapshot();
    ASSERT_TRUE(snap) << snap.error().to_string();
    EXPECT_EQ(snap->decisions.rows().size(), 1u);
    ASSERT_EQ(snap->rule_candidates.size(), 1u);
    EXPECT_TRUE(snap->agent_asks.empty());
    EXPECT_TRUE(snap->to_json());
  }
}

TEST(SnapshotUptime, CountsWholeHoursAndMinutesAndNeverGoesNegative) {
  const UtcTime start{1700000000, 0};
  struct Case {
    int64_t seconds;
    std::string text;
  };
  for (const Case& c : {Case{0, "0h 0m"}, Case{5400, "1h 30m"}, Case{176700, "49h 5m"},
                        Case{3599, "0h 59m"}, Case{-60, "0h 0m"}}) {
    EXPECT_EQ(uptime_text(start, UtcTime{start.seconds + c.seconds, 0}), c.text) << c.seconds;
  }
}

TEST(SnapshotAccount, PlaceholderWithoutAccountsAndFirstWhenNoneIsConnected) {
  const AccountDto none = AccountDto::primary({});
  EXPECT_EQ(none, (AccountDto{"未连接邮箱", MailProvider::Imap, MailboxStatus::Paused, std::nullopt,
                              std::nullopt}));
  MailboxAccount a, b;
  a.email = "a@example.org";
  a.status = MailboxStatus::Paused;
  b.email = "b@example.org";
  b.status = MailboxStatus::Paused;
  EXPECT_EQ(AccountDto::primary({a, b}).email, "a@example.org");
}

}  // namespace
}  // namespace tandrel
