// Mail built to exhaust the client, synced from a real Dovecot through the service: the sync
// stores a bounded result and moves past the mail, so it cannot stop every later sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "app/tests/dovecot_test_support.h"
#include "app/tests/service_test_support.h"
#include "mailwire/mime/body_extraction.h"
#include "testing/dovecot_peer.h"

namespace tandrel {
namespace {

class HostileMailSync : public ::testing::Test, public testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    start_dovecot([](testing::DovecotPeer& peer, std::string& why) {
      return peer.add_user("target@example.com", "pw-target", testing::SentLayout::SpecialUse, why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }
  void SetUp() override {
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
    trust_dovecot();
  }

  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<TestApp> service_;
};

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// About 4 MB: a 3 MB image (4 MB of Base64) and an HTML part naming it 4,000 times. Inlined
// for every reference, that is 16 GB of body_html.
std::string reference_bomb(size_t references, size_t image_bytes) {
  std::string mail =
      "From: Stranger <stranger@example.net>\nTo: target@example.com\nSubject: bomb\n"
      "Message-ID: <bomb@example.net>\nDate: Tue, 04 Mar 2025 09:00:00 +0000\n"
      "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"B\"\n\n"
      "--B\nContent-Type: text/html; charset=utf-8\n\n<p>hello</p>";
  for (size_t i = 0; i < references; ++i) mail += "<img src=\"cid:big@x\">";
  mail +=
      "\n--B\nContent-Type: image/png\nContent-ID: <big@x>\nContent-Transfer-Encoding: base64\n\n";
  // "AAAA" lines are zero bytes: the image content does not matter, only its size.
  const std::string line(76, 'A');
  const size_t base64_size = 4 * ((image_bytes + 2) / 3);
  for (size_t written = 0; written < base64_size; written += line.size()) {
    mail += line.substr(0, std::min(line.size(), base64_size - written));
    mail += '\n';
  }
  return mail + "--B--\n";
}

TEST_F(HostileMailSync, ReferenceBombIsStoredBoundedAndPassed) {
  constexpr size_t kReferences = 4000;
  constexpr size_t kImageBytes = 3'000'000;
  const std::string bomb = reference_bomb(kReferences, kImageBytes);
  ASSERT_GT(bomb.size(), 4'000'000u);
  std::string why;
  ASSERT_TRUE(peer_->seed("target@example.com", bomb, why)) << why;

  MailboxAccount a;
  a.id = "mailbox_target";
  a.email = "target@example.com";
  a.imap_host = peer_->host();
  a.imap_port = peer_->port();
  a.credential_ref = "pw-target";
  ASSERT_TRUE(store().upsert_mailbox_account(a));

  auto r = service_->mail().sync_mailbox_account_by_id(a.id, discarding_sync_sink());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->ok) << r->message;
  EXPECT_EQ(r->fetched, 1u);
  EXPECT_EQ(r->imported, 1u);

  auto stored = store().get_mailbox_account(a.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->last_seen_uid, "1");
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  const MailEvent& e = events->front();
  EXPECT_EQ(e.subject, "bomb");
  EXPECT_EQ(e.body_text, "hello");
  ASSERT_TRUE(e.body_html);
  EXPECT_LE(e.body_html->size(), bomb.size() + kMaxInlinedImageTextBytes);
  const size_t uri_size = std::string_view("data:image/png;base64,").size() + 4'000'000;
  const size_t inlined = kMaxInlinedImageTextBytes / uri_size;
  EXPECT_EQ(count_of(*e.body_html, "data:image/png;base64,"), inlined);
  EXPECT_EQ(count_of(*e.body_html, "cid:big@x"), kReferences - inlined);

  // The next mail arrives and is fetched: the bomb no longer stands in the way.
  ASSERT_TRUE(peer_->seed("target@example.com",
                          "From: Friend <friend@example.com>\nTo: target@example.com\n"
                          "Subject: after\nMessage-ID: <after@example.com>\n\nstill here\n",
                          why))
      << why;
  auto again = service_->mail().sync_mailbox_account_by_id(a.id, discarding_sync_sink());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->ok) << again->message;
  EXPECT_EQ(again->fetched, 1u);
  stored = store().get_mailbox_account(a.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->last_seen_uid, "2");
}

}  // namespace
}  // namespace tandrel
