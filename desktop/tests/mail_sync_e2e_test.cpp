// A mailbox added and synced through the page's socket against the private Dovecot, then its
// mail read back: the snapshot, an attachment fetched and saved, a body revealed and refetched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/dovecot_test_support.h"
#include "core/text/encoding.h"
#include "desktop/context/app_context.h"
#include "desktop/shell/core/command_permissions.h"
#include "desktop/shell/web/web_server.h"
#include "desktop/tests/command_test_support.h"
#include "testing/dovecot_peer.h"

namespace tandrel::desktop {
namespace {

using testing_support::command_frame;
using testing_support::CommandTest;
using testing_support::HandshakePage;
using testing_support::ticket_of;
using testing_support::WsClient;

constexpr const char* kUser = "ann@example.com";
constexpr const char* kPassword = "pw-ann";
// The attachment's 19 bytes in the clear. The base64 line in quote_message carries the same bytes,
// so the two must change together.
const std::string kPdf = "%PDF-1.4\n%\xc3\xa4\xc3\xbc\xc3\xb6\xc3\x9f\n";

// The calls and frames of one page.
struct Exchange {
  // Payloads of the event frames in the order they arrived, without their envelope.
  std::vector<JsonValue> events;
  // Stays null when the answer frame has no result or the socket closes first.
  JsonValue answer;
};

// "Tue, 15 Dec 2026 09:00:00 +0000" for an hour ago, so the mail lies inside the scan window.
std::string recent_date() {
  // gmtime_r keeps the text in UTC, which the fixed +0000 in the format relies on; local time
  // would shift the mail by the zone's offset.
  const std::time_t t = std::time(nullptr) - 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return out;
}

// A mail with one text part and one PDF attachment. The empty line after each header block is what
// ends it, and every boundary line must match b1, or the attachment would not be found as a part
// of its own. The test finds this mail again by its subject.
std::string quote_message() {
  return "From: Bob <bob@example.com>\nTo: ann@example.com\nSubject: 报价单\n"
         "Message-ID: <quote-1@example.com>\nDate: " +
         recent_date() +
         "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
         "--b1\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
         "请查收报价。\n"
         "--b1\nContent-Type: application/pdf; name=\"quote.pdf\"\n"
         "Content-Disposition: attachment; filename=\"quote.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQKJcOkw7zDtsOfCg==\n--b1--\n";
}

// One Dovecot, with its user and two mails, serves the whole suite; a web server and a page socket
// are made anew for each test. A test that changes the mailbox on the server would therefore be
// seen by those after it.
class MailSyncE2e : public CommandTest, public ::tandrel::testing_support::DovecotSuite {
 protected:
  static void SetUpTestSuite() {
    // The steps are joined by && so that the first failure stops the seeding and its reason stays
    // in `why`.
    start_dovecot([](testing::DovecotPeer& peer, std::string& why) {
      return peer.add_user(kUser, kPassword, testing::SentLayout::SpecialUse, why) &&
             peer.seed(kUser, quote_message(), why) &&
             peer.seed(kUser,
                       ::tandrel::testing_support::utf8_message(
                           "carol@example.com", kUser, "周会纪要", "notes-1@example.com",
                           recent_date(), "本周例会的纪要在此。"),
                       why);
    });
  }
  static void TearDownTestSuite() { stop_dovecot(); }

  void SetUp() override {
    // Google Test still calls TearDown after a skip or a failed assertion here, so server_ may be
    // null there.
    if (!peer_) GTEST_SKIP() << "no Dovecot: " << *why_;
    trust_dovecot();
    CommandTest::SetUp();
    WebServerOptions options;
    // The grant the app's own windows have, as start-up gives it.
    auto permissions = CommandPermissions::build(app_config().permission_windows);
    ASSERT_TRUE(permissions) << permissions.error();
    options.permissions = std::make_shared<const CommandPermissions>(std::move(*permissions));
    server_ = std::make_unique<WebServer>(options, core_, bus_);
    ASSERT_TRUE(server_->start());
    // The port is known only once the server has started, and both the host and the origin given
    // to connect must carry it.
    const uint16_t port = server_->port();
    ASSERT_EQ(page_.connect(port, fmt::format("127.0.0.1:{}", port),
                            fmt::format("http://127.0.0.1:{}", port)),
              "");
    // The page opens with the ticket taken from the server's own URL; commands are sent only after
    // this handshake.
    HandshakePage opened;
    ASSERT_TRUE(opened.open(page_, ticket_of(server_->url()), port));
  }

  void TearDown() override {
    // The web server was built on the base fixture's core_ and bus_, so it stops before the base
    // takes them down.
    if (server_) server_->stop();
    CommandTest::TearDown();
    cert_file_.reset();
  }

  // Sends one call and reads up to its answer, keeping the events that came first.
  Exchange exchange(std::string_view cmd, std::string_view args = "{}") {
    // Ids count up from 1 on each page. Since one call is sent at a time, the next frame that is
    // not an event has to be this call's answer, and the id proves it.
    const uint64_t id = next_id_++;
    page_.send(command_frame(id, cmd, *parse_json_value(args)));
    Exchange out;
    while (auto text = page_.read()) {
      auto frame = parse_json_value(*text);
      EXPECT_TRUE(frame) << *text;
      if (!frame) break;
      if (const JsonValue* event = frame->find("event")) {
        // The page listens to sync_progress alone, so an event of another name means that the
        // server sent something nobody subscribed to.
        EXPECT_EQ(*event, JsonValue("sync_progress")) << *text;
        out.events.push_back(*frame->find("payload"));
        continue;
      }
      EXPECT_EQ(*frame->find("id"), JsonValue(id)) << *text;
      // A refused call is recorded as a failure with its frame, but the helper still returns, with
      // a null answer if there is no result.
      EXPECT_EQ(*frame->find("ok"), JsonValue(true)) << cmd << ": " << *text;
      if (const JsonValue* result = frame->find("result")) out.answer = *result;
      return out;
    }
    ADD_FAILURE() << cmd << ": the socket closed before the answer";
    return out;
  }

  std::unique_ptr<WebServer> server_;
  WsClient page_;
  uint64_t next_id_ = 1;
};

// The steps build on each other: the page subscribes first, or the sync would run without showing
// progress; then the account is added and synced, and what follows reads the two mails that this
// sync stored.
TEST_F(MailSyncE2e, AddedMailboxSyncsWithItsProgressBeforeTheAnswerAndItsMailCanBeRead) {
  // The listener's id is random: only that it is a whole number can be asserted.
  const JsonValue listen_id =
      exchange("plugin:event|listen", R"({"event":"sync_progress"})").answer;
  ASSERT_TRUE(listen_id.as_u64()) << listen_id.dump();
  // Doubled braces are fmt's escape for the JSON's own. The password itself travels in
  // credentialRef here, and the reference checked below takes its place.
  const std::string draft = fmt::format(
      R"({{"draft":{{"provider":"imap","email":"{}","imapHost":"127.0.0.1","imapPort":{},)"
      R"("authType":"password","credentialRef":"{}","bodyCachePolicy":"store_full"}}}})",
      kUser, peer_->port(), kPassword);
  const JsonValue account = exchange("cmd_add_mailbox_account", draft).answer;
  ASSERT_TRUE(account.is_object());
  // The password went to the credential store; the view holds only its reference.
  EXPECT_TRUE(account.find("credentialRef")->as_string()->starts_with("keychain://"));
  const std::string mailbox_id = *account.find("id")->as_string();
  const std::string id_args = R"({"id":")" + mailbox_id + R"("})";

  const Exchange synced = exchange("cmd_sync_mailbox_account", id_args);
  EXPECT_EQ(*synced.answer.find("ok"), JsonValue(true)) << synced.answer.dump();
  EXPECT_EQ(*synced.answer.find("imported"), JsonValue(uint64_t{2})) << synced.answer.dump();
  // Stops the test here when fewer than two events came, as front() and back() must be the
  // distinct first and last stages.
  ASSERT_GE(synced.events.size(), 2u);
  EXPECT_EQ(*synced.events.front().find("stage"), JsonValue("queued"));
  // Every event but the last is checked: with four events, indexes 0 to 2 must say done false, and
  // the last one says done true.
  for (size_t i = 0; i + 1 < synced.events.size(); ++i) {
    EXPECT_EQ(*synced.events[i].find("done"), JsonValue(false)) << synced.events[i].dump();
  }
  EXPECT_EQ(*synced.events.back().find("done"), JsonValue(true));
  EXPECT_EQ(*synced.events.back().find("ok"), JsonValue(true));
  for (const JsonValue& e : synced.events) {
    EXPECT_EQ(*e.find("mailboxId"), JsonValue(mailbox_id));
  }

  const Exchange snapshot = exchange("cmd_snapshot");
  // A progress frame sent after the sync's answer would be read by this next call, so an empty
  // list shows that none came late.
  EXPECT_TRUE(snapshot.events.empty());
  const std::string snapshot_text = snapshot.answer.dump();
  EXPECT_NE(snapshot_text.find("报价单"), std::string::npos);
  EXPECT_NE(snapshot_text.find("周会纪要"), std::string::npos);

  // The store is read directly to learn the event ids and the attachment's part path. quote and
  // notes point into this list, which must outlive them.
  auto stored = service_->core->store()->list_mail_events();
  ASSERT_TRUE(stored);
  const MailEvent* quote = nullptr;
  const MailEvent* notes = nullptr;
  // Whatever is not the quote lands in notes, which is enough because exactly two mails were
  // imported.
  for (const auto& e : *stored) (e.subject == "报价单" ? quote : notes) = &e;
  ASSERT_TRUE(quote && notes);
  ASSERT_EQ(quote->body_attachments.size(), 1u);
  const std::string part_args =
      fmt::format(R"({{"eventId":"{}","partPath":"{}","suggestedFilename":"quote.pdf"}})",
                  quote->id, quote->body_attachments[0].part_path);

  // The triage rows of the synced mail, all of them or the one asked for.
  const JsonValue rows = exchange("cmd_list_decisions", R"({"filter":"all"})").answer;
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows.as_array()->size(), 2u);
  // An unknown filter is not an error: it matches no row and gives an empty array.
  EXPECT_EQ(exchange("cmd_list_decisions", R"({"filter":"no-such-decision"})").answer,
            JsonValue(JsonValue::Array{}));
  const JsonValue whole = exchange("cmd_get_decision", R"({"id":")" + quote->id + R"("})").answer;
  EXPECT_EQ(*whole.find("id"), JsonValue(quote->id));
  ASSERT_TRUE(whole.find("bodyText") && whole.find("bodyText")->is_string());
  EXPECT_FALSE(whole.find("bodyText")->as_string()->empty());
  // The snapshot's rows keep every key but carry no body: that one row is read when opened.
  const JsonValue* snapshot_rows = snapshot.answer.find("decisions");
  ASSERT_TRUE(snapshot_rows && snapshot_rows->is_array());
  ASSERT_EQ(snapshot_rows->as_array()->size(), 2u);
  for (const JsonValue& row : *snapshot_rows->as_array()) {
    EXPECT_EQ(*row.find("bodyText"), JsonValue()) << row.dump();
    EXPECT_EQ(*row.find("bodyHtml"), JsonValue()) << row.dump();
    EXPECT_NE(row.find("subject"), nullptr);
  }

  // The same arguments serve fetching and saving; the fetch accepts suggestedFilename although it
  // is a key for the save.
  const JsonValue fetched = exchange("cmd_fetch_attachment", part_args).answer;
  EXPECT_EQ(*fetched.find("filename"), JsonValue("quote.pdf"));
  EXPECT_EQ(*fetched.find("dataBase64"), JsonValue(base64_standard(kPdf)));

  // Saving over an existing longer file leaves exactly the attachment's bytes.
  const auto target = dir_.path() / "saved quote.pdf";
  // The old file is 200 bytes and the attachment 19, so a save that did not truncate would leave
  // 181 x's behind. The temporary stream closes at the end of this statement, before the save
  // begins.
  std::ofstream(target) << std::string(200, 'x');
  dialog_->queue_answer(target);
  EXPECT_EQ(exchange("cmd_save_attachment", part_args).answer, JsonValue(target.string()));
  // Binary mode, so that the bytes are compared exactly as stored.
  std::ifstream in(target, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), kPdf);
  EXPECT_EQ(dialog_->asked().back(), std::optional<std::string>("quote.pdf"));

  // A history sync from a day: the mail is there already, so nothing new, and its progress
  // again comes first.
  const Exchange since =
      exchange("cmd_sync_mailbox_since", R"({"id":")" + mailbox_id + R"(","since":"2020-01-01"})");
  EXPECT_EQ(*since.answer.find("ok"), JsonValue(true)) << since.answer.dump();
  EXPECT_EQ(*since.answer.find("imported"), JsonValue(uint64_t{0}));
  EXPECT_FALSE(since.events.empty());

  // Revealing answers a plain true; the text itself is not part of the answer.
  EXPECT_EQ(exchange("cmd_reveal_event_body", R"({"eventId":")" + notes->id + R"("})").answer,
            JsonValue(true));
  // Both mails have their bodies by now, so the refetch succeeds with nothing to do and says so in
  // its message.
  const Exchange refetched = exchange("cmd_refetch_mailbox_bodies", id_args);
  EXPECT_TRUE(refetched.events.empty());
  EXPECT_EQ(*refetched.answer.find("ok"), JsonValue(true)) << refetched.answer.dump();
  EXPECT_EQ(*refetched.answer.find("message"), JsonValue("没有需要补抓正文的邮件"));
}

}  // namespace
}  // namespace tandrel::desktop
