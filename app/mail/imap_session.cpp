#include "app/mail/imap_session.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::chrono::seconds kConnectTimeout{20};
constexpr std::chrono::seconds kSocketTimeout{60};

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
  std::string_view ref =
      account.credential_ref ? trim_unicode_whitespace(*account.credential_ref) : "";
  if (ref.empty()) return unexpected(std::string("未配置凭据"));
  if (!ref.starts_with("keychain://")) return std::string(ref);
  auto key = parse_credential_ref(ref);
  if (!key) return unexpected(fmt::format("钥匙串凭据引用无效：{}", key.error().to_string()));
  auto secret = credentials.read(*key);
  if (!secret) return unexpected(fmt::format("读取系统钥匙串失败：{}", secret.error().to_string()));
  if (!*secret || trim_unicode_whitespace(**secret).empty()) {
    return unexpected(
        std::string("系统钥匙串中找不到该邮箱凭据，请在「邮箱账户」中编辑并重新填写密码"));
  }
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
  if (ascii_lowercase(e).find("unsafe login") != std::string::npos) {
    std::string_view hint =
        account_is_netease(account) ? kNeteaseUnsafeLoginHint : kGeneralUnsafeLoginHint;
    return fmt::format("{}：{}。服务器响应：{}", label, hint, e);
  }
  return fmt::format("{}：{}", label, e);
}

MailResult<void> send_imap_id(ImapSession& session, const MailboxAccount& account,
                              const SyncProgressSink& sink) {
  if (!account_is_netease(account)) return {};
  report_sync_stage(sink, account, "identifying", std::string("网易 IMAP ID"), false, true);
  std::string fields;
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
  int attempts = options.attempts < 1 ? 1 : options.attempts;
  for (int attempt = 1; attempt <= attempts && !stream; ++attempt) {
    if (imap::deadline_passed(deadline)) {
      last_failure = fmt::format("连接 IMAP 服务器失败：{}", imap::kDeadlinePassed);
      break;
    }
    report_sync_stage(sink, account, "connecting", fmt::format("{}:{}", host, port), false, true);
    auto socket = connect_with_timeout(host, port, deadline);
    if (!socket) {
      last_failure = fmt::format("连接 IMAP 服务器失败：{}", socket.error());
      continue;
    }
    if (auto r = imap::set_read_timeout(*socket, kSocketTimeout); !r) {
      return unexpected(fmt::format("配置 IMAP 读超时失败：{}", r.error()));
    }
    if (auto w = imap::set_write_timeout(*socket, kSocketTimeout); !w) {
      return unexpected(fmt::format("配置 IMAP 写超时失败：{}", w.error()));
    }
    report_sync_stage(sink, account, "tls",
                      attempt == 1 ? host : fmt::format("{}（第 {} 次尝试）", host, attempt), false,
                      true);
    auto tls = imap::tls_handshake(*config, std::move(*socket), host, deadline);
    if (!tls) {
      last_failure = fmt::format("IMAP TLS 握手失败：{}", tls.error());
      continue;
    }
    stream = std::move(*tls);
  }
  if (!stream) return unexpected(last_failure);

  auto session = std::make_unique<ImapSession>(std::move(stream));
  if (auto g = session->read_greeting(); !g) {
    return unexpected(fmt::format("读取 IMAP 服务器问候失败：{}", g.error()));
  }
  report_sync_stage(sink, account, "authenticating", std::nullopt, false, true);
  if (auto l = session->login(account.email, *password); !l) {
    return unexpected(imap_failure_text("IMAP 登录失败", account, l.error()));
  }
  if (auto id = send_imap_id(*session, account, sink); !id) return unexpected(id.error());
  if (options.select_inbox) {
    report_sync_stage(sink, account, "opening_inbox", std::nullopt, false, true);
    if (auto s = session->select("INBOX"); !s) {
      return unexpected(imap_failure_text("打开 INBOX 失败", account, s.error()));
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
