// Handing one formatted message to an SMTP server on libcurl: implicit TLS, required STARTTLS or
// plain, login with PLAIN or LOGIN, connect and response timeouts, one connection per message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/outgoing_message.h"
#include "core/util/expected.h"

namespace tandrel {

// What the service hands the sender: the account's SMTP connection and login.
struct SmtpSendSettings {
  std::string host;  // trimmed
  uint16_t port = 0;
  SmtpSecurity security = SmtpSecurity::StartTls;
  std::string username;  // the account's e-mail address
  std::string password;
  std::string from_address;  // the account's e-mail address as stored
  std::optional<std::string> display_name;
  uint64_t timeout_seconds = 30;
};

// The port of a security mode when the account names none: 465, 587 or 25.
uint16_t default_smtp_port(SmtpSecurity security);

// Why a delivery failed: the TLS set-up of the client, or the exchange with the server.
struct SmtpDeliveryError {
  bool tls_setup = false;
  // The client's error text; for a refusal by the server it ends with the server's reply.
  std::string text;
};

// Connects, secures the connection as the mode says (the certificate checked against the
// system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when set, and the host name; TLS 1.2 or
// newer), logs in when a user name is given, sends the envelope and the raw message, and closes
// the connection. Each response must come within the timeout (at least 1 s), as must the connect.
// The server has the message from its positive reply to the end of the data: `accepted` is
// called then, before the connection is closed, and the delivery has succeeded whatever the
// farewell (QUIT) brings, its answer, a silence until the timeout, or a cut.
Expected<void, SmtpDeliveryError> smtp_deliver(const SmtpSendSettings& settings,
                                               std::string_view envelope_from,
                                               const std::vector<std::string>& envelope_recipients,
                                               std::string_view raw,
                                               const std::function<void()>& accepted);

}  // namespace tandrel
