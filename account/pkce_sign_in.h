// Sign-in through the system browser: authorization code with PKCE (S256) and a loopback
// redirect. The start binds the listener and makes the session; the caller opens the address in
// the browser; the wait serves the browser's return, exchanges the code and stores the tokens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_client.h"
#include "account/callback_server.h"
#include "account/wait_clock.h"
#include "core/util/expected.h"

namespace ostivane::account {

// One pending browser sign-in. Its listener keeps the redirect port bound while it exists.
struct PkceSession {
  LoopbackListener listener;
  std::string authorize_url;
  std::string redirect_uri;  // "http://127.0.0.1:{port}/cb"
  // The client whose platform and client id the address names; the code goes back to it.
  AccountClient client;
  std::string code_verifier;  // 43 characters
  std::string state;          // 22 characters
};

// The pending sign-ins by session id. Any local caller can start sign-ins, and each one holds a
// port, so the table keeps at most kMaxPending (a new one drops the oldest) and forgets a session
// kLifetime after its start; a dropped session's port is released at once. Safe to use from
// several threads; the lock is held only for one insert or removal.
class PkceSessionTable {
 public:
  static constexpr size_t kMaxPending = 8;
  static constexpr std::chrono::minutes kLifetime{10};

  // `clock`: where the sessions' ages come from; null: the steady clock. Not owned.
  explicit PkceSessionTable(WaitClock* clock = nullptr) : clock_(clock) {}

  // Adds the session under the id (replacing one under the same id), after dropping expired
  // sessions and, beyond the cap, the oldest.
  void insert(std::string id, PkceSession session);
  // Takes the session out for good; none when there is none under the id or it has expired.
  std::optional<PkceSession> take(std::string_view id);
  // The sessions still pending (expired ones are dropped first).
  size_t size();
  // Drops the expired sessions now, releasing their ports.
  void drop_expired();

 private:
  struct Entry {
    PkceSession session;
    WaitClock::TimePoint started;
    uint64_t order;
  };
  WaitClock& clock() const { return clock_ ? *clock_ : steady_wait_clock(); }
  // Moves the expired sessions out into `dropped`, to be closed once the lock is released.
  void drop_expired(WaitClock::TimePoint now, std::vector<PkceSession>& dropped);

  WaitClock* clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
  uint64_t next_order_ = 0;
};

// What the front end needs to go on: the session to wait on and the address to open.
struct PkceStart {
  std::string session_id;  // random version-4 UUID, 36 lower-case characters with hyphens
  std::string authorize_url;
  std::string redirect_uri;
};

// Binds 127.0.0.1 on a free port, draws the verifier (32 random bytes) and then the state (16),
// builds the authorization address on the client's base URL and keeps the session in the table.
// Opens no browser. Fails, with nothing kept and no port left bound, with Server -1 and
// "bind loopback: {}", "local_addr: {}" or "parse authorize url: {}" (the system's or the URL
// parser's text).
AccountResult<PkceStart> start_pkce_sign_in(const AccountClient& client, PkceSessionTable& table);

// The wait's length for a requested deadline: at least 60 s.
std::chrono::seconds pkce_wait_duration(uint64_t deadline_secs);

struct PkceWaitOptions {
  // The clock of the wait's deadline; null: the steady clock. Not owned.
  WaitClock* clock = nullptr;
  // How long one connection to the redirect port may take to send its request.
  std::chrono::milliseconds read_timeout{5000};
  // Calls the wait off (see wait_pkce_sign_in); null: none. Not owned.
  const WaitCancel* cancel = nullptr;
};

// Takes the session out of the table (for good, whatever follows), serves the browser's return
// until pkce_wait_duration(deadline_secs) has passed (a deadline beyond the clock's range means
// none), exchanges the code with the session's client and stores the tokens. Returns nothing, or
// the text the front end is shown:
// - "PKCE session not found" for an id never started, already waited on, dropped or expired;
// - "device code expired" when the browser did not come back in time;
// - "server: -1 {text}" when serving failed ("missing code", or the system's text);
// - "server: -1 authorize denied: {error}" when the platform refused in the browser;
// - the cancel's reason once `options.cancel` is cancelled while the browser has not come back;
// - the display text of the exchange's AccountError, a failure to store the tokens included
//   ("keyring: {}"): the sign-in has not happened then.
// However it ends, the wait then drops the table's expired sessions.
tandrel::Expected<void, std::string> wait_pkce_sign_in(PkceSessionTable& table,
                                                       std::string_view session_id,
                                                       uint64_t deadline_secs,
                                                       const PkceWaitOptions& options = {});

}  // namespace ostivane::account
