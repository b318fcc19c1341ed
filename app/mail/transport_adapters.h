// The outgoing-mail adapters the service holds: the SMTP sender and the filing of sent messages
// in the account's Sent folder (or nowhere, for a service without a database file).
#pragma once

#include <string>

#include "core/error/core_error.h"
#include "core/records/mailbox_account.h"
#include "core/records/outgoing_message.h"

namespace tandrel {

// Sends outgoing messages. Shared; called from any thread, never under a service lock.
class MailSender {
 public:
  virtual ~MailSender() = default;
  // Sends the message from the account; failures are Adapter errors.
  virtual CoreResult<void> send(const MailboxAccount& account, const OutgoingMessage& message) = 0;
};

// Sending over SMTP. Not wired to a transport yet: every send fails with an Adapter error.
class SmtpMailSender final : public MailSender {
 public:
  CoreResult<void> send(const MailboxAccount& account, const OutgoingMessage& message) override;
};

// Files a sent message; the result is the folder it went to.
class SentArchiver {
 public:
  virtual ~SentArchiver() = default;
  virtual CoreResult<std::string> archive(const MailboxAccount& account,
                                          const OutgoingMessage& message) = 0;
};

// IMAP APPEND to the account's Sent folder. Not wired to IMAP yet: fails with an Adapter error
// in the form "IMAP Sent 归档失败：{}".
class ImapSentArchiver final : public SentArchiver {
 public:
  CoreResult<std::string> archive(const MailboxAccount& account,
                                  const OutgoingMessage& message) override;
};

// Files nothing and reports the folder "(test-sent)".
class NoopSentArchiver final : public SentArchiver {
 public:
  CoreResult<std::string> archive(const MailboxAccount& account,
                                  const OutgoingMessage& message) override;
};

}  // namespace tandrel
