// TCP sockets with time limits and the TLS client stream over them (OpenSSL): TLS 1.2 or newer,
// the system's trusted roots (SSL_CERT_FILE honoured), host-name check and SNI.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/time/utc_time.h"
#include "mailwire/imap/imap_client.h"

namespace tandrel::imap {

// The end of the time one IMAP session may spend with the server, on the given clock. Every
// connection attempt, read and write of a stream (its handshake included) checks it first and,
// once it has passed, fails with kDeadlinePassed; a read already waiting still ends by the
// socket's own read timeout. A deadline made without a clock has already passed, so that a
// forgotten one stops the exchange instead of letting it run for ever.
struct IoDeadline {
  const Clock* clock = nullptr;
  UtcTime at;

  // The moment `limit` from now on `clock`.
  static IoDeadline after(const Clock& clock, std::chrono::seconds limit);
};
inline constexpr std::string_view kDeadlinePassed = "IMAP 同步超时";

// Whether the deadline has passed (always, for one without a clock).
bool deadline_passed(const IoDeadline& deadline);

// An owned socket descriptor; closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Resolves host:port and connects to the first address that answers within `timeout` each, and
// within what is left before `deadline`; no address is tried once it has passed
// (kDeadlinePassed). The error is the resolver's or the last address's text; "未解析到任何地址"
// when none resolve.
Expected<Socket, std::string> connect_tcp(std::string_view host, uint16_t port,
                                          std::chrono::milliseconds timeout,
                                          const IoDeadline& deadline);

// Sets the receive (SO_RCVTIMEO) or send (SO_SNDTIMEO) timeout; the system's text on failure.
Expected<void, std::string> set_read_timeout(const Socket& socket, std::chrono::seconds timeout);
Expected<void, std::string> set_write_timeout(const Socket& socket, std::chrono::seconds timeout);

// A TLS client configuration (SSL_CTX): TLS 1.2+, peer verification on the system roots.
class TlsConfig {
 public:
  // The configuration, or OpenSSL's error text.
  static Expected<std::shared_ptr<TlsConfig>, std::string> create();
  ~TlsConfig();
  void* native() const { return ctx_; }

 private:
  void* ctx_ = nullptr;
};

// Runs the client handshake on the socket for `host` (SNI and host-name or IP check) and gives
// the stream, which keeps to `deadline` for all its life. "the handshake process was
// interrupted" when the peer stops half-way, kDeadlinePassed past the deadline; otherwise the
// verification or OpenSSL error text.
Expected<std::unique_ptr<ByteStream>, std::string> tls_handshake(std::shared_ptr<TlsConfig> config,
                                                                 Socket socket,
                                                                 std::string_view host,
                                                                 const IoDeadline& deadline);

}  // namespace tandrel::imap
