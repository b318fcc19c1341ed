// The IMAP side against a real Dovecot over TLS on 127.0.0.1: new mail with its progress stages,
// nothing marked read, the ID command for NetEase logins only, login and certificate failures,
// body backfill, and filing sent mail in each kind of Sent folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/mail/imap_fetch.h"
#include "app/mail/imap_session.h"
#include "app/mail/sent_folder.h"
#include "app/tests/dovecot_test_support.h"
#include "testing/dovecot_peer.h"

namespace tandrel {
namespace {

using testing::DovecotPeer;
using testing::SentLayout;

// Exercises the client's IMAP calls against one Dovecot peer that is started once for the suite,
// then compares what the client returns with what the server holds afterwards. A test gets its
// login from account(), whose credential_ref has to equal the password given to add_user(), and
// can collect progress through recorder() into stages_. The mailboxes belong to the shared peer,
// so mail that one test seeds or files is still there for the next, while stages_ and store_ start
// fresh with each fixture object.
std::string seeded_mail(int n) {
  return "From: Seeder <seeder@example.com>\nTo: alice@example.com\nSubject: Seeded " +
         std::to_string(n) + "\nMessage-ID: <seed" + std::to_string(n) +
         "@example.com>\nDate: Tue, 04 Mar 2025 09:00:00 +0000\n\nSeeded body " +
         std::to_string(n) + "\n";
}

class DovecotImap : public ::testing::Test, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    // Stops at the first user that can't be added and leaves the reason in `why`. When there is no
    // peer, SetUp() skips the tests instead of failing them.
    start_dovecot([](DovecotPeer& peer, std::string& why) {
      const std::pair<const char*, SentLayout> users[] = {
          {"alice@example.com", SentLayout::SpecialUse},
          {"bob@163.com", SentLayout::SentItems},
          {"carol@example.com", SentLayout::Chinese},
          {"dave@example.com", SentLayout::None},
      };
      for (const auto& [user, layout] : users) {
        if (!peer.add_user(user, "pw-of-" + std::string(user), layout, why)) return false;
      }
      return true;
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }
  // Runs before each test, so trust is set up again after the test that removes SSL_CERT_FILE from
  // the process environment. The peer is checked first because GTEST_SKIP leaves SetUp() at once
  // and the test body then doesn't run.
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    trust_dovecot();
  }

  MailboxAccount account(const std::string& user) {
    MailboxAccount a;
    a.id = "mailbox_" + user.substr(0, user.find('@'));
    a.email = user;
    a.imap_host = peer_->host();
    a.imap_port = peer_->port();
    a.credential_ref = "pw-of-" + user;
    return a;
  }

  SyncProgressSink recorder() {
    return [this](SyncProgressDto d) {
      const std::string stage(enum_name(d.stage));
      stages_.push_back(d.detail ? stage + ":" + *d.detail : stage);
    };
  }

  std::vector<std::string> stages_;
  MemoryCredentialStore store_;
};

TEST_F(DovecotImap, FetchesNewMailWithoutMarkingItRead) {
  std::string why;
  // The order of seeding fixes the UIDs: the n-th mail of the new mailbox gets UID n, which the
  // loop below relies on. Another test that seeds this user first would shift them.
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(peer_->seed("alice@example.com", seeded_mail(n), why));
  MailboxAccount a = account("alice@example.com");
  auto r = fetch_new_messages(a, std::nullopt, recorder(), store_);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->messages.size(), 3u);
  EXPECT_TRUE(r->skipped.empty());
  const std::string port = std::to_string(peer_->port());
  EXPECT_EQ(stages_, (std::vector<std::string>{"connecting:127.0.0.1:" + port, "tls:127.0.0.1",
                                               "authenticating", "opening_inbox", "searching",
                                               "fetching:共 3 封"}));
  for (int n = 1; n <= 3; ++n) {
    const FetchedMessage& m = r->messages[static_cast<size_t>(n - 1)];
    EXPECT_EQ(m.headers.message_uid, std::to_string(n));
    EXPECT_EQ(m.headers.subject, "Seeded " + std::to_string(n));
    EXPECT_EQ(m.headers.sender, "Seeder <seeder@example.com>");
    EXPECT_EQ(m.headers.message_id, "<seed" + std::to_string(n) + "@example.com>");
    // The mail ends with a newline and the expected text doesn't: trailing line ends are trimmed
    // from the body.
    EXPECT_EQ(m.body->body_text, "Seeded body " + std::to_string(n));
  }
  // A plain BODY[] fetch sets \Seen on the server as a side effect, so the flags are read from the
  // server itself and not from the client's result.
  for (const std::string& f : peer_->flags("alice@example.com")) {
    EXPECT_EQ(f.find("\\Seen"), std::string::npos) << f;
  }
  // The loop above also passes on an empty list; this count proves that it looked at three
  // messages.
  EXPECT_EQ(peer_->flags("alice@example.com").size(), 3u);

  // The next sync, from the last UID, finds nothing.
  stages_.clear();
  // A range such as "4:*" still matches the highest message when nothing is above it, so the
  // server may offer UID 3 again and the client has to drop it.
  a.last_seen_uid = r->messages.back().headers.message_uid;
  auto again = fetch_new_messages(a, std::nullopt, recorder(), store_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->messages.empty());
  EXPECT_EQ(stages_.back(), "fetching:无新邮件");

  // Bodies fetched again, by UID; the unknown UID is simply missing.
  auto bodies = backfill_message_bodies(a, {2, 99}, {}, store_);
  ASSERT_TRUE(bodies) << bodies.error();
  ASSERT_EQ(bodies->size(), 1u);
  EXPECT_EQ(bodies->at("2").body_text, "Seeded body 2");
  for (const std::string& f : peer_->flags("alice@example.com")) {
    EXPECT_EQ(f.find("\\Seen"), std::string::npos) << f;
  }
  // The ID command went to no one: this is not a NetEase account.
  EXPECT_TRUE(peer_->id_log().empty());
}

TEST_F(DovecotImap, SendsIdForNeteaseLoginsOnly) {
  // This login comes first because the next one leaves an entry in the same log, after which the
  // log could no longer be expected empty.
  auto other = open_inbox_session(account("carol@example.com"), {}, store_);
  ASSERT_TRUE(other) << other.error();
  (void)(*other)->logout();
  EXPECT_TRUE(peer_->id_log().empty());

  auto netease = open_inbox_session(account("bob@163.com"), recorder(), store_);
  ASSERT_TRUE(netease) << netease.error();
  (void)(*netease)->logout();
  EXPECT_NE(std::find(stages_.begin(), stages_.end(), "identifying:网易 IMAP ID"), stages_.end());
  auto ids = peer_->id_log();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0].find("name=Tandrel"), std::string::npos) << ids[0];
  EXPECT_NE(ids[0].find("vendor=OstiVane"), std::string::npos) << ids[0];
}

TEST_F(DovecotImap, WrongPasswordFailsTheLogin) {
  MailboxAccount a = account("alice@example.com");
  // credential_ref holds the password itself here, so changing it is enough to make the server
  // refuse the login.
  a.credential_ref = "not-the-password";
  auto r = open_inbox_session(a, {}, store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "IMAP 登录失败：服务器拒绝了账号或密码：请检查邮箱地址和密码；很多邮箱要求填写应用专用"
            "密码或客户端授权码，而不是网页登录密码。详情：No Response: [AUTHENTICATIONFAILED] "
            "Authentication failed.");
}

// The server's plain-text port answers the client's TLS handshake with its IMAP greeting: the
// port is named as the thing to check.
TEST_F(DovecotImap, TlsOnThePlainTextPortNamesThePort) {
  MailboxAccount a = account("alice@example.com");
  a.imap_port = peer_->plain_port();
  auto r = open_inbox_session(a, {}, store_);
  ASSERT_FALSE(r);
  // Only the lead is compared in full, with the port filled in at run time. For the technical
  // detail after it, the test asks just that it is present.
  const std::string lead = "IMAP TLS 握手失败：端口 " + std::to_string(peer_->plain_port()) +
                           " 没有按 SSL/TLS 应答：坦德尔用 SSL/TLS 直接连接 IMAP，请填写服务器的 "
                           "IMAP SSL/TLS 端口（通常是 993）";
  EXPECT_TRUE(r.error().starts_with(lead)) << r.error();
  EXPECT_NE(r.error().find("。详情："), std::string::npos) << r.error();
}

TEST_F(DovecotImap, UntrustedServerFailsTheHandshake) {
  // Has to happen before the session opens, while the certificate roots are still to be loaded.
  // The change applies to the whole process, not to this test alone.
  unsetenv("SSL_CERT_FILE");  // the test CA is not among the system's roots
  auto r = open_inbox_session(account("alice@example.com"), {}, store_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("IMAP TLS 握手失败：无法验证「127.0.0.1」的证书：请确认服务器地址"))
      << r.error();
  EXPECT_NE(r.error().find("。详情：certificate verify failed"), std::string::npos) << r.error();
}

TEST_F(DovecotImap, FilesSentMailInEachKindOfSentFolder) {
  const std::string raw =
      "From: me@example.com\r\nTo: you@example.com\r\nSubject: sent\r\n\r\n已发送的内容\r\n";
  struct Case {
    std::string user;
    std::string want_folder;
    std::string local_name;  // doveadm names folders in UTF-8
  };
  const Case cases[] = {
      {"alice@example.com", "Sent", "Sent"},
      {"bob@163.com", "sent items", "sent items"},
      {"carol@example.com", "已发送", "已发送"},
  };
  for (const auto& c : cases) {
    auto r = append_to_sent_folder(account(c.user), kPreferredSentFolder, raw, store_);
    ASSERT_TRUE(r) << c.user << ": " << r.error();
    // The name comes back as readable text, although IMAP traditionally carries a name like this
    // one in modified UTF-7.
    EXPECT_EQ(*r, c.want_folder);
    // Exactly one copy: a second append, for instance after a retry, would fail here.
    EXPECT_EQ(peer_->message_count(c.user, c.local_name), 1) << c.user;
    auto flags = peer_->flags(c.user, c.local_name);
    ASSERT_EQ(flags.size(), 1u);
    // Filed mail is stored as already read, otherwise the user's own message would show up as
    // unread.
    EXPECT_NE(flags[0].find("\\Seen"), std::string::npos);
    std::string why;
    auto text = peer_->fetch(c.user, "text", c.local_name, why);
    ASSERT_TRUE(text) << why;
    EXPECT_NE(text->find("已发送的内容"), std::string::npos);
  }
  // With neither a marked folder nor a known name to go by, the call reports an error that tells
  // the user what to look up.
  auto none = append_to_sent_folder(account("dave@example.com"), kPreferredSentFolder, raw, store_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "服务器上找不到可识别的 Sent 文件夹（已尝试 SPECIAL-USE \\Sent "
            "与常见命名）；请在邮箱网页端确认「已发送」文件夹的名称");
}

}  // namespace
}  // namespace tandrel
