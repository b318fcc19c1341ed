/*
 * Serves scripted IMAP dialogues over TLS on a loopback port, from a background thread that
 * accepts connections until the server object is destroyed. A connection that gets past the
 * optional early drop and the handshake is wrapped in a TlsConnection and handed to the script,
 * which reads commands and writes answers through it. Parsed commands from all connections land in
 * one list under a mutex, so a test can read them while the server runs. Destruction joins the
 * threads before it releases the listening socket and the TLS context they use.
 */
#include "testing/scripted_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>

namespace tandrel::testing {
namespace {

// Owns both the SSL object and the descriptor; one thread uses it, the one running the script for
// this connection.
class TlsConnection final : public ScriptedImapConnection {
 public:
  TlsConnection(ScriptedImapServer& server, SSL* ssl, int fd, int number)
      : server_(server), ssl_(ssl), fd_(fd), number_(number) {}
  ~TlsConnection() override {
    if (ssl_ != nullptr) {
      // Sends the TLS close notice only on an orderly end; after drop() or a failed write the
      // client gets none.
      if (!dropped_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
    if (fd_ >= 0) close(fd_);
  }

  // Loops until all bytes are written. The first failed write marks the connection dropped, and
  // later sends then do nothing, so a script need not check after each one.
  void send(const std::string& bytes) override {
    if (dropped_) return;
    size_t off = 0;
    while (off < bytes.size()) {
      int n = SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off));
      if (n <= 0) {
        dropped_ = true;
        return;
      }
      off += static_cast<size_t>(n);
    }
  }

  // Splits at the first two spaces: "a1 append INBOX {5}" gives tag "a1", verb "APPEND" and args
  // "INBOX {5}". A line without a space is all tag, with verb and args empty.
  std::optional<ImapCommand> next_command() override {
    auto line = read_line();
    if (!line) return std::nullopt;
    ImapCommand cmd;
    cmd.line = *line;
    size_t sp = line->find(' ');
    cmd.tag = line->substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line->substr(sp + 1);
    size_t sp2 = rest.find(' ');
    cmd.verb = rest.substr(0, sp2);
    for (char& c : cmd.verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cmd.args = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
    // A literal announced at the end of the line ("{123}"): ask for it and read it.
    if (!line->empty() && line->back() == '}') {
      size_t open = line->rfind('{');
      if (open != std::string::npos) {
        size_t size = std::strtoul(line->c_str() + open + 1, nullptr, 10);
        if (cmd.verb == "APPEND" && continue_appends) {
          send("+ Ready for literal data\r\n");
          std::string data;
          // The two extra bytes are the CR LF that ends the command after the literal: for "{5}"
          // seven bytes are taken and five kept. Left in the buffer, they would read as an empty
          // command line.
          while (data.size() < size + 2) {
            if (!fill()) return std::nullopt;
            size_t take = std::min(buffer_.size(), size + 2 - data.size());
            data += buffer_.substr(0, take);
            buffer_.erase(0, take);
          }
          cmd.literal = data.substr(0, size);
        }
      }
    }
    // Recorded before the script can answer, so a client that has its answer finds the command in
    // the list. A literal cut short returns earlier and leaves no record.
    server_.record(cmd);
    return cmd;
  }

  // Only shuts the socket down; the descriptor stays open until the destructor, so its number
  // cannot be reused while this object still holds it.
  void drop() override {
    dropped_ = true;
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
    }
  }

  int number() const override { return number_; }

  bool peer_gone() override {
    if (dropped_) return true;
    // A zero timeout makes this a mere look. Waiting input alone (POLLIN) does not count as gone;
    // a hang-up or an error does, and is remembered.
    pollfd pfd{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      dropped_ = true;
    }
    return dropped_;
  }

  bool continue_appends = true;

 private:
  // False on close, on error and when the socket's receive timeout runs out, which next_command()
  // passes on as no command.
  bool fill() {
    if (dropped_) return false;
    char buf[8192];
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  // One read may bring several commands or part of one: from "A1 NOOP\r\nA2 NO" this returns "A1
  // NOOP" and keeps "A2 NO" for the next call.
  std::optional<std::string> read_line() {
    while (true) {
      size_t pos = buffer_.find("\r\n");
      if (pos != std::string::npos) {
        std::string line = buffer_.substr(0, pos);
        buffer_.erase(0, pos + 2);
        return line;
      }
      if (!fill()) return std::nullopt;
    }
  }

  ScriptedImapServer& server_;
  SSL* ssl_;
  int fd_;
  int number_;
  bool dropped_ = false;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<ScriptedImapServer> ScriptedImapServer::start(const Options& options, Script script,
                                                              std::string& why) {
  // A client that hangs up must not kill the test process on the next write.
  signal(SIGPIPE, SIG_IGN);
  // Each resource is stored in the server as soon as it exists, so on an early return the
  // destructor releases what was made so far.
  std::unique_ptr<ScriptedImapServer> server(new ScriptedImapServer());
  server->options_ = options;
  server->script_ = std::move(script);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    why = "SSL_CTX_new failed";
    return nullptr;
  }
  server->ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    why = "cannot load " + options.cert_file;
    return nullptr;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  server->listen_fd_ = fd;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is zero, so the kernel picks a free one and getsockname() reads it back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    why = std::string("bind/listen: ") + std::strerror(errno);
    return nullptr;
  }
  server->port_ = ntohs(addr.sin_port);
  // Started last, since run() reads the options, script, context and socket without a lock. The
  // raw pointer holds because the destructor joins the thread.
  server->thread_ = std::thread([s = server.get()] { s->run(); });
  return server;
}

ScriptedImapServer::~ScriptedImapServer() {
  // run() sees the flag within about 50 ms when idle, but a script running on its thread must
  // return first.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void ScriptedImapServer::run() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    int p = poll(&pfd, 1, 50);
    if (p <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counts from 1, dropped connections included: with drop_before_tls = 2, numbers 1 and 2 are
    // cut and the script first sees number 3.
    int number = ++connections_;
    if (number <= options_.drop_before_tls) {
      // End the connection with a clean FIN and read what the client already sent until it
      // hangs up: closing with unread bytes would send a reset, and the client would see
      // "Connection reset by peer" instead of the interrupted handshake, depending on timing.
      // The wait is long because a loaded machine can take seconds to send the client's hello,
      // and a hello arriving after the close would be answered by a reset too; a client that
      // behaves hangs up at once.
      shutdown(fd, SHUT_WR);
      timeval drain{15, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &drain, sizeof drain);
      char scratch[4096];
      while (recv(fd, scratch, sizeof scratch, 0) > 0) {
      }
      close(fd);
      continue;
    }
    if (options_.concurrent) {
      connection_threads_.emplace_back([this, fd, number] { serve_connection(fd, number); });
    } else {
      serve_connection(fd, number);
    }
  }
  // Connection threads use the script, the context and the command list, so they must end before
  // the destructor goes on.
  for (auto& t : connection_threads_) t.join();
}

void ScriptedImapServer::serve_connection(int fd, int number) {
  // Keep a stuck client from hanging the test for ever.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    // OpenSSL's error queue belongs to the thread; an entry left here could be taken for a failure
    // of the next connection served on it.
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    return;
  }
  // From here `conn` owns `ssl` and `fd` and closes both when the script returns.
  TlsConnection conn(*this, ssl, fd, number);
  script_(conn);
}

void ScriptedImapServer::record(const ImapCommand& cmd) {
  std::lock_guard lock(mutex_);
  commands_.push_back(cmd);
}

std::vector<std::string> ScriptedImapServer::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.line);
  return out;
}

std::vector<ImapCommand> ScriptedImapServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool drip_until_gone(ScriptedImapConnection& conn, std::string_view head,
                     const std::function<void()>& before_byte, size_t max_bytes) {
  // With head "ab" and max_bytes 4 the client gets "abxx"; a head longer than max_bytes is cut.
  // `before_byte` does not run once the client is seen to be gone.
  for (size_t i = 0; i < max_bytes; ++i) {
    if (conn.peer_gone()) return true;
    before_byte();
    conn.send(std::string(1, i < head.size() ? head[i] : 'x'));
    // The client wakes for each byte, as it would for a server across the world.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return conn.peer_gone();
}

ScriptedImapServer::Script simple_imap_script(
    std::function<bool(ScriptedImapConnection&, const ImapCommand&)> handler) {
  // The handler lives inside the returned script and is shared by all connections, so with
  // concurrent serving it can be called from several threads at once.
  return [handler = std::move(handler)](ScriptedImapConnection& conn) {
    conn.send("* OK [CAPABILITY IMAP4rev1] scripted server ready\r\n");
    while (auto cmd = conn.next_command()) {
      if (cmd->verb == "LOGOUT") {
        conn.send("* BYE logging out\r\n");
        conn.reply(*cmd, "OK LOGOUT completed");
        return;
      }
      if (!handler(conn, *cmd)) return;
    }
  };
}

}  // namespace tandrel::testing
