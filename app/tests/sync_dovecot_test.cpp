// The mailbox sync against the private Dovecot over TLS while the server or the line moves under
// it: a mailbox numbered anew with more new mail than one pass takes (and a store an earlier
// build left with its mail retired), a first sync of a large folder telling what it left on the
// server, three big mails and a small one on a 0.2 MB/s line, and a line cut at any byte.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/mail/imap_fetch.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/scripted_imap_fixture.h"
#include "app/tests/service_test_support.h"
#include "core/text/encoding.h"
#include "testing/dovecot_peer.h"
#include "testing/test_folder.h"
#include "testing/throttled_proxy.h"

namespace tandrel {
namespace {

const std::string kPdf = "%PDF-1.4\n%\xc3\xa4\xc3\xbc\n";

// A small mail named `name`: its subject, and its Message-ID at example.com; with `pdf`, a PDF
// attachment.
std::string named_mail(const std::string& to, const std::string& name, bool pdf = false) {
  std::string head = "From: Seeder <seeder@example.com>\nTo: " + to + "\nSubject: " + name +
                     "\nMessage-ID: <" + name +
                     "@example.com>\nDate: Tue, 04 Mar 2025 09:00:00 "
                     "+0000\nMIME-Version: 1.0\n";
  if (!pdf) return head + "Content-Type: text/plain; charset=utf-8\n\nBody of " + name + "\n";
  return head +
         "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
         "Body of " +
         name +
         "\n--b1\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment; "
         "filename=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
         base64_standard(kPdf) + "\n--b1--\n";
}

class DovecotResync : public ::testing::Test, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    start_dovecot([](testing::DovecotPeer& peer, std::string& why) {
      return testing_support::add_users(
          peer,
          {"renumber60@example.com", "renumber500@example.com", "retired@example.com",
           "window@example.com", "slow@example.com", "cut@example.com", "caught@example.com"},
          why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    testing_support::clear_ai_env();
    trust_dovecot();
    open_service();
  }

  // A fresh service over an in-memory store, or over the file at `path`.
  void open_service(std::optional<std::filesystem::path> path = std::nullopt) {
    service_.reset();
    ServiceOptions options;
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    options.database_path = std::move(path);
    auto opened = AppServices::open(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service_ = std::make_shared<TestApp>(std::move(*opened));
  }

  SqliteStore& store() { return *service_->core->store(); }

  MailboxAccount add_account(const std::string& user, std::optional<uint16_t> port = {}) {
    MailboxAccount a = testing_support::dovecot_account(*peer_, "mailbox_" + user.substr(0, 6),
                                                        user, "pw-" + user);
    if (port) a.imap_port = *port;
    EXPECT_TRUE(store().upsert_mailbox_account(a));
    return a;
  }

  void seed(const std::string& user, const std::string& message) {
    std::string why;
    ASSERT_TRUE(peer_->seed(user, message, why)) << why;
  }

  MailboxSyncDto sync(const std::string& id) {
    auto r = service_->mail().sync_mailbox_account_by_id(id, {});
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : MailboxSyncDto{};
  }

  MailboxAccount stored_account(const std::string& id) {
    auto a = store().get_mailbox_account(id);
    EXPECT_TRUE(a && *a);
    return a && *a ? **a : MailboxAccount{};
  }

  // The stored mail by subject: how often each is there, and the UID of each.
  std::map<std::string, std::pair<int, std::string>> mail_by_subject() {
    std::map<std::string, std::pair<int, std::string>> out;
    auto events = store().list_mail_events();
    EXPECT_TRUE(events) << events.error().to_string();
    for (const MailEvent& e : events.value_or(std::vector<MailEvent>{})) {
      auto& [count, uid] = out[e.subject];
      ++count;
      uid = e.message_uid;
    }
    return out;
  }

  std::string event_id(const std::string& subject) {
    auto events = store().list_mail_events();
    for (const MailEvent& e : events.value_or(std::vector<MailEvent>{})) {
      if (e.subject == subject) return e.id;
    }
    ADD_FAILURE() << "no mail " << subject;
    return {};
  }

  std::shared_ptr<TestApp> service_;
};

// The mailbox numbered anew (Dovecot's UID list and indexes gone) with 60 and with 500 new mails:
// three syncs bring every one in once. The mail kept from before that the server still holds
// takes its new UID, so its attachment comes again; the one deleted on the server meanwhile says
// so and is never asked for.
TEST_F(DovecotResync, ARenumberedMailboxTakesEveryNewMailOnceAndKeepsItsMailFetchable) {
  for (const int n : {60, 500}) {
    SCOPED_TRACE(n);
    open_service();
    const std::string user = fmt::format("renumber{}@example.com", n);
    for (const std::string name : {"old-a", "old-b", "old-c", "old-gone"}) {
      seed(user, named_mail(user, name + std::to_string(n), name == "old-a"));
    }
    const MailboxAccount a = add_account(user);
    EXPECT_EQ(sync(a.id).imported, 4u);
    const std::optional<uint32_t> first_numbering = stored_account(a.id).uid_validity;
    ASSERT_TRUE(first_numbering);

    std::string why;
    ASSERT_TRUE(peer_->expunge(user, fmt::format("<old-gone{}@example.com>", n), why)) << why;
    for (int i = 1; i <= n; ++i) seed(user, named_mail(user, fmt::format("new{}-{}", n, i)));
    ASSERT_TRUE(peer_->renumber(user, why)) << why;

    uint64_t imported = 0;
    for (int round = 0; round < 3; ++round) {
      const MailboxSyncDto r = sync(a.id);
      EXPECT_TRUE(r.ok) << r.message;
      imported += r.imported;
    }
    EXPECT_EQ(imported, static_cast<uint64_t>(n));
    const MailboxAccount after = stored_account(a.id);
    EXPECT_NE(after.uid_validity, first_numbering);
    EXPECT_EQ(after.mail_left_on_server.value_or(0), 0u);

    const auto mail = mail_by_subject();
    EXPECT_EQ(mail.size(), static_cast<size_t>(n + 4));
    for (const auto& [subject, seen] : mail) EXPECT_EQ(seen.first, 1) << subject;
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(mail.contains(fmt::format("new{}-{}", n, i))) << i;
    // The kept mail holds a UID of the new numbering, as plain digits; its attachment is fetched
    // under it.
    for (const std::string name : {"old-a", "old-b", "old-c"}) {
      const std::string& uid = mail.at(name + std::to_string(n)).second;
      EXPECT_TRUE(parse_mail_uid(uid)) << name << ": " << uid;
    }
    const std::string old_a = event_id("old-a" + std::to_string(n));
    auto events = store().get_mail_event(old_a);
    ASSERT_TRUE(events && *events);
    ASSERT_EQ((*events)->body_attachments.size(), 1u);
    auto pdf =
        service_->mail().fetch_event_attachment(old_a, (*events)->body_attachments[0].part_path);
    ASSERT_TRUE(pdf) << pdf.error().to_string();
    EXPECT_EQ(pdf->data_base64, base64_standard(kPdf));
    // The mail deleted on the server keeps the UID it had, retired, and says why nothing comes.
    const std::string& gone_uid = mail.at("old-gone" + std::to_string(n)).second;
    EXPECT_EQ(parse_retired_mail_uid(gone_uid),
              (RetiredMailUid{*parse_mail_uid(gone_uid.substr(0, gone_uid.find('@'))),
                              *first_numbering}));
    auto revealed = service_->mail().reveal_event_body(event_id("old-gone" + std::to_string(n)));
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error().to_string(),
              "validation: 这封邮件已不在服务器的收件箱里（邮箱重新编号后没有再找到它），"
              "无法再下载正文或附件");
  }
}

// A store of an earlier build that, at the renumbering, retired every stored UID
// ("{uid}@{validity}") and took the new numbering's UIDVALIDITY: opened by this build, its next
// sync finds the retired mail on the server again and brings in the new mail that build left.
TEST_F(DovecotResync, MailAnEarlierBuildRetiredIsFoundAgain) {
  testing::TestFolder folder("retired");
  const auto db = folder.path() / "tandrel.db";
  open_service(db);
  const std::string user = "retired@example.com";
  for (const std::string name : {"kept-a", "kept-b"}) seed(user, named_mail(user, name, true));
  const MailboxAccount a = add_account(user);
  EXPECT_EQ(sync(a.id).imported, 2u);
  for (int i = 1; i <= 60; ++i) seed(user, named_mail(user, fmt::format("later-{}", i)));
  std::string why;
  ASSERT_TRUE(peer_->renumber(user, why)) << why;
  // What the server numbers now, as the earlier build saw it.
  auto passes = NewMailPasses::open(stored_account(a.id), {}, *service_->context()->credentials);
  ASSERT_TRUE(passes) << passes.error();
  const std::optional<uint32_t> now = (*passes)->uid_validity();
  ASSERT_TRUE(now);
  passes->reset();
  const uint32_t before = *stored_account(a.id).uid_validity;
  ASSERT_TRUE(store().with_connection_for_testing([&](const sqlite::Database& d) {
    const std::string retire = fmt::format(
        "UPDATE mail_event SET message_uid = message_uid || '@{0}', payload = json_set(payload, "
        "'$.message_uid', message_uid || '@{0}'); "
        "UPDATE mailbox_account SET payload = json_set(payload, '$.uid_validity', {1}, "
        "'$.last_seen_uid', '62'); PRAGMA user_version = 4;",
        before, *now);
    return d.exec(retire.c_str());
  }));
  open_service(db);

  const MailboxSyncDto r = sync(a.id);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.imported, 60u);
  const auto mail = mail_by_subject();
  EXPECT_EQ(mail.size(), 62u);
  for (const std::string name : {"kept-a", "kept-b"}) {
    EXPECT_TRUE(parse_mail_uid(mail.at(name).second)) << mail.at(name).second;
    auto e = store().get_mail_event(event_id(name));
    ASSERT_TRUE(e && *e);
    auto pdf =
        service_->mail().fetch_event_attachment((*e)->id, (*e)->body_attachments.at(0).part_path);
    ASSERT_TRUE(pdf) << pdf.error().to_string();
    EXPECT_EQ(pdf->data_base64, base64_standard(kPdf));
  }
  EXPECT_EQ(stored_account(a.id).uid_validity, now);
  EXPECT_EQ(sync(a.id).imported, 0u);
}

// A sync killed after it stored its last mail, before it moved the last seen UID over it and
// made the pass's mail searchable: the next sync finds only mail it has, fetches none, and still
// brings both up to it.
TEST_F(DovecotResync, ASyncCutAfterItsLastMailCatchesUpWithIt) {
  testing::TestFolder folder("caught");
  const auto db = folder.path() / "tandrel.db";
  open_service(db);
  const std::string user = "caught@example.com";
  for (int i = 1; i <= 3; ++i) seed(user, named_mail(user, fmt::format("caught-{}", i)));
  const MailboxAccount a = add_account(user);
  EXPECT_EQ(sync(a.id).imported, 3u);
  ASSERT_TRUE(store().with_connection_for_testing([&](const sqlite::Database& d) {
    return d.exec(
        "DELETE FROM mail_event_fts; UPDATE mailbox_account SET payload = json_set(payload, "
        "'$.last_seen_uid', '2');");
  }));
  open_service(db);
  const MailboxSyncDto r = sync(a.id);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.imported, 0u);
  EXPECT_EQ(stored_account(a.id).last_seen_uid, "3");
  // Read from the index itself: a search would catch it up on its own.
  int64_t indexed = -1;
  ASSERT_TRUE(
      store().with_connection_for_testing([&](const sqlite::Database& d) -> CoreResult<void> {
        auto st = sqlite::Statement::prepare(d, "SELECT count(*) FROM mail_event_fts");
        if (!st) return unexpected(st.error());
        auto row = st->step();
        if (!row) return unexpected(row.error());
        indexed = st->column_int64(0);
        return {};
      }));
  EXPECT_EQ(indexed, 3);
}

// A first sync of a folder of 55 takes the newest 50 and tells, on the account's view, that 5
// older ones stayed on the server; a sync since a day before all of them brings those in, and
// nothing is left.
TEST_F(DovecotResync, AFirstSyncTellsWhatItLeftOnTheServer) {
  const std::string user = "window@example.com";
  for (int i = 1; i <= 55; ++i) seed(user, named_mail(user, fmt::format("window-{}", i)));
  const MailboxAccount a = add_account(user);
  EXPECT_EQ(sync(a.id).imported, 50u);
  EXPECT_EQ(stored_account(a.id).mail_left_on_server, 5u);
  EXPECT_EQ(MailboxAccountDto::from_record(stored_account(a.id)).mail_left_on_server, 5u);
  const auto mail = mail_by_subject();
  EXPECT_FALSE(mail.contains("window-5"));
  EXPECT_TRUE(mail.contains("window-6"));

  auto since = service_->mail().sync_mailbox_since(
      a.id,
      std::chrono::year_month_day{std::chrono::year{2000}, std::chrono::January,
                                  std::chrono::day{1}},
      {});
  ASSERT_TRUE(since) << since.error().to_string();
  EXPECT_EQ(since->imported, 5u);
  EXPECT_EQ(stored_account(a.id).mail_left_on_server, 0u);
}

// Three mails of 30 MB and a small one after them on a line of 0.2 MB/s, whose time passes on the
// test's clock as the bytes go through: each session's 300 s hold two big ones at most. The small
// one comes in the first sync, and every sync stores what it finished before its time ran out.
TEST_F(DovecotResync, BigMailsOnASlowLineKeepNoSmallOneWaitingAndEachSyncKeepsWhatItRead) {
  ManualClock clock(now_utc());
  ScopedClock scoped(clock);
  constexpr size_t kBig = 30'000'000;
  const std::string user = "slow@example.com";
  for (uint32_t i = 1; i <= 3; ++i) seed(user, oversized_mail(i, kBig));
  seed(user, named_mail(user, "small-after-the-big-ones"));
  std::string why;
  auto line = testing::ThrottledProxy::start(peer_->port(), {200'000, &clock}, why);
  ASSERT_TRUE(line) << why;
  const MailboxAccount a = add_account(user, line->port());

  const MailboxSyncDto first = sync(a.id);
  EXPECT_TRUE(first.ok) << first.message;
  EXPECT_EQ(first.imported, 2u);
  EXPECT_EQ(first.message, "已同步 2 封新邮件，其余 2 封下次同步接着收");
  EXPECT_TRUE(mail_by_subject().contains("small-after-the-big-ones"));
  EXPECT_TRUE(mail_by_subject().contains("Archive 1"));
  const MailboxSyncDto second = sync(a.id);
  EXPECT_TRUE(second.ok) << second.message;
  EXPECT_EQ(second.imported, 1u);
  const MailboxSyncDto third = sync(a.id);
  EXPECT_TRUE(third.ok) << third.message;
  EXPECT_EQ(third.imported, 1u);
  EXPECT_EQ(third.message, "已同步 1 封新邮件");

  const auto mail = mail_by_subject();
  EXPECT_EQ(mail.size(), 4u);
  for (const auto& [subject, seen] : mail) EXPECT_EQ(seen.first, 1) << subject;
  EXPECT_EQ(stored_account(a.id).last_seen_uid, "4");
  EXPECT_EQ(line->connections(), 3);
}

// The line goes down after N of the server's bytes, for N across the whole dialogue: the sync
// keeps every mail that came in whole before the cut and counts what it stored; the next sync
// brings in the rest, each mail once, and reads no more than what was left, one mail (the one
// cut) and a session's opening more.
TEST_F(DovecotResync, ALineCutAtAnyByteLosesAtMostTheMailBeingRead) {
  const std::string user = "cut@example.com";
  constexpr int kMails = 8;
  size_t largest = 0;
  for (int i = 1; i <= kMails; ++i) {
    // 20 KB to 160 KB, the biggest in the middle.
    std::string m = named_mail(user, fmt::format("cut-{}", i));
    m += std::string(static_cast<size_t>(20'000 * (i <= 4 ? i * 2 : (kMails + 1 - i) * 2)), 'x');
    m += "\n";
    largest = std::max(largest, m.size());
    seed(user, m);
  }
  std::string why;
  auto line = testing::ThrottledProxy::start(peer_->port(), 0, why);
  ASSERT_TRUE(line) << why;

  // Uncut: the whole dialogue, and a sync that finds nothing new (a session's opening).
  const MailboxAccount a = add_account(user, line->port());
  ASSERT_EQ(sync(a.id).imported, static_cast<uint64_t>(kMails));
  const uint64_t whole = line->bytes_to_client();
  ASSERT_EQ(sync(a.id).imported, 0u);
  const uint64_t opening = line->bytes_to_client() - whole;

  const uint64_t cuts[] = {100,           1500,          opening - 200,  opening + 300,
                           whole / 10,    whole / 4,     whole * 2 / 5,  whole / 2,
                           whole * 3 / 5, whole * 3 / 4, whole * 9 / 10, whole - 100};
  for (const uint64_t cut : cuts) {
    SCOPED_TRACE(cut);
    open_service();
    add_account(user, line->port());
    line->cut_at(cut);
    const MailboxSyncDto r = sync(a.id);
    // What the sync says it stored is what is stored.
    const size_t stored = mail_by_subject().size();
    EXPECT_EQ(r.imported, stored);
    if (!r.ok) {
      // Said in Chinese with what to do; the client's own words only after "详情".
      const std::string sentence = r.message.substr(0, r.message.find("。详情："));
      EXPECT_EQ(sentence.find("Connection Lost"), std::string::npos) << r.message;
      EXPECT_NE(r.message.find("请检查网络"), std::string::npos) << r.message;
      if (cut < 1500) {
        EXPECT_TRUE(r.message.starts_with("IMAP TLS 握手失败：连接在 TLS 握手途中断开了"))
            << r.message;
      }
      if (stored > 0) {
        EXPECT_NE(r.message.find(fmt::format("本次已保存 {} 封新邮件", stored)), std::string::npos);
      }
    }
    line->cut_at(std::nullopt);
    const uint64_t before_rest = line->bytes_to_client();
    const MailboxSyncDto rest = sync(a.id);
    EXPECT_TRUE(rest.ok) << rest.message;
    EXPECT_EQ(r.imported + rest.imported, static_cast<uint64_t>(kMails));
    const uint64_t read_again = line->bytes_to_client() - before_rest;
    const uint64_t left = whole > cut ? whole - cut : 0;
    EXPECT_LE(read_again, left + largest + largest / 20 + opening + 8192)
        << "read again " << read_again << " of " << whole;
    const auto mail = mail_by_subject();
    EXPECT_EQ(mail.size(), static_cast<size_t>(kMails));
    for (const auto& [subject, seen] : mail) EXPECT_EQ(seen.first, 1) << subject;
  }
}

}  // namespace
}  // namespace tandrel
