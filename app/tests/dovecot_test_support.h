// Shared pieces of the tests that sync from the private Dovecot: trusting its CA for the length
// of a test, one Dovecot shared by the tests of a suite, an account record that points at it, and
// a UTF-8 message to seed.
#pragma once

#include <cstdlib>
#include <functional>
#include <initializer_list>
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

// The Dovecot the tests of a suite share, mixed into the fixture beside its gtest base: the
// fixture's SetUpTestSuite calls start_dovecot and its TearDownTestSuite stop_dovecot; each test
// skips when peer_ is null and otherwise calls trust_dovecot first.
class DovecotSuite {
 protected:
  // Starts the peer and runs `prepare` on it (adding users, seeding mail). When either fails,
  // peer_ stays null and why_ holds the reason.
  static void start_dovecot(
      const std::function<bool(testing::DovecotPeer&, std::string&)>& prepare) {
    why_ = new std::string;
    peer_ = testing::DovecotPeer::start(*why_).release();
    if (peer_ && !prepare(*peer_, *why_)) {
      delete peer_;
      peer_ = nullptr;
    }
  }
  static void stop_dovecot() {
    delete peer_;
    peer_ = nullptr;
    delete why_;
    why_ = nullptr;
  }
  // Trusts the peer's CA until the test ends (peer_ must be running).
  void trust_dovecot() { cert_file_.emplace("SSL_CERT_FILE", peer_->ca().ca_pem); }

  static inline testing::DovecotPeer* peer_ = nullptr;
  static inline std::string* why_ = nullptr;
  std::optional<ScopedEnv> cert_file_;
};

// Adds each user with the password "pw-" + user and a special-use Sent folder; false, with the
// reason in `why`, at the first that fails.
inline bool add_users(testing::DovecotPeer& peer, std::initializer_list<const char*> users,
                      std::string& why) {
  for (const char* user : users) {
    if (!peer.add_user(user, std::string("pw-") + user, testing::SentLayout::SpecialUse, why)) {
      return false;
    }
  }
  return true;
}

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
