// Shared pieces of the shell tests: a clean environment (no AI keys, cloud addresses on
// loopback), a synchronous call into the shell core, and a WebSocket client for the web server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "desktop/shell/core/command_table.h"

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

// {"token":"..."}, the page's first frame.
std::string token_frame(std::string_view token);

// {"id":1,"cmd":...,"args":...} as the page sends it.
std::string command_frame(uint64_t id, std::string_view cmd, const JsonValue& args);

}  // namespace tandrel::desktop::testing_support
