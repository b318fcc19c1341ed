/*
 * Drives the browser sign-in from its start to the stored tokens. Starting one puts a session with
 * an already bound loopback port into a table; waiting on its id serves the callback, exchanges
 * the code and stores the tokens. A session can be waited on once, after which its id is unknown
 * and its port closed. The tests of limits and cancelling use a manual clock and no account
 * server. The round trip plays the other parties: PkcePlatform answers the authorization page and
 * the exchange, and Browser follows the redirect on its own thread, because the wait occupies the
 * test's.
 */
#include "account/pkce_sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "account/pkce.h"
#include "account/secret_store.h"
#include "account/tests/loopback_client.h"
#include "account/token_store.h"
#include "account/url_opener.h"
#include "account/wait_clock.h"
#include "testing/cloud_account_server.h"
#include "testing/http_peer.h"

namespace ostivane::account {
namespace {

using tandrel::testing::CloudAccountServer;
using tandrel::testing::HttpPeer;
using tandrel::testing::HttpPeerRequest;
using tandrel::testing::HttpPeerResponse;
using test_support::LoopbackClient;

// The decoded query parameters of a URL or request target.
std::map<std::string, std::string> query_of(std::string_view url) {
  // Keys are taken undecoded and a repeated key keeps its last value. For "/cb?a=1+2&b" the result
  // is a = "1 2" and b = "".
  std::map<std::string, std::string> out;
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    // At the last parameter find() gives npos and substr() then takes all that remains.
    const std::string_view piece = rest.substr(0, rest.find('&'));
    const size_t eq = piece.find('=');
    out[std::string(piece.substr(0, eq))] =
        decode_callback_query(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
    // The extra 1 skips the '&'. The last piece has none, and removing more than is left would be
    // undefined, hence the min: "a=1&b" loses 4 characters, then 1.
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
  }
  return out;
}

// "http://127.0.0.1:{port}{target}" split into port and target.
std::pair<uint16_t, std::string> loopback_target(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return {0, ""};
  url.remove_prefix(kPrefix.size());
  // A URL with the right prefix must also have a path: without a slash the second substr() would
  // throw.
  const size_t slash = url.find('/');
  return {static_cast<uint16_t>(std::stoi(std::string(url.substr(0, slash)))),
          std::string(url.substr(slash))};
}

// Makes a real connection and drops it at once. It asks the kernel and not the session table, so
// looking does not itself release an expired session.
bool port_accepts(uint16_t port) { return LoopbackClient(port).connected(); }

AccountClient client_for(std::string base_url, std::shared_ptr<SecretStore> secrets = nullptr) {
  // Tests that never look at stored tokens get a private in-memory store; the round trip passes
  // its own so that it can inspect it afterwards.
  if (!secrets) secrets = std::make_shared<MemorySecretStore>();
  return AccountClient(std::move(base_url), "tandrel", "tandrel-desktop", std::move(secrets));
}

TEST(PkceStart, KeepsASessionWithABoundPortAndAnswersTheAddress) {
  PkceSessionTable table;
  // The test runs no server at this address, so starting a sign-in has to succeed without one.
  const AccountClient client = client_for("http://127.0.0.1:9");
  auto first = start_pkce_sign_in(client, table);
  auto second = start_pkce_sign_in(client, table);
  ASSERT_TRUE(first && second);
  // The form of a random (version 4) UUID: the fixed 4 is the version, and [89ab] holds the
  // variant bits.
  EXPECT_TRUE(std::regex_match(first->session_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << first->session_id;
  EXPECT_NE(first->session_id, second->session_id);
  EXPECT_NE(first->redirect_uri, second->redirect_uri);
  EXPECT_EQ(table.size(), 2u);

  const auto [port, target] = loopback_target(first->redirect_uri);
  EXPECT_EQ(target, "/cb");
  EXPECT_TRUE(port_accepts(port));
  // The exact start and end pin the parameter order as well. The challenge and state between them
  // differ on each run, so they are checked through query_of() below.
  EXPECT_TRUE(first->authorize_url.starts_with(
      "http://127.0.0.1:9/authorize?response_type=code&client_id=tandrel-desktop&redirect_uri=" +
      form_urlencode(first->redirect_uri) + "&code_challenge="))
      << first->authorize_url;
  EXPECT_TRUE(first->authorize_url.ends_with("&scope=profile+tandrel.sync"));
  auto params = query_of(first->authorize_url);
  EXPECT_EQ(params["redirect_uri"], first->redirect_uri);
  // A SHA-256 digest is 32 bytes, which take 43 characters in base64url without padding.
  EXPECT_EQ(params["code_challenge"].size(), 43u);
  EXPECT_EQ(params["code_challenge_method"], "S256");
  EXPECT_EQ(params["state"].size(), 22u);
  EXPECT_NE(params["state"], query_of(second->authorize_url)["state"]);
}

TEST(PkceStart, UnparsableBaseUrlKeepsNothing) {
  PkceSessionTable table;
  auto start = start_pkce_sign_in(client_for("account.example"), table);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().to_string(), "server: -1 parse authorize url: Bad scheme");
  // A start that fails must leave no session behind, since the caller gets no id with which to use
  // it up.
  EXPECT_EQ(table.size(), 0u);
}

TEST(PkceSessions, AtMostEightAndNoneOlderThanTenMinutes) {
  ManualWaitClock clock;
  PkceSessionTable table(&clock);
  const AccountClient client = client_for("http://127.0.0.1:9");
  // Kept for their redirect addresses, which let the test probe a port after its session has left
  // the table.
  std::vector<PkceStart> starts;
  for (int i = 0; i < 9; ++i) {  // started at 0 s, 1 s, ... 8 s
    starts.push_back(start_pkce_sign_in(client, table).value());
    clock.advance(std::chrono::seconds(1));
  }
  // The ninth start, at 8 s, pushed out the session from 0 s. The loop leaves the clock at 9 s.
  EXPECT_EQ(table.size(), 8u);
  // The oldest made room, and its port is free again at once.
  EXPECT_FALSE(port_accepts(loopback_target(starts[0].redirect_uri).first));
  EXPECT_EQ(wait_pkce_sign_in(table, starts[0].session_id, 300).error(), "PKCE session not found");

  // 9 s + 591 s = 600 s, and the second session began at 1 s, so none has reached the limit yet.
  clock.advance(std::chrono::seconds(591));  // now 600 s: the second is 599 s old
  EXPECT_EQ(table.size(), 8u);
  // At 601 s the second session is exactly 600 s old and already counts as expired: the limit
  // itself is outside the allowed age. Those begun at 2 s to 8 s remain, seven in all.
  clock.advance(std::chrono::seconds(1));  // the second is 600 s old, the third 599 s
  EXPECT_EQ(wait_pkce_sign_in(table, starts[1].session_id, 300).error(), "PKCE session not found");
  EXPECT_FALSE(port_accepts(loopback_target(starts[1].redirect_uri).first));
  EXPECT_EQ(table.size(), 7u);
  clock.advance(std::chrono::seconds(1));
  // Here size() is the first to look after the clock moved, so it must drop the third session and
  // close its port by itself. The fourth, begun at 3 s, is 599 s old and still accepts.
  EXPECT_EQ(table.size(), 6u);
  EXPECT_FALSE(port_accepts(loopback_target(starts[2].redirect_uri).first));
  EXPECT_TRUE(port_accepts(loopback_target(starts[3].redirect_uri).first));
}

TEST(PkceWait, LastsAtLeastSixtySeconds) {
  const std::pair<uint64_t, int64_t> cases[] = {{0, 60}, {5, 60}, {60, 60}, {61, 61}, {300, 300}};
  for (auto [asked, got] : cases) EXPECT_EQ(pkce_wait_duration(asked).count(), got) << asked;
  // Converted directly to a signed 64-bit count, this value would become -1 and the wait would be
  // over before it began.
  EXPECT_GT(pkce_wait_duration(UINT64_MAX).count(), 0);
}

TEST(PkceWait, UnknownSessionFailsAtOnce) {
  PkceSessionTable table;
  EXPECT_EQ(wait_pkce_sign_in(table, "0f8e6a3c-1d2b-4c5d-8e9f-0a1b2c3d4e5f", 300).error(),
            "PKCE session not found");
}

TEST(PkceWait, NoBrowserBeforeTheDeadlineIsAnExpiredCodeAndUsesTheSessionUp) {
  ManualWaitClock clock;
  PkceSessionTable table(&clock);
  auto start = start_pkce_sign_in(client_for("http://127.0.0.1:9"), table).value();
  std::atomic<bool> done = false;
  // Asking for 0 seconds still waits the minimum of 60, which takes 12 steps of 5 seconds, about
  // 24 ms of real time. That is far below the ten-minute session limit, so it is the wait's own
  // deadline that ends it.
  std::thread mover([&] {
    while (!done) {
      clock.advance(std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  PkceWaitOptions options;
  // The table and the wait each take their own clock pointer; both get the same clock here so that
  // session age and deadline move together.
  options.clock = &clock;
  const auto waited = wait_pkce_sign_in(table, start.session_id, 0, options);
  done = true;
  mover.join();
  EXPECT_EQ(waited.error(), "device code expired");
  EXPECT_FALSE(port_accepts(loopback_target(start.redirect_uri).first));
  EXPECT_EQ(wait_pkce_sign_in(table, start.session_id, 300).error(), "PKCE session not found");
}

TEST(PkceWait, CancelledMidWayEndsAtOnceWithTheReasonAndFreesThePort) {
  ManualWaitClock clock;
  PkceSessionTable table(&clock);
  auto start = start_pkce_sign_in(client_for("http://127.0.0.1:9"), table).value();
  const uint16_t port = loopback_target(start.redirect_uri).first;
  WaitCancel cancel;
  PkceWaitOptions options;
  // Nobody advances this clock, so the deadline cannot pass and only the cancel can end the wait.
  options.clock = &clock;
  options.cancel = &cancel;
  std::optional<tandrel::Expected<void, std::string>> waited;
  std::thread waiter([&] { waited = wait_pkce_sign_in(table, start.session_id, 300, options); });
  {
    // Answered, so the wait is serving.
    LoopbackClient probe(port);
    // The port accepts connections from the moment the session starts, so connecting proves
    // nothing about the wait. An answer does, and a wrong state gets one without ending the
    // sign-in.
    probe.send_get("/cb?code=c&state=not-the-state");
    EXPECT_TRUE(probe.read_all().starts_with("HTTP/1.1 400 ")) << "the wait is not serving";
  }
  cancel.cancel("sign-in cancelled: test");
  waiter.join();
  ASSERT_TRUE(waited);
  // The text given to cancel() comes back unchanged as the error of the wait.
  EXPECT_EQ(waited->error(), "sign-in cancelled: test");
  EXPECT_FALSE(port_accepts(port));
  EXPECT_EQ(wait_pkce_sign_in(table, start.session_id, 300).error(), "PKCE session not found");
}

TEST(PkceWait, EndingAWaitReleasesTheExpiredSessions) {
  ManualWaitClock clock;
  PkceSessionTable table(&clock);
  const AccountClient client = client_for("http://127.0.0.1:9");
  auto old = start_pkce_sign_in(client, table).value();
  clock.advance(std::chrono::minutes(9));
  auto young = start_pkce_sign_in(client, table).value();
  clock.advance(std::chrono::minutes(1));  // the old one has expired; nothing has looked yet
  const uint16_t old_port = loopback_target(old.redirect_uri).first;
  // Probes the port and leaves the table alone, because table.size() would already release the
  // expired session.
  ASSERT_TRUE(port_accepts(old_port));

  // Even a wait that finds no session clears out expired ones. The port is checked before size()
  // for the same reason as above; otherwise size() could be what closed it.
  EXPECT_EQ(wait_pkce_sign_in(table, "0f8e6a3c-1d2b-4c5d-8e9f-0a1b2c3d4e5f", 300).error(),
            "PKCE session not found");
  EXPECT_FALSE(port_accepts(old_port));
  EXPECT_TRUE(port_accepts(loopback_target(young.redirect_uri).first));
  EXPECT_EQ(table.size(), 1u);
}

// The account platform's side of a browser sign-in: its authorization page sends the browser
// back with a code (or a refusal), and its code exchange checks S256 (the verifier's challenge
// must be the one the page was opened with) before it hands out tokens.
class PkcePlatform {
 public:
  // The slash and the space make encoding matter: the redirect carries c0de%2Fx+y, and the
  // exchange must send back the decoded form.
  static constexpr std::string_view kIssuedCode = "c0de/x y";

  // With refuse the page redirects with an error instead of a code. With forget_challenge it
  // records a wrong challenge, so a correct verifier fails the check at the exchange.
  explicit PkcePlatform(bool refuse = false, bool forget_challenge = false)
      : refuse_(refuse), forget_challenge_(forget_challenge) {
    std::string why;
    // The handler captures this, so the object must stay where it was built for as long as the
    // peer runs.
    peer_ = HttpPeer::start(why, [this](const HttpPeerRequest& r) { return answer(r); });
    EXPECT_TRUE(peer_) << why;
  }
  std::string base_url() const { return peer_->url(); }
  std::vector<HttpPeerRequest> exchanges() const {
    std::vector<HttpPeerRequest> out;
    for (auto& r : peer_->requests()) {
      if (r.path == CloudAccountServer::kExchangePath) out.push_back(r);
    }
    return out;
  }

 private:
  HttpPeerResponse answer(const HttpPeerRequest& r) {
    // The page request writes the challenge and redirect address that the later exchange compares
    // with, so both run under the lock.
    std::lock_guard lock(mu_);
    if (r.method == "GET" && r.path.starts_with("/authorize?")) {
      auto params = query_of(r.path);
      challenge_ = forget_challenge_ ? "not-the-challenge" : params["code_challenge"];
      redirect_uri_ = params["redirect_uri"];
      // The refusal carries the state as well: without it the callback server would answer "state
      // mismatch" and keep waiting.
      const std::string back = redirect_uri_ +
                               (refuse_ ? "?error=access_denied" : "?code=c0de%2Fx+y") +
                               "&state=" + form_urlencode(params["state"]);
      auto reply = HttpPeerResponse::raw(302, "", "text/plain");
      reply.headers.emplace_back("Location", back);
      return reply;
    }
    if (r.method == "POST" && r.path == CloudAccountServer::kExchangePath) {
      const auto body = r.json();
      // A field that is missing or not a string reads as empty, which ends in an invalid_grant
      // answer instead of a null dereference.
      const auto text = [&](const char* key) {
        const auto* v = body.find(key);
        return v && v->as_string() ? *v->as_string() : std::string();
      };
      // Recomputes the challenge from the verifier and also requires the issued code and the
      // redirect address the page was opened with.
      if (code_challenge_s256(text("code_verifier")) != challenge_ || text("code") != kIssuedCode ||
          text("redirect_uri") != redirect_uri_) {
        return CloudAccountServer::oauth_error("invalid_grant", "PKCE verification failed");
      }
      return CloudAccountServer::ok(CloudAccountServer::token_pair("at-1", 3600, "rt-1", 86400));
    }
    return HttpPeerResponse::raw(404, "{}");
  }

  bool refuse_;
  bool forget_challenge_;
  std::mutex mu_;
  std::string challenge_;
  std::string redirect_uri_;
  // Declared last and so destroyed first, while the lock and strings its handler uses still exist.
  std::unique_ptr<HttpPeer> peer_;
};

// Plays the user's browser: opens the authorization page, follows its redirect to the loopback
// address and keeps the page it was shown there.
struct Browser {
  // Written by the thread, so read it only after joining.
  std::string shown;
  std::thread thread;

  // The returned function captures this, so the Browser must outlive it. It serves for one page:
  // assigning over a thread that has not been joined ends the program.
  UrlOpener opener() {
    return [this](std::string_view url) -> tandrel::Expected<void, std::string> {
      if (auto ok = check_external_url(url); !ok) return ok;
      // Copies the address, since the view may no longer be valid when the thread runs.
      thread = std::thread([this, url = std::string(url)] {
        const auto [platform_port, page] = loopback_target(url);
        LoopbackClient to_platform(platform_port);
        to_platform.send_get(page);
        const std::string location =
            test_support::response_header(to_platform.read_all(), "Location");
        // Without a Location header this gives port 0, the connection fails and the shown page
        // stays empty, so the test fails on the comparison.
        const auto [port, target] = loopback_target(location);
        LoopbackClient back(port);
        back.send_get(target);
        shown = test_support::response_body(back.read_all());
      });
      return {};
    };
  }
  ~Browser() {
    // Destroying a joinable thread terminates the program, so this covers a test that returns
    // early from a failed ASSERT.
    if (thread.joinable()) thread.join();
  }
};

TEST(PkceSignIn, BrowserRoundTrip) {
  struct Case {
    const char* name;
    bool refuse;
    bool forget_challenge;
    std::optional<std::string> keyring_refuses;
    std::optional<std::string> error;  // none: signed in
    std::string page;
    size_t exchanges;
  };
  // The page reports only on the callback. When the exchange or the keyring fails, the browser has
  // still been shown success, and the error comes back from the wait. A refusal never reaches the
  // exchange, hence its count of 0.
  const Case cases[] = {
      {"signed in", false, false, std::nullopt, std::nullopt, render_success_page(), 1},
      {"refused in the browser", true, false, std::nullopt,
       "server: -1 authorize denied: access_denied", render_denied_page("access_denied"), 0},
      {"verifier does not match", false, true, std::nullopt, "server: -1 PKCE verification failed",
       render_success_page(), 1},
      {"keyring refuses", false, false, "the keyring is locked", "keyring: the keyring is locked",
       render_success_page(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PkcePlatform platform(c.refuse, c.forget_challenge);
    auto secrets = std::make_shared<MemorySecretStore>();
    if (c.keyring_refuses) secrets->fail_writes(*c.keyring_refuses);
    PkceSessionTable table;
    auto start = start_pkce_sign_in(client_for(platform.base_url(), secrets), table).value();

    // Another local process got to the port first: one connection that sends nothing, one
    // guess at the callback. Neither may hold up or end the sign-in.
    const uint16_t port = loopback_target(start.redirect_uri).first;
    // Both connect before the browser does, so they stand ahead of it in the listener's queue.
    LoopbackClient silent(port);
    LoopbackClient guess(port);
    guess.send_get("/cb?code=planted&state=guess");

    std::optional<tandrel::Expected<void, std::string>> waited;
    {
      Browser browser;
      // The browser may reach the port before the wait below starts serving; the port is already
      // bound, so its connection simply queues.
      ASSERT_TRUE(browser.opener()(start.authorize_url));
      PkceWaitOptions options;
      options.read_timeout = std::chrono::milliseconds(50);
      waited = wait_pkce_sign_in(table, start.session_id, 300, options);
      browser.thread.join();
      EXPECT_EQ(browser.shown, c.page);
    }
    EXPECT_EQ(test_support::response_body(guess.read_all()), "state mismatch");
    if (c.error) {
      EXPECT_EQ(waited->error(), *c.error);
    } else {
      EXPECT_TRUE(waited->has_value()) << waited->error();
    }

    const auto exchanges = platform.exchanges();
    ASSERT_EQ(exchanges.size(), c.exchanges);
    if (c.exchanges == 1) {
      const auto& r = exchanges[0];
      const tandrel::JsonValue body = r.json();
      const auto* verifier = body.find("code_verifier");
      ASSERT_TRUE(verifier && verifier->as_string());
      EXPECT_EQ(verifier->as_string()->size(), 43u);
      // The verifier is new on each run, so the expected body is built around the one actually
      // sent. The rest is compared whole, key order included, with the code in decoded form.
      EXPECT_EQ(r.body, R"({"client_id":"tandrel-desktop","code":"c0de/x y","code_verifier":")" +
                            *verifier->as_string() +
                            R"(","grant_type":"authorization_code","redirect_uri":")" +
                            start.redirect_uri + R"("})");
      EXPECT_EQ(r.header("x-ostivane-product"), "tandrel");
      EXPECT_EQ(r.header("authorization"), std::nullopt);
    }
    // Reads through a new TokenStore on the same secrets, so the tokens must have reached the
    // store itself.
    const TokenStore tokens(secrets);
    if (!c.error) {
      EXPECT_EQ(tokens.load_access_token().value(), "at-1");
      EXPECT_EQ(tokens.load_refresh_token().value(), "rt-1");
    } else {
      // A sign-in that fails at any of these stages must leave nothing stored, not even one token
      // of the pair.
      EXPECT_EQ(secrets->size(), 0u);
    }
  }
}

}  // namespace
}  // namespace ostivane::account
