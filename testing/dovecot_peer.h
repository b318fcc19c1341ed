// A private Dovecot IMAP server for tests: implicit TLS on 127.0.0.1 with a certificate of the
// test CA, users from a passwd file, Maildir homes under a temporary folder, and the ID log on.
// Each test suite starts its own and stops it when the peer is dropped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_ca.h"

namespace tandrel::testing {

// How a user's Sent folder is set up.
enum class SentLayout {
  SpecialUse,  // "Sent", marked \Sent
  SentItems,   // "sent items", no special-use flag
  Chinese,     // "已发送" (modified UTF-7 on the wire), no special-use flag
  None,        // no Sent folder at all
};

class DovecotPeer {
 public:
  // Starts Dovecot under a fresh temporary folder. Null, with the reason in `why`, when dovecot
  // is missing or does not come up.
  static std::unique_ptr<DovecotPeer> start(std::string& why);
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  const std::string& host() const { return host_; }  // "127.0.0.1"
  uint16_t port() const { return port_; }            // the implicit-TLS listener
  // The plain-text listener, where a TLS handshake fails as on any server's port 143 (its
  // logins are refused without STARTTLS).
  uint16_t plain_port() const { return plain_port_; }
  const TestCa& ca() const { return ca_; }  // trust ca().ca_pem (SSL_CERT_FILE)
  const std::string& dir() const { return dir_; }

  // Adds (or replaces) a user with a password and a Sent folder of the given layout. False, with
  // the reason in `why`, when the files cannot be written.
  bool add_user(const std::string& user, const std::string& password, SentLayout sent,
                std::string& why);

  // Delivers an RFC 5322 message (line ends made CRLF) into the user's INBOX (Maildir/new).
  bool seed(const std::string& user, const std::string& message, std::string& why);

  // Makes Dovecot number the user's INBOX anew at its next opening, as a server does whose index
  // was lost: another UIDVALIDITY, the messages numbered from 1 in the order they came. False,
  // with the reason in `why`, when the files cannot be removed.
  bool renumber(const std::string& user, std::string& why);

  // Removes the messages of the user's INBOX whose Message-ID header holds `message_id`, as a
  // user deleting mail on the server does. False, with the reason in `why`, when doveadm fails.
  bool expunge(const std::string& user, const std::string& message_id, std::string& why);

  // "doveadm fetch" of the given fields ("flags", "uid", "text", ...) for every message of the
  // mailbox; the raw output, or none with the reason.
  std::optional<std::string> fetch(const std::string& user, const std::string& fields,
                                   const std::string& mailbox, std::string& why) const;

  // The flags of every message in the mailbox, one entry per message, in UID order.
  std::vector<std::string> flags(const std::string& user,
                                 const std::string& mailbox = "INBOX") const;

  // The number of messages in the mailbox (-1 when doveadm fails).
  int message_count(const std::string& user, const std::string& mailbox) const;

  // The "ID sent: ..." lines of the log, in order.
  std::vector<std::string> id_log() const;

  // The whole Dovecot log.
  std::string log() const;

 private:
  DovecotPeer() = default;
  std::string dir_;
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 0;
  uint16_t plain_port_ = 0;
  TestCa ca_;
  pid_t master_pid_ = -1;
  unsigned seeded_ = 0;
};

}  // namespace tandrel::testing
