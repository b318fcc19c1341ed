// Shared pieces of the shell tests: a clean environment (no AI keys, cloud addresses on
// loopback), a synchronous call into the shell core, and a WebSocket client for the web server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "desktop/shell/core/command_table.h"
#include "desktop/shell/web/resume_keys.h"

namespace tandrel::desktop {
class ShellCore;
}

namespace tandrel::desktop::testing_support {

// Clears every AI variable and points both cloud variables at a closed loopback port, so no
// test reaches beyond this machine.
void use_loopback_environment();

// A fresh empty directory under the system's temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Calls the command and waits for its answer.
CommandOutcome call(ShellCore& core, std::string name, JsonValue args = JsonValue::object(),
                    std::string window = "main");

// A WebSocket client with a read deadline of its own, so a missing frame fails the test instead
// of hanging it.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  // Connects and shakes hands with the given Host and Origin (none: no Origin header). Returns
  // the failure text, empty on success.
  std::string connect(uint16_t port, std::string_view host, std::optional<std::string> origin,
                      std::string_view target = "/ipc");
  // Sends one text frame.
  void send(std::string_view text);
  // The next message's text (a binary message's bytes as they are), or none when the socket
  // closed or failed (see close_code).
  std::optional<std::string> read();
  // Whether the message read last was a text message rather than a binary one.
  bool read_text() const;
  // The code of the peer's close frame after read gave none (0 when there was none).
  uint16_t close_code() const;

 private:
  struct Impl;
  Impl* impl_;
};

// One HTTP/1.1 request to 127.0.0.1:port; the raw response head and body.
std::string http_get(uint16_t port, std::string_view target, std::string_view host,
                     std::string_view extra_headers = "");

// The ticket of a printed address ("...#ticket={ticket}"); empty when it has none.
std::string ticket_of(std::string_view url);

// A browser tab as the front end speaks the web shell's handshakes (web_server.h): it opens with
// a ticket (the printed address's, or the reload ticket of a tab reloaded) and comes back to a
// later run with the key pair it handed over, keeping the next key and the reload ticket once
// the shell says it is in. Every frame it sends is recorded, for replays.
class HandshakePage {
 public:
  // On a connected socket: the opening with the ticket; true once the shell let the page in.
  bool open(WsClient& client, std::string_view ticket, uint16_t port);
  // On a connected socket: the resume with the page's key; true once the shell let it in.
  bool resume(WsClient& client, uint16_t port);
  // The public half of the key the shell kept last; empty before the page was let in.
  std::string public_key() const;
  // The shell's public key, as the opening's challenge gave it.
  const std::string& shell_key() const { return shell_key_; }
  // The reload ticket the shell handed over last; empty before the page was let in.
  const std::string& reload_ticket() const { return reload_; }
  const std::vector<std::string>& sent() const { return sent_; }

 private:
  void send(WsClient& client, std::string frame);
  std::string shell_key_;
  std::optional<SigningKey> key_;
  std::string reload_;
  std::vector<std::string> sent_;
};

// {"id":1,"cmd":...,"args":...} as the page sends it.
std::string command_frame(uint64_t id, std::string_view cmd, const JsonValue& args);

}  // namespace tandrel::desktop::testing_support
