// Deleting a mailbox account while one of its messages is being sent and drafts are being saved
// for it, round after round against a real SMTP server (testing/smtp_peer.py, plain mode). The
// deletion starts a little later each round, from before the send has started to after the
// server took the message. A message the server receives after the deletion returned was sent
// from an account the user had removed; the test counts those, and then tries to send again
// every message the round left of the account: each is kept, and none may leave. The
// ThreadSanitizer build runs this file on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/mail/mail_service.h"
#include "app/mail/transport_adapters.h"
#include "app/tests/service_test_support.h"
#include "testing/smtp_peer.h"

namespace tandrel {
namespace {

constexpr int kRounds = 120;
// The most drafts the saver stores in one round before the deletion stops it.
constexpr int kSavesPerRound = 40;

class DeleteBesideSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { smtp_ = testing::SmtpPeer::start(why_).release(); }
  static void TearDownTestSuite() {
    delete smtp_;
    smtp_ = nullptr;
  }

  void SetUp() override {
    if (!smtp_) GTEST_SKIP() << "no SMTP peer: " << why_;
    testing_support::clear_ai_env();
    creds_ = std::make_shared<MemoryCredentialStore>();
    service_ = testing_support::open_with(creds_);
    ASSERT_TRUE(service_);
    // The Sent folder is not what is raced here.
    service_->sent_archiver = std::make_shared<NoopSentArchiver>();
  }

  void TearDown() override { service_.reset(); }

  SqliteStore& db() { return *service_->core->store(); }

  void add(const std::string& id) {
    ASSERT_TRUE(creds_->write(CredentialKey::make(CredentialKind::Smtp, id), smtp_->password()));
    MailboxAccount a;
    a.id = id;
    a.email = smtp_->user();
    a.smtp_host = "127.0.0.1";
    a.smtp_port = smtp_->port(testing::SmtpPeer::kPlain);
    a.smtp_security = SmtpSecurity::None;
    a.smtp_credential_ref = "keychain://tandrel/smtp/" + id;
    a.status = MailboxStatus::Connected;
    a.created_at = a.updated_at = now_utc();
    ASSERT_TRUE(db().upsert_mailbox_account(a));
  }

  AppResult<OutgoingMessageDto> save(const std::string& mailbox_id, const std::string& id) {
    OutgoingDraftInputDto in;
    in.id = id;
    in.mailbox_id = mailbox_id;
    in.subject = "删除前的邮件 " + id;
    in.body_text = "正文";
    in.recipients_to = {"to@example.test"};
    return service_->mail().save_outgoing_draft(in);
  }

  size_t delivered() const { return smtp_->deliveries(testing::SmtpPeer::kPlain).size(); }

  std::vector<OutgoingMessage> stored_for(const std::string& mailbox_id) {
    auto all = db().list_outgoing_messages(std::nullopt);
    EXPECT_TRUE(all) << all.error().to_string();
    std::vector<OutgoingMessage> of_mailbox;
    for (auto& m : all ? *all : std::vector<OutgoingMessage>{}) {
      if (m.mailbox_id == mailbox_id) of_mailbox.push_back(std::move(m));
    }
    return of_mailbox;
  }

  static inline testing::SmtpPeer* smtp_ = nullptr;
  static inline std::string why_;
  std::shared_ptr<MemoryCredentialStore> creds_;
  std::shared_ptr<TestApp> service_;
};

TEST_F(DeleteBesideSend, NothingIsSentForAnAccountOnceItsDeletionReturned) {
  size_t sent_after = 0, resent = 0, sent = 0;
  int rounds_wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "mailbox_r" + std::to_string(round);
    add(id);
    const std::string message = "outgoing_r" + std::to_string(round);
    ASSERT_TRUE(save(id, message));
    const size_t before = delivered();
    // From the send starting 1 ms after the deletion to the deletion starting 5 ms after it.
    const int step = round % 25 - 4;
    const auto send_offset = std::chrono::microseconds(step < 0 ? -250 * step : 0);
    const auto delete_offset = std::chrono::microseconds(step > 0 ? 250 * step : 0);

    std::atomic<bool> go{false}, deleted{false};
    size_t delivered_at_return = 0;
    std::string send_error, delete_error;
    bool send_ok = false;
    std::thread sending([&] {
      while (!go) std::this_thread::yield();
      std::this_thread::sleep_for(send_offset);
      auto r = service_->mail().send_outgoing_message(message);
      send_ok = r.has_value();
      if (!r) send_error = r.error().to_string();
    });
    std::thread saving([&] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < kSavesPerRound && !deleted; ++n) {
        if (!save(id, message + "_" + std::to_string(n))) break;
      }
    });
    std::thread deleting([&] {
      while (!go) std::this_thread::yield();
      std::this_thread::sleep_for(delete_offset);
      auto r = service_->mail().delete_mailbox_account(id);
      delivered_at_return = delivered();
      deleted = true;
      if (!r) delete_error = r.error().to_string();
    });
    go = true;
    sending.join();
    saving.join();
    deleting.join();

    EXPECT_EQ(delete_error, "") << "round " << round;
    // A send that lost the race finds the account, or the message, gone.
    if (!send_ok) {
      EXPECT_TRUE(send_error == "not found: mailbox " + id ||
                  send_error == "not found: outgoing " + message)
          << "round " << round << ": " << send_error;
    }
    sent += send_ok ? 1 : 0;
    const size_t late = delivered() - delivered_at_return;
    EXPECT_LE(delivered() - before, 1u) << "round " << round;
    // The message raced is kept, sent or not, and what is not sent refuses to go now.
    const std::vector<OutgoingMessage> kept = stored_for(id);
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(),
                            [&](const OutgoingMessage& m) { return m.id == message; }))
        << "round " << round;
    const size_t before_again = delivered();
    for (const OutgoingMessage& m : kept) {
      if (m.status == OutgoingStatus::Sent) continue;
      auto again = service_->mail().send_outgoing_message(m.id);
      EXPECT_FALSE(again) << "round " << round << ": " << m.id;
      if (!again) {
        EXPECT_EQ(again.error().to_string(), "not found: mailbox " + id);
      }
    }
    const size_t late_again = delivered() - before_again;
    if (late > 0 || late_again > 0) ++rounds_wrong;
    sent_after += late;
    resent += late_again;
  }
  std::printf(
      "delete beside a send: %zu of %d sends went out, %zu after the deletion returned, %zu "
      "kept messages sent again; %d of %d rounds wrong\n",
      sent, kRounds, sent_after, resent, rounds_wrong, kRounds);
  EXPECT_EQ(sent_after, 0u);
  EXPECT_EQ(resent, 0u);
}

}  // namespace
}  // namespace tandrel
