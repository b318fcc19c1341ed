// Opening an authenticated IMAP session for a mailbox account: the password from the credential
// store, a TCP connection with time limits, TLS, LOGIN, the ID command for NetEase servers and
// SELECT INBOX. Every failure is one user-facing Chinese text ("{label}：{cause}").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/credentials/credential_store.h"
#include "app/mail/sync_progress.h"
#include "core/records/mailbox_account.h"
#include "core/util/expected.h"
#include "mailwire/imap/imap_client.h"
#include "mailwire/imap/tls_stream.h"

namespace tandrel {

// A value of the mail transport or the user-facing text of its failure.
template <class T>
using MailResult = Expected<T, std::string>;

// A logged-in IMAP session (with INBOX selected when opened by open_inbox_session). The caller
// owns it and ends it with logout() (result ignored) or by dropping it.
using ImapSession = imap::ImapClient;

inline constexpr uint16_t kDefaultImapPort = 993;

// The IMAP password: a plain older reference is the password itself (trimmed); a "keychain://"
// reference is read from the store, untrimmed. Fails with "未配置凭据", "钥匙串凭据引用无效：{}",
// "读取系统钥匙串失败：{}" or the "not found in the keychain" text.
MailResult<std::string> resolve_mailbox_password(const MailboxAccount& account,
                                                 CredentialStore& credentials);

// How long one IMAP session may last, from the moment it starts connecting to its end, counted on
// the process clock; each read and write also has its own 60 s limit. A server that answers a
// byte at a time would otherwise hold the session, and the thread that waits for it, for ever.
inline constexpr std::chrono::seconds kImapSessionTimeLimit{300};

// A TCP connection to the first resolved address that answers within 20 s each, and before the
// deadline. The error is the resolver's or the last address's text; "未解析到任何地址" when
// nothing resolves.
MailResult<imap::Socket> connect_with_timeout(std::string_view host, uint16_t port,
                                              const imap::IoDeadline& deadline);

// How a session is opened. open_inbox_session uses the defaults; the new-mail fetch makes two
// connect-and-handshake attempts; the Sent-folder archive selects nothing and reports nothing.
// Every session keeps to its time limit: once it has passed, no attempt starts, and the
// handshake and every later exchange fail with imap::kDeadlinePassed. There is no session
// without one.
struct ImapOpenOptions {
  int attempts = 1;
  bool select_inbox = true;
  std::chrono::seconds time_limit = kImapSessionTimeLimit;
};

// The session opening with the given options; progress goes to `sink` (may be empty).
MailResult<std::unique_ptr<ImapSession>> open_imap_session(const MailboxAccount& account,
                                                           const SyncProgressSink& sink,
                                                           CredentialStore& credentials,
                                                           const ImapOpenOptions& options);

// A logged-in session with INBOX selected (one connection attempt), or the failure text.
MailResult<std::unique_ptr<ImapSession>> open_inbox_session(const MailboxAccount& account,
                                                            const SyncProgressSink& sink,
                                                            CredentialStore& credentials);

// Sends the RFC 2971 ID for NetEase servers (by host, else by address) after reporting
// "identifying"; does nothing for any other server. Fails with "发送 IMAP ID 失败：…".
MailResult<void> send_imap_id(ImapSession& session, const MailboxAccount& account,
                              const SyncProgressSink& sink);

// True when the ASCII-lowered text contains 163.com, 126.com, yeah.net or "netease" (a plain
// substring test; host names and addresses alike).
bool is_netease_host(std::string_view host_or_email);

// The IMAP quoted string of the text.
std::string quote_imap_string(std::string_view text);

// The user-facing texts of a session that could not be opened, each "{label}：{what to check}。
// 详情：{what the system or server said}", so that the page can show the advice and keep the detail
// behind "详情". By step:
// - connect_failure_text: the host not found (the resolver's texts), the port refused, no answer
//   (timed out or unreachable), else a general advice; the session's deadline stays as it was.
// - tls_failure_text: a certificate that cannot be verified, else a port that does not speak
//   SSL/TLS (a plain-text port such as 143, or a service other than IMAP).
// - greeting_failure_text: a TLS port whose service does not greet as an IMAP server.
// - login_failure_text: a refusal of the server (NO) names the password and app passwords; the
//   unsafe-login refusals keep their own hint (imap_failure_text); other failures are shown as
//   they are.
// A line that went down on the way (is_line_cut) is said as such at every step, since the user's
// settings are then not what failed: in the handshake and before the greeting with the port as
// the thing to check should it happen every time.
std::string connect_failure_text(std::string_view host, uint16_t port, std::string_view error);
std::string tls_failure_text(std::string_view host, uint16_t port, std::string_view error);
std::string greeting_failure_text(uint16_t port, std::string_view error);
std::string login_failure_text(const MailboxAccount& account, std::string_view error);

// Whether the error text of a stream or of the IMAP client says the line went down: the peer
// closed it (imap "Connection Lost", a handshake "interrupted"), reset it, or stopped answering
// within the socket's time limit.
bool is_line_cut(std::string_view error);

// The text of an exchange that failed after the session opened (search, fetch, backfill,
// attachment): "{label}：{e}", or, for a line that went down, "{label}：{what happened and what to
// do}。详情：{e}". e is trimmed.
std::string exchange_failure_text(std::string_view label, std::string_view error);

// "{label}：{e}", or "{label}：{hint}。服务器响应：{e}" when e mentions "unsafe login" (NetEase
// hint for NetEase accounts, the general hint otherwise); e is trimmed.
std::string imap_failure_text(std::string_view label, const MailboxAccount& account,
                              std::string_view error);

}  // namespace tandrel
