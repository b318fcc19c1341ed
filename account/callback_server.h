// The small HTTP/1.1 server that answers the browser's return to the loopback redirect address of
// a browser sign-in: it takes the authorization code (or the platform's refusal) from a GET of
// "/cb", checks the returned state, and shows the user a result page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/wait_clock.h"
#include "core/util/expected.h"

namespace ostivane::account {

// A TCP listener on 127.0.0.1 at a port the system picked. Owns its socket (closed with it).
class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 and listens. Fails with "bind loopback: {}" or "local_addr: {}" carrying
  // the system's error text; nothing stays bound on failure.
  static tandrel::Expected<LoopbackListener, std::string> bind_ephemeral();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  LoopbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// What the browser brought back: exactly one of the two is present.
struct PkceCallback {
  std::optional<std::string> code;   // the authorization code, decoded
  std::optional<std::string> error;  // the platform's "error" parameter, decoded

  bool operator==(const PkceCallback&) const = default;
};

// Why serving ended without a callback.
struct CallbackServeFailure {
  enum class Kind {
    DeadlinePassed,  // the caller's deadline came first
    Cancelled,       // the caller's stop was requested first
    Failed,          // accepting failed, or the right state came without a code; see `text`
  };
  Kind kind = Kind::Failed;
  std::string text;

  bool operator==(const CallbackServeFailure&) const = default;
};

struct CallbackServeOptions {
  // How long one connection may take to send its request before it is closed unanswered (real
  // time). Connections are waited on together, so a silent one holds up nobody else meanwhile.
  std::chrono::milliseconds read_timeout{5000};
  // When serving gives up, on `clock`; none = serve until a callback ends it.
  std::optional<WaitClock::TimePoint> deadline;
  // The clock of the deadline; null: the steady clock. It is read at least every 100 ms while
  // serving, so a test can move a manual clock past the deadline from another thread.
  WaitClock* clock = nullptr;
  // Ends serving (Cancelled) once requested; looked at as often as the clock.
  std::stop_token stop;
};

// Serves connections, waiting on all open ones together (at most 32; a new one closes the oldest
// unanswered) and answering each request as it comes, until a GET under "/cb" carries the
// expected state:
// - with an "error" parameter: answers the denial page and returns {error};
// - with a non-empty "code": answers the success page and returns {code};
// - without a code: answers 400 "missing code" and fails with "missing code".
// Everything else is answered and the server keeps listening: a method other than GET 405, a
// target outside "/cb" 404, an absent or wrong state 400 "state mismatch" (whether or not an
// error parameter came with it). A connection that sends nothing within `read_timeout`, closes
// without sending, or fails to read is closed unanswered. Fails with DeadlinePassed at the
// deadline (an open connection is closed unanswered), or with the system's text when accepting
// fails, or with Cancelled (likewise) once the stop is requested. The listener is never closed
// here.
tandrel::Expected<PkceCallback, CallbackServeFailure> serve_pkce_callback(
    const LoopbackListener& listener, std::string_view expected_state,
    const CallbackServeOptions& options = {});

// One raw query value decoded as application/x-www-form-urlencoded: "+" is a space, "%" with two
// hex digits (either case) is that byte, any other "%" stays; the bytes are then read as UTF-8
// with ill-formed sequences replaced by U+FFFD.
std::string decode_callback_query(std::string_view raw);

// The page shown after a successful return.
std::string render_success_page();
// The page shown when the platform refused; `error` is shown HTML-escaped, as text.
std::string render_denied_page(std::string_view error);

}  // namespace ostivane::account
