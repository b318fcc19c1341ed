// The outgoing-mail adapters the service holds: the SMTP sender and the filing of sent messages
// in the account's Sent folder (or nowhere, for a service without a database file).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "core/records/mailbox_account.h"
#include "core/records/outgoing_message.h"
#include "mailwire/smtp/smtp_transport.h"

namespace tandrel {

// What a successful send gives back.
struct SentMail {
  std::string message_id;  // the Message-ID header's value, "<id@domain>"
  std::string raw;         // the whole message exactly as handed to the server
};

// Told the moment the server has taken the message, with what it was sent; on the sending
// thread, before the connection is closed.
using MailAccepted = std::function<void(const SentMail&)>;

// Sends outgoing messages. Shared; called from any thread, never under a service lock.
class MailSender {
 public:
  virtual ~MailSender() = default;
  // Builds and sends the message with the account's connection settings, calling `accepted`
  // once when the server has accepted it; a send that did so succeeds. Every failure is
  // AppError::Validation; nothing was sent when one occurs.
  virtual AppResult<SentMail> send(const SmtpSendSettings& settings, const OutgoingMessage& message,
                                   const MailAccepted& accepted) = 0;
};

// Builds the message on GMime and sends it on libcurl, one connection per message. A failed
// exchange is "SMTP 发送失败：{}" with the client's text cut to 480 characters (then "...");
// a failed TLS set-up "初始化 SMTP TLS 失败：{}".
class SmtpMailSender final : public MailSender {
 public:
  AppResult<SentMail> send(const SmtpSendSettings& settings, const OutgoingMessage& message,
                           const MailAccepted& accepted) override;
};

// The send of SmtpMailSender.
AppResult<SentMail> send_outgoing_mail(const SmtpSendSettings& settings,
                                       const OutgoingMessage& message,
                                       const MailAccepted& accepted);

// Files a sent message; the result is the folder it went to.
class SentArchiver {
 public:
  virtual ~SentArchiver() = default;
  // Appends the raw sent bytes to the account's Sent folder, logging in with the account's IMAP
  // password. A failure is AppError::Validation.
  virtual AppResult<std::string> archive_sent(const MailboxAccount& account,
                                              CredentialStore& credentials,
                                              std::string_view raw) = 0;
};

// IMAP APPEND to the account's Sent folder; a failure text t becomes
// AppError::Validation "IMAP Sent 归档失败：{t}".
class ImapSentArchiver final : public SentArchiver {
 public:
  AppResult<std::string> archive_sent(const MailboxAccount& account, CredentialStore& credentials,
                                      std::string_view raw) override;
};

// Files nothing, touches no network, and reports the folder "(test-sent)".
class NoopSentArchiver final : public SentArchiver {
 public:
  AppResult<std::string> archive_sent(const MailboxAccount& account, CredentialStore& credentials,
                                      std::string_view raw) override;
};

}  // namespace tandrel
