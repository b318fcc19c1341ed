/*
 * Runs a browser sign-in in two calls that meet in the session table. The start binds a port,
 * derives the secrets and the address, and stores them all as one session; the wait takes that
 * session out, serves the redirect on its listener and trades the code for tokens. Taking a
 * session removes it, so one id can be waited on once. The table moves sessions out under its lock
 * and lets them be destroyed after the lock is released, because destroying one closes a socket.
 */
#include "account/pkce_sign_in.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "account/pkce.h"
#include "core/records/record_id.h"

namespace ostivane::account {

using tandrel::unexpected;

namespace {

// 8-4-4-4-12 lower-case hex digits.
std::string hyphenated_uuid() {
  // Cuts at 8, 12, 16 and 20 leave the last 12 of the 32 digits for the final group.
  const std::string hex = tandrel::random_uuid_hex();
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

}  // namespace

// The caller must hold mutex_ and must let `dropped` outlive the lock. An age of exactly kLifetime
// already counts as expired.
void PkceSessionTable::drop_expired(WaitClock::TimePoint now, std::vector<PkceSession>& dropped) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.started >= kLifetime) {
      dropped.push_back(std::move(it->second.session));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void PkceSessionTable::insert(std::string id, PkceSession session) {
  // Sessions dropped here close their listeners after the lock is released.
  std::vector<PkceSession> dropped;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock().now();
    drop_expired(now, dropped);
    // Removed before the cap is applied, so replacing a session in a full table of 8 does not also
    // push out the oldest one.
    if (auto same = sessions_.find(id); same != sessions_.end()) {
      dropped.push_back(std::move(same->second.session));
      sessions_.erase(same);
    }
    // With 8 sessions held, one goes and 7 remain, which leaves room for the new one.
    while (sessions_.size() >= kMaxPending) {
      // The insertion number decides, not the start time, since two sessions can start at the same
      // clock reading.
      auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
        return a.second.order < b.second.order;
      });
      dropped.push_back(std::move(oldest->second.session));
      sessions_.erase(oldest);
    }
    sessions_.emplace(std::move(id), Entry{std::move(session), now, next_order_++});
  }
}

std::optional<PkceSession> PkceSessionTable::take(std::string_view id) {
  std::optional<PkceSession> taken;
  bool expired = false;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    // Age is checked here because take() does no sweep first. The entry is removed in either case,
    // so an expired id is not found again.
    expired = clock().now() - it->second.started >= kLifetime;
    taken.emplace(std::move(it->second.session));
    sessions_.erase(it);
  }
  if (expired) return std::nullopt;  // its listener closes here
  return taken;
}

void PkceSessionTable::drop_expired() {
  // Declared before the lock and therefore destroyed after it, so the listeners close with the
  // mutex free.
  std::vector<PkceSession> dropped;
  std::lock_guard lock(mutex_);
  drop_expired(clock().now(), dropped);
}

size_t PkceSessionTable::size() {
  std::vector<PkceSession> dropped;
  std::lock_guard lock(mutex_);
  drop_expired(clock().now(), dropped);
  return sessions_.size();
}

AccountResult<PkceStart> start_pkce_sign_in(const AccountClient& client, PkceSessionTable& table) {
  // The port has to be known first, because the redirect address is part of the authorization
  // address. Until the insert below the listener is local, so an early return closes it.
  auto listener = LoopbackListener::bind_ephemeral();
  if (!listener) return unexpected(AccountError::Server(-1, std::move(listener.error())));
  std::string redirect_uri = fmt::format("http://127.0.0.1:{}/cb", listener->port());

  std::string verifier = random_urlsafe_token(32);
  std::string state = random_urlsafe_token(16);
  const std::string challenge = code_challenge_s256(verifier);
  auto url = build_authorize_url(client.base_url(), AuthorizeRequest{
                                                        .client_id = client.client_id(),
                                                        .redirect_uri = redirect_uri,
                                                        .code_challenge = challenge,
                                                        .state = state,
                                                        .scopes = kAccountScopes,
                                                    });
  if (!url) {
    return unexpected(AccountError::Server(-1, "parse authorize url: " + url.error()));
  }

  // Takes copies of the address and the redirect before the session below moves them away.
  PkceStart start{hyphenated_uuid(), *url, redirect_uri};
  table.insert(start.session_id, PkceSession{
                                     .listener = std::move(*listener),
                                     .authorize_url = std::move(*url),
                                     .redirect_uri = std::move(redirect_uri),
                                     .client = client,
                                     .code_verifier = std::move(verifier),
                                     .state = std::move(state),
                                 });
  return start;
}

// 0 gives 60 and 600 stays 600; UINT64_MAX is cut to the largest count the signed type holds, so
// the cast cannot turn it negative.
std::chrono::seconds pkce_wait_duration(uint64_t deadline_secs) {
  constexpr uint64_t kFloor = 60;
  constexpr uint64_t kMax =
      static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::min(std::max(deadline_secs, kFloor), kMax)));
}

namespace {

tandrel::Expected<void, std::string> serve_and_exchange(PkceSession& session,
                                                        uint64_t deadline_secs,
                                                        const PkceWaitOptions& options) {
  WaitClock& clock = options.clock ? *options.clock : steady_wait_clock();
  CallbackServeOptions serve;
  serve.read_timeout = options.read_timeout;
  serve.clock = &clock;
  // Without a cancel the default token stays, and that one is never triggered. This is why the
  // Cancelled branch below can read options.cancel without a null check.
  if (options.cancel != nullptr) serve.stop = options.cancel->token();
  const auto now = clock.now();
  const auto wait = pkce_wait_duration(deadline_secs);
  // A wait that the clock cannot represent has no deadline.
  if (wait < std::chrono::duration_cast<std::chrono::seconds>(WaitClock::TimePoint::max() - now)) {
    // The check above subtracts `now` from the clock's maximum instead of adding first, so this
    // sum is formed only when it fits.
    serve.deadline = now + wait;
  }

  auto callback = serve_pkce_callback(session.listener, session.state, serve);
  if (!callback) {
    if (callback.error().kind == CallbackServeFailure::Kind::DeadlinePassed) {
      return unexpected(AccountError::DeviceCodeExpired().to_string());
    }
    if (callback.error().kind == CallbackServeFailure::Kind::Cancelled) {
      return unexpected(AccountError::Cancelled(options.cancel->reason()).to_string());
    }
    return unexpected(AccountError::Server(-1, callback.error().text).to_string());
  }
  // A refusal is reported before the code is looked at, so no exchange is tried after one.
  if (callback->error) {
    return unexpected(
        AccountError::Server(-1, "authorize denied: " + *callback->error).to_string());
  }
  if (!callback->code) {
    return unexpected(AccountError::Server(-1, "callback missing code").to_string());
  }
  // The redirect address is the one put into the authorization address, and the verifier is the
  // one its challenge was computed from.
  auto exchanged = session.client.exchange_authorization_code(
      *callback->code, session.code_verifier, session.redirect_uri);
  if (!exchanged) return unexpected(exchanged.error().to_string());
  return {};
}

}  // namespace

tandrel::Expected<void, std::string> wait_pkce_sign_in(PkceSessionTable& table,
                                                       std::string_view session_id,
                                                       uint64_t deadline_secs,
                                                       const PkceWaitOptions& options) {
  // The lambda gives the session a scope of its own: its listener closes before the sweep below,
  // and each return inside still leads to that sweep.
  auto result = [&]() -> tandrel::Expected<void, std::string> {
    std::optional<PkceSession> session = table.take(session_id);
    if (!session) return unexpected(std::string("PKCE session not found"));
    return serve_and_exchange(*session, deadline_secs, options);
  }();
  // Without another start, an expired session would keep its port bound indefinitely.
  table.drop_expired();
  return result;
}

}  // namespace ostivane::account
