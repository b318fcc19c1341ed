/*
 * Carries a mailbox account from its stored settings to a logged-in IMAP session, and words
 * whatever stops it on the way. open_imap_session drives the steps: settings and password are
 * checked before any network use, a loop repeats only connect and handshake, then greeting, login,
 * ID and the optional SELECT run once, in that order. The lower layers report errors as plain
 * text, so the *_failure_text functions choose their advice by comparing that text. One deadline,
 * fixed before the first attempt, covers the whole session.
 */
#include "app/mail/imap_session.h"

#include <fmt/format.h>
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Passed to connect_tcp next to the session deadline, so a slow connect is bounded by both.
constexpr std::chrono::seconds kConnectTimeout{20};
// Bounds a single read or write on the socket; the session deadline bounds their sum. A server
// that keeps sending small pieces never meets this limit, only the deadline.
constexpr std::chrono::seconds kSocketTimeout{60};

// The hints carry no closing full stop, because imap_failure_text puts "。服务器响应：" straight after
// them.
constexpr std::string_view kGeneralUnsafeLoginHint =
    "邮箱服务器拒绝了本次 IMAP 登录，请确认已开启 IMAP，并使用客户端授权码或应用专用密码";
constexpr std::string_view kNeteaseUnsafeLoginHint =
    "网易邮箱拒绝了 IMAP 登录，请确认已开启 IMAP/SMTP "
    "并使用客户端授权码；坦德尔已在选箱前发送 IMAP ID，如仍失败请检查授权码或账号安全限制";

// The ID parameters the client announces, in order.
constexpr std::string_view kImapIdFields[] = {
    "name",   "Tandrel",  "version",     "0.2.1",
    "vendor", "OstiVane", "support-url", "https://www.ostivane.com",
};

// NetEase by the configured host when there is one, else by the address.
bool account_is_netease(const MailboxAccount& account) {
  if (account.imap_host && is_netease_host(*account.imap_host)) return true;
  return is_netease_host(account.email);
}

}  // namespace

MailResult<std::string> resolve_mailbox_password(const MailboxAccount& account,
                                                 CredentialStore& credentials) {
  // The view points into account.credential_ref, so nothing is copied until a return; a missing
  // reference and a blank one both end as empty and share one error.
  std::string_view ref =
      account.credential_ref ? trim_unicode_whitespace(*account.credential_ref) : "";
  if (ref.empty()) return unexpected(std::string("未配置凭据"));
  // Anything without the keychain prefix is the password itself, returned without the surrounding
  // white space. The prefix test is case-sensitive.
  if (!ref.starts_with("keychain://")) return std::string(ref);
  auto key = parse_credential_ref(ref);
  if (!key) return unexpected(fmt::format("钥匙串凭据引用无效：{}", key.error().to_string()));
  auto secret = credentials.read(*key);
  if (!secret) return unexpected(fmt::format("读取系统钥匙串失败：{}", secret.error().to_string()));
  // A read that succeeds may still hold no entry, or only white space; both are reported as a
  // missing credential so that no blank password is sent to the server.
  if (!*secret || trim_unicode_whitespace(**secret).empty()) {
    return unexpected(
        std::string("系统钥匙串中找不到该邮箱凭据，请在「邮箱账户」中编辑并重新填写密码"));
  }
  // Unlike the plain reference, the stored secret keeps its outer white space: the trim above
  // serves only the blank test.
  return std::move(**secret);
}

MailResult<imap::Socket> connect_with_timeout(std::string_view host, uint16_t port,
                                              const imap::IoDeadline& deadline) {
  return imap::connect_tcp(host, port, kConnectTimeout, deadline);
}

bool is_netease_host(std::string_view host_or_email) {
  std::string lowered = ascii_lowercase(host_or_email);
  for (std::string_view domain : {"163.com", "126.com", "yeah.net", "netease"}) {
    if (lowered.find(domain) != std::string::npos) return true;
  }
  return false;
}

std::string quote_imap_string(std::string_view text) { return imap::quote_string(text); }

std::string imap_failure_text(std::string_view label, const MailboxAccount& account,
                              std::string_view error) {
  std::string_view e = trim_unicode_whitespace(error);
  // Only the search uses the lowered copy; the message shows the server's answer in its own letter
  // case.
  if (ascii_lowercase(e).find("unsafe login") != std::string::npos) {
    std::string_view hint =
        account_is_netease(account) ? kNeteaseUnsafeLoginHint : kGeneralUnsafeLoginHint;
    return fmt::format("{}：{}。服务器响应：{}", label, hint, e);
  }
  return fmt::format("{}：{}", label, e);
}

namespace {

// Compares whole texts, not parts, so callers trim first; a text with one extra word does not
// match.
bool any_of_texts(std::string_view text, std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (text == t) return true;
  }
  return false;
}

std::string with_detail(std::string_view label, std::string_view advice, std::string_view error) {
  return fmt::format("{}：{}。详情：{}", label, advice, error);
}

constexpr std::string_view kLineCutAdvice =
    "与邮件服务器的连接中途断开了（网络不稳定或服务器断开了连接）：请检查网络，稍后再试";
// A line that goes down before the server has said who it is may also be a port of another
// service that drops what it does not understand.
constexpr std::string_view kEarlyCutAdvice =
    "请检查网络，稍后再试；如果每次都断在这里，请确认端口是服务器的 IMAP SSL/TLS 端口（通常是 "
    "993）";

}  // namespace

// Works from the text alone, as no error code reaches this point. The system messages come from
// strerror at run time, so they match when the transport wrote its error with the same call and
// locale. The "unexpected eof" test takes a prefix, since more detail may follow it.
bool is_line_cut(std::string_view error) {
  const std::string_view e = trim_unicode_whitespace(error);
  return any_of_texts(e, {"Connection Lost", "the handshake process was interrupted",
                          std::strerror(ECONNRESET), std::strerror(EPIPE),
                          std::strerror(ECONNABORTED), std::strerror(ETIMEDOUT)}) ||
         e.starts_with("unexpected eof");
}

// Unlike imap_failure_text it takes no account and gives no login hint, so callers past the login
// use it for plain exchanges.
std::string exchange_failure_text(std::string_view label, std::string_view error) {
  const std::string_view e = trim_unicode_whitespace(error);
  if (is_line_cut(e)) return with_detail(label, kLineCutAdvice, e);
  return fmt::format("{}：{}", label, e);
}

// Tests run from the most specific cause to the general advice. is_line_cut is not used here:
// ETIMEDOUT before a connection exists means that nobody answered, whereas is_line_cut would call
// it a line that broke.
std::string connect_failure_text(std::string_view host, uint16_t port, std::string_view error) {
  constexpr std::string_view kLabel = "连接 IMAP 服务器失败";
  const std::string_view e = trim_unicode_whitespace(error);
  // The deadline text is returned bare, because none of the advice about address or port applies
  // when the session simply ran out of time.
  if (e == imap::kDeadlinePassed) return fmt::format("{}：{}", kLabel, e);
  // The texts the resolver and the system give, compared as this system writes them.
  const bool unknown_host =
      any_of_texts(e, {gai_strerror(EAI_NONAME), gai_strerror(EAI_AGAIN), gai_strerror(EAI_FAIL),
                       gai_strerror(EAI_NODATA), "未解析到任何地址"});
  if (unknown_host) {
    return with_detail(kLabel,
                       fmt::format("找不到服务器「{}」：请检查 IMAP 服务器地址是否拼写正确（例如 "
                                   "imap.example.com），以及这台电脑能否上网",
                                   host),
                       e);
  }
  if (e == std::strerror(ECONNREFUSED)) {
    return with_detail(kLabel,
                       fmt::format("{}:{} 拒绝连接，这个端口上没有邮件服务：请检查端口（IMAP 的 "
                                   "SSL/TLS 端口通常是 993）和服务器地址",
                                   host, port),
                       e);
  }
  if (any_of_texts(
          e, {std::strerror(ETIMEDOUT), std::strerror(EHOSTUNREACH), std::strerror(ENETUNREACH)})) {
    return with_detail(
        kLabel, fmt::format("{}:{} 没有应答：请检查服务器地址、端口和网络，稍后再试", host, port),
        e);
  }
  return with_detail(kLabel, "请检查服务器地址、端口和网络", e);
}

std::string tls_failure_text(std::string_view host, uint16_t port, std::string_view error) {
  constexpr std::string_view kLabel = "IMAP TLS 握手失败";
  const std::string_view e = trim_unicode_whitespace(error);
  if (e == imap::kDeadlinePassed) return fmt::format("{}：{}", kLabel, e);
  // A cut must be tested before the last return, which blames the port for every remaining error.
  if (is_line_cut(e)) {
    return with_detail(kLabel, fmt::format("连接在 TLS 握手途中断开了：{}", kEarlyCutAdvice), e);
  }
  // A prefix test, because the reason for the refusal follows these words; the whole text stays
  // visible as the detail.
  if (e.starts_with("certificate verify failed")) {
    return with_detail(kLabel,
                       fmt::format("无法验证「{}」的证书：请确认服务器地址填写正确（证书要与地址"
                                   "相符）；若地址无误，请联系邮箱服务商",
                                   host),
                       e);
  }
  return with_detail(kLabel,
                     fmt::format("端口 {} 没有按 SSL/TLS 应答：坦德尔用 SSL/TLS 直接连接 IMAP，"
                                 "请填写服务器的 IMAP SSL/TLS 端口（通常是 993），不要填明文端口"
                                 "（如 143）或其他服务的端口",
                                 port),
                     e);
}

std::string greeting_failure_text(uint16_t port, std::string_view error) {
  constexpr std::string_view kLabel = "读取 IMAP 服务器问候失败";
  const std::string_view e = trim_unicode_whitespace(error);
  if (e == imap::kDeadlinePassed) return fmt::format("{}：{}", kLabel, e);
  // Same order as for the handshake: what is neither the deadline nor a cut is taken as a service
  // that does not speak IMAP.
  if (is_line_cut(e)) {
    return with_detail(kLabel, fmt::format("连接在收到服务器问候前断开了：{}", kEarlyCutAdvice), e);
  }
  return with_detail(kLabel,
                     fmt::format("端口 {} 上的服务不是 IMAP（例如填成了发信 SMTP 的 465 端口）："
                                 "请检查端口，IMAP 的 SSL/TLS 端口通常是 993",
                                 port),
                     e);
}

std::string login_failure_text(const MailboxAccount& account, std::string_view error) {
  constexpr std::string_view kLabel = "IMAP 登录失败";
  const std::string_view e = trim_unicode_whitespace(error);
  // A refusal mentioning "unsafe login" is kept out of this branch, since its cause is the
  // account's client settings rather than a mistyped password; it falls through to
  // imap_failure_text, which has the fitting hint.
  if (e.starts_with("No Response:") &&
      ascii_lowercase(e).find("unsafe login") == std::string::npos) {
    return with_detail(kLabel,
                       "服务器拒绝了账号或密码：请检查邮箱地址和密码；很多邮箱要求填写应用专用密码"
                       "或客户端授权码，而不是网页登录密码",
                       e);
  }
  if (is_line_cut(e)) return exchange_failure_text(kLabel, e);
  return imap_failure_text(kLabel, account, e);
}

// Runs after LOGIN and before SELECT in open_imap_session; the NetEase hint tells the user that
// the ID went out before the mailbox was opened, so moving the call would make that text untrue.
MailResult<void> send_imap_id(ImapSession& session, const MailboxAccount& account,
                              const SyncProgressSink& sink) {
  if (!account_is_netease(account)) return {};
  report_sync_stage(sink, account, MailboxSyncStage::Identifying, std::string("网易 IMAP ID"),
                    false, true);
  std::string fields;
  // Names and values alternate in the array, so it must keep an even length. The result begins: ID
  // ("name" "Tandrel" "version" "0.2.1" and goes on to the closing parenthesis.
  for (std::string_view f : kImapIdFields) {
    if (!fields.empty()) fields += ' ';
    fields += quote_imap_string(f);
  }
  auto done = session.run_command("ID (" + fields + ")");
  if (!done) return unexpected(imap_failure_text("发送 IMAP ID 失败", account, done.error()));
  return {};
}

MailResult<std::unique_ptr<ImapSession>> open_imap_session(const MailboxAccount& account,
                                                           const SyncProgressSink& sink,
                                                           CredentialStore& credentials,
                                                           const ImapOpenOptions& options) {
  // Refused before the credential is read, as the login below sends a password and has no token
  // form.
  if (account.auth_type == AuthType::OAuth) {
    return unexpected(std::string("当前 IMAP 适配器暂不支持 OAuth，请使用应用专用密码或密码"));
  }
  std::string host(account.imap_host ? trim_unicode_whitespace(*account.imap_host) : "");
  if (host.empty()) return unexpected(std::string("未配置 IMAP 服务器"));
  uint16_t port = account.imap_port.value_or(kDefaultImapPort);
  auto password = resolve_mailbox_password(account, credentials);
  if (!password) return unexpected(password.error());
  auto config = imap::TlsConfig::create();
  if (!config) return unexpected(fmt::format("初始化 TLS 失败：{}", config.error()));

  // The stream checks the deadline before every read and write for the rest of the session, so
  // it holds whoever uses the session afterwards too.
  const imap::IoDeadline deadline = imap::IoDeadline::after(current_clock(), options.time_limit);
  std::unique_ptr<imap::ByteStream> stream;
  std::string last_failure;
  // Zero or a negative count becomes 1, so the loop body runs at least once and last_failure is
  // set whenever no stream results.
  int attempts = options.attempts < 1 ? 1 : options.attempts;
  for (int attempt = 1; attempt <= attempts && !stream; ++attempt) {
    // Replaces the failure of the previous attempt: with the time used up, the user sees the
    // deadline text instead.
    if (imap::deadline_passed(deadline)) {
      last_failure = connect_failure_text(host, port, imap::kDeadlinePassed);
      break;
    }
    report_sync_stage(sink, account, MailboxSyncStage::Connecting, fmt::format("{}:{}", host, port),
                      false, true);
    auto socket = connect_with_timeout(host, port, deadline);
    if (!socket) {
      last_failure = connect_failure_text(host, port, socket.error());
      continue;
    }
    // Both limits are set before the handshake takes the socket over, so they hold during it too.
    // A failure here returns at once, without using up the other attempts.
    if (auto r = imap::set_read_timeout(*socket, kSocketTimeout); !r) {
      return unexpected(fmt::format("配置 IMAP 读超时失败：{}", r.error()));
    }
    if (auto w = imap::set_write_timeout(*socket, kSocketTimeout); !w) {
      return unexpected(fmt::format("配置 IMAP 写超时失败：{}", w.error()));
    }
    report_sync_stage(sink, account, MailboxSyncStage::Tls,
                      attempt == 1 ? host : fmt::format("{}（第 {} 次尝试）", host, attempt), false,
                      true);
    // The socket is moved away, so each attempt connects anew; the TLS configuration is only
    // borrowed and serves them all.
    auto tls = imap::tls_handshake(*config, std::move(*socket), host, deadline);
    if (!tls) {
      last_failure = tls_failure_text(host, port, tls.error());
      continue;
    }
    stream = std::move(*tls);
  }
  if (!stream) return unexpected(last_failure);

  // From here on nothing is retried: a failed step returns its text and the unique_ptr destroys
  // the session.
  auto session = std::make_unique<ImapSession>(std::move(stream));
  if (auto g = session->read_greeting(); !g) {
    return unexpected(greeting_failure_text(port, g.error()));
  }
  report_sync_stage(sink, account, MailboxSyncStage::Authenticating, std::nullopt, false, true);
  if (auto l = session->login(account.email, *password); !l) {
    return unexpected(login_failure_text(account, l.error()));
  }
  if (auto id = send_imap_id(*session, account, sink); !id) return unexpected(id.error());
  if (options.select_inbox) {
    report_sync_stage(sink, account, MailboxSyncStage::OpeningInbox, std::nullopt, false, true);
    if (auto s = session->select("INBOX"); !s) {
      // A broken line gets the network advice; other refusals go through imap_failure_text, since
      // an "unsafe login" answer can also come at SELECT.
      return unexpected(is_line_cut(s.error())
                            ? exchange_failure_text("打开 INBOX 失败", s.error())
                            : imap_failure_text("打开 INBOX 失败", account, s.error()));
    }
  }
  return session;
}

MailResult<std::unique_ptr<ImapSession>> open_inbox_session(const MailboxAccount& account,
                                                            const SyncProgressSink& sink,
                                                            CredentialStore& credentials) {
  return open_imap_session(account, sink, credentials, ImapOpenOptions{});
}

}  // namespace tandrel
