// The commands that talk to a mail server run on threads of their own, beside the page: while a
// server drips its answers to four of them and a manual scan waits behind them, the snapshot and
// a synchronous command still answer at once; then each of the held commands ends at its
// session's deadline with its own text. And the threads are the account's own: a server that
// holds one account's commands delays neither another account's sync nor a send.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/tests/scripted_imap_fixture.h"
#include "core/time/utc_time.h"
#include "desktop/tests/command_test_support.h"
#include "testing/smtp_peer.h"

namespace tandrel::desktop {
namespace {

using testing_support::CommandTest;
using testing_support::describe;
using testing_support::json_args;
using testing_support::refused;

// Where the server's connections stop until the test lets them go on.
class MailboxThreadsGate {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Whether `n` have arrived within a minute (a bound that only a broken build reaches).
  bool wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

class MailboxThreadsTest : public CommandTest, protected ScriptedImapSuite {
 protected:
  static void SetUpTestSuite() { make_ca(); }
  static void TearDownTestSuite() { drop_ca(); }
  void SetUp() override {
    if (auto why = no_ca()) GTEST_SKIP() << "no test CA: " << *why;
    trust_ca();
    CommandTest::SetUp();
  }
  // The server's threads and the shell's may still read the clock until both have stopped.
  void TearDown() override {
    gate_.open();
    CommandTest::TearDown();
    end_serving();
    scoped_clock_.reset();
  }

  // Sends the call and hands back where its answer will arrive.
  std::future<CommandOutcome> start(std::string name, std::string_view args) {
    auto answered = std::make_shared<std::promise<CommandOutcome>>();
    auto future = answered->get_future();
    core_->invoke(std::move(name), json_args(args), "main",
                  [answered](CommandOutcome out) { answered->set_value(std::move(out)); });
    return future;
  }

  MailboxThreadsGate gate_;
  ManualClock clock_{UtcTime{1'700'000'000, 0}};
  std::optional<ScopedClock> scoped_clock_;
};

TEST_F(MailboxThreadsTest, ThePageIsAnsweredWhileADrippingServerHoldsTheMailboxCommands) {
  scoped_clock_.emplace(clock_);
  // Every connection is served on its own thread, as by a real server; each FETCH waits at the
  // gate, then drips its answer a byte each 59 s of the clock.
  serve_side_by_side(testing::simple_imap_script(
      [this](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
          c.send("* SEARCH 9\r\n");
        } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          gate_.arrive_and_wait();
          testing::drip_until_gone(c, "* 1 FETCH (UID 9 BODY[] {1000000}\r\n",
                                   [this] { clock_.advance_seconds(59); });
          return false;
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  MailboxAccount a = account("me@example.com");
  ASSERT_TRUE(service_->core->store()->upsert_mailbox_account(a));
  // Two mails stored without their bodies, the second with an attachment.
  for (const auto& [id, uid] : {std::pair{"event_1", "1"}, std::pair{"event_a", "2"}}) {
    IncomingMessage m;
    m.mailbox_id = a.id;
    m.message_uid = uid;
    m.sender = "bob@example.com";
    m.subject = "报价";
    m.received_at = UtcTime{1'700'000'000, 0};
    MailEvent e = MailEvent::create(m);
    e.id = id;
    if (e.id == "event_a") {
      e.body_attachments.push_back({"attachment_1", "quote.pdf", "application/pdf", 9, "1"});
    }
    ASSERT_TRUE(service_->core->store()->insert_mail_event(e));
  }

  struct Held {
    std::string name;
    std::string args;
    CommandOutcome expected;
  };
  const std::vector<Held> held = {
      {"cmd_sync_mailbox_account", R"({"id":"mailbox_1"})",
       R"({"mailboxId":"mailbox_1","mailboxEmail":"me@example.com","ok":false,"fetched":0,)"
       R"("imported":0,"skipped":0,"message":"拉取邮件失败：IMAP 同步超时"})"},
      {"cmd_refetch_mailbox_bodies", R"({"id":"mailbox_1"})",
       R"({"mailboxId":"mailbox_1","mailboxEmail":"me@example.com","scanned":2,"updated":0,)"
       R"("skipped":2,"ok":false,"message":"补抓正文失败：IMAP 同步超时"})"},
      {"cmd_reveal_event_body", R"({"eventId":"event_1"})",
       refused("validation: 补抓正文失败：IMAP 同步超时")},
      {"cmd_fetch_attachment", R"({"eventId":"event_a","partPath":"1"})",
       refused("validation: 拉取附件失败：IMAP 同步超时")},
      // It waits for a mailbox thread, then syncs the account once the sync above has ended.
      {"cmd_run_manual_scan", "{}", R"("同步完成：新增 0 封，AI 处理 0 封，1 个邮箱需要处理配置")"},
  };
  // The scan goes out once the four are at the server: it runs on a lane of its own, and sent
  // with them it could take the account's sync hold before the sync does (on loaded cores it
  // did), which would swap the two answers.
  std::vector<std::future<CommandOutcome>> answers;
  for (size_t i = 0; i + 1 < held.size(); ++i) answers.push_back(start(held[i].name, held[i].args));
  ASSERT_TRUE(gate_.wait_for_arrivals(4)) << "the four commands did not all reach the server";
  answers.push_back(start(held.back().name, held.back().args));

  // The server holds four commands; the page's own calls are answered meanwhile.
  const CommandOutcome snapshot = run("cmd_snapshot");
  EXPECT_TRUE(snapshot) << describe(snapshot);
  const CommandOutcome settings = run("cmd_settings");
  EXPECT_TRUE(settings) << describe(settings);
  for (auto& answer : answers) {
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "a held command answered before the server let it go";
  }

  gate_.open();
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << held[i].name;
    EXPECT_EQ(describe(answers[i].get()), describe(held[i].expected)) << held[i].name;
  }
}

// A server that never answers one account's fetches holds that account's commands for as long
// as it likes; the syncs of another account on the same machine, and a send of the slow account
// itself (its SMTP server answers), complete all the same. Asserted by completion: before they
// have completed, the slow server has let nothing go.
TEST_F(MailboxThreadsTest, ADrippingServerDelaysNeitherAnotherAccountNorASend) {
  std::string why;
  auto smtp = ::tandrel::testing::SmtpPeer::start(why);
  if (!smtp) GTEST_SKIP() << "no SMTP peer: " << why;
  scoped_clock_.emplace(clock_);
  std::mutex users_mutex;
  std::map<int, std::string> users;  // connection number -> the user it logged in as
  serve_side_by_side(testing::simple_imap_script(
      [&](testing::ScriptedImapConnection& c, const testing::ImapCommand& cmd) {
        if (cmd.verb == "LOGIN") {
          std::lock_guard lock(users_mutex);
          users[c.number()] = cmd.args.substr(0, cmd.args.find(' '));
        }
        bool slow = false;
        {
          std::lock_guard lock(users_mutex);
          slow = users[c.number()].find("slow@") != std::string::npos;
        }
        if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
          c.send(slow ? "* SEARCH 9\r\n" : "* SEARCH\r\n");
        } else if (slow && cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
          gate_.arrive_and_wait();
          return false;
        }
        c.reply(cmd, "OK done");
        return true;
      }));
  MailboxAccount slow_account = account("slow@example.com");
  slow_account.id = "mailbox_slow";
  slow_account.smtp_host = "127.0.0.1";
  slow_account.smtp_port = smtp->port(::tandrel::testing::SmtpPeer::kPlain);
  slow_account.smtp_security = SmtpSecurity::None;
  slow_account.smtp_credential_ref = "keychain://tandrel/smtp/mailbox_slow";
  ASSERT_TRUE(service_->credentials->write(
      CredentialKey::make(CredentialKind::Smtp, "mailbox_slow"), smtp->password()));
  MailboxAccount fast_account = account("fast@example.com");
  fast_account.id = "mailbox_fast";
  for (const MailboxAccount& a : {slow_account, fast_account}) {
    ASSERT_TRUE(service_->core->store()->upsert_mailbox_account(a));
  }
  IncomingMessage m;
  m.mailbox_id = slow_account.id;
  m.message_uid = "1";
  m.sender = "bob@example.com";
  m.subject = "报价";
  m.received_at = UtcTime{1'700'000'000, 0};
  MailEvent stored = MailEvent::create(m);
  stored.id = "event_slow";
  stored.body_attachments.push_back({"attachment_1", "quote.pdf", "application/pdf", 9, "1"});
  ASSERT_TRUE(service_->core->store()->insert_mail_event(stored));
  OutgoingDraftInputDto draft;
  draft.id = "outgoing_1";
  draft.mailbox_id = slow_account.id;
  draft.subject = "报价确认";
  draft.body_text = "已收到。";
  draft.recipients_to = {"bob@example.test"};
  ASSERT_TRUE(service_->mail().save_outgoing_draft(draft));

  // As many of the slow account's commands as there ever were shared mailbox threads, and more.
  std::vector<std::future<CommandOutcome>> held;
  held.push_back(start("cmd_sync_mailbox_account", R"({"id":"mailbox_slow"})"));
  held.push_back(start("cmd_refetch_mailbox_bodies", R"({"id":"mailbox_slow"})"));
  held.push_back(start("cmd_reveal_event_body", R"({"eventId":"event_slow"})"));
  held.push_back(start("cmd_fetch_attachment", R"({"eventId":"event_slow","partPath":"1"})"));
  held.push_back(start("cmd_sync_mailbox_account", R"({"id":"mailbox_slow"})"));
  ASSERT_TRUE(gate_.wait_for_arrivals(4)) << "the slow account's commands did not reach the server";

  auto other = start("cmd_sync_mailbox_account", R"({"id":"mailbox_fast"})");
  auto sent = start("cmd_send_outgoing_message", R"({"id":"outgoing_1"})");
  ASSERT_EQ(other.wait_for(std::chrono::minutes(1)), std::future_status::ready)
      << "the other account's sync waited behind the slow server";
  const std::string synced = describe(other.get());
  EXPECT_NE(synced.find(R"("mailboxId":"mailbox_fast")"), std::string::npos) << synced;
  EXPECT_NE(synced.find(R"("ok":true)"), std::string::npos) << synced;
  ASSERT_EQ(sent.wait_for(std::chrono::minutes(1)), std::future_status::ready)
      << "the send waited behind the slow server";
  const std::string answer = describe(sent.get());
  EXPECT_NE(answer.find(R"("status":"sent")"), std::string::npos) << answer;
  EXPECT_EQ(smtp->deliveries(::tandrel::testing::SmtpPeer::kPlain).size(), 1u);
  for (auto& h : held) {
    EXPECT_NE(h.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "a slow account's command answered before its server let it go";
  }
  // Let go, every held command answers.
  gate_.open();
  for (auto& h : held) {
    EXPECT_EQ(h.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  }
}

}  // namespace
}  // namespace tandrel::desktop
