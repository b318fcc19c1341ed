// Shared pieces of the tests that sync from the private Dovecot: trusting its CA for the length
// of a test, an account record that points at it, and a UTF-8 message to seed.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "core/records/mailbox_account.h"
#include "testing/dovecot_peer.h"

namespace tandrel::testing_support {

// Sets an environment variable and restores it when the test ends: the TLS client reads the CA
// file from SSL_CERT_FILE, and later tests must not trust the test CA.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An account of the Dovecot user, the password kept inline rather than in a keychain.
inline MailboxAccount dovecot_account(const testing::DovecotPeer& dovecot, std::string id,
                                      std::string email, std::string password) {
  MailboxAccount account;
  account.id = std::move(id);
  account.email = std::move(email);
  account.imap_host = dovecot.host();
  account.imap_port = dovecot.port();
  account.credential_ref = std::move(password);
  account.status = MailboxStatus::Paused;
  return account;
}

// A plain-text message with an 8-bit UTF-8 body; a non-ASCII subject goes in as an encoded word.
inline std::string utf8_message(const std::string& from, const std::string& to,
                                const std::string& subject, const std::string& message_id,
                                const std::string& date, const std::string& body) {
  return "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\nMessage-ID: <" +
         message_id + ">\nDate: " + date +
         "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body;
}

}  // namespace tandrel::testing_support
