// A throw-away certificate authority for the TLS test peers (IMAP, SMTP, scripted servers): a CA
// and a server certificate for localhost and 127.0.0.1, made with the openssl command-line tool.
#pragma once

#include <optional>
#include <string>

namespace tandrel::testing {

struct TestCa {
  std::string dir;          // the folder holding the files below
  std::string ca_pem;       // the CA certificate the clients trust (SSL_CERT_FILE or explicit)
  std::string server_cert;  // server certificate, subjectAltName DNS:localhost, IP:127.0.0.1
  std::string server_key;   // its private key (unencrypted PEM)
  // A second, self-signed server certificate and key that no client trusts, for the
  // untrusted-certificate cases.
  std::string untrusted_cert;
  std::string untrusted_key;
};

// Creates the files under `dir` (created if missing; made world-readable so daemons that drop
// privileges can read them). None, with the reason in `why`, when openssl is missing or fails.
std::optional<TestCa> make_test_ca(const std::string& dir, std::string& why);

}  // namespace tandrel::testing
