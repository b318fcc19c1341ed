// End to end: a store file filled by a real sync from Dovecot and triage by the scripted model (an
// approval request from the boss, classified and turned into a decision item; a promotion
// blocked by a rule without a model call), then one snapshot: its 30 keys in order, and each list
// holding what the service stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mail/mail_service.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/json_keys_test_support.h"
#include "app/tests/service_test_support.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"
#include "core/json/text_reader.h"
#include "testing/dovecot_peer.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;

// Removes a directory when the test ends, after the services that use it.
struct RemovedAtEnd {
  // Held by value, so the path stays valid whatever becomes of the test's own copy.
  std::filesystem::path dir;
  // Runs on every way out of the test body, the early return of a failed ASSERT included, and
  // takes the whole tree, not just the store file.
  ~RemovedAtEnd() { std::filesystem::remove_all(dir); }
};

// Maps each item through f and keeps the order, so a list of records can be compared with a list
// of one field in a single EXPECT_EQ.
template <class T, class F>
auto project(const std::vector<T>& items, F f) {
  // The call inside decltype is never evaluated, so an empty list is fine here. f has to return a
  // value: a vector cannot hold references.
  std::vector<decltype(f(items.front()))> out;
  for (const T& item : items) out.push_back(f(item));
  return out;
}

// Puts together one mail as it goes into the mailbox. The id is passed without its angle brackets,
// and the subject is copied as it stands, so a caller encodes one that is not ASCII.
std::string snapshot_e2e_message(const std::string& from, const std::string& subject,
                                 const std::string& id, const std::string& date,
                                 const std::string& body) {
  // The empty line after the last header is what ends the headers; the body follows it as raw
  // UTF-8, which the 8bit encoding declares.
  return "From: " + from + "\nTo: me@example.com\nSubject: " + subject + "\nMessage-ID: <" + id +
         ">\nDate: " + date +
         "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body;
}

TEST(SnapshotE2e, SyncedAndTriagedMailFillsTheSnapshot) {
  testing_support::clear_ai_env();
  std::string why;
  auto dovecot = testing::DovecotPeer::start(why);
  // A machine without a working Dovecot skips the test, while a scripted model that does not
  // start, below, fails it.
  if (!dovecot) GTEST_SKIP() << "no Dovecot: " << why;
  ASSERT_TRUE(dovecot->add_user("me@example.com", "pw-me", testing::SentLayout::SpecialUse, why))
      << why;
  auto model = testing::OpenAiServer::start(why);
  ASSERT_TRUE(model) << why;
  // OpenSSL reads its default CA file from this variable. The peer's certificate comes from its
  // own CA, so the sync could not verify it otherwise.
  testing_support::ScopedEnv cert("SSL_CERT_FILE", dovecot->ca().ca_pem);
  // The process id keeps test processes running at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tandrel_snapshot_e2e_" + std::to_string(getpid()));
  // Process ids are reused, so a run that was killed may have left a directory of this name; a
  // store file in it would add mails to the counts below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Declared ahead of both services. Locals are destroyed in reverse order, so the services are
  // gone before the directory is removed.
  const RemovedAtEnd removed{dir};

  {
    // This inner block ends the life of the first service, so the second one opens the file with
    // nothing of the first left in memory.
    ServiceOptions options;
    options.database_path = dir / "tandrel.sqlite3";
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    auto opened = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    TestApp& service = **opened;
    // All three model roles point at the one scripted server, so whichever role a step picks, its
    // request draws on the same queue of replies and counts in the same total.
    service.ai_runtime->write([&](AiRuntime& r) {
      r.capable_provider = r.fast_provider = r.vision_provider = "openai_compatible";
      r.capable_base_url = r.fast_base_url = r.vision_base_url = model->base_url();
      r.capable_model = r.fast_model = r.vision_model = "gpt-4o-mini";
      r.capable_api_key = r.fast_api_key = r.vision_api_key = "sk-test-key";
      r.capable_api_key_set = r.fast_api_key_set = r.vision_api_key_set = true;
      r.enabled = true;
    });
    SqliteStore& store = *service.core->store();
    // This rule hands the boss's mail to the model; the next one settles the shop's mail with no
    // model call.
    ASSERT_TRUE(store.upsert_mail_rule(
        MailRule::create(RuleType::Allow, "boss@corp.com", {}, RuleAction::AiJudge, 10)));
    ASSERT_TRUE(store.upsert_mail_rule(
        MailRule::create(RuleType::Block, "promo@shop.example", {}, RuleAction::Skip, 5)));
    MailboxAccount account;
    account.id = "mailbox_me";
    account.email = "me@example.com";
    account.display_name = "我";
    account.imap_host = dovecot->host();
    account.imap_port = dovecot->port();
    // The row holds the password itself, the same text add_user was given above. The test puts
    // nothing in the credential store.
    account.credential_ref = "pw-me";
    account.status = MailboxStatus::Connected;
    ASSERT_TRUE(store.upsert_mailbox_account(account));

    // The subject goes in as an encoded word, and the feed check below expects it as readable
    // text.
    ASSERT_TRUE(dovecot->seed(
        "me@example.com",
        snapshot_e2e_message(
            "Boss <boss@corp.com>", "=?UTF-8?B?6YeH6LSt5a6h5om5?=", "approve@corp.com",
            "Tue, 30 Dec 2025 09:00:00 +0000", "请在周五前批准这份采购申请，金额 3 万元。\n"),
        why))
        << why;
    // Seeded last and also dated a day later than the boss's mail, so newest first puts it at
    // index 0 and the boss's mail at index 1.
    ASSERT_TRUE(dovecot->seed(
        "me@example.com",
        snapshot_e2e_message("Shop <promo@shop.example>", "Big sale", "sale@shop.example",
                             "Wed, 31 Dec 2025 10:00:00 +0000", "Everything half off.\n"),
        why))
        << why;
    // Replies are used in the order they are pushed: the classification comes first, then the
    // decision request. The memory candidate in this one leads to the ask checked at the end.
    model->push(ScriptedReply::content(
        R"({"importance":"important","score":0.9,"reason":"老板要求周五前批准采购",)"
        R"("action_items":[],"memory_candidates":[{"kind":"commitment","title":"批准采购申请",)"
        R"("summary":"老板等待批准","proposed_action":"create_task","confidence":0.8}],)"
        R"("reminder":null,"used_memory_ids":[],"focus_project_ids":[]})"));
    // The excerpt is copied word for word from the body seeded above, and it comes back unchanged
    // in the decision item.
    model->push(ScriptedReply::content(
        R"({"is_decision_request":true,"ask_text":"批准采购申请","urgency":"normal",)"
        R"("evidence_excerpt":"请在周五前批准这份采购申请","deadline":null,)"
        R"("deadline_source":null,"deadline_focus_id":null})"));

    // This one call covers fetching and triage, so the imported count and the model's request
    // count can both be checked right after it.
    auto synced = service.mail().sync_mailbox_account_by_id(account.id, SyncProgressSink{});
    ASSERT_TRUE(synced) << synced.error().to_string();
    // A sync can return a result and still report failure in it, so the flag is checked apart from
    // the error.
    ASSERT_TRUE(synced->ok) << synced->message;
    EXPECT_EQ(synced->imported, 2u);
    // Both requests belong to the boss's mail. A call for the shop's mail would make a third, with
    // no scripted reply left for it.
    EXPECT_EQ(model->request_count(), 2u);
    EXPECT_EQ(model->unscripted_count(), 0u);
  }

  // The snapshot is taken by a service opened afresh on the file the sync filled.
  ServiceOptions options;
  options.database_path = dir / "tandrel.sqlite3";
  // A new credential store that shares nothing with the first, so what the snapshot shows of the
  // sync comes from the file.
  options.credential_store = std::make_shared<MemoryCredentialStore>();
  auto reopened = AppServices::open(std::move(options));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  TestApp service(*reopened);
  ViewService& views = *reopened->views;
  auto snap = views.build_snapshot();
  ASSERT_TRUE(snap) << snap.error().to_string();
  auto text = snap->to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(testing_support::top_level_keys(*text), testing_support::kSnapshotKeys);

  // The lists are read straight from the store to set against the snapshot; the test writes
  // nothing between the two.
  SqliteStore& store = *service.core->store();
  auto accounts = store.list_mailbox_accounts();
  auto events = store.list_mail_events();
  auto items = store.list_decision_items(std::nullopt);
  auto asks = store.list_agent_asks(std::nullopt);
  auto candidates = store.list_memory_candidates();
  auto lines = store.list_thread_lines(std::nullopt);
  ASSERT_TRUE(accounts && events && items && asks && candidates && lines);

  // The account the sync moved on, as stored.
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ(snap->account.email, "me@example.com");
  EXPECT_EQ(enum_name(snap->account.status), "connected");
  EXPECT_EQ(snap->account.display_name, "我");
  ASSERT_EQ(snap->mailbox_accounts.size(), 1u);
  EXPECT_EQ(snap->mailbox_accounts[0], MailboxAccountDto::from_record(accounts->front()));
  // The account was inserted without this value, so finding one shows that the sync wrote it.
  EXPECT_TRUE(snap->mailbox_accounts[0].last_seen_uid);

  // The feed: both mails, newest first, with what the rules and the model decided.
  ASSERT_EQ(events->size(), 2u);
  const std::vector<DecisionRowDto> decisions = snap->decisions.rows();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(project(decisions, [](const DecisionRowDto& r) { return r.subject; }),
            (std::vector<std::string>{"Big sale", "采购审批"}));
  EXPECT_EQ(
      project(decisions, [](const DecisionRowDto& r) { return std::string(enum_name(r.rule)); }),
      (std::vector<std::string>{"block", "allow"}));
  // Each row has to carry the id of a stored event, since that id is what opens the mail below.
  for (const DecisionRowDto& row : decisions) {
    EXPECT_EQ(row.mailbox_email, "me@example.com");
    bool stored = false;
    for (const MailEvent& e : *events) stored = stored || e.id == row.id;
    EXPECT_TRUE(stored) << row.id;
  }
  // The rows go without their bodies; the opened mail's row has them.
  EXPECT_EQ(decisions[1].body_text, std::nullopt);
  auto opened = views.get_decision(decisions[1].id);
  // The outer check is for a failed read, the inner one for a mail that does not exist.
  ASSERT_TRUE(opened && *opened);
  // The body was seeded with a line break at its end, and the stored text is expected without it.
  EXPECT_EQ((*opened)->body_text, "请在周五前批准这份采购申请，金额 3 万元。");
  EXPECT_EQ(snap->first_scan_summary.scanned_count, 2u);

  // The model's decision item, and the approval ask for its memory candidate.
  ASSERT_EQ(items->size(), 1u);
  ASSERT_EQ(snap->decision_items.size(), 1u);
  EXPECT_EQ(snap->decision_items[0].id, items->front().id);
  EXPECT_EQ(snap->decision_items[0].ask_text, "批准采购申请");
  EXPECT_EQ(snap->decision_items[0].evidence_excerpt, "请在周五前批准这份采购申请");
  // Neither scripted reply contains a subject, so this one has to come from the mail the item
  // belongs to.
  EXPECT_EQ(snap->decision_items[0].subject, "采购审批");
  EXPECT_EQ(snap->decision_items[0].event_id, decisions[1].id);
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ(project(snap->agent_asks, [](const AgentAskDto& a) { return a.id; }),
            project(*asks, [](const AgentAsk& a) { return a.id; }));
  std::vector<std::string> questions =
      project(snap->agent_asks, [](const AgentAskDto& a) { return a.question; });
  // The question wraps the title of the memory candidate from the first scripted reply.
  EXPECT_NE(std::find(questions.begin(), questions.end(), "记住「批准采购申请」？"),
            questions.end())
      << ::testing::PrintToString(questions);
  EXPECT_EQ(snap->thread_lines.size(), lines->size());
  EXPECT_TRUE(snap->rule_candidates.empty());
  EXPECT_FALSE(snap->active_chat_session);
}

}  // namespace
}  // namespace tandrel
