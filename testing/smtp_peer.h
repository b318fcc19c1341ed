// A private SMTP peer for tests: testing/smtp_peer.py (Debian's python3 with aiosmtpd) serving on
// 127.0.0.1 in implicit TLS, required STARTTLS and plain mode, each with AUTH PLAIN and LOGIN for
// one user (and a fourth plain server offering LOGIN only, and two that echo a refused login),
// the TLS certificate from a throw-away test CA. It records what each server received.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_ca.h"

namespace tandrel::testing {

// One message a server accepted.
struct SmtpDelivery {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string raw;  // the content as the server received it
};

class SmtpPeer {
 public:
  // The three modes, as named in the peer's folders.
  static constexpr std::string_view kTls = "tls";
  static constexpr std::string_view kStartTls = "starttls";
  static constexpr std::string_view kPlain = "plain";
  // Plain, offering AUTH LOGIN only.
  static constexpr std::string_view kLoginOnly = "login";
  // Plain, refusing every login with a reply that quotes the client's base64 line: AUTH PLAIN
  // and LOGIN offered (the client takes PLAIN), or LOGIN only.
  static constexpr std::string_view kEcho = "echo";
  static constexpr std::string_view kEchoLogin = "echo-login";
  // Plain, taking the message and then answering QUIT only after two minutes (by closing the
  // line), or closing the line at QUIT without an answer.
  static constexpr std::string_view kQuitHold = "quit-hold";
  static constexpr std::string_view kQuitCut = "quit-cut";

  // Starts the peer under a fresh temporary folder; none, with the reason in `why`, when
  // /usr/bin/python3, aiosmtpd or openssl is missing or the servers do not come up in 15 s.
  static std::unique_ptr<SmtpPeer> start(std::string& why);
  // Stops the peer and removes its folder.
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  uint16_t port(std::string_view mode) const;
  const TestCa& ca() const { return ca_; }
  // A login for the servers; they accept any user name with password().
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // The messages the server of that mode accepted, oldest first.
  std::vector<SmtpDelivery> deliveries(std::string_view mode) const;
  // Its login attempts, one "<mechanism> <login> ok|refused" per line, oldest first.
  std::vector<std::string> auth_log(std::string_view mode) const;
  // How many QUIT commands a quit-* server has received.
  size_t quits(std::string_view mode) const;

 private:
  SmtpPeer() = default;
  std::string dir_;
  TestCa ca_;
  std::string user_ = "sender@example.test";
  std::string password_ = "s3cret-pass";
  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // closing it tells the peer to stop
  uint16_t tls_port_ = 0, starttls_port_ = 0, plain_port_ = 0, login_port_ = 0, echo_port_ = 0,
           echo_login_port_ = 0, quit_hold_port_ = 0, quit_cut_port_ = 0;
};

}  // namespace tandrel::testing
