// Opening IMAP sessions: the password, the NetEase test and ID command, the failure texts, and
// the dialogue against a scripted TLS server for what a real server will not do on demand
// (unsafe-login refusals, BAD, dropped connections, interrupted handshakes, SELECT before ID).
#include "app/mail/imap_session.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/mail/imap_fetch.h"
#include "app/mail/sent_folder.h"
#include "app/tests/scripted_imap_fixture.h"

namespace tandrel {
namespace {

using testing::ImapCommand;
using testing::ScriptedImapConnection;
using testing::ScriptedImapServer;

// Hosts and whole mail addresses go through the same test, which ignores case and looks for the
// domain anywhere in the text. The address ending in 163.co fails because the full "163.com" must
// occur, while my163.comet.org passes because those seven characters happen to sit inside it.
TEST(ImapSession, TellsNeteaseServers) {
  const std::pair<std::string, bool> cases[] = {
      {"imap.163.com", true},
      {"User@126.COM", true},
      {"x@yeah.net", true},
      {"mail.NetEase.example", true},
      {"imap.gmail.com", false},
      {"a@163.co", false},
      {"my163.comet.org", true},  // a plain substring test
      {"", false},
  };
  // The rows share one assertion, so the input is streamed into the message to tell which of them
  // failed.
  for (const auto& [text, want] : cases) EXPECT_EQ(is_netease_host(text), want) << text;
}

// A refusal text is built from the label, a full-width colon and the trimmed error. An error
// containing "unsafe login" in whatever case gets a hint put between the two, and the server's own
// words then follow as the quoted response. Other errors, such as "Connection Lost", pass through
// this function without advice.
TEST(ImapSession, BuildsFailureTexts) {
  MailboxAccount other = account_for("me@example.com", "imap.example.com", 993);
  // This account has the NetEase domain in the mail address alone and the next one has it in the
  // host alone. Together they show that either field is enough to choose the NetEase hint over the
  // general one.
  MailboxAccount netease_by_mail = account_for("me@163.com", "imap.elsewhere.org", 993);
  MailboxAccount netease_by_host = account_for("me@example.com", "imap.126.com", 993);
  const std::string general =
      "邮箱服务器拒绝了本次 IMAP 登录，请确认已开启 IMAP，并使用客户端授权码或应用专用密码";
  const std::string netease =
      "网易邮箱拒绝了 IMAP 登录，请确认已开启 IMAP/SMTP "
      "并使用客户端授权码；坦德尔已在选箱前发送 IMAP ID，如仍失败请检查授权码或账号安全限制";
  struct Case {
    const MailboxAccount* account;
    std::string label, error, want;
  };
  const Case cases[] = {
      {&other, "IMAP 登录失败", "  No Response: bad password \n",
       "IMAP 登录失败：No Response: bad password"},
      {&other, "IMAP 登录失败", "No Response: Unsafe Login. Please contact kefu",
       "IMAP 登录失败：" + general +
           "。服务器响应：No Response: Unsafe Login. Please contact kefu"},
      {&netease_by_mail, "打开 INBOX 失败", "No Response: UNSAFE LOGIN",
       "打开 INBOX 失败：" + netease + "。服务器响应：No Response: UNSAFE LOGIN"},
      {&netease_by_host, "IMAP 登录失败", "No Response: unsafe login",
       "IMAP 登录失败：" + netease + "。服务器响应：No Response: unsafe login"},
      {&other, "写入 Sent 文件夹「Sent」失败", "Connection Lost",
       "写入 Sent 文件夹「Sent」失败：Connection Lost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imap_failure_text(c.label, *c.account, c.error), c.want) << c.error;
  }
  // Backslash and double quote each get a backslash in front, and the result is wrapped in quotes.
  // The five characters a, backslash, b, quote, c therefore become nine.
  EXPECT_EQ(quote_imap_string("a\\b\"c"), "\"a\\\\b\\\"c\"");
}

// What a user can set wrong, each said with what to check and the system's own words kept as the
// detail; the session's deadline is said as it is.
TEST(ImapSession, SaysWhatToCheckForEachWrongSetting) {
  // Neither the address nor the host belongs to NetEase, so the unsafe-login row further down gets
  // the general hint.
  MailboxAccount account = account_for("me@example.com", "imap.example.com", 993);
  const std::string connect = "连接 IMAP 服务器失败：";
  const std::string port_advice =
      "端口 143 没有按 SSL/TLS 应答：坦德尔用 SSL/TLS 直接连接 IMAP，请填写服务器的 IMAP SSL/TLS "
      "端口（通常是 993），不要填明文端口（如 143）或其他服务的端口";
  // The builders receive the error as text, not as a code, so they have to recognise the cause by
  // its wording. Rows built with gai_strerror or strerror take that wording from the running C
  // library on both sides of the comparison. An unrecognised error such as "Permission denied"
  // still gets general advice, while the deadline text follows the prefix with neither advice nor
  // a detail part.
  const struct {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"an unknown host", connect_failure_text("imap.exmaple.com", 993, gai_strerror(EAI_NONAME)),
       connect +
           "找不到服务器「imap.exmaple.com」：请检查 IMAP 服务器地址是否拼写正确（例如 "
           "imap.example.com），以及这台电脑能否上网。详情：" +
           gai_strerror(EAI_NONAME)},
      {"no name server", connect_failure_text("imap.example.com", 993, gai_strerror(EAI_AGAIN)),
       connect +
           "找不到服务器「imap.example.com」：请检查 IMAP 服务器地址是否拼写正确（例如 "
           "imap.example.com），以及这台电脑能否上网。详情：" +
           gai_strerror(EAI_AGAIN)},
      {"a refused port", connect_failure_text("127.0.0.1", 1, std::strerror(ECONNREFUSED)),
       connect + "127.0.0.1:1 拒绝连接，这个端口上没有邮件服务：请检查端口（IMAP 的 SSL/TLS "
                 "端口通常是 993）和服务器地址。详情：Connection refused"},
      {"no answer", connect_failure_text("10.0.0.9", 993, std::strerror(ETIMEDOUT)),
       connect + "10.0.0.9:993 没有应答：请检查服务器地址、端口和网络，稍后再试。详情：" +
           std::strerror(ETIMEDOUT)},
      {"another system error", connect_failure_text("h", 993, "Permission denied"),
       connect + "请检查服务器地址、端口和网络。详情：Permission denied"},
      {"the deadline", connect_failure_text("h", 993, imap::kDeadlinePassed),
       connect + std::string(imap::kDeadlinePassed)},
      {"TLS on a plain-text port", tls_failure_text("h", 143, "wrong version number"),
       "IMAP TLS 握手失败：" + port_advice + "。详情：wrong version number"},
      {"a certificate for another name",
       tls_failure_text("imap.example.com", 993,
                        "certificate verify failed: Hostname mismatch (depth 0)"),
       "IMAP TLS 握手失败：无法验证「imap.example.com」的证书：请确认服务器地址填写正确（证书要与"
       "地址相符）；若地址无误，请联系邮箱服务商。详情：certificate verify failed: Hostname "
       "mismatch (depth 0)"},
      {"a TLS port of another service",
       greeting_failure_text(465, "Unable to parse status response"),
       "读取 IMAP 服务器问候失败：端口 465 上的服务不是 IMAP（例如填成了发信 SMTP 的 465 端口）："
       "请检查端口，IMAP 的 SSL/TLS 端口通常是 993。详情：Unable to parse status response"},
      {"a refused password", login_failure_text(account, "No Response: [AUTHENTICATIONFAILED] x"),
       "IMAP 登录失败：服务器拒绝了账号或密码：请检查邮箱地址和密码；很多邮箱要求填写应用专用密码"
       "或客户端授权码，而不是网页登录密码。详情：No Response: [AUTHENTICATIONFAILED] x"},
      {"an unsafe login keeps its hint", login_failure_text(account, "No Response: Unsafe Login"),
       imap_failure_text("IMAP 登录失败", account, "No Response: Unsafe Login")},
      {"a line that went down", login_failure_text(account, "Connection Lost"),
       "IMAP "
       "登录失败：与邮件服务器的连接中途断开了（网络不稳定或服务器断开了连接）：请检查网络，稍后再"
       "试。详情：Connection Lost"},
      {"a handshake cut short", tls_failure_text("h", 993, "the handshake process was interrupted"),
       "IMAP TLS 握手失败：连接在 TLS 握手途中断开了：请检查网络，稍后再试；如果每次都断在这里，"
       "请确认端口是服务器的 IMAP SSL/TLS 端口（通常是 993）。详情：the handshake process was "
       "interrupted"},
      {"a handshake reset", tls_failure_text("h", 993, std::strerror(ECONNRESET)),
       "IMAP TLS 握手失败：连接在 TLS 握手途中断开了：请检查网络，稍后再试；如果每次都断在这里，"
       "请确认端口是服务器的 IMAP SSL/TLS 端口（通常是 993）。详情：" +
           std::string(std::strerror(ECONNRESET))},
      {"a greeting cut short", greeting_failure_text(993, "Connection Lost"),
       "读取 IMAP "
       "服务器问候失败：连接在收到服务器问候前断开了：请检查网络，稍后再试；如果每次都断在"
       "这里，请确认端口是服务器的 IMAP SSL/TLS 端口（通常是 993）。详情：Connection Lost"},
      {"a fetch cut short", exchange_failure_text("拉取邮件失败", "Connection Lost"),
       "拉取邮件失败：与邮件服务器的连接中途断开了（网络不稳定或服务器断开了连接）：请检查网络，稍"
       "后再试。详情：Connection Lost"},
      {"a refusal of the fetch", exchange_failure_text("拉取邮件失败", "No Response: busy"),
       "拉取邮件失败：No Response: busy"},
  };
  // The texts were already built while the table was initialised, so this loop just compares them
  // and names the row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A reference is either a plain password or a keychain address. The plain form is trimmed and
// counts as unset when nothing but spaces is left. A secret read from the store comes back exactly
// as saved, because spaces at its ends may belong to the password.
TEST(ImapSession, ResolvesThePassword) {
  MemoryCredentialStore store;
  auto key = CredentialKey::make(CredentialKind::Imap, "mailbox_1");
  // The store accepts a secret made of a space and a tab. Resolving it must give the same "not
  // found" text as an entry that does not exist, so the user is asked to enter the password again.
  ASSERT_TRUE(store.write(CredentialKey::make(CredentialKind::Imap, "blank"), "  \t"));
  ASSERT_TRUE(store.write(key, "  spaced secret "));
  struct Case {
    std::optional<std::string> ref;
    std::string want;  // the password, or "!" and the failure text
  };
  const Case cases[] = {
      {std::nullopt, "!未配置凭据"},
      {"   ", "!未配置凭据"},
      {"  plain-old-password  ", "plain-old-password"},
      {key.to_ref(), "  spaced secret "},
      {"keychain://tandrel/imap/nobody",
       "!系统钥匙串中找不到该邮箱凭据，请在「邮箱账户」中编辑并重新填写密码"},
      {"keychain://tandrel/imap/blank",
       "!系统钥匙串中找不到该邮箱凭据，请在「邮箱账户」中编辑并重新填写密码"},
      {"keychain://tandrel/imap",
       "!钥匙串凭据引用无效：validation error: credential ref must be "
       "keychain://service/category/account"},
  };
  for (const auto& c : cases) {
    MailboxAccount a = account_for("me@example.com", "h", 1);
    a.credential_ref = c.ref;
    auto got = resolve_mailbox_password(a, store);
    // Password and failure share one expected column. The "!" prefix keeps them apart, so a
    // failure text returned as if it were a password would not match.
    EXPECT_EQ(got ? *got : "!" + got.error(), c.want) << c.ref.value_or("(none)");
  }
}

// Fails every read, to show how a broken store is reported.
class BrokenStore final : public CredentialStore {
 public:
  CoreResult<void> write(const CredentialKey&, std::string_view) override { return {}; }
  // Failing is different from returning an empty optional, which would mean that the store works
  // but has no such entry. The two cases lead to different messages for the user.
  CoreResult<std::optional<std::string>> read(const CredentialKey&) override {
    // The Adapter kind is what puts "adapter error: " in front of this text in the message
    // expected further down.
    return unexpected(CoreError(CoreError::Kind::Adapter, "no secret service"));
  }
  CoreResult<void> remove(const CredentialKey&) override { return {}; }
};

// These checks depend on order. Each account is wrong in a way that must be noticed before the
// first progress stage is reported, and where two things are wrong at once, the expected text
// shows which check comes first.
TEST(ImapSession, RefusesBeforeAnyTraffic) {
  MemoryCredentialStore store;
  BrokenStore broken;
  std::vector<std::string> stages;
  // Records the stage names by reference into the local list. The list is still empty after the
  // four openings, which shows that none of them got as far as announcing a connection.
  SyncProgressSink sink = [&](SyncProgressDto d) { stages.emplace_back(enum_name(d.stage)); };

  // The host and port are filled in, so the refusal can come from the authentication type alone.
  // If the opening went on, it would end in a keychain or connection error instead of the OAuth
  // text.
  MailboxAccount oauth = account_for("me@example.com", "127.0.0.1", 1);
  oauth.auth_type = AuthType::OAuth;
  oauth.credential_ref = "keychain://tandrel/imap/mailbox_1";
  auto r = open_inbox_session(oauth, sink, broken);  // the store is never asked
  EXPECT_EQ(r.error(), "当前 IMAP 适配器暂不支持 OAuth，请使用应用专用密码或密码");

  MailboxAccount no_host = account_for("me@example.com", "  ", 1);
  // A host made of spaces is treated like one that is not set. The reset below covers the other
  // form, and both give the same text.
  EXPECT_EQ(open_inbox_session(no_host, sink, store).error(), "未配置 IMAP 服务器");
  no_host.imap_host.reset();
  EXPECT_EQ(open_inbox_session(no_host, sink, store).error(), "未配置 IMAP 服务器");

  MailboxAccount keychain = account_for("me@example.com", "127.0.0.1", 1);
  keychain.credential_ref = "keychain://tandrel/imap/mailbox_1";
  // The keychain is read before connecting. Were the order reversed, this account would report a
  // refused connection on port 1 instead of the broken store.
  EXPECT_EQ(open_inbox_session(keychain, sink, broken).error(),
            "读取系统钥匙串失败：adapter error: no secret service");
  EXPECT_TRUE(stages.empty());

  // The empty message is noticed before the account is looked at: the same OAuth account gets the
  // content error here and the OAuth error on the next line, once there is something to append.
  EXPECT_EQ(append_to_sent_folder(oauth, "Sent", "", store).error(), "待归档邮件内容为空");
  EXPECT_EQ(append_to_sent_folder(oauth, "Sent", "x", store).error(),
            "当前 IMAP 适配器暂不支持 OAuth，请使用应用专用密码或密码");
  // With no messages to fill, the call succeeds with an empty result even for an OAuth account.
  // The empty list must be handled before the account is checked, or this would be an error.
  auto none = backfill_message_bodies(oauth, {}, sink, store);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ImapSession, ReportsConnectFailures) {
  MemoryCredentialStore store;
  // Nothing listens on this port of the loopback address; the whole opening reports it.
  MailboxAccount a = account_for("me@example.com", "127.0.0.1", 1);
  // The whole opening wraps the system's words in advice about the port and host. The direct
  // connect call below returns the bare "Connection refused", which is the text the advice is
  // chosen from.
  EXPECT_EQ(open_inbox_session(a, {}, store).error(),
            "连接 IMAP 服务器失败：127.0.0.1:1 拒绝连接，这个端口上没有邮件服务：请检查端口（IMAP "
            "的 SSL/TLS 端口通常是 993）和服务器地址。详情：Connection refused");

  // Nothing listens on this port of the loopback address.
  auto refused = connect_with_timeout(
      "127.0.0.1", 1, imap::IoDeadline::after(system_clock(), kImapSessionTimeLimit));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Connection refused");

  // Past the deadline no address is tried; a deadline without a clock has always passed.
  ManualClock clock(UtcTime{1'700'000'000, 0});
  // The clock is moved by hand, so the limit is reached without waiting. The deadline lies 300
  // seconds ahead and the clock then advances exactly 300, which shows that a deadline counts as
  // passed at the very moment it is reached.
  const auto deadline = imap::IoDeadline::after(clock, std::chrono::seconds(300));
  clock.advance_seconds(300);
  for (const auto& d : {deadline, imap::IoDeadline{}}) {
    auto late = connect_with_timeout("127.0.0.1", 1, d);
    ASSERT_FALSE(late);
    // Port 1 on loopback answers "Connection refused" when it is tried, as shown above. Getting
    // the deadline text instead is the proof that no connection was attempted.
    EXPECT_EQ(late.error(), imap::kDeadlinePassed);
  }
}

// Answers LOGIN with `login_answer`, SELECT with OK, everything else with OK.
ScriptedImapServer::Script answering_login(std::string login_answer) {
  // The answer is captured by value because the script runs after this function has returned, when
  // a reference to the parameter would dangle.
  return testing::simple_imap_script(
      [login_answer](ScriptedImapConnection& c, const ImapCommand& cmd) {
        c.reply(cmd, cmd.verb == "LOGIN" ? login_answer : "OK done");
        return true;
      });
}

TEST_F(ScriptedImap, UnsafeLoginRefusalCarriesTheHint) {
  serve(answering_login("NO Unsafe Login. Please contact kefu@188.com for help"));
  auto r = open_inbox_session(account("me@163.com"), {}, store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "IMAP 登录失败：网易邮箱拒绝了 IMAP 登录，请确认已开启 IMAP/SMTP "
            "并使用客户端授权码；坦德尔已在选箱前发送 IMAP ID，如仍失败请检查授权码或账号安全限制"
            "。服务器响应：No Response: Unsafe Login. Please contact kefu@188.com for help");
  // The connection was dropped without LOGOUT.
  EXPECT_EQ(server_->lines(), std::vector<std::string>{"A1 LOGIN \"me@163.com\" \"secret\""});
}

// One script serves two sessions and tells them apart by connection number. The first gets BAD,
// which is passed on in the server's words. The second loses its line in the middle of SELECT,
// which is explained to the user as a network problem.
TEST_F(ScriptedImap, BadAndDroppedAnswersFailTheirStep) {
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
    if (cmd.verb == "SELECT" && c.number() == 1) {
      c.reply(cmd, "BAD [CLIENTBUG] mailbox name");
    } else if (cmd.verb == "SELECT") {
      // Returning false after the drop ends the script for this connection; the other branches
      // return true to go on to the next command.
      c.drop();
      return false;
    } else {
      c.reply(cmd, "OK done");
    }
    return true;
  }));
  auto first = open_inbox_session(account("me@example.com"), {}, store_);
  EXPECT_EQ(first.error(), "打开 INBOX 失败：Bad Response: [CLIENTBUG] mailbox name");
  auto second = open_inbox_session(account("me@example.com"), {}, store_);
  // A line that went down is said in words, the client's text kept as the detail.
  EXPECT_EQ(second.error(),
            "打开 INBOX "
            "失败：与邮件服务器的连接中途断开了（网络不稳定或服务器断开了连接）：请检查网络，稍后再"
            "试。详情：Connection Lost");
}

// ID has to go out after LOGIN and before SELECT, and just for NetEase accounts. The command tags
// and the progress stages both pin that order, so moving the ID step breaks this test in two
// places.
TEST_F(ScriptedImap, SendsIdToNeteaseBeforeSelect) {
  // Like NetEase: SELECT is refused with "Unsafe Login" until the client identified itself.
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
    // Remembers which connection last sent ID, with 0 for none. Comparing it with the current
    // number means each connection has to identify itself: after ID on connection 1, a SELECT
    // there passes, but a SELECT on connection 2 finds another number and is refused.
    static thread_local int identified_on = 0;
    if (cmd.verb == "ID") {
      identified_on = c.number();
      // The untagged ID line comes before the tagged OK, so the client has to read past it to find
      // the end of the command.
      c.send("* ID (\"name\" \"scripted\")\r\n");
      c.reply(cmd, "OK ID completed");
    } else if (cmd.verb == "SELECT" && identified_on != c.number()) {
      c.reply(cmd, "NO SELECT Unsafe Login. Please contact kefu@188.com for help");
    } else if (cmd.verb == "SELECT") {
      c.send("* 0 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n");
      c.reply(cmd, "OK [READ-WRITE] SELECT completed");
    } else {
      c.reply(cmd, "OK done");
    }
    return true;
  }));
  auto netease = open_inbox_session(account("me@163.com"), recorder(), store_);
  ASSERT_TRUE(netease) << netease.error();
  (void)(*netease)->logout();
  // The port is asked of the running server, so the expected stage texts are put together here
  // instead of being fixed strings.
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(stages_, (std::vector<std::string>{"connecting:127.0.0.1:" + port, "tls:127.0.0.1",
                                               "authenticating", "identifying:网易 IMAP ID",
                                               "opening_inbox"}));
  EXPECT_EQ(server_->lines(),
            (std::vector<std::string>{
                "A1 LOGIN \"me@163.com\" \"secret\"",
                "A2 ID (\"name\" \"Tandrel\" \"version\" \"0.2.1\" \"vendor\" \"OstiVane\" "
                "\"support-url\" \"https://www.ostivane.com\")",
                "A3 SELECT \"INBOX\"", "A4 LOGOUT"}));

  // Another provider sends no ID, so this server refuses its SELECT with the general hint.
  stages_.clear();
  // Same server, but an account with no NetEase domain in its address or host. No "identifying"
  // stage appears, SELECT is refused, and the hint is the general one although the server's words
  // are the same.
  auto other = open_inbox_session(account("me@example.com"), recorder(), store_);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(),
            "打开 INBOX 失败：邮箱服务器拒绝了本次 IMAP 登录，请确认已开启 "
            "IMAP，并使用客户端授权码或应用专用密码。服务器响应：No Response: SELECT Unsafe "
            "Login. Please contact kefu@188.com for help");
  EXPECT_EQ(stages_, (std::vector<std::string>{"connecting:127.0.0.1:" + port, "tls:127.0.0.1",
                                               "authenticating", "opening_inbox"}));
}

// The password travels inside a quoted IMAP string. Spaces at its ends must survive, quotes and
// backslashes must be escaped, and a line break cannot be carried at all, since a line feed would
// end the command in the middle of the password.
TEST_F(ScriptedImap, QuotesThePasswordAndRefusesLineBreaks) {
  serve(answering_login("OK logged in"));
  MailboxAccount a = account("me@example.com");
  a.credential_ref = "keychain://tandrel/imap/mailbox_1";
  ASSERT_TRUE(
      store_.write(CredentialKey::make(CredentialKind::Imap, "mailbox_1"), " pa\"ss\\word "));
  auto ok = open_inbox_session(a, {}, store_);
  ASSERT_TRUE(ok) << ok.error();
  // Ends the first session before the second is opened.
  ok->reset();
  // Overwrites the same key, so the account needs no change and the next opening reads the new
  // secret.
  ASSERT_TRUE(store_.write(CredentialKey::make(CredentialKind::Imap, "mailbox_1"), "two\nlines"));
  auto refused = open_inbox_session(a, {}, store_);
  ASSERT_FALSE(refused);
  // The client's text ends in the line feed itself, which the trimming of the text removes.
  EXPECT_EQ(refused.error(), "IMAP 登录失败：Invalid character in input:");
  std::vector<std::string> lines = server_->lines();
  ASSERT_FALSE(lines.empty());
  // The first command shows both the escaping and the spaces kept at either end of the password.
  EXPECT_EQ(lines.front(), "A1 LOGIN \"me@example.com\" \" pa\\\"ss\\\\word \"");
  // The part before the line break must not have been sent either. Searching each received line
  // for "two" shows that LOGIN was refused before a piece of the password went out.
  for (const auto& l : lines) EXPECT_EQ(l.find("two"), std::string::npos);
}

// open_inbox_session does not retry by itself. With the first connection cut before TLS, its
// single attempt fails although a second would get through; the repeat belongs to
// fetch_new_messages, tested next.
TEST_F(ScriptedImap, OneAttemptEndsWithTheInterruptedHandshake) {
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
          if (cmd.verb == "UID") {
            c.send("* SEARCH\r\n");
          }
          c.reply(cmd, "OK done");
          return true;
        }),
        /*drop_before_tls=*/1);
  MailboxAccount a = account("me@example.com");
  // One attempt: the interrupted handshake is the answer.
  auto once = open_inbox_session(a, {}, store_);
  ASSERT_FALSE(once);
  // The line went down: that is what it says, with the port to check only should it happen
  // every time.
  EXPECT_EQ(
      once.error(),
      "IMAP TLS 握手失败：连接在 TLS 握手途中断开了：请检查网络，稍后再试；如果每次都断在这里，"
      "请确认端口是服务器的 IMAP SSL/TLS 端口（通常是 993）。详情：the handshake process was "
      "interrupted");
}

// The same cut connection as before, but here the caller opens the session again and the fetch
// succeeds. The user sees connecting and TLS announced twice, with the attempt number on the
// second TLS stage.
TEST_F(ScriptedImap, NewMailFetchMakesASecondAttempt) {
  serve(testing::simple_imap_script([](ScriptedImapConnection& c, const ImapCommand& cmd) {
          // A SEARCH answer without numbers means that nothing matched, so the fetch ends with an
          // empty list and the "no new mail" stage.
          if (cmd.verb == "UID") c.send("* SEARCH\r\n");
          c.reply(cmd, "OK done");
          return true;
        }),
        /*drop_before_tls=*/1);
  auto r = fetch_new_messages(account("me@example.com"), std::nullopt, recorder(), store_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->messages.empty());
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(stages_, (std::vector<std::string>{"connecting:127.0.0.1:" + port, "tls:127.0.0.1",
                                               "connecting:127.0.0.1:" + port,
                                               "tls:127.0.0.1（第 2 次尝试）", "authenticating",
                                               "opening_inbox", "searching", "fetching:无新邮件"}));
  // The cut connection sent no command, so the tags are those of the second one: LOGIN is A1,
  // SELECT A2, the UID search A3 and LOGOUT A4. An added ID or fetch command would shift this last
  // tag.
  EXPECT_EQ(server_->lines().back(), "A4 LOGOUT");
}

TEST_F(ScriptedImap, UntrustedCertificateFailsTheHandshake) {
  serve(answering_login("OK"), 0, /*untrusted=*/true);
  auto r = open_inbox_session(account("me@example.com"), {}, store_);
  ASSERT_FALSE(r);
  // Just the beginning and the start of the detail are compared, because the rest of the
  // certificate error is the TLS library's wording.
  EXPECT_TRUE(r.error().starts_with("IMAP TLS 握手失败：无法验证「127.0.0.1」的证书")) << r.error();
  EXPECT_NE(r.error().find("。详情：certificate verify failed"), std::string::npos) << r.error();
  // No command arrived, so the password was not sent to a server whose certificate failed the
  // check.
  EXPECT_TRUE(server_->lines().empty());
}

// The host is given with spaces around it, as a user might paste it. It has to be trimmed before
// it is resolved and before the certificate is compared with it.
TEST_F(ScriptedImap, ConnectsByHostNameThroughEveryAddress) {
  serve(answering_login("OK"));
  // "localhost" may resolve to ::1 first, where nothing listens; the next address answers, and
  // the certificate is checked against the name.
  MailboxAccount a = account_for("me@example.com", " localhost ", server_->port());
  auto r = open_inbox_session(a, {}, store_);
  ASSERT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace tandrel
