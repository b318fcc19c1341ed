// Sending outgoing messages: the checks before a send, the stored states around it, the
// Sent-folder outcome, the repair at start-up, and real sends through aiosmtpd in the three
// security modes with the archived copy filed in Dovecot.
#include "app/mail/smtp_sending.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/mail/imap_fetch.h"
#include "app/mail/mail_service.h"
#include "app/tests/service_test_support.h"
#include "core/text/encoding.h"
#include "core/text/text_helpers.h"
#include "mailwire/mime/mime_message.h"
#include "testing/dovecot_peer.h"
#include "testing/process.h"
#include "testing/smtp_peer.h"
#include "testing/test_folder.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;

// Records each send; the behaviour is set per test.
class FakeSender final : public MailSender {
 public:
  // Decides the outcome of a send and may look at the store while the send is under way. When left
  // empty, the send succeeds with a Message-ID built from the message's id and the bytes "raw
  // bytes".
  std::function<AppResult<SentMail>(const SmtpSendSettings&, const OutgoingMessage&)> on_send;
  std::vector<SmtpSendSettings> calls;
  AppResult<SentMail> send(const SmtpSendSettings& s, const OutgoingMessage& m,
                           const MailAccepted& accepted) override {
    // Recorded before the outcome is known, so failed attempts count too. An empty `calls`
    // therefore proves that the service gave up before it reached the sender.
    calls.push_back(s);
    AppResult<SentMail> sent =
        on_send ? on_send(s, m)
                : AppResult<SentMail>(SentMail{"<" + m.id + "@example.com>", "raw bytes"});
    // The callback tells the service that the server has taken the message. It runs before send()
    // returns, and only on success: calling it for a failure would report a mail as accepted that
    // wasn't.
    if (sent) accepted(*sent);
    return sent;
  }
};

// Stands in for filing in the Sent folder. It keeps the bytes it was handed, so a test can compare
// them with what the sender returned, and reports the folder "Sent" unless a test sets on_archive.
class FakeArchiver final : public SentArchiver {
 public:
  std::function<AppResult<std::string>()> on_archive;
  std::vector<std::string> raws;
  AppResult<std::string> archive_sent(const MailboxAccount&, CredentialStore&,
                                      std::string_view raw) override {
    // The argument is only a view, so the bytes are copied to outlive the call. They are stored
    // before on_archive runs, which means a filing that fails is recorded as well.
    raws.emplace_back(raw);
    if (on_archive) return on_archive();
    return std::string("Sent");
  }
};

// Fixture for sends without a network: the service runs with a fake sender and a fake archiver,
// one mailbox and one saved draft, "outgoing_m". Tests change the account or the stored message,
// call send_outgoing_message and then read the row back through stored().
class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    creds_ = std::make_shared<MemoryCredentialStore>();
    service_ = testing_support::open_with(creds_);
    ASSERT_TRUE(service_);
    sender_ = std::make_shared<FakeSender>();
    archiver_ = std::make_shared<FakeArchiver>();
    // Both are replaced after the service is open and before a test sends anything. The service
    // shares ownership with the fixture, so tests can still set hooks and read the recorded calls.
    service_->mail_sender = sender_;
    service_->sent_archiver = archiver_;
    // The two passwords differ on purpose: the one that reaches the sender tells whether the SMTP
    // reference or the IMAP fallback was used.
    ASSERT_TRUE(creds_->write(CredentialKey::make(CredentialKind::Smtp, "mailbox_a"), "smtp-pw"));
    ASSERT_TRUE(creds_->write(CredentialKey::make(CredentialKind::Imap, "mailbox_a"), "imap-pw"));
    account_.id = "mailbox_a";
    account_.email = "me@example.com";
    account_.display_name = "张三";
    // The blanks around the host are part of the test. The sender must receive "smtp.example.com"
    // without them.
    account_.smtp_host = " smtp.example.com ";
    account_.smtp_security = SmtpSecurity::StartTls;
    account_.smtp_credential_ref = "keychain://tandrel/smtp/mailbox_a";
    account_.credential_ref = "keychain://tandrel/imap/mailbox_a";
    put_account();
    OutgoingDraftInputDto in;
    in.id = "outgoing_m";
    in.mailbox_id = "mailbox_a";
    in.subject = "Subject";
    in.body_text = "Body";
    in.recipients_to = {"to@example.com"};
    in.recipients_cc = {"cc1@example.com", "cc2@example.com"};
    in.source_event_id = "event_7";
    ASSERT_TRUE(service_->mail().save_outgoing_draft(in));
  }

  SqliteStore& db() { return *service_->core->store(); }
  void put_account() { ASSERT_TRUE(db().upsert_mailbox_account(account_)); }
  // Reads the row afresh on each call, so it also works from inside a hook while a send is
  // running. It dereferences the result and then the optional without a check, and is valid only
  // while "outgoing_m" exists.
  OutgoingMessage stored() { return **db().get_outgoing_message("outgoing_m"); }

  // Returns the category and action of the audit entries from position `from` on. The listing is
  // walked backwards to give the order in which things happened, so a note_count() taken before an
  // action is the index of the first entry that action adds. This holds while the log has fewer
  // than 1000 rows, the limit both methods ask for.
  std::vector<std::pair<std::string, std::string>> notes_since(size_t from) {
    std::vector<std::pair<std::string, std::string>> out;
    auto rows = db().list_audit_logs(1000);
    std::vector<std::pair<std::string, std::string>> all;
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      all.emplace_back(testing_support::member(it->metadata, "category"),
                       testing_support::member(it->metadata, "action"));
    }
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i]);
    return out;
  }
  size_t note_count() { return db().list_audit_logs(1000)->size(); }

  std::shared_ptr<MemoryCredentialStore> creds_;
  std::shared_ptr<TestApp> service_;
  std::shared_ptr<FakeSender> sender_;
  std::shared_ptr<FakeArchiver> archiver_;
  MailboxAccount account_;
};

// Follows one send through its states by looking at the store from inside the hooks: Sending while
// the sender works, Sent once the archiver starts, archived at the end. If Sent were stored only
// after the filing, a stop during the filing would leave a delivered mail marked as Sending.
TEST_F(Sending, SuccessStoresSentBeforeFilingAndRecordsTheFolder) {
  archiver_->on_archive = [&]() -> AppResult<std::string> {
    // The server took the message: the store says so before the filing starts.
    EXPECT_EQ(stored().status, OutgoingStatus::Sent);
    EXPECT_TRUE(stored().sent_at.has_value());
    return std::string("已发送");
  };
  sender_->on_send = [&](const SmtpSendSettings&, const OutgoingMessage& m) -> AppResult<SentMail> {
    EXPECT_EQ(stored().status, OutgoingStatus::Sending);
    return SentMail{"<" + m.id + "@example.com>", "the raw"};
  };
  const size_t before = note_count();
  auto dto = service_->mail().send_outgoing_message("outgoing_m");
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ(enum_name(dto->status), "sent");
  EXPECT_EQ(dto->mailbox_email, "me@example.com");
  EXPECT_EQ(enum_name(dto->sent_archive_status), "archived");
  EXPECT_EQ(dto->sent_archive_mailbox, "已发送");
  EXPECT_TRUE(dto->sent_archived_at.has_value());
  // The archiver must get exactly the bytes the sender returned, not a message built a second
  // time.
  EXPECT_EQ(archiver_->raws, std::vector<std::string>{"the raw"});

  ASSERT_EQ(sender_->calls.size(), 1u);
  const auto& s = sender_->calls[0];
  EXPECT_EQ(s.host, "smtp.example.com");
  // The account sets no port, so 587 comes from its StartTls mode.
  EXPECT_EQ(s.port, 587);
  EXPECT_EQ(s.username, "me@example.com");
  EXPECT_EQ(s.password, "smtp-pw");
  EXPECT_EQ(s.from_address, "me@example.com");
  EXPECT_EQ(s.display_name, "张三");
  EXPECT_EQ(s.timeout_seconds, 30u);

  using P = std::pair<std::string, std::string>;
  // The order is part of the check: the start of the send, then the successful filing, then the
  // overall success, which is noted last.
  EXPECT_EQ(notes_since(before),
            (std::vector<P>{
                {"note", "发送邮件"}, {"allow", "Sent 归档成功"}, {"allow", "邮件发送成功"}}));
  const auto notes = audit_notes(*service_);
  // The note carries the number of recipients and the source event, not the addresses.
  EXPECT_EQ(notes.back().emphasis, "to=1, cc=2, source=event_7");

  // A message that is already Sent is refused with the same text as one still in flight, "already
  // sent or being sent", so repeating the call can't deliver it twice.
  auto again = service_->mail().send_outgoing_message("outgoing_m");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "validation: 该邮件已发送或正在发送中，不能重复发送");
}

// By the time filing starts the mail is already delivered, so a filing error must not turn the
// send into a failure, which would invite a second delivery. The call succeeds, and the error goes
// into the archive fields only, with "Sent" as the folder name and no archive time.
TEST_F(Sending, FailedFilingKeepsTheSend) {
  archiver_->on_archive = []() -> AppResult<std::string> {
    return unexpected(AppError::Validation("IMAP Sent 归档失败：服务器上找不到"));
  };
  auto dto = service_->mail().send_outgoing_message("outgoing_m");
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ(enum_name(dto->status), "sent");
  EXPECT_EQ(enum_name(dto->sent_archive_status), "failed");
  EXPECT_EQ(dto->sent_archive_mailbox, "Sent");
  EXPECT_EQ(dto->sent_archive_error, "validation: IMAP Sent 归档失败：服务器上找不到");
  EXPECT_EQ(dto->sent_archived_at, std::nullopt);
  EXPECT_EQ(stored().sent_archive_status, SentArchiveStatus::Failed);
}

TEST_F(Sending, FailedSendCountsRetriesAndClearsTheErrorOnTheNextAttempt) {
  int attempt = 0;
  sender_->on_send = [&](const SmtpSendSettings&, const OutgoingMessage&) -> AppResult<SentMail> {
    ++attempt;
    // On the second attempt the row held "boom 1" until the send began. Seeing no error here shows
    // that the old text is cleared before the sender is called, not after the outcome is known.
    EXPECT_EQ(stored().last_error, std::nullopt) << "attempt " << attempt;
    return unexpected(AppError::Validation("SMTP 发送失败：boom " + std::to_string(attempt)));
  };
  for (int i = 1; i <= 2; ++i) {
    auto got = service_->mail().send_outgoing_message("outgoing_m");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "validation: SMTP 发送失败：boom " + std::to_string(i));
    const auto m = stored();
    EXPECT_EQ(m.status, OutgoingStatus::Failed);
    EXPECT_EQ(m.retry_count, static_cast<uint32_t>(i));
    EXPECT_EQ(m.last_error, "validation: SMTP 发送失败：boom " + std::to_string(i));
  }
  EXPECT_TRUE(archiver_->raws.empty());
  auto m = stored();
  // The counter has to stop at its maximum. Wrapping round to 0 would make a message that failed
  // many times look as if it had never been tried.
  m.retry_count = UINT32_MAX;
  ASSERT_TRUE(db().upsert_outgoing_message(m));
  ASSERT_FALSE(service_->mail().send_outgoing_message("outgoing_m"));
  EXPECT_EQ(stored().retry_count, UINT32_MAX);
}

TEST_F(Sending, ASecondSendWhileTheFirstRunsIsRefused) {
  std::optional<AppError> inner;
  sender_->on_send = [&](const SmtpSendSettings&, const OutgoingMessage& m) -> AppResult<SentMail> {
    // The second send is made from inside the first, on the same thread, so the overlap is certain
    // and needs no timing. The service must not hold a lock here that the second call would wait
    // for, or the test would hang.
    auto second = service_->mail().send_outgoing_message("outgoing_m");
    if (!second) inner = second.error();
    return SentMail{"<" + m.id + "@x>", "raw"};
  };
  ASSERT_TRUE(service_->mail().send_outgoing_message("outgoing_m"));
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->to_string(), "validation: 该邮件已发送或正在发送中，不能重复发送");
  EXPECT_EQ(sender_->calls.size(), 1u);
  // The guard is released afterwards: another message of the same service sends.
  EXPECT_TRUE(service_->mail().outgoing_in_flight().empty());
}

TEST_F(Sending, ChecksBeforeTheSendChangeNothing) {
  struct Row {
    std::function<void(MailboxAccount&)> change;
    // Each row spoils one thing in an otherwise good account and names the error it must give. The
    // rows cover a blank host, port 0, no credential at all, a reference to another credential
    // service and a reference to a password that isn't stored.
    std::string text;
  } rows[] = {
      {[](MailboxAccount& a) { a.smtp_host = "  "; },
       "validation: 该邮箱尚未配置 SMTP 服务器，请到邮箱账户里填写"},
      {[](MailboxAccount& a) { a.smtp_port = 0; }, "validation: SMTP 端口必须大于 0"},
      {[](MailboxAccount& a) {
         // Both references have to go, because without the SMTP one the service falls back to the
         // IMAP password.
         a.smtp_credential_ref.reset();
         a.credential_ref.reset();
       },
       "validation: 未找到 SMTP 凭据：请在邮箱账户中配置 IMAP / SMTP 密码"},
      {[](MailboxAccount& a) { a.smtp_credential_ref = "keychain://other/smtp/x"; },
       "validation: 钥匙串凭据引用无效：validation error: unsupported credential service: other"},
      {[](MailboxAccount& a) { a.smtp_credential_ref = "keychain://tandrel/smtp/missing"; },
       "validation: 钥匙串中找不到该凭据，请在邮箱账户中重新填写密码"},
  };
  const auto before = stored();
  for (const auto& r : rows) {
    MailboxAccount a = account_;
    r.change(a);
    ASSERT_TRUE(db().upsert_mailbox_account(a));
    auto got = service_->mail().send_outgoing_message("outgoing_m");
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().to_string(), r.text);
    // Compares the whole record, so the status, the retry count and the last error must all stay
    // as they were. A refusal at this stage doesn't count as a failed attempt, unlike an error
    // from the sender.
    EXPECT_EQ(stored(), before);
  }
  EXPECT_TRUE(sender_->calls.empty());
  auto missing = service_->mail().send_outgoing_message("outgoing_none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: outgoing outgoing_none");
}

TEST_F(Sending, PortsAndPasswordSources) {
  struct Row {
    SmtpSecurity security;
    uint16_t port;
  } rows[] = {{SmtpSecurity::Tls, 465}, {SmtpSecurity::StartTls, 587}, {SmtpSecurity::None, 25}};
  // The account gives no port, so each security mode must bring its own: 465 for TLS, 587 for
  // STARTTLS and 25 for no encryption.
  for (const auto& r : rows) {
    account_.smtp_security = r.security;
    account_.smtp_credential_ref.reset();  // falls back to the IMAP password
    put_account();
    auto m = stored();
    // The previous round left the message as Sent, and a Sent message is refused. Setting it back
    // to Draft lets the same row be sent once per mode.
    m.status = OutgoingStatus::Draft;
    ASSERT_TRUE(db().upsert_outgoing_message(m));
    ASSERT_TRUE(service_->mail().send_outgoing_message("outgoing_m"));
    EXPECT_EQ(sender_->calls.back().port, r.port);
    EXPECT_EQ(sender_->calls.back().security, r.security);
    EXPECT_EQ(sender_->calls.back().password, "imap-pw");
  }
  // A plain older reference is the password itself, trimmed; a blank one is an empty password.
  EXPECT_EQ(resolve_smtp_password(*creds_, "  plain-old  ").value(), "plain-old");
  EXPECT_EQ(resolve_smtp_password(*creds_, "   ").value(), "");
}

TEST_F(Sending, RealSenderRefusesAnEmptyToListAndTheMessageFails) {
  service_->mail_sender = std::make_shared<SmtpMailSender>();
  auto m = stored();
  // The row is changed directly in the store, so the empty list gets as far as the real sender.
  // The refusal comes from there, after the earlier checks, and is therefore stored as Failed with
  // one retry.
  m.recipients_to.clear();
  ASSERT_TRUE(db().upsert_outgoing_message(m));
  auto got = service_->mail().send_outgoing_message("outgoing_m");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "validation: 至少需要一个收件人");
  EXPECT_EQ(stored().status, OutgoingStatus::Failed);
  EXPECT_EQ(stored().retry_count, 1u);
}

// A process that dies during a send leaves its message in Sending, a state that refuses further
// sends. Opening the service on the same database file must turn it into Failed with the
// interruption text and count one retry.
TEST(SendingStartup, AnInterruptedSendBecomesFailed) {
  testing_support::clear_ai_env();
  // The process id in the folder name keeps test runs that overlap from sharing a database file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tandrel-sending-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ServiceOptions options;
  options.database_path = dir / "tandrel.sqlite3";
  options.credential_store = std::make_shared<MemoryCredentialStore>();
  {
    // This service lives only inside the block, so it is gone before the second one opens the
    // file. The message is put into Sending by hand, as if a send had been cut off.
    auto service = testing_support::open_app_service(options);
    ASSERT_TRUE(service) << service.error().to_string();
    OutgoingDraft d;
    d.id = "outgoing_stuck";
    d.mailbox_id = "mailbox_a";
    d.subject = "s";
    d.body_text = "b";
    auto m = OutgoingMessage::create(d);
    m.status = OutgoingStatus::Sending;
    ASSERT_TRUE((*service)->core->store()->upsert_outgoing_message(m));
  }
  auto service = testing_support::open_app_service(options);
  ASSERT_TRUE(service) << service.error().to_string();
  auto m = (*service)->core->store()->get_outgoing_message("outgoing_stuck");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->status, OutgoingStatus::Failed);
  EXPECT_EQ((*m)->last_error, std::string(kInterruptedSendError));
  EXPECT_EQ((*m)->retry_count, 1u);
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Against real servers

class EnvVar {
 public:
  // Copies the old value before changing it, because the pointer from getenv may not survive the
  // setenv that follows.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that wasn't set before is removed again. Setting it to an empty string would not be
  // the same, since code that tests for its presence would still find it. Nested objects unwind in
  // reverse order, so each restores the value it found.
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. The callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Fixture for sends to real local servers. The two peers are started once for the whole suite and
// kept in static members, while each test gets its own service and credential store. What the SMTP
// peer has recorded stays from test to test, so tests on a mode already used compare with a count
// taken beforehand.
class SmtpPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the peer to a raw static pointer that TearDownTestSuite deletes. A peer that
    // can't start leaves a null pointer and its reason in the text, and the tests then skip
    // instead of failing.
    smtp_ = testing::SmtpPeer::start(smtp_why_).release();
    dovecot_ = testing::DovecotPeer::start(dovecot_why_).release();
    if (smtp_ && dovecot_) {
      // One trust file for both peers' CAs.
      bundle_ = smtp_->ca().dir + "/bundle.pem";
      std::ofstream out(bundle_);
      for (const auto& pem : {smtp_->ca().ca_pem, dovecot_->ca().ca_pem}) {
        std::ifstream in(pem);
        out << in.rdbuf() << "\n";
      }
    }
  }
  static void TearDownTestSuite() {
    delete smtp_;
    delete dovecot_;
    smtp_ = nullptr;
    dovecot_ = nullptr;
  }

  void SetUp() override {
    if (!smtp_) GTEST_SKIP() << "no SMTP peer: " << smtp_why_;
    testing_support::clear_ai_env();
    creds_ = std::make_shared<MemoryCredentialStore>();
    service_ = testing_support::open_with(creds_);
    ASSERT_TRUE(service_);
    ASSERT_TRUE(
        creds_->write(CredentialKey::make(CredentialKind::Smtp, "mailbox_s"), smtp_->password()));
  }

  SqliteStore& db() { return *service_->core->store(); }

  // Writes the same mailbox id each time, so a second call within a test switches the account to
  // another mode of the peer instead of adding an account.
  void put_account(SmtpSecurity security, std::string_view mode) {
    MailboxAccount a;
    a.id = "mailbox_s";
    a.email = smtp_->user();
    a.display_name = "测试发件人";
    a.smtp_host = "127.0.0.1";
    a.smtp_port = smtp_->port(mode);
    a.smtp_security = security;
    a.smtp_credential_ref = "keychain://tandrel/smtp/mailbox_s";
    a.created_at = a.updated_at = now_utc();
    ASSERT_TRUE(db().upsert_mailbox_account(a));
  }

  std::string save(const std::string& id, std::vector<std::string> to) {
    OutgoingDraftInputDto in;
    in.id = id;
    in.mailbox_id = "mailbox_s";
    in.subject = "测试 " + id;
    // The line holding a single dot is there because SMTP ends a message with such a line. The
    // sender has to escape it, or the mail would be cut off there.
    in.body_text = "正文\n.\n第二段";
    in.recipients_to = std::move(to);
    in.recipients_cc = {"cc@example.test"};
    in.recipients_bcc = {"hidden@example.test"};
    in.attachments = {{"a1", "数据.bin", "application/octet-stream", 3, "AAEC"}};
    auto saved = service_->mail().save_outgoing_draft(in);
    EXPECT_TRUE(saved) << saved.error().to_string();
    return id;
  }

  static inline testing::SmtpPeer* smtp_ = nullptr;
  static inline testing::DovecotPeer* dovecot_ = nullptr;
  static inline std::string smtp_why_, dovecot_why_, bundle_;
  std::shared_ptr<MemoryCredentialStore> creds_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(SmtpPeers, SendsInEveryModeWithBccInTheEnvelopeOnly) {
  EnvVar trust("SSL_CERT_FILE", smtp_->ca().ca_pem);
  // Pairs the client's security setting with a mode of the peer and the login mechanism expected
  // there. The last two rows have the same client setting, so the change from PLAIN to LOGIN can
  // only come from what the server offers.
  struct Row {
    SmtpSecurity security;
    std::string_view mode;
    std::string mechanism;
  } rows[] = {{SmtpSecurity::Tls, testing::SmtpPeer::kTls, "PLAIN"},
              {SmtpSecurity::StartTls, testing::SmtpPeer::kStartTls, "PLAIN"},
              {SmtpSecurity::None, testing::SmtpPeer::kPlain, "PLAIN"},
              {SmtpSecurity::None, testing::SmtpPeer::kLoginOnly, "LOGIN"}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.mode));
    put_account(r.security, r.mode);
    const std::string id = save("outgoing_" + std::to_string(++n), {"to@example.test"});
    auto dto = service_->mail().send_outgoing_message(id);
    ASSERT_TRUE(dto) << dto.error().to_string();
    EXPECT_EQ(enum_name(dto->status), "sent");
    EXPECT_EQ(dto->sent_archive_mailbox, "(test-sent)");  // in-memory service: no IMAP filing

    const auto got = smtp_->deliveries(r.mode);
    // Exactly one delivery per mode is expected, without a count taken before. That relies on this
    // being the first test of the suite to deliver in these modes.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mail_from, smtp_->user());
    // The envelope lists To, then Cc, then Bcc. The hidden recipient must get the mail, while the
    // search of the raw text below must not find the address in the headers or the body.
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"to@example.test", "cc@example.test",
                                                         "hidden@example.test"}));
    const std::string headers = got[0].raw.substr(0, got[0].raw.find("\r\n\r\n"));
    EXPECT_NE(headers.find("To: to@example.test"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Cc: cc@example.test"), std::string::npos) << headers;
    EXPECT_EQ(got[0].raw.find("hidden@example.test"), std::string::npos);
    EXPECT_NE(headers.find("Message-ID: <" + id + "@example.test>"), std::string::npos);
    const auto log = smtp_->auth_log(r.mode);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], r.mechanism + " " + smtp_->user() + " ok");
  }
}

TEST_F(SmtpPeers, RefusalsAreStoredAsFailures) {
  EnvVar trust("SSL_CERT_FILE", smtp_->ca().ca_pem);
  // Required STARTTLS against a server that offers none: refused before any login.
  put_account(SmtpSecurity::StartTls, testing::SmtpPeer::kPlain);
  // The plain mode was used by an earlier test, so logins and deliveries are compared with these
  // starting values. Both must stay the same: the password must not be sent once STARTTLS turns
  // out to be missing.
  const size_t plain_logins = smtp_->auth_log(testing::SmtpPeer::kPlain).size();
  const size_t plain_mail = smtp_->deliveries(testing::SmtpPeer::kPlain).size();
  auto got = service_->mail().send_outgoing_message(save("outgoing_starttls", {"to@example.test"}));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().to_string().starts_with("validation: SMTP 发送失败："))
      << got.error().to_string();
  EXPECT_NE(got.error().to_string().find("STARTTLS"), std::string::npos) << got.error().to_string();
  EXPECT_EQ(smtp_->auth_log(testing::SmtpPeer::kPlain).size(), plain_logins);
  EXPECT_EQ(smtp_->deliveries(testing::SmtpPeer::kPlain).size(), plain_mail);

  // A 1,000-character refusal is kept to its first 480 characters.
  put_account(SmtpSecurity::None, testing::SmtpPeer::kPlain);
  got = service_->mail().send_outgoing_message(save("outgoing_long", {"reject-long@example.test"}));
  ASSERT_FALSE(got);
  const auto m = **db().get_outgoing_message("outgoing_long");
  EXPECT_EQ(m.status, OutgoingStatus::Failed);
  ASSERT_TRUE(m.last_error);
  const std::string prefix = "validation: SMTP 发送失败：";
  ASSERT_TRUE(m.last_error->starts_with(prefix)) << *m.last_error;
  const std::string cut = m.last_error->substr(prefix.size());
  // 480 kept characters plus the three dots of "..." make 483. char_count is used since the limit
  // is in characters, and a byte count would differ as soon as the text held Chinese.
  EXPECT_EQ(char_count(cut), 483u) << cut;
  EXPECT_TRUE(cut.ends_with("RRR...")) << cut;
  EXPECT_NE(cut.find("550 5.7.1 RRR"), std::string::npos) << cut;

  // A wrong password, and a certificate nobody trusts.
  ASSERT_TRUE(creds_->write(CredentialKey::make(CredentialKind::Smtp, "mailbox_s"), "wrong"));
  got = service_->mail().send_outgoing_message(save("outgoing_pw", {"to@example.test"}));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().to_string().starts_with(prefix)) << got.error().to_string();
  // The right password is put back before the certificate case. Otherwise the wrong password alone
  // could make that send fail, and the test would say nothing about the certificate.
  ASSERT_TRUE(
      creds_->write(CredentialKey::make(CredentialKind::Smtp, "mailbox_s"), smtp_->password()));
  {
    // Covers the outer trust setting until the block ends, and its destructor then restores the
    // outer value. The server and the password are right here, so the certificate is the one thing
    // left to refuse.
    EnvVar untrusted("SSL_CERT_FILE", smtp_->ca().untrusted_cert);
    put_account(SmtpSecurity::Tls, testing::SmtpPeer::kTls);
    got = service_->mail().send_outgoing_message(save("outgoing_cert", {"to@example.test"}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().to_string().starts_with(prefix)) << got.error().to_string();
  }
}

// The header field `name` of a raw message, unfolded; empty when it has none.
std::string raw_field(const std::string& raw, const std::string& name) {
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  // The line break put in front lets the first header line match like the others. It also makes
  // the result usable as it is: the name starts two characters after the match in the longer text,
  // which is position `at` in `head`. For "To: x" as first line, `at` is 0.
  const size_t at = ("\r\n" + head).find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  std::string value;
  for (size_t i = at + name.size() + 1; i < head.size(); ++i) {
    if (head.compare(i, 2, "\r\n") == 0) {
      // A line break followed by a blank or tab continues the field. With another character, or
      // nothing, after it, the field is finished.
      if (i + 2 >= head.size() || (head[i + 2] != ' ' && head[i + 2] != '\t')) break;
      // This step and the loop's own increment together pass over both characters of the line
      // break. The blank that starts the next line stays in the value, so "<a>\r\n <b>" reads as
      // "<a> <b>".
      i += 1;
      continue;
    }
    value += head[i];
  }
  const size_t first = value.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first);
}

// Every reply joins its parent's thread, whatever the parent's ids look like and however the
// reply was made: the page's reply form sets no thread fields, so the send gives the reply
// In-Reply-To the parent's Message-ID and References the parent's references followed by it.
TEST_F(SmtpPeers, EveryReplyCarriesItsParentsThread) {
  put_account(SmtpSecurity::None, testing::SmtpPeer::kPlain);
  struct Row {
    std::string parent_fields;  // the parent's own thread fields
    std::string in_reply_to;    // what the reply must carry
    std::string references;
  } rows[] = {
      {"Message-ID: <a563bfbad46b@mail.test>\r\n", "<a563bfbad46b@mail.test>",
       "<a563bfbad46b@mail.test>"},
      {"Message-ID: <boss-budget-004>\r\nReferences: <boss-budget-001>\r\n"
       "In-Reply-To: <boss-budget-001>\r\n",
       "<boss-budget-004>", "<boss-budget-001> <boss-budget-004>"},
      {"Message-ID: <boss-board-002@huaxin-tech.test>\r\nReferences: <boss-board-001@huaxin-"
       "tech.test>\r\n <x-1@huaxin-tech.test>\r\n",
       "<boss-board-002@huaxin-tech.test>",
       "<boss-board-001@huaxin-tech.test> <x-1@huaxin-tech.test> "
       "<boss-board-002@huaxin-tech.test>"},
      // No References: the parent's one In-Reply-To id stands for its thread.
      {"Message-ID: <r2>\r\nIn-Reply-To: <r1>\r\n", "<r2>", "<r1> <r2>"},
      // Ids without brackets, with quotes, with non-ASCII text.
      {"Message-ID: <\"odd id\"@x.test>\r\nReferences: root@x.test second@x.test\r\n",
       "<\"odd id\"@x.test>", "<root@x.test> <second@x.test> <\"odd id\"@x.test>"},
      {"Message-ID: <会议-7@例子.test>\r\n", "<会议-7@例子.test>", "<会议-7@例子.test>"},
      // A parent that names itself last is named once.
      {"Message-ID: <self@x.test>\r\nReferences: <root@x.test> <self@x.test>\r\n", "<self@x.test>",
       "<root@x.test> <self@x.test>"},
      // A parent without a Message-ID: nothing to answer, its thread still carried on.
      {"References: <root@x.test>\r\n", "", "<root@x.test>"},
      {"", "", ""},
  };
  uint32_t uid = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parent_fields);
    const std::string raw = "From: boss@huaxin-tech.test\r\nTo: " + smtp_->user() +
                            "\r\nSubject: 预算\r\n" + r.parent_fields +
                            "Content-Type: text/plain; charset=utf-8\r\n\r\n请看预算。\r\n";
    auto parsed = MimeMessage::parse(raw);
    ASSERT_TRUE(parsed);
    // The parent takes the path of a fetched mail, from raw text through the parser to a stored
    // event. The thread fields under test are thus the ones the parser produced, not ones set by
    // hand.
    const FetchedMessage fetched = build_fetched_message("mailbox_s", ++uid, *parsed);
    MailEvent parent = MailEvent::create(fetched.headers);
    ASSERT_TRUE(db().insert_mail_event(parent));

    OutgoingDraftInputDto in;
    in.mailbox_id = "mailbox_s";
    // This link is all the reply says about its parent, and the send has to look up the thread
    // fields through it. In the second row the parent brings References 001 and its own id 004, so
    // the reply must carry "001 004" and answer 004.
    in.source_event_id = parent.id;
    in.subject = "Re: 预算";
    in.body_text = "收到。";
    in.recipients_to = {"boss@huaxin-tech.test"};
    auto saved = service_->mail().save_outgoing_draft(in);
    ASSERT_TRUE(saved) << saved.error().to_string();
    const size_t before = smtp_->deliveries(testing::SmtpPeer::kPlain).size();
    auto sent = service_->mail().send_outgoing_message(saved->id);
    ASSERT_TRUE(sent) << sent.error().to_string();
    const auto got = smtp_->deliveries(testing::SmtpPeer::kPlain);
    ASSERT_EQ(got.size(), before + 1);
    // raw_field gives an empty string for a field that isn't there, so the rows with empty
    // expectations also pass when the header is left out.
    EXPECT_EQ(raw_field(got.back().raw, "In-Reply-To"), r.in_reply_to);
    EXPECT_EQ(raw_field(got.back().raw, "References"), r.references);
  }
}

// The farewell comes after the server took the message: a line cut at QUIT changes nothing.
TEST_F(SmtpPeers, ALineCutAtTheFarewellLeavesTheMailSent) {
  put_account(SmtpSecurity::None, testing::SmtpPeer::kQuitCut);
  auto dto = service_->mail().send_outgoing_message(save("outgoing_cut", {"to@example.test"}));
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ(enum_name(dto->status), "sent");
  // One QUIT was counted, so the client did reach the farewell and the cut really took place. The
  // checks after it show that no error and no retry were stored for it.
  EXPECT_EQ(smtp_->quits(testing::SmtpPeer::kQuitCut), 1u);
  EXPECT_EQ(smtp_->deliveries(testing::SmtpPeer::kQuitCut).size(), 1u);
  const auto m = **db().get_outgoing_message("outgoing_cut");
  EXPECT_EQ(m.status, OutgoingStatus::Sent);
  EXPECT_EQ(m.last_error, std::nullopt);
  EXPECT_EQ(m.retry_count, 0u);
}

// Recipients typed the Chinese way: the page splits them at "；" and "，", and each one gets the
// mail. An entry that still holds such a separator (stored by an earlier build, or handed to the
// save whole) refuses the mail before anything reaches the server.
TEST_F(SmtpPeers, FullWidthSeparatorsNeverReachTheServerInOneAddress) {
  EnvVar trust("SSL_CERT_FILE", smtp_->ca().ca_pem);
  put_account(SmtpSecurity::None, testing::SmtpPeer::kPlain);
  const std::string joined = "wanglei@huaxin-tech.test；zhaomin@huaxin-tech.test";
  const size_t before = smtp_->deliveries(testing::SmtpPeer::kPlain).size();

  OutgoingDraftInputDto in;
  in.mailbox_id = "mailbox_s";
  in.subject = "周会纪要";
  in.body_text = "见附件";
  // Two addresses joined by a full-width semicolon are handed over as one entry. The save must
  // refuse it and leave no row behind, which the empty message list confirms.
  in.recipients_to = {joined};
  auto refused = service_->mail().save_outgoing_draft(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: 收件人「" + joined + "」不是有效的邮件地址");
  EXPECT_TRUE(db().list_outgoing_messages(std::nullopt)->empty());

  OutgoingMessage stored;
  stored.id = "outgoing_joined";
  stored.mailbox_id = "mailbox_s";
  stored.subject = "周会纪要";
  stored.body_text = "见附件";
  stored.recipients_to = {"ok@huaxin-tech.test"};
  // Written straight to the store, since the save would not let it through. The To address is good
  // and only the Cc entry holds two addresses, so the test shows that one bad entry stops the mail
  // for all recipients. The unchanged delivery count proves it.
  stored.recipients_cc = {"王磊 <wanglei@huaxin-tech.test>，赵敏 <zhaomin@huaxin-tech.test>"};
  stored.created_at = stored.updated_at = now_utc();
  ASSERT_TRUE(db().upsert_outgoing_message(stored));
  auto failed = service_->mail().send_outgoing_message(stored.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "validation: 抄送地址格式错误：「" + stored.recipients_cc[0] +
                "」里有不止一个地址：请在草稿里重新填写这一栏（多个地址用逗号分开）并保存后再发送");
  EXPECT_EQ((**db().get_outgoing_message(stored.id)).status, OutgoingStatus::Failed);
  EXPECT_EQ(smtp_->deliveries(testing::SmtpPeer::kPlain).size(), before);

  // Split as the page splits "wanglei@…；zhaomin@…", both are envelope recipients.
  save("outgoing_split", {"wanglei@huaxin-tech.test", "zhaomin@huaxin-tech.test"});
  auto sent = service_->mail().send_outgoing_message("outgoing_split");
  ASSERT_TRUE(sent) << sent.error().to_string();
  const auto got = smtp_->deliveries(testing::SmtpPeer::kPlain);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back().rcpt_tos,
            (std::vector<std::string>{"wanglei@huaxin-tech.test", "zhaomin@huaxin-tech.test",
                                      "cc@example.test", "hidden@example.test"}));
}

// A server that refuses the login quoting the client's base64 line (the whole
// "\0user\0password" of AUTH PLAIN, the password's line of AUTH LOGIN): no form of the login
// reaches the stored message, the audit notes or the error the screen shows.
TEST_F(SmtpPeers, AServerThatEchoesTheLoginKeepsNoFormOfIt) {
  // Strips the padding so the search is stricter: the shortened text is also part of the padded
  // one, so it finds both, and a leak that lost its "=" signs isn't missed.
  const auto unpadded = [](std::string encoded) {
    while (encoded.ends_with('=')) encoded.pop_back();
    return encoded;
  };
  const std::string password = smtp_->password();
  // The three forms are the bare password, its base64 and the base64 of the full PLAIN line. The
  // length given for "\0" matters: without it the string would end at the zero byte and be empty,
  // and the third form would not match what is sent.
  const std::vector<std::string> forms = {
      password, unpadded(base64_standard(password)),
      unpadded(base64_standard(std::string("\0", 1) + smtp_->user() + '\0' + password))};
  int n = 0;
  for (const auto& [mode, mechanism] :
       {std::pair{testing::SmtpPeer::kEcho, std::string("PLAIN")},
        std::pair{testing::SmtpPeer::kEchoLogin, std::string("LOGIN")}}) {
    SCOPED_TRACE(std::string(mode));
    put_account(SmtpSecurity::None, mode);
    const std::string id = save("outgoing_echo_" + std::to_string(++n), {"to@example.test"});
    auto got = service_->mail().send_outgoing_message(id);
    ASSERT_FALSE(got);
    EXPECT_EQ(smtp_->auth_log(mode), std::vector<std::string>{mechanism + " echoed refused"});
    const std::string shown = got.error().to_string();
    // The server's own words must survive, with only the echoed login replaced by "***". Dropping
    // the whole reply would also hide the secret but would leave the user without the reason.
    EXPECT_NE(shown.find("535 5.7.8 Authentication failed: " + mechanism + " ***"),
              std::string::npos)
        << shown;
    const auto stored = **db().get_outgoing_message(id);
    ASSERT_TRUE(stored.last_error);
    std::string notes;
    for (const auto& note : audit_notes(*service_)) notes += note.emphasis + "\n";
    for (const std::string& form : forms) {
      EXPECT_EQ(shown.find(form), std::string::npos) << shown;
      EXPECT_EQ(stored.last_error->find(form), std::string::npos) << *stored.last_error;
      EXPECT_EQ(notes.find(form), std::string::npos) << notes;
    }
  }
}

TEST_F(SmtpPeers, TheSentCopyLandsInTheSentFolder) {
  if (!dovecot_) GTEST_SKIP() << "no Dovecot peer: " << dovecot_why_;
  // One send talks to both servers, and each has its own CA, so the variable must point to the
  // file that holds both.
  EnvVar trust("SSL_CERT_FILE", bundle_);
  // Replaces the archiver of the in-memory service, which reports "(test-sent)" and files nothing,
  // with the one that logs in over IMAP.
  service_->sent_archiver = std::make_shared<ImapSentArchiver>();
  ASSERT_TRUE(creds_->write(CredentialKey::make(CredentialKind::Imap, "mailbox_s"), "imap-pw"));
  struct Row {
    std::string user;
    testing::SentLayout layout;
    std::string folder;
  } rows[] = {{"special@example.test", testing::SentLayout::SpecialUse, "Sent"},
              {"items@example.test", testing::SentLayout::SentItems, "sent items"},
              {"chinese@example.test", testing::SentLayout::Chinese, "已发送"}};
  // Every user exists before the first login: Dovecot looks at its passwd file at most once a
  // second, so a user added right after a login could still be unknown.
  std::string why;
  for (const auto& r : rows) {
    ASSERT_TRUE(dovecot_->add_user(r.user, "imap-pw", r.layout, why)) << why;
  }
  ASSERT_TRUE(dovecot_->add_user("nosent@example.test", "imap-pw", testing::SentLayout::None, why))
      << why;
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.user);
    put_account(SmtpSecurity::Tls, testing::SmtpPeer::kTls);
    auto a = **db().get_mailbox_account("mailbox_s");
    a.email = r.user;  // the login of both servers
    a.imap_host = "127.0.0.1";
    a.imap_port = dovecot_->port();
    a.credential_ref = "keychain://tandrel/imap/mailbox_s";
    ASSERT_TRUE(db().upsert_mailbox_account(a));
    const std::string id = save("outgoing_arch" + std::to_string(++n), {"to@example.test"});
    auto dto = service_->mail().send_outgoing_message(id);
    ASSERT_TRUE(dto) << dto.error().to_string();
    EXPECT_EQ(enum_name(dto->status), "sent");
    EXPECT_EQ(enum_name(dto->sent_archive_status), "archived")
        << dto->sent_archive_error.value_or("");
    EXPECT_EQ(dto->sent_archive_mailbox, r.folder);
    EXPECT_EQ(dovecot_->message_count(r.user, r.folder), 1);
    const auto flags = dovecot_->flags(r.user, r.folder);
    ASSERT_EQ(flags.size(), 1u);
    // The copy must be marked as read, or the user's own mail would show up as new in the Sent
    // folder.
    EXPECT_NE(flags[0].find("\\Seen"), std::string::npos) << flags[0];
    // The filed copy is the message the SMTP server received, byte for byte.
    auto text = dovecot_->fetch(r.user, "text", r.folder, why);
    ASSERT_TRUE(text) << why;
    EXPECT_NE(text->find("Message-ID: <" + id + "@example.test>"), std::string::npos) << *text;
  }

  // No Sent folder at all: the send stands, the filing fails.
  auto a = **db().get_mailbox_account("mailbox_s");
  // Only the login changes. The servers, the ports and the credential reference remain from the
  // last row, so the missing folder is the only reason for the filing to fail.
  a.email = "nosent@example.test";
  ASSERT_TRUE(db().upsert_mailbox_account(a));
  auto dto = service_->mail().send_outgoing_message(save("outgoing_nosent", {"to@example.test"}));
  ASSERT_TRUE(dto) << dto.error().to_string();
  EXPECT_EQ(enum_name(dto->status), "sent");
  EXPECT_EQ(enum_name(dto->sent_archive_status), "failed");
  EXPECT_EQ(dto->sent_archive_mailbox, "Sent");
  EXPECT_TRUE(dto->sent_archive_error.value_or("").starts_with(
      "validation: IMAP Sent 归档失败：服务器上找不到可识别的 Sent 文件夹"))
      << dto->sent_archive_error.value_or("");
}

// A send whose process is killed after the server's reply to the message and before the answer
// to QUIT, as a slow server's farewell allows (up to the 30 s timeout). A child process (this
// binary again) sends the stored draft to a server that holds its QUIT answer and is SIGKILLed
// once the server has the QUIT. The next start finds the mail sent, not "can't confirm delivery",
// and a second send is refused: the mail is not sent twice.
constexpr const char* kSendChildDb = "TANDREL_SEND_KILL_DB";
constexpr const char* kSendAccount = "mailbox_k";
constexpr const char* kSendMessage = "outgoing_killed";

// The variable carries the database path and also marks the role: a process that has it is the
// child. The test body and the suite set-up both ask here, so the same test runs as parent or
// child.
bool in_send_child() { return std::getenv(kSendChildDb) != nullptr; }

std::shared_ptr<CredentialStore> smtp_password_store(const std::string& password) {
  auto store = std::make_shared<MemoryCredentialStore>();
  (void)store->write(CredentialKey::make(CredentialKind::Smtp, kSendAccount), password);
  return store;
}

class SendKilled : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The child must not start a server of its own. It sends to the parent's peer, whose port it
    // reads from the account stored in the shared database.
    if (in_send_child()) return;
    smtp_ = testing::SmtpPeer::start(why_).release();
  }
  static void TearDownTestSuite() {
    delete smtp_;
    smtp_ = nullptr;
  }
  static inline testing::SmtpPeer* smtp_ = nullptr;
  static inline std::string why_;
};

// The child's whole life: open the service on the file, send the draft, exit.
[[noreturn]] void run_send_child() {
  testing_support::clear_ai_env();
  ServiceOptions options;
  options.database_path = std::filesystem::path(std::getenv(kSendChildDb));
  options.credential_store = smtp_password_store(std::getenv("TANDREL_SEND_KILL_PASSWORD"));
  auto service = testing_support::open_app_service(std::move(options));
  if (!service) {
    std::fprintf(stderr, "open: %s\n", service.error().to_string().c_str());
    // _Exit ends the process without destructors or the test framework's report. The codes 3 for a
    // failed open and 4 for a failed send differ, and the text on stderr says what went wrong.
    std::_Exit(3);
  }
  auto sent = (*service)->mail().send_outgoing_message(kSendMessage);
  std::fprintf(stderr, "send: %s\n", sent ? "sent" : sent.error().to_string().c_str());
  std::_Exit(sent ? 0 : 4);
}

TEST_F(SendKilled, AMailTheServerTookStaysSentWhenTheProcessDiesBeforeQuit) {
  // This has to come first. In the child smtp_ is null, so the skip below would end it before it
  // had sent anything. run_send_child never returns, so the rest of the body runs in the parent
  // alone.
  if (in_send_child()) run_send_child();
  if (!smtp_) GTEST_SKIP() << "no SMTP peer: " << why_;
  testing_support::clear_ai_env();
  testing::TestFolder folder("send_killed");
  const auto db = folder.path() / "tandrel.sqlite3";
  ServiceOptions options;
  options.database_path = db;
  options.credential_store = smtp_password_store(smtp_->password());
  {
    // The parent's service is closed at the end of the block, before the child is started, so the
    // two never have the database open at the same time.
    auto service = testing_support::open_app_service(options);
    ASSERT_TRUE(service) << service.error().to_string();
    MailboxAccount a;
    a.id = kSendAccount;
    a.email = smtp_->user();
    a.smtp_host = "127.0.0.1";
    a.smtp_port = smtp_->port(testing::SmtpPeer::kQuitHold);
    a.smtp_security = SmtpSecurity::None;
    a.smtp_credential_ref = std::string("keychain://tandrel/smtp/") + kSendAccount;
    a.created_at = a.updated_at = now_utc();
    ASSERT_TRUE((*service)->core->store()->upsert_mailbox_account(a));
    OutgoingDraftInputDto in;
    in.id = kSendMessage;
    in.mailbox_id = kSendAccount;
    in.subject = "季度预算";
    in.body_text = "请查收。";
    in.recipients_to = {"boss@example.test"};
    auto saved = (*service)->mail().save_outgoing_draft(in);
    ASSERT_TRUE(saved) << saved.error().to_string();
  }

  const auto log = folder.path() / "child.log";
  const pid_t pid = testing::spawn_self("SendKilled.*",
                                        {std::string(kSendChildDb) + "=" + db.string(),
                                         "TANDREL_SEND_KILL_PASSWORD=" + smtp_->password()},
                                        log.string());
  ASSERT_GT(pid, 0);

  // The QUIT reaches the server only after the client has read the reply to its message.
  bool quit_seen = false;
  int status = 0;
  bool exited = false;
  // The limit is generous because it only matters when something is stuck. In a normal run the
  // loop ends as soon as the QUIT is seen, or when the child has ended by itself.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < give_up) {
    if (smtp_->quits(testing::SmtpPeer::kQuitHold) >= 1) {
      quit_seen = true;
      break;
    }
    // WNOHANG makes this a quick look instead of a wait. Once it returns the pid, the child has
    // been collected and its number may be used again, so `exited` keeps the code below from
    // sending a signal to that pid.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Read only after the child is gone, so the log is complete and can explain a failed check.
  std::ifstream child_log(log);
  const std::string child_text((std::istreambuf_iterator<char>(child_log)),
                               std::istreambuf_iterator<char>());
  ASSERT_TRUE(quit_seen) << "the child ended before its QUIT: " << child_text;
  // Proves that the child died from a signal and hadn't finished on its own. A normal exit would
  // mean the send returned, and the test would no longer cover the gap between the server's reply
  // and the end of the QUIT.
  ASSERT_TRUE(WIFSIGNALED(status)) << child_text;
  ASSERT_EQ(smtp_->deliveries(testing::SmtpPeer::kQuitHold).size(), 1u);

  // Opening again runs the start-up repair, which turns a message left in Sending into Failed. The
  // row must come through as Sent with no error and no retry, which works only if the child stored
  // Sent before it waited for the farewell.
  auto service = testing_support::open_app_service(options);
  ASSERT_TRUE(service) << service.error().to_string();
  auto m = (*service)->core->store()->get_outgoing_message(kSendMessage);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->status, OutgoingStatus::Sent);
  EXPECT_TRUE((*m)->sent_at.has_value());
  EXPECT_EQ((*m)->last_error, std::nullopt);
  EXPECT_EQ((*m)->retry_count, 0u);
  auto again = (*service)->mail().send_outgoing_message(kSendMessage);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "validation: 该邮件已发送或正在发送中，不能重复发送");
  // The count is taken from the server, so it shows that the refused second call really sent
  // nothing and that the recipient has one copy.
  EXPECT_EQ(smtp_->deliveries(testing::SmtpPeer::kQuitHold).size(), 1u);
}

}  // namespace
}  // namespace tandrel
