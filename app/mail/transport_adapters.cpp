#include "app/mail/transport_adapters.h"

#include <fmt/format.h>

#include "app/mail/sent_folder.h"
#include "app/mail/smtp/outgoing_mime.h"
#include "core/text/redaction.h"
#include "core/text/text_helpers.h"

namespace tandrel {

// Server replies can be long; the stored error keeps their start.
constexpr size_t kSmtpErrorChars = 480;

AppResult<SentMail> send_outgoing_mail(const SmtpSendSettings& settings,
                                       const OutgoingMessage& message,
                                       const MailAccepted& accepted) {
  auto mail = build_outgoing_mail(message, settings.from_address, settings.display_name);
  if (!mail) return unexpected(std::move(mail).error());
  SentMail sent{std::move(mail->message_id), std::move(mail->raw)};
  auto delivered =
      smtp_deliver(settings, mail->envelope_from, mail->envelope_recipients, sent.raw, [&] {
        if (accepted) accepted(sent);
      });
  if (!delivered) {
    const auto& e = delivered.error();
    // A server that quotes what it was sent quotes the login, or its base64 lines: cleaned here,
    // before the text is cut short (a cut form would no longer be found) and goes anywhere.
    SecretRegistry login;
    login.add_login(settings.username, settings.password);
    std::string text = e.text;
    login.redact(text);
    if (e.tls_setup) {
      return unexpected(AppError::Validation(fmt::format("初始化 SMTP TLS 失败：{}", text)));
    }
    return unexpected(AppError::Validation(
        fmt::format("SMTP 发送失败：{}", truncate_chars(text, kSmtpErrorChars))));
  }
  return sent;
}

AppResult<SentMail> SmtpMailSender::send(const SmtpSendSettings& settings,
                                         const OutgoingMessage& message,
                                         const MailAccepted& accepted) {
  return send_outgoing_mail(settings, message, accepted);
}

AppResult<std::string> ImapSentArchiver::archive_sent(const MailboxAccount& account,
                                                      CredentialStore& credentials,
                                                      std::string_view raw) {
  auto folder = append_to_sent_folder(account, kPreferredSentFolder, raw, credentials);
  if (!folder) {
    return unexpected(AppError::Validation(fmt::format("IMAP Sent 归档失败：{}", folder.error())));
  }
  return std::move(*folder);
}

AppResult<std::string> NoopSentArchiver::archive_sent(const MailboxAccount&, CredentialStore&,
                                                      std::string_view) {
  return std::string("(test-sent)");
}

}  // namespace tandrel
