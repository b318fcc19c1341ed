/*
 * Opens a TCP connection with a bounded wait per address and runs a TLS client session over it
 * through a custom OpenSSL BIO. connect_tcp yields a blocking Socket, the timeout setters bound
 * its single system calls, and tls_handshake moves it into a TlsByteStream that is handed out only
 * after the handshake succeeds. OpenSSL then calls bio_read and bio_write, which leave the
 * deadline, end-of-stream and errno results in a BioState shared with the stream. The stream's
 * methods read that state after a failed call to choose the error text, testing the deadline
 * first.
 */
#include "mailwire/imap/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace tandrel::imap {
namespace {

std::string errno_text(int err) {
  // A socket timeout surfaces as EAGAIN; say what it means.
  if (err == EAGAIN || err == EWOULDBLOCK) err = ETIMEDOUT;
  return std::strerror(err);
}

// Empties this thread's OpenSSL error queue and describes the newest entry, so nothing stale is
// left to colour the next call. With no entry the text is "TLS error"; a code without a known
// reason string gets OpenSSL's generic formatted form.
std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while (e != 0) {
    last = e;
    e = ERR_get_error();
  }
  if (last == 0) return "TLS error";
  const char* reason = ERR_reason_error_string(last);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

// What is left before the deadline, at least 1 ms (callers check deadline_passed first).
std::chrono::milliseconds time_left(const IoDeadline& deadline) {
  const UtcTime now = deadline.clock->now();
  // The signed cast lets the nanosecond difference go negative: a deadline at 10 s and a clock at
  // 9 s + 400,000,000 ns give 1000 - 400 = 600 ms.
  const int64_t ms = (deadline.at.seconds - now.seconds) * 1000 +
                     (static_cast<int64_t>(deadline.at.nanos) - now.nanos) / 1000000;
  return std::chrono::milliseconds(std::max<int64_t>(ms, 1));
}

// Accepts bare addresses only: "::1" is a literal, while "[::1]" fails both parses and is handled
// as a host name.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The socket BIO: send with MSG_NOSIGNAL so that a peer that goes away cannot raise SIGPIPE in
// the process, a note of end-of-stream for the "interrupted handshake" text, and the deadline
// checked before every system call, so that a server dripping bytes cannot hold the stream.
struct BioState {
  int fd = -1;
  bool eof = false;
  int last_errno = 0;
  IoDeadline deadline;
  bool deadline_passed = false;
};

// The result latches: once seen as passed, the deadline stays passed even if the clock is set
// back, and the stream can still tell why the BIO call failed.
bool past_deadline(BioState* st) {
  if (!st->deadline_passed && deadline_passed(st->deadline)) st->deadline_passed = true;
  return st->deadline_passed;
}

int bio_write(BIO* bio, const char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(bio));
  // With the retry flags cleared, a -1 reaches OpenSSL as a final failure (SSL_ERROR_SYSCALL) and
  // not as a request to try again, so a send timeout ends the operation. bio_read follows the same
  // rule.
  BIO_clear_retry_flags(bio);
  if (past_deadline(st)) return -1;
  ssize_t n;
  do {
    n = ::send(st->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    st->last_errno = errno;
    return -1;
  }
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (past_deadline(st)) return -1;
  ssize_t n;
  do {
    n = ::recv(st->fd, data, static_cast<size_t>(len), 0);
  } while (n < 0 && errno == EINTR);
  // A zero from recv is the peer's end of stream, not an error; the flag is never reset, so later
  // calls still see it.
  if (n == 0) st->eof = true;
  if (n < 0) {
    st->last_errno = errno;
    return -1;
  }
  return static_cast<int>(n);
}

long bio_ctrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    // OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure. Nothing is
    // buffered here, so success is the whole job.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// Frees nothing: the BIO's data points into the stream's own state_, and the descriptor belongs to
// the Socket.
int bio_destroy(BIO*) { return 1; }

BIO_METHOD* socket_method() {
  // Built once, on first use, and shared by every stream for the life of the process; initialising
  // a local static is thread-safe.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tandrel-socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

// The BIO keeps a pointer to state_, so the object must stay at one address once handshake has
// run; tls_handshake creates it on the heap for that. handshake must succeed before read_some or
// write_all is called.
class TlsByteStream final : public ByteStream {
 public:
  TlsByteStream(std::shared_ptr<TlsConfig> config, Socket socket, const IoDeadline& deadline)
      : config_(std::move(config)), socket_(std::move(socket)) {
    state_.fd = socket_.fd();
    state_.deadline = deadline;
  }
  ~TlsByteStream() override {
    // Runs before the members are destroyed, so the BIO that SSL_free releases goes while state_
    // and the socket still exist.
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  Expected<void, std::string> handshake(const std::string& host) {
    ssl_ = SSL_new(static_cast<SSL_CTX*>(config_->native()));
    if (ssl_ == nullptr) return unexpected(openssl_error_text());
    BIO* bio = BIO_new(socket_method());
    if (bio == nullptr) return unexpected(openssl_error_text());
    BIO_set_data(bio, &state_);
    // Passes ownership of the BIO to ssl_. One BIO serves both directions and costs a single
    // reference, so it must not be freed separately.
    SSL_set_bio(ssl_, bio, bio);
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // carries host names only. A name is used both for SNI and for the certificate check.
    if (is_ip_literal(host)) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        return unexpected(openssl_error_text());
      }
    } else {
      if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 ||
          SSL_set1_host(ssl_, host.c_str()) != 1) {
        return unexpected(openssl_error_text());
      }
    }
    // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work could
    // make this call's result look like a different failure.
    ERR_clear_error();
    int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    if (state_.deadline_passed) {
      ERR_clear_error();
      return unexpected(std::string(kDeadlinePassed));
    }
    // Asked before the general error, because a rejected certificate would otherwise show only as
    // a generic handshake failure without its cause.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return unexpected(std::string("certificate verify failed: ") +
                        X509_verify_cert_error_string(verify));
    }
    // Must come before ERR_clear_error, since it reads the queue to classify the failure.
    int err = SSL_get_error(ssl_, rc);
    if (state_.eof) {
      ERR_clear_error();
      return unexpected(std::string("the handshake process was interrupted"));
    }
    if (err == SSL_ERROR_SYSCALL && state_.last_errno != 0) {
      ERR_clear_error();
      return unexpected(errno_text(state_.last_errno));
    }
    return unexpected(openssl_error_text());
  }

  // Appends at most one buffer of decrypted bytes to `out` and returns their count. Zero means the
  // stream has ended, whether by a TLS close or by the peer closing the connection; timeouts and
  // other failures come back as errors.
  Expected<size_t, std::string> read_some(std::string& out) override {
    char buf[16384];
    ERR_clear_error();
    state_.last_errno = 0;
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      return static_cast<size_t>(n);
    }
    if (state_.deadline_passed) {
      ERR_clear_error();
      return unexpected(std::string(kDeadlinePassed));
    }
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN || state_.eof) {
      ERR_clear_error();
      return size_t{0};
    }
    if (err == SSL_ERROR_SYSCALL && state_.last_errno != 0) {
      ERR_clear_error();
      return unexpected(errno_text(state_.last_errno));
    }
    return unexpected(openssl_error_text());
  }

  // Returns success only when all bytes were accepted. After an error some of them may already
  // have been sent, and the caller is not told how many.
  Expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ERR_clear_error();
      state_.last_errno = 0;
      // SSL_write takes an int length, so large input goes in pieces: 2.5 MiB is written as 1 MiB,
      // 1 MiB and 0.5 MiB.
      int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
      int n = SSL_write(ssl_, bytes.data(), chunk);
      if (n <= 0) {
        if (state_.deadline_passed) {
          ERR_clear_error();
          return unexpected(std::string(kDeadlinePassed));
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_SYSCALL && state_.last_errno != 0) {
          ERR_clear_error();
          return unexpected(errno_text(state_.last_errno));
        }
        return unexpected(openssl_error_text());
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  std::shared_ptr<TlsConfig> config_;
  Socket socket_;
  BioState state_;
  SSL* ssl_ = nullptr;
};

}  // namespace

IoDeadline IoDeadline::after(const Clock& clock, std::chrono::seconds limit) {
  const UtcTime now = clock.now();
  // Keeps a pointer to the clock, which must therefore outlive the deadline and any stream using
  // it.
  return IoDeadline{&clock, UtcTime{now.seconds + limit.count(), now.nanos}};
}

bool deadline_passed(const IoDeadline& deadline) {
  // The null test has to come first, as it guards the call; the exact moment of the deadline
  // already counts as passed.
  return deadline.clock == nullptr || deadline.clock->now() >= deadline.at;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<Socket, std::string> connect_tcp(std::string_view host, uint16_t port,
                                          std::chrono::milliseconds timeout,
                                          const IoDeadline& deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; other codes have their own text.
    return unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  std::string last_error = "未解析到任何地址";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (deadline_passed(deadline)) {
      last_error = std::string(kDeadlinePassed);
      break;
    }
    // With a 10 s timeout and 3 s left, this address gets 3000 ms.
    const int wait_ms = static_cast<int>(std::min(timeout, time_left(deadline)).count());
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the wait.
    // On each `continue` below, the destructor closes the descriptor before the next address is
    // tried.
    Socket s(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (s.fd() < 0) {
      last_error = errno_text(errno);
      continue;
    }
    int c = ::connect(s.fd(), ai->ai_addr, ai->ai_addrlen);
    if (c != 0 && errno != EINPROGRESS) {
      last_error = errno_text(errno);
      continue;
    }
    if (c != 0) {
      pollfd pfd{s.fd(), POLLOUT, 0};
      int p;
      do {
        p = ::poll(&pfd, 1, wait_ms);
      } while (p < 0 && errno == EINTR);
      if (p == 0) {
        last_error = std::strerror(ETIMEDOUT);
        continue;
      }
      if (p < 0) {
        last_error = errno_text(errno);
        continue;
      }
      // poll also reports the socket ready when the connection failed, so the real outcome has to
      // be fetched from SO_ERROR.
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        last_error = errno_text(so_error);
        continue;
      }
    }
    // Back to blocking mode: the stream relies on recv and send waiting up to the socket timeouts,
    // and a non-blocking socket would give EAGAIN at once, which errno_text reports as a timeout.
    int flags = ::fcntl(s.fd(), F_GETFL);
    ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK);
    ::freeaddrinfo(list);
    return s;
  }
  ::freeaddrinfo(list);
  return unexpected(last_error);
}

namespace {
Expected<void, std::string> set_timeout(const Socket& socket, int option,
                                        std::chrono::seconds timeout) {
  // A timeout of zero seconds leaves both fields zero, which the socket options take as no timeout
  // at all.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count());
  if (::setsockopt(socket.fd(), SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return unexpected(std::string(std::strerror(errno)));
  }
  return {};
}
}  // namespace

Expected<void, std::string> set_read_timeout(const Socket& socket, std::chrono::seconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, timeout);
}

Expected<void, std::string> set_write_timeout(const Socket& socket, std::chrono::seconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, timeout);
}

Expected<std::shared_ptr<TlsConfig>, std::string> TlsConfig::create() {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return unexpected(openssl_error_text());
  auto config = std::shared_ptr<TlsConfig>(new TlsConfig());
  // Ownership passes to `config` before the fallible setup, so the early return below frees the
  // context through the destructor.
  config->ctx_ = ctx;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return unexpected(openssl_error_text());
  }
  // An OpenSSL client does not enforce verification by default; with this setting a bad chain or a
  // host mismatch makes SSL_connect fail.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // SSL_read carries on by itself after records that hold no application data, such as session
  // tickets, where read_some would otherwise take the retry result as an error.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  return config;
}

TlsConfig::~TlsConfig() {
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

Expected<std::unique_ptr<ByteStream>, std::string> tls_handshake(std::shared_ptr<TlsConfig> config,
                                                                 Socket socket,
                                                                 std::string_view host,
                                                                 const IoDeadline& deadline) {
  // The stream takes over the socket here, so a failed handshake also closes the connection.
  auto stream = std::make_unique<TlsByteStream>(std::move(config), std::move(socket), deadline);
  auto ok = stream->handshake(std::string(host));
  if (!ok) return unexpected(ok.error());
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace tandrel::imap
