// A scripted IMAP server over TLS on 127.0.0.1 (port 0) for the failure cases a real server will
// not produce on demand: chosen NO/BAD answers, dropped connections, interrupted handshakes,
// odd FETCH answers and a server that refuses SELECT until the client sent ID. Each accepted
// connection runs the script, one connection at a time unless the options ask for connections
// served side by side; every command line is recorded. Answers of any size and pace are the
// script's own: send() writes whatever bytes it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tandrel::testing {

// One command of the client: "A1 LOGIN ..." gives tag "A1", verb "LOGIN" (upper-cased) and the
// arguments as sent; an APPEND literal is read after the "+" continuation into `literal`.
struct ImapCommand {
  std::string tag;
  std::string verb;
  std::string args;
  std::string line;  // the whole line as received, without CR LF
  std::optional<std::string> literal;
};

class ScriptedImapConnection {
 public:
  virtual ~ScriptedImapConnection() = default;
  // Writes raw bytes (the script adds CR LF itself).
  virtual void send(const std::string& bytes) = 0;
  // The next command; none when the client closed or the read failed.
  virtual std::optional<ImapCommand> next_command() = 0;
  // "{tag} {status}" as one line, e.g. reply(cmd, "OK done").
  void reply(const ImapCommand& cmd, const std::string& status) {
    send(cmd.tag + " " + status + "\r\n");
  }
  // Ends the connection at once (no BYE).
  virtual void drop() = 0;
  // Whether the client has closed its end (or the connection broke), without waiting; for a
  // script that keeps sending, such as one dripping an answer.
  virtual bool peer_gone() = 0;
  // 1 for the first connection of the server, 2 for the second, ...
  virtual int number() const = 0;
};

class ScriptedImapServer {
 public:
  using Script = std::function<void(ScriptedImapConnection&)>;

  struct Options {
    std::string cert_file;  // PEM certificate and key of the server (test CA or untrusted)
    std::string key_file;
    // The first this many connections are closed right after accept, before any TLS byte, so
    // that the client's handshake is interrupted.
    int drop_before_tls = 0;
    // Each connection on a thread of its own, so that sessions overlap as they do against a real
    // server; the script must then be safe to run on several threads at once.
    bool concurrent = false;
  };

  // Listens on 127.0.0.1, port 0. Null, with the reason in `why`, when it cannot.
  static std::unique_ptr<ScriptedImapServer> start(const Options& options, Script script,
                                                   std::string& why);
  ~ScriptedImapServer();

  uint16_t port() const { return port_; }
  // Every command line received so far, in order, across connections.
  std::vector<std::string> lines() const;
  // The commands received so far.
  std::vector<ImapCommand> commands() const;
  int connections() const { return connections_.load(); }

  // Records a command (called by the connection).
  void record(const ImapCommand& cmd);

 private:
  ScriptedImapServer() = default;
  void run();
  void serve_connection(int fd, int number);

  Options options_;
  Script script_;
  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> connection_threads_;  // concurrent serving; touched by thread_ only
  mutable std::mutex mutex_;
  std::vector<ImapCommand> commands_;
};

// A server that never finishes its answer: sends `head`, then "x" without end, one byte at a
// time, calling `before_byte` before each (where a test moves its clock), until the client hangs
// up or `max_bytes` have gone. True when the client hung up first.
bool drip_until_gone(ScriptedImapConnection& conn, std::string_view head,
                     const std::function<void()>& before_byte, size_t max_bytes = 2000);

// A dialogue: the greeting, then each command goes to `handler`, which answers it and returns
// false to end the connection. LOGOUT is answered here ("* BYE" and "OK") and ends it.
ScriptedImapServer::Script simple_imap_script(
    std::function<bool(ScriptedImapConnection&, const ImapCommand&)> handler);

}  // namespace tandrel::testing
