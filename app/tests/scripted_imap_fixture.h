// A scripted TLS IMAP server with a trusted test CA for the IMAP tests: SSL_CERT_FILE points at
// the CA while a test runs and is restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/credentials/credential_store.h"
#include "app/mail/sync_progress.h"
#include "core/records/mailbox_account.h"
#include "testing/scripted_imap_server.h"
#include "testing/test_ca.h"

namespace tandrel {

inline MailboxAccount account_for(const std::string& email, const std::string& host,
                                  uint16_t port) {
  MailboxAccount a;
  a.id = "mailbox_1";
  a.email = email;
  a.imap_host = host;
  a.imap_port = port;
  a.credential_ref = "secret";
  return a;
}

// A mail of exactly `bytes` (a few kilobytes at least), made at test time: a line of text and an
// attachment base64 on the wire that fills the rest. Its Message-ID is <big{uid}@example.com>.
inline std::string oversized_mail(uint32_t uid, size_t bytes) {
  const std::string n = std::to_string(uid);
  std::string raw =
      "From: Archive <archive@example.com>\r\nTo: a@example.com\r\nSubject: Archive " + n +
      "\r\nMessage-ID: <big" + n +
      "@example.com>\r\nDate: Wed, 05 Mar 2025 10:00:00 +0800\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
      "see the attachment\r\n--B\r\nContent-Type: application/octet-stream; "
      "name=\"archive.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string tail = "\r\n--B--\r\n";
  const std::string line = std::string(76, 'Q') + "\r\n";
  raw.reserve(bytes);
  while (raw.size() + line.size() + tail.size() <= bytes) raw += line;
  raw.append(bytes - raw.size() - tail.size(), 'Q');
  return raw + tail;
}

// The scripted server and its CA, mixed into a fixture beside its gtest base: the fixture's
// SetUpTestSuite calls make_ca and its TearDownTestSuite drop_ca; each test skips when no_ca()
// holds a reason, and otherwise calls trust_ca first and end_serving last.
class ScriptedImapSuite {
 protected:
  static void make_ca() {
    std::string why;
    // A folder of its own: test processes may run side by side.
    char tmpl[] = "/tmp/tandrel-imap-ca-XXXXXX";
    dir_ = new std::string(mkdtemp(tmpl) ? tmpl : "/tmp/tandrel-imap-ca");
    ca_ =
        new std::optional<::tandrel::testing::TestCa>(::tandrel::testing::make_test_ca(*dir_, why));
    if (!*ca_) why_ = new std::string(why);
  }
  static void drop_ca() {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
    delete ca_;
    delete dir_;
    delete why_;
    ca_ = nullptr;
    dir_ = nullptr;
    why_ = nullptr;
  }
  // Why the suite has no CA; none when it has one.
  static std::optional<std::string> no_ca() {
    if (*ca_) return std::nullopt;
    return *why_;
  }

  void trust_ca() {
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) old_cert_file_ = old;
    setenv("SSL_CERT_FILE", (*ca_)->ca_pem.c_str(), 1);
  }
  // Stops the server and trusts what was trusted before.
  void end_serving() {
    server_.reset();
    if (old_cert_file_) {
      setenv("SSL_CERT_FILE", old_cert_file_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  void serve(::tandrel::testing::ScriptedImapServer::Script script, int drop_before_tls = 0,
             bool untrusted = false, bool concurrent = false) {
    ::tandrel::testing::ScriptedImapServer::Options o;
    o.cert_file = untrusted ? (*ca_)->untrusted_cert : (*ca_)->server_cert;
    o.key_file = untrusted ? (*ca_)->untrusted_key : (*ca_)->server_key;
    o.drop_before_tls = drop_before_tls;
    o.concurrent = concurrent;
    std::string why;
    server_ = ::tandrel::testing::ScriptedImapServer::start(o, std::move(script), why);
    ASSERT_TRUE(server_) << why;
  }

  // The same with every connection served on a thread of its own.
  void serve_side_by_side(::tandrel::testing::ScriptedImapServer::Script script) {
    serve(std::move(script), 0, false, true);
  }

  MailboxAccount account(const std::string& email) {
    return account_for(email, "127.0.0.1", server_->port());
  }

  // "stage" or "stage:detail" of every report.
  SyncProgressSink recorder() {
    return [this](SyncProgressDto d) {
      const std::string stage(enum_name(d.stage));
      stages_.push_back(d.detail ? stage + ":" + *d.detail : stage);
    };
  }

  static inline std::string* dir_ = nullptr;
  static inline std::optional<::tandrel::testing::TestCa>* ca_ = nullptr;
  static inline std::string* why_ = nullptr;
  std::optional<std::string> old_cert_file_;
  std::unique_ptr<::tandrel::testing::ScriptedImapServer> server_;
  std::vector<std::string> stages_;
  MemoryCredentialStore store_;
};

// A test fixture with a scripted server and its CA, trusted through SSL_CERT_FILE for the test's
// duration.
class ScriptedImap : public ::testing::Test, protected ScriptedImapSuite {
 protected:
  static void SetUpTestSuite() { make_ca(); }
  static void TearDownTestSuite() { drop_ca(); }
  void SetUp() override {
    if (auto why = no_ca()) GTEST_SKIP() << "no test CA: " << *why;
    trust_ca();
  }
  void TearDown() override { end_serving(); }
};

}  // namespace tandrel
