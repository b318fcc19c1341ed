#include "app/mail/transport_adapters.h"

namespace tandrel {

CoreResult<void> SmtpMailSender::send(const MailboxAccount&, const OutgoingMessage&) {
  return unexpected(CoreError::Adapter("SMTP sending is not built yet"));
}

CoreResult<std::string> ImapSentArchiver::archive(const MailboxAccount&, const OutgoingMessage&) {
  return unexpected(CoreError::Adapter("IMAP Sent 归档失败：IMAP filing is not built yet"));
}

CoreResult<std::string> NoopSentArchiver::archive(const MailboxAccount&, const OutgoingMessage&) {
  return std::string("(test-sent)");
}

}  // namespace tandrel
