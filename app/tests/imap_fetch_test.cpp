// IMAP fetching against a scripted TLS server: which UIDs are searched and fetched (first sync,
// backlog, the last UID, date mode), FETCH answers in any order or without bodies, BODY.PEEK[]
// on the wire, records built from headers with their fallbacks, backfill batches, renumbered
// mailboxes, and attachments by part path.
#include "app/mail/imap_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/tests/scripted_imap_fixture.h"
#include "mailwire/mime/mime_message.h"

namespace tandrel {
namespace {

using testing::ImapCommand;
using testing::ScriptedImapConnection;

// Calls the client's fetch functions against a server that answers from a script, then checks the
// returned records, the recorded progress stages and the exact commands the server received. A
// test either fills a ScriptedMailbox and turns it into a script with mailbox_script(), or writes
// its own handler for refusals, dropped connections and misleading answers. The script has to be
// passed to serve() before the client is called. server_ then keeps the lines and commands for
// comparison, while stages_ gathers what recorder() reports. Bodies are small except where size is
// the point of the test.
std::string imap_fetch_mail(uint32_t uid, const std::string& extra_headers = "") {
  return "From: Sender " + std::to_string(uid) + " <s" + std::to_string(uid) +
         "@example.com>\r\nTo: a@example.com\r\nSubject: Mail " + std::to_string(uid) +
         "\r\nMessage-ID: <m" + std::to_string(uid) +
         "@example.com>\r\nDate: Wed, 05 Mar 2025 "
         "10:00:00 +0800\r\n" +
         extra_headers + "\r\nBody of " + std::to_string(uid) + "\r\n";
}

// A mailbox on the scripted server: SEARCH answers `found` (whatever the key), FETCH answers the
// asked UIDs it holds, highest first, each followed by a flag-only item.
struct ScriptedMailbox {
  // Independent of `messages`: a UID listed only here is found but gets no FETCH answer, and a UID
  // held only in `messages` can be fetched directly though no search reports it. Tests use both.
  std::vector<uint32_t> found;
  std::map<uint32_t, std::string> messages;
  // The RFC822.SIZE given for a message, where it is not its length.
  std::map<uint32_t, uint64_t> sizes;
};

// The UIDs of a UID set ("1,3:5").
std::vector<uint32_t> uids_of(const std::string& set) {
  std::vector<uint32_t> out;
  size_t start = 0;
  while (start < set.size()) {
    size_t comma = set.find(',', start);
    // The last item has no comma after it. Taking the end of the string instead puts `start` past
    // the end below, which ends the loop.
    if (comma == std::string::npos) comma = set.size();
    const std::string item = set.substr(start, comma - start);
    const size_t colon = item.find(':');
    // For "1,3:5" the items are "1", where no colon is found and first equals last, and "3:5",
    // which gives 3 and 5; the result is 1, 3, 4, 5. An open range with "*" isn't handled:
    // std::stoul would throw on it.
    const auto first = static_cast<uint32_t>(std::stoul(item.substr(0, colon)));
    const auto last = colon == std::string::npos
                          ? first
                          : static_cast<uint32_t>(std::stoul(item.substr(colon + 1)));
    // The counter is 64 bits wide because `last` can be 4294967295. A 32-bit counter would wrap to
    // 0 there and the loop would never end.
    for (uint64_t u = first; u <= last; ++u) out.push_back(static_cast<uint32_t>(u));
    start = comma + 1;
  }
  return out;
}

testing::ScriptedImapServer::Script mailbox_script(const ScriptedMailbox& box) {
  // The box is captured by value, so the script can outlive the caller's object and accept a
  // temporary. Changes made to a box after this call don't reach the server, so fill it first.
  return testing::simple_imap_script([box](ScriptedImapConnection& c, const ImapCommand& cmd) {
    // The range asked for is deliberately not applied. This is how a test can make the server
    // return UID 42 to a search for "43:*", as real servers do when nothing newer exists.
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
      std::string line = "* SEARCH";
      for (uint32_t u : box.found) line += " " + std::to_string(u);
      c.send(line + "\r\n");
    } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
      // 6 is the length of "FETCH ". In "FETCH 1,2 (UID BODY.PEEK[])" the next space is at 9, so
      // the set is "1,2" and the rest are the requested items.
      const size_t set_end = cmd.args.find(' ', 6);
      auto asked = uids_of(cmd.args.substr(6, set_end - 6));
      const std::string items = cmd.args.substr(set_end + 1);
      // Counts the answers and not positions in the mailbox, so a client that matched messages by
      // sequence number instead of UID would mix them up.
      int seq = 1;
      for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
        auto m = box.messages.find(*it);
        // An unknown UID gets no item and no error, and the command still ends with OK, as IMAP
        // prescribes.
        if (m == box.messages.end()) continue;
        const std::string& raw = m->second;
        std::string answer = "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(*it);
        if (items.find("RFC822.SIZE") != std::string::npos) {
          // A size set by the test wins over the real length, so the server can announce one size
          // and send another.
          auto size = box.sizes.find(*it);
          answer +=
              " RFC822.SIZE " + std::to_string(size == box.sizes.end() ? raw.size() : size->second);
        }
        if (items.find("BODY.PEEK[HEADER]") != std::string::npos) {
          // The + 4 keeps the blank line that closes the header. A message asked for this way
          // therefore has to contain one. The byte range in the request isn't applied: the header
          // goes out whole.
          const std::string header = raw.substr(0, raw.find("\r\n\r\n") + 4);
          // "<0>" is the starting offset, which IMAP puts into the answer to a partial fetch.
          answer += " BODY[HEADER]<0> {" + std::to_string(header.size()) + "}\r\n" + header;
        } else if (items.find("BODY.PEEK[]") != std::string::npos) {
          answer += " BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw;
        }
        c.send(answer + ")\r\n");
        // Has the same sequence number but no UID and no body: the client must not take it for
        // another message. `seq` moves on only after this second item.
        c.send("* " + std::to_string(seq++) + " FETCH (FLAGS (\\Recent))\r\n");
      }
    }
    c.reply(cmd, "OK done");
    return true;
  });
}

// The size fetch that comes before the bodies.
std::string size_fetch(const std::string& set) { return "UID FETCH " + set + " (UID RFC822.SIZE)"; }

ScriptedMailbox mailbox_of(uint32_t from, uint32_t to) {
  ScriptedMailbox box;
  // 64 bits wide for the same reason as in uids_of(): one case asks for the range that starts and
  // ends at 4294967295.
  for (uint64_t u = from; u <= to; ++u) {
    box.found.push_back(static_cast<uint32_t>(u));
    box.messages[static_cast<uint32_t>(u)] = imap_fetch_mail(static_cast<uint32_t>(u));
  }
  return box;
}

// The UIDs of the mail of the pass under way, in the order it came in.
std::vector<std::string> pass_uids(NewMailPasses& passes) {
  std::vector<std::string> uids;
  while (true) {
    auto mail = passes.next_mail();
    // A helper that returns a value can't use ASSERT_TRUE, so the error is recorded here and the
    // next line leaves the loop, with the UIDs read so far.
    EXPECT_TRUE(mail) << mail.error();
    if (!mail || !*mail) return uids;
    uids.push_back(std::to_string(new_mail_uid(**mail)));
  }
}

// The commands after LOGIN, SELECT and before LOGOUT.
std::vector<std::string> search_and_fetch(const testing::ScriptedImapServer& s) {
  std::vector<std::string> out;
  for (const auto& c : s.commands()) {
    // Leaves out the command tags, so the expected lists don't depend on how many commands went
    // before.
    if (c.verb == "UID") out.push_back("UID " + c.args);
  }
  return out;
}

std::string uid_range(uint32_t from, uint32_t to) {
  std::string s;
  // Lists each UID, "71,72,73", because that is how the client asks for bodies; the size fetch
  // before it uses the short form "71:73".
  for (uint32_t u = from; u <= to; ++u) s += (s.empty() ? "" : ",") + std::to_string(u);
  return s;
}

TEST_F(ScriptedImap, ChoosesWhichNewMailToFetch) {
  // An empty want_uids has two meanings. With the "no new mail" stage it means no messages at all;
  // otherwise it means that just the count of 50 and the order are checked.
  struct Case {
    const char* name;
    std::optional<std::string> last_seen;
    std::optional<std::chrono::year_month_day> since;
    ScriptedMailbox box;
    std::vector<std::string> want_commands;
    std::string want_fetching;
    std::vector<std::string> want_uids;
  };
  using std::chrono::March;
  // Which end is kept depends on the last UID. Without one, 120 messages leave the newest 50, so
  // 71 to 120. With last UID 42, the oldest 50 are taken, 43 to 92: starting at the newest would
  // move the last UID past mail that was never fetched. For 4294967295 no search is sent, since
  // the next UID would not fit in 32 bits.
  const Case cases[] = {
      {"first sync keeps the 50 newest",
       std::nullopt,
       std::nullopt,
       mailbox_of(1, 120),
       {"UID SEARCH ALL", size_fetch("71:120"),
        "UID FETCH " + uid_range(71, 120) + " (UID BODY.PEEK[])"},
       "fetching:共 50 封",
       {}},
      {"an unparsable last UID counts as none",
       "abc",
       std::nullopt,
       mailbox_of(1, 2),
       {"UID SEARCH ALL", size_fetch("1:2"), "UID FETCH 1,2 (UID BODY.PEEK[])"},
       "fetching:共 2 封",
       {"1", "2"}},
      {"a backlog drains from its oldest end",
       "+42",
       std::nullopt,
       mailbox_of(43, 162),
       {"UID SEARCH UID 43:*", size_fetch("43:92"),
        "UID FETCH " + uid_range(43, 92) + " (UID BODY.PEEK[])"},
       "fetching:共 50 封",
       {}},
      {"the highest UID below the range is dropped",
       "42",
       std::nullopt,
       mailbox_of(42, 42),
       {"UID SEARCH UID 43:*"},
       "fetching:无新邮件",
       {}},
      {"the last possible UID has nothing above it",
       "4294967295",
       std::nullopt,
       mailbox_of(4294967295u, 4294967295u),
       {},
       "fetching:无新邮件",
       {}},
      {"date mode ignores the last UID",
       "5000",
       std::chrono::year_month_day{std::chrono::year{2025}, March, std::chrono::day{5}},
       mailbox_of(1, 3),
       {"UID SEARCH SINCE 05-Mar-2025", size_fetch("1:3"), "UID FETCH 1,2,3 (UID BODY.PEEK[])"},
       "fetching:共 3 封",
       {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(mailbox_script(c.box));
    stages_.clear();
    MailboxAccount a = account("me@example.com");
    a.last_seen_uid = c.last_seen;
    auto r = fetch_new_messages(a, c.since, recorder(), store_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(search_and_fetch(*server_), c.want_commands);
    EXPECT_EQ(stages_.back(), c.want_fetching);
    // Cuts a tag such as "A5 " off the line, which works as long as the session's tags have a
    // single digit. The last line has to be the LOGOUT, also when nothing was fetched.
    EXPECT_EQ(server_->lines().back().substr(3), "LOGOUT");
    std::vector<std::string> uids;
    for (const auto& m : r->messages) uids.push_back(m.headers.message_uid);
    if (!c.want_uids.empty() || c.want_fetching == "fetching:无新邮件") {
      EXPECT_EQ(uids, c.want_uids);
    } else {
      EXPECT_EQ(uids.size(), 50u);
      // The script answers highest first, so ascending order shows that the client sorts. The
      // comparison is numeric because as text "100" would come before "99".
      EXPECT_TRUE(std::is_sorted(r->messages.begin(), r->messages.end(),
                                 [](const FetchedMessage& x, const FetchedMessage& y) {
                                   return std::stoul(x.headers.message_uid) <
                                          std::stoul(y.headers.message_uid);
                                 }));
    }
  }
}

TEST_F(ScriptedImap, DateModeKeepsThe500Highest) {
  ScriptedMailbox box;
  for (uint32_t u = 1; u <= 800; ++u) box.found.push_back(u);
  // One stored message is enough: the choice of UIDs shows in the commands. The other 499 UIDs
  // asked for simply get no answer, and one message comes back.
  box.messages[800] = imap_fetch_mail(800);
  serve(mailbox_script(box));
  auto r =
      fetch_new_messages(account("me@example.com"),
                         std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::December,
                                                     std::chrono::day{31}},
                         recorder(), store_);
  ASSERT_TRUE(r) << r.error();
  // The 500 highest of 800 are 301 to 800, ten times what a sync without a date keeps.
  EXPECT_EQ(search_and_fetch(*server_).at(1), size_fetch("301:800"));
  EXPECT_EQ(search_and_fetch(*server_).at(2),
            "UID FETCH " + uid_range(301, 800) + " (UID BODY.PEEK[])");
  EXPECT_EQ(stages_.back(), "fetching:共 500 封");
  ASSERT_EQ(r->messages.size(), 1u);
}

TEST_F(ScriptedImap, ABacklogIsFetchedPassByPassInOneSession) {
  serve(mailbox_script(mailbox_of(43, 162)));
  MailboxAccount a = account("me@example.com");
  a.last_seen_uid = "42";
  auto passes = NewMailPasses::start(a, std::nullopt, recorder(), store_, true);
  ASSERT_TRUE(passes) << passes.error();
  // Counts the whole backlog, before any pass has started.
  EXPECT_EQ((*passes)->found(), 120u);
  std::vector<std::vector<std::string>> got;
  while (true) {
    // The order of calls matters: next_pass() opens a pass, pass_uids() then drains it through
    // next_mail(), and only after that is the next pass asked for. A false value, as opposed to an
    // error, means that no mail is left.
    auto started = (*passes)->next_pass();
    ASSERT_TRUE(started) << started.error();
    if (!*started) break;
    // The server answers the highest first: the mail comes in as it answers.
    std::vector<std::string> uids = pass_uids(**passes);
    std::sort(uids.begin(), uids.end(), [](const std::string& a, const std::string& b) {
      return std::stoul(a) < std::stoul(b);
    });
    // Sums up a pass as lowest UID, highest UID and count, for example {"143", "162", "20"}.
    // front() and back() need at least one UID in the pass.
    got.push_back({uids.front(), uids.back(), std::to_string(uids.size())});
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"43", "92", "50"}, {"93", "142", "50"}, {"143", "162", "20"}}));
  // After the last pass nothing is left and the session has ended.
  auto after = (*passes)->next_pass();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  // Sizes are asked once for all 120 messages, and then each pass sends one body command. Asking
  // again per pass would add commands to this list.
  EXPECT_EQ(search_and_fetch(*server_),
            (std::vector<std::string>{"UID SEARCH UID 43:*", size_fetch("43:162"),
                                      "UID FETCH " + uid_range(43, 92) + " (UID BODY.PEEK[])",
                                      "UID FETCH " + uid_range(93, 142) + " (UID BODY.PEEK[])",
                                      "UID FETCH " + uid_range(143, 162) + " (UID BODY.PEEK[])"}));
  EXPECT_EQ(server_->lines().back().substr(3), "LOGOUT");
  EXPECT_EQ(server_->connections(), 1);
  const std::vector<std::string> fetching(stages_.end() - 3, stages_.end());
  EXPECT_EQ(fetching, (std::vector<std::string>{"fetching:共 50 封", "fetching:共 50 封",
                                                "fetching:共 20 封"}));
}

TEST_F(ScriptedImap, BuildsRecordsFromTheHeaders) {
  ScriptedMailbox box;
  box.found = {7, 9, 11};
  // Lacks From, Subject and Message-ID and has an unreadable Date, so each fallback is used at
  // once. The two To lines and the quoted comma test how recipients are split.
  box.messages[7] =
      "To: a@example.com, \"B, Bee\" <b@example.com>\r\nTo: c@example.com\r\n"
      "Cc: =?UTF-8?B?5byg5LiJ?= <z@example.com>\r\nDate: not a date\r\n\r\nno headers\r\n";
  box.messages[9] = imap_fetch_mail(9);
  box.messages[11] = "garbage without any header";
  serve(mailbox_script(box));
  // Taken before the fetch, because a message with an unreadable Date gets the current time: its
  // received_at can't be earlier than this.
  auto before = now_utc();
  auto r = fetch_new_messages(account("me@example.com"), std::nullopt, {}, store_);
  ASSERT_TRUE(r) << r.error();
  // Only the first two records are looked at. What becomes of UID 11, which has no header at all,
  // is left open apart from the fact that it doesn't fail the sync.
  ASSERT_GE(r->messages.size(), 2u);
  const FetchedMessage& bare = r->messages[0];
  EXPECT_EQ(bare.headers.mailbox_id, "mailbox_1");
  EXPECT_EQ(bare.headers.message_uid, "7");
  EXPECT_EQ(bare.headers.sender, "未知发件人");
  EXPECT_EQ(bare.headers.subject, "(无主题)");
  EXPECT_EQ(bare.headers.message_id, std::nullopt);
  EXPECT_GE(bare.headers.received_at.seconds, before.seconds);
  // Both To lines count, in their order, and the comma inside the quotes of "B, Bee" doesn't split
  // the address.
  EXPECT_EQ(
      bare.headers.recipients_to,
      (std::vector<std::string>{"a@example.com", "\"B, Bee\" <b@example.com>", "c@example.com"}));
  EXPECT_EQ(bare.headers.recipients_cc, (std::vector<std::string>{"张三 <z@example.com>"}));
  const FetchedMessage& full = r->messages[1];
  EXPECT_EQ(full.headers.message_uid, "9");
  EXPECT_EQ(full.headers.sender, "Sender 9 <s9@example.com>");
  EXPECT_EQ(full.headers.subject, "Mail 9");
  EXPECT_EQ(full.headers.message_id, "<m9@example.com>");
  // 10:00 at +0800 is 02:00 in UTC.
  EXPECT_EQ(format_rfc3339(full.headers.received_at), "2025-03-05T02:00:00Z");
  EXPECT_EQ(full.body->body_text, "Body of 9");
}

TEST_F(ScriptedImap, FailuresOfSearchAndFetch) {
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
    // Each fetch_new_messages() call opens its own connection, so the first call meets the refusal
    // and the second one gets past the search.
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH") && c.number() == 1) {
      c.reply(cmd, "NO search refused");
    } else if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
      c.send("* SEARCH 5\r\n");
      c.reply(cmd, "OK");
    } else if (cmd.verb == "UID") {
      // Announces 100 bytes and sends 5, so the client is waiting for the rest when the connection
      // drops. This branch takes any UID command other than SEARCH, so it already strikes at the
      // size fetch.
      c.send("* 1 FETCH (UID 5 BODY[] {100}\r\nshort");
      c.drop();
      return false;
    } else {
      c.reply(cmd, "OK");
    }
    return true;
  }));
  MailboxAccount a = account("me@example.com");
  EXPECT_EQ(fetch_new_messages(a, std::nullopt, {}, store_).error(),
            "搜索新邮件失败：No Response: search refused");
  EXPECT_EQ(fetch_new_messages(a, std::nullopt, {}, store_).error(),
            "拉取邮件失败：与邮件服务器的连接中途断开了（网络不稳定或服务器断开了连接）：请检查网络"
            "，稍后再试。详情：Connection Lost");
}

TEST_F(ScriptedImap, BackfillsInBatchesOfThree) {
  ScriptedMailbox box = mailbox_of(1, 7);
  box.messages[6] = imap_fetch_mail(60);  // renumbered: UID 6 now holds another message
  serve(mailbox_script(box));
  std::vector<uint32_t> uids = {1, 2, 3, 4, 5, 6, 7};
  std::map<uint32_t, std::string> expected = {{5, "<m5@example.com>"}, {6, "<m6@example.com>"}};
  auto start = std::chrono::steady_clock::now();
  auto r = backfill_message_bodies(account("me@example.com"), uids, recorder(), store_, expected);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  // Seven UIDs make three batches with two gaps between them, and the lower bound of two seconds
  // shows that the client pauses there.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_EQ(search_and_fetch(*server_),
            (std::vector<std::string>{"UID FETCH 1,2,3 (UID BODY.PEEK[])",
                                      "UID FETCH 4,5,6 (UID BODY.PEEK[])",
                                      "UID FETCH 7 (UID BODY.PEEK[])"}));
  std::vector<std::string> fetching(stages_.end() - 3, stages_.end());
  // Reported before each batch, and counting the bodies kept instead of those asked for: the
  // second batch asks for three but yields two, since UID 6 is rejected, hence 5/7 and not 6/7.
  EXPECT_EQ(fetching, (std::vector<std::string>{"fetching:补抓正文 0/7", "fetching:补抓正文 3/7",
                                                "fetching:补抓正文 5/7"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : *r) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "3", "4", "5", "7"}));
  EXPECT_EQ(r->at("5").body_text, "Body of 5");
}

TEST_F(ScriptedImap, FetchesOneAttachmentByPartPath) {
  const std::string raw =
      "From: a@example.com\r\nMessage-ID: <att@example.com>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--outer\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n"
      "--inner\r\nContent-Type: text/plain; name=\"   \"\r\n\r\nnotes\r\n"
      "--inner--\r\n--outer--\r\n";
  ScriptedMailbox box;
  // `found` stays empty because an attachment is fetched by its UID, without a search.
  box.messages[3] = raw;
  serve(mailbox_script(box));
  MailboxAccount a = account("me@example.com");
  // Part paths count from zero, unlike IMAP's own section numbers: "1.0" is the second part of the
  // outer multipart and then the first part of the inner one.
  auto pdf = fetch_attachment(a, 3, "1.0", store_);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(pdf->content_type, "application/pdf");
  EXPECT_EQ(pdf->data, "%PDF-1.4");
  EXPECT_EQ(pdf->filename, "report.pdf");
  auto blank_name = fetch_attachment(a, 3, "1.1", store_);
  ASSERT_TRUE(blank_name) << blank_name.error();
  // A name made only of spaces counts as no name, so the caller never gets a blank filename.
  EXPECT_EQ(blank_name->filename, std::nullopt);
  EXPECT_EQ(blank_name->data, "notes");
  // In order: no path, a trailing dot, not a number, an index past the end, and a step down into a
  // part that has no children. All give the same error.
  for (const char* path : {"", "1.", "x", "9", "1.0.0"}) {
    size_t before = server_->lines().size();
    EXPECT_EQ(fetch_attachment(a, 3, path, store_).error(), "附件部件不存在或邮件结构已变") << path;
    EXPECT_EQ(server_->lines().back().substr(3), "LOGOUT") << path;
    // The line before would also hold if it saw the LOGOUT of the previous call. The grown count
    // shows that this call talked to the server and ended its own session.
    EXPECT_GT(server_->lines().size(), before);
  }
  EXPECT_EQ(fetch_attachment(a, 4, "0", store_).error(), "未取到 UID 4 的邮件正文");
  // A different Message-ID means that the UID now belongs to another message. It is reported like
  // a missing one, so no attachment of the wrong mail is handed out.
  EXPECT_EQ(fetch_attachment(a, 3, "1.0", store_, std::string("<other@example.com>")).error(),
            "未取到 UID 3 的邮件正文");
  EXPECT_TRUE(fetch_attachment(a, 3, "1.0", store_, std::string("<att@example.com>")));
}

std::string fetch_answer(uint32_t seq, uint32_t uid, const std::string& body) {
  // Sends a whole body whatever was asked for, so a script using it also answers the size fetch
  // with a body and without RFC822.SIZE.
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
         std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
}

TEST_F(ScriptedImap, CountsOnlyAnswersForTheAskedUids) {
  // Every FETCH answer opens with a message under a UID nobody asked for, answers each asked
  // UID twice (the second time with another message), and adds a flag update without a UID.
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
      c.send("* SEARCH 3\r\n");
    } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
      // Comes first on purpose: a client that simply took the first body of an answer would store
      // this one.
      c.send(fetch_answer(9, 4294967295u, imap_fetch_mail(99)));
      for (uint32_t uid : uids_of(cmd.args.substr(6, cmd.args.find(' ', 6) - 6))) {
        c.send(fetch_answer(1, uid, imap_fetch_mail(uid)));
        // The second answer for UID 3 carries "Mail 103". The checks below expect "Mail 3", so the
        // first answer has to win and the later one must not replace it or add a record.
        c.send(fetch_answer(1, uid, imap_fetch_mail(uid + 100)));
      }
      c.send("* 9 FETCH (FLAGS (\\Seen))\r\n");
    }
    c.reply(cmd, "OK done");
    return true;
  }));
  MailboxAccount a = account("me@example.com");
  auto fresh = fetch_new_messages(a, std::nullopt, {}, store_);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_EQ(fresh->messages.size(), 1u);
  EXPECT_EQ(fresh->messages[0].headers.message_uid, "3");
  EXPECT_EQ(fresh->messages[0].headers.subject, "Mail 3");
  // The size fetch got no size for UID 3, and still the message is fetched and not counted as
  // skipped.
  EXPECT_TRUE(fresh->skipped.empty());

  auto bodies = backfill_message_bodies(a, {3, 5}, {}, store_);
  ASSERT_TRUE(bodies) << bodies.error();
  ASSERT_EQ(bodies->size(), 2u);
  EXPECT_EQ(bodies->at("3").body_text, "Body of 3");
  EXPECT_EQ(bodies->at("5").body_text, "Body of 5");

  // The message read is UID 3's own (its Message-ID matches), not the one planted first; it has
  // no such part.
  EXPECT_EQ(fetch_attachment(a, 3, "1.0", store_, std::string("<m3@example.com>")).error(),
            "附件部件不存在或邮件结构已变");
}

TEST_F(ScriptedImap, ReadsAnEightMegabyteSearchAnswer) {
  std::string answer = "* SEARCH";
  // These numbers with their spaces take 6,888,888 bytes. The loop after this one fills up to 8
  // MiB by repeating UID 1, which must not change the choice of the 50 highest, 999950 to 999999.
  for (uint32_t uid = 1; uid <= 999999; ++uid) answer += " " + std::to_string(uid);
  while (answer.size() < (8u << 20)) answer += " 1";
  answer += "\r\n";
  serve(testing::simple_imap_script([answer](ScriptedImapConnection& c, const ImapCommand& cmd) {
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) c.send(answer);
    c.reply(cmd, "OK done");
    return true;
  }));
  auto r = fetch_new_messages(account("me@example.com"), std::nullopt, recorder(), store_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      search_and_fetch(*server_),
      (std::vector<std::string>{"UID SEARCH ALL", size_fetch("999950:999999"),
                                "UID FETCH " + uid_range(999950, 999999) + " (UID BODY.PEEK[])"}));
  EXPECT_EQ(stages_.back(), "fetching:共 50 封");
}

TEST_F(ScriptedImap, AnOverCapAnswerFailsAndEndsTheConnection) {
  // Answers for a UID nobody asked for are dropped, but they still count: 16 MiB each, until
  // one past the cap.
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
    if (cmd.verb == "UID" && cmd.args.starts_with("SEARCH")) {
      c.send("* SEARCH 5\r\n");
    } else if (cmd.verb == "UID" && cmd.args.ends_with("(UID RFC822.SIZE)")) {
      c.send("* 1 FETCH (UID 5 RFC822.SIZE 100)\r\n");
    } else if (cmd.verb == "UID" && cmd.args.starts_with("FETCH")) {
      const std::string answer = fetch_answer(1, 4, std::string(16u << 20, 'x'));
      // Ends once the total has passed the cap or the client has hung up. Without the peer_gone()
      // check the server would go on sending to a closed connection.
      for (size_t sent = 0; sent <= imap::kMaxAnswerBytes && !c.peer_gone();) {
        c.send(answer);
        sent += answer.size();
      }
    }
    c.reply(cmd, "OK done");
    return true;
  }));
  auto r = fetch_new_messages(account("me@example.com"), std::nullopt, {}, store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "拉取邮件失败：IMAP 响应过大");
  // Nothing more was sent on that connection, not even LOGOUT.
  EXPECT_EQ(server_->lines().back(), "A5 UID FETCH 5 (UID BODY.PEEK[])");
  // The client doesn't connect again to retry, which would only bring the same flood.
  EXPECT_EQ(server_->connections(), 1);
}

// 73.5 MB, over the 64 MiB a message may take.
constexpr size_t kHugeMailBytes = 73 * 1024 * 1024 + 512 * 1024;
// A partial fetch from byte 0 of at most 4,194,304 bytes, so even an enormous header stays
// bounded.
const std::string kHeaderFetch = "(UID RFC822.SIZE BODY.PEEK[HEADER]<0.4194304>)";

TEST_F(ScriptedImap, AMessageTooLargeToHoldIsStoredByItsHeaders) {
  // The sizes come first: the huge message is never downloaded, only its header.
  ScriptedMailbox box = mailbox_of(1, 5);
  // No entry in `sizes`, so the server announces the true length and the client can sort this
  // message out before any body is requested.
  box.messages[3] = oversized_mail(3, kHugeMailBytes);
  serve(mailbox_script(box));
  auto r = fetch_new_messages(account("me@example.com"), std::nullopt, recorder(), store_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      search_and_fetch(*server_),
      (std::vector<std::string>{"UID SEARCH ALL", size_fetch("1:5"), "UID FETCH 3 " + kHeaderFetch,
                                "UID FETCH 1,2,4,5 (UID BODY.PEEK[])"}));
  EXPECT_TRUE(r->skipped.empty());
  std::vector<std::string> uids;
  for (const auto& m : r->messages) uids.push_back(m.headers.message_uid);
  // UID 3 comes from a different command than the rest, and yet it takes its place by UID between
  // 2 and 4. The indexes used below depend on that.
  EXPECT_EQ(uids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  const FetchedMessage& big = r->messages[2];
  EXPECT_EQ(big.headers.subject, "Archive 3");
  EXPECT_EQ(big.headers.sender, "Archive <archive@example.com>");
  EXPECT_EQ(big.headers.message_id, "<big3@example.com>");
  EXPECT_EQ(format_rfc3339(big.headers.received_at), "2025-03-05T02:00:00Z");
  // The size is 73 MiB and 512 KiB, hence 73.5. The notice stands in for the body, so the message
  // is still listed and the sync can move past it.
  EXPECT_EQ(big.body->body_text, "邮件过大（73.5 MB），未下载正文");
  EXPECT_EQ(big.body->preview_text, big.body->body_text);
  EXPECT_TRUE(big.body->attachments.empty());
  EXPECT_EQ(r->messages[3].body->body_text, "Body of 4");
}

TEST_F(ScriptedImap, AHugeBodySentAnywayIsReadThroughAndDropped) {
  // The server says the new message has 1 KB and sends all 73.5 MB of it. The client reads them
  // through, keeps none, and asks for the header instead.
  ScriptedMailbox box;
  box.found = {6};
  box.messages[6] = oversized_mail(6, kHugeMailBytes);
  // With 1 KB announced, the plan sees nothing unusual and asks for the body, so the limit has to
  // be enforced again while reading.
  box.sizes[6] = 1024;
  serve(mailbox_script(box));
  MailboxAccount a = account("me@example.com");
  a.last_seen_uid = "5";
  auto r = fetch_new_messages(a, std::nullopt, recorder(), store_);
  ASSERT_TRUE(r) << r.error();
  // The header fetch goes out on the same connection. That works only because the oversized
  // literal was read to its end; stopping halfway would leave the rest to be taken for the next
  // answer.
  EXPECT_EQ(
      search_and_fetch(*server_),
      (std::vector<std::string>{"UID SEARCH UID 6:*", size_fetch("6"),
                                "UID FETCH 6 (UID BODY.PEEK[])", "UID FETCH 6 " + kHeaderFetch}));
  EXPECT_EQ(server_->lines().back().substr(3), "LOGOUT");
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].headers.subject, "Archive 6");
  // Shows the size that really arrived. The header answer says 1024 once more, so the figure can't
  // come from the server's own claim.
  EXPECT_EQ(r->messages[0].body->body_text, "邮件过大（73.5 MB），未下载正文");

  // Fetched again, it is still too large: the same body, and no attachment of it.
  auto bodies = backfill_message_bodies(a, {6}, {}, store_);
  ASSERT_TRUE(bodies) << bodies.error();
  EXPECT_EQ(bodies->at("6").body_text, "邮件过大（73.5 MB），未下载正文");
  // The size is reported before the part path matters, so the user learns the real reason instead
  // of reading that the part doesn't exist.
  EXPECT_EQ(fetch_attachment(a, 6, "1", store_).error(), "邮件过大（73.5 MB），无法下载附件");
}

TEST_F(ScriptedImap, PassesKeepToTheBytesOneAnswerMayHold) {
  // Six messages said to be 50 MiB each (the pass is planned by what the server says): four fit
  // in the bytes of one pass, so there are two.
  ScriptedMailbox box = mailbox_of(1, 6);
  // Only the announced size is large; the bodies sent are a few lines each. Four messages make 200
  // MiB and a fifth would make 250, which is over what a pass takes.
  for (uint32_t uid = 1; uid <= 6; ++uid) box.sizes[uid] = 50u << 20;
  serve(mailbox_script(box));
  MailboxAccount a = account("me@example.com");
  // A last UID of 0 leaves nothing out, so the search is "ALL", as on a first sync.
  a.last_seen_uid = "0";
  auto passes = NewMailPasses::start(a, std::nullopt, recorder(), store_, true);
  ASSERT_TRUE(passes) << passes.error();
  std::vector<size_t> sizes;
  while (true) {
    auto started = (*passes)->next_pass();
    ASSERT_TRUE(started) << started.error();
    if (!*started) break;
    sizes.push_back(pass_uids(**passes).size());
  }
  // The two remaining messages form the second pass; none is lost or fetched twice at the border.
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 2}));
  // Each is over what one command holds: one command a message.
  EXPECT_EQ(
      search_and_fetch(*server_),
      (std::vector<std::string>{"UID SEARCH ALL", size_fetch("1:6"),
                                "UID FETCH 1 (UID BODY.PEEK[])", "UID FETCH 2 (UID BODY.PEEK[])",
                                "UID FETCH 3 (UID BODY.PEEK[])", "UID FETCH 4 (UID BODY.PEEK[])",
                                "UID FETCH 5 (UID BODY.PEEK[])", "UID FETCH 6 (UID BODY.PEEK[])"}));
}

TEST(ImapFetch, FormatsTheSinceDate) {
  using namespace std::chrono;
  // IMAP wants an English month name whatever the locale. The day is padded to two digits here,
  // and the year to four in the next check, so 999 becomes "0999".
  EXPECT_EQ(format_imap_date(year_month_day{year{2025}, March, day{5}}), "05-Mar-2025");
  EXPECT_EQ(format_imap_date(year_month_day{year{999}, December, day{31}}), "31-Dec-0999");
}

}  // namespace
}  // namespace tandrel
