// The private Dovecot as a program, for end-to-end tests that run the application as a separate
// process and point it at a real IMAP server.
//
//   dovecot_peer [--user NAME] [--password TEXT]
//
// Starts Dovecot over implicit TLS on 127.0.0.1 with one user and a few messages with UTF-8
// subjects in its INBOX (dated within the last day, so any scan window takes them), then prints
// one JSON line:
//   {"caFile": "...", "host": "127.0.0.1", "password": "...", "port": N, "plainPort": N,
//    "subjects": [...],
//    "user": "..."}
// The client trusts the server by the CA certificate in caFile (SSL_CERT_FILE). It runs until its
// standard input closes or it gets SIGINT or SIGTERM, then stops Dovecot and removes its files;
// a test that dies therefore takes its Dovecot with it as soon as the pipe to this program closes.
// The JSON line also names the server certificate and key ("serverCert", "serverKey", issued by
// the same CA), for a test's other TLS peers. While it runs, a line "deliver FILE" on standard
// input puts the message in FILE into the INBOX as new mail and answers "delivered FILE" (or
// "deliver failed FILE: reason") on a line of its own.
// Exits 0 after an orderly stop, 2 on a usage error, 3 when Dovecot cannot be started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "testing/dovecot_peer.h"

namespace {

int g_wake[2] = {-1, -1};

void wake_on_signal(int) {
  const char byte = 1;
  (void)!write(g_wake[1], &byte, 1);
}

struct Seeded {
  std::string from;
  std::string subject;  // UTF-8; written as an RFC 2047 encoded word
  std::string body;
  int hours_ago;
};

const std::vector<Seeded>& seeded_messages() {
  static const std::vector<Seeded> list = {
      {"王小明 <xiaoming@example.test>", "周四下午三点的项目例会",
       "大家好，\n\n周四下午三点开会，请带上进度。\n", 5},
      {"财务部 <finance@example.test>", "发票已开具，请查收 ✓", "您好，发票已开具，附件请查收。\n",
       3},
      {"Lena Ortmann <lena@example.test>", "Résumé of the 合同 review",
       "Hi,\n\nthe contract review notes are below.\n", 1},
  };
  return list;
}

std::string base64(const std::string& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < in.size()) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encoded_word(const std::string& text) { return "=?UTF-8?B?" + base64(text) + "?="; }

// An RFC 5322 date in UTC.
std::string mail_date(time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string message_text(const Seeded& m, const std::string& to, unsigned n, time_t now) {
  // The display name of the sender is UTF-8 too: encode the part before the address.
  std::string from = m.from;
  if (auto lt = from.find(" <"); lt != std::string::npos) {
    from = encoded_word(from.substr(0, lt)) + from.substr(lt);
  }
  return "From: " + from + "\nTo: " + to + "\nSubject: " + encoded_word(m.subject) +
         "\nMessage-ID: <seed-" + std::to_string(n) +
         "@example.test>\nDate: " + mail_date(now - static_cast<time_t>(m.hours_ago) * 3600) +
         "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: 8bit\n\n" +
         m.body;
}

// Handles one "deliver FILE" line from the test.
void deliver(tandrel::testing::DovecotPeer& peer, const std::string& user,
             const std::string& command) {
  static constexpr std::string_view kVerb = "deliver ";
  if (!command.starts_with(kVerb)) {
    std::cout << "unknown command: " << command << std::endl;
    return;
  }
  const std::string path = command.substr(kVerb.size());
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  if (!in) {
    std::cout << "deliver failed " << path << ": cannot read the file" << std::endl;
  } else if (!peer.seed(user, text.str(), why)) {
    std::cout << "deliver failed " << path << ": " << why << std::endl;
  } else {
    std::cout << "delivered " << path << std::endl;
  }
}

int usage_error(const std::string& why) {
  std::cerr << "dovecot_peer: " << why << "\n"
            << "usage: dovecot_peer [--user NAME] [--password TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string user = "e2e@example.test";
  std::string password = "e2e-imap-password";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage_error("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--user" && !value.empty() && value.find_first_of(":\n") == std::string::npos) {
      user = value;
    } else if (arg == "--password" && !value.empty() &&
               value.find_first_of(":\n") == std::string::npos) {
      password = value;
    } else {
      return usage_error("bad argument " + arg);
    }
  }

  // The stop signals wake the poll below through a pipe. They are caught, not blocked: a
  // blocked mask would pass on to Dovecot, which then could not be stopped.
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return usage_error("pipe failed");
  struct sigaction on_stop {};
  on_stop.sa_handler = wake_on_signal;
  sigemptyset(&on_stop.sa_mask);
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);

  std::string why;
  auto peer = tandrel::testing::DovecotPeer::start(why);
  if (!peer) {
    std::cerr << "dovecot_peer: " << why << "\n";
    return 3;
  }
  if (!peer->add_user(user, password, tandrel::testing::SentLayout::SpecialUse, why)) {
    std::cerr << "dovecot_peer: " << why << "\n";
    return 3;
  }
  const time_t now = time(nullptr);
  tandrel::JsonValue subjects = tandrel::JsonValue::array();
  unsigned n = 0;
  for (const auto& m : seeded_messages()) {
    if (!peer->seed(user, message_text(m, user, ++n, now), why)) {
      std::cerr << "dovecot_peer: " << why << "\n";
      return 3;
    }
    subjects.push(m.subject);
  }

  tandrel::JsonValue line = tandrel::JsonValue::object();
  line.set("host", peer->host());
  line.set("port", static_cast<uint64_t>(peer->port()));
  line.set("plainPort", static_cast<uint64_t>(peer->plain_port()));
  line.set("user", user);
  line.set("password", password);
  line.set("caFile", peer->ca().ca_pem);
  line.set("serverCert", peer->ca().server_cert);
  line.set("serverKey", peer->ca().server_key);
  line.set("subjects", std::move(subjects));
  std::cout << line.dump() << std::endl;

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  std::string pending;
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) {
      char buf[4096];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
      if (got > 0) pending.append(buf, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        deliver(*peer, user, command);
      }
    }
  }
  peer.reset();
  return 0;
}
