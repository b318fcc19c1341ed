/*
 * Drives the account client against a scripted local HTTP server, a memory secret store and a
 * manual clock. A test queues replies per path with push(), calls the client, then checks three
 * things: the returned value or error text, the requests the server recorded, and the tokens left
 * in the store. Device polling, refresh, profile and code exchange are covered, each with its
 * failing answers. Errors are compared by their display text, so a change of wording in the client
 * shows up here. Replies must be queued before the call that consumes them.
 */
#include "account/account_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/cloud_account_server.h"

namespace ostivane::account {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using tandrel::JsonValue;
using tandrel::testing::CloudAccountServer;
using tandrel::testing::ScriptedReply;

// The request bodies below spell this id out literally, so a change here has to be made there too.
constexpr std::string_view kClientId = "tandrel-desktop";
const std::string kDevice(CloudAccountServer::kDeviceCodePath);
const std::string kToken(CloudAccountServer::kDeviceTokenPath);
const std::string kRefresh(CloudAccountServer::kRefreshPath);
const std::string kExchange(CloudAccountServer::kExchangePath);
const std::string kMe(CloudAccountServer::kMePath);

// The two answers that keep polling going; the second also lengthens the pause.
ScriptedReply pending() { return CloudAccountServer::oauth_error("authorization_pending"); }
ScriptedReply slow_down() { return CloudAccountServer::oauth_error("slow_down"); }
// A success envelope around a token pair. Passing nullopt as `refresh` makes a pair that carries
// no refresh token.
ScriptedReply pair_reply(std::string access, std::optional<std::string> refresh) {
  return CloudAccountServer::ok(CloudAccountServer::token_pair(access, 3600, refresh, 7200));
}

// Gives each test its own server, store and clock, with client_ already pointed at the server.
class AccountClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tandrel::testing::clear_cloud_env();
    std::string why;
    server_ = CloudAccountServer::start(why);
    // A fatal check: if the server did not start, the test body is skipped and the null pointer is
    // never used.
    ASSERT_TRUE(server_) << why;
    client_ = make_client(server_->base_url());
  }

  // Clients made here share secrets_ and clock_, so a token written through one is seen by the
  // others.
  std::unique_ptr<AccountClient> make_client(std::string base_url) {
    AccountClientOptions options;
    options.clock = &clock_;
    return std::make_unique<AccountClient>(std::move(base_url), std::string(kProductCode),
                                           std::string(kClientId), secrets_, options);
  }

  // A store error and a missing entry both give nullopt. The memory store's get() returns no
  // errors, so here nullopt means that the entry is absent.
  std::optional<std::string> stored(std::string_view entry) {
    auto got = secrets_->get(kTokenService, entry);
    return got ? *got : std::nullopt;
  }

  // Success becomes "ok", which lets a table hold good and bad outcomes in one string column. It
  // takes results of different value types, since only the error is read.
  std::string error_text(const auto& result) {
    return result ? std::string("ok") : result.error().to_string();
  }

  // Members are destroyed in reverse order, so the client goes before the clock it points to.
  ManualWaitClock clock_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::unique_ptr<CloudAccountServer> server_;
  std::unique_ptr<AccountClient> client_;
};

TEST_F(AccountClientTest, DeviceCodeStartSendsSortedBodyAndReadsTheStart) {
  server_->push(kDevice, CloudAccountServer::ok(
                             CloudAccountServer::device_code("dc-1", "ABCD-EFGH", 600, 5)));
  // The call takes a vector, so the constant list is copied into one.
  const std::vector<std::string> scopes(kAccountScopes.begin(), kAccountScopes.end());
  auto start = client_->start_device_code(scopes);
  ASSERT_TRUE(start) << start.error().to_string();
  EXPECT_EQ(start->device_code, "dc-1");
  EXPECT_EQ(start->user_code, "ABCD-EFGH");
  EXPECT_EQ(start->verification_uri_complete,
            "https://account.example.test/device?user_code=ABCD-EFGH");
  EXPECT_EQ(start->expires_in, 600u);
  EXPECT_EQ(start->interval, 5u);

  const auto sent = server_->requests_to(kDevice);
  // Fatal, because the checks below index the first request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The whole body is compared as text, which pins the key order (clientId before scopes) as well
  // as the values.
  EXPECT_EQ(sent[0].body, R"({"clientId":"tandrel-desktop","scopes":["profile","tandrel.sync"]})");
  EXPECT_EQ(sent[0].header("x-ostivane-product"), "tandrel");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // Starting a sign-in needs no token, so no authorization header may be sent, and no user-agent
  // either.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("user-agent"), std::nullopt);

  // Whatever the status, the body decides; a body that is no envelope is an HTTP decoding error.
  server_->push(kDevice, CloudAccountServer::envelope(40003, "client disabled", std::nullopt, 403));
  EXPECT_EQ(error_text(client_->start_device_code(scopes)), "server: 40003 client disabled");
  server_->push(kDevice, CloudAccountServer::html_error(502));
  EXPECT_TRUE(error_text(client_->start_device_code(scopes))
                  .starts_with("http: error decoding response body: "));
}

// One polling run: the server's answers in order, the arguments of the call, and the outcome
// expected.
struct PollCase {
  const char* what;
  // One answer is consumed per poll, so there are as many answers as entries in sleeps_secs.
  std::vector<ScriptedReply> answers;
  uint64_t interval_secs;
  uint64_t deadline_secs;
  std::string expected;  // "ok" or the error's display text
  // The pauses in order. The first comes before the first poll, so even a run that ends at once
  // has one.
  std::vector<int64_t> sleeps_secs;
};

TEST_F(AccountClientTest, DeviceTokenPollingFollowsTheAnswersAndTheDeadline) {
  // With interval 1, slow_down lifts the pause to 6, pending keeps it there, and the next
  // slow_down makes it 11, hence {1, 6, 6, 11}. With interval 2 and deadline 5, polls fall at 2, 4
  // and 6 s: the run goes on at 4 and ends at 6. With interval 5 and deadline 12 they fall at 5
  // and 15 s, so the second slow_down ends it. Decode errors name the column of the closing brace:
  // {"error":"access_denied"} is 25 characters long, and the authorization_pending body is 33.
  const std::vector<PollCase> cases = {
      {"pending twice then a pair",
       {pending(), pending(), pair_reply("a", "r")},
       2,
       60,
       "ok",
       {2, 2, 2}},
      {"each slow_down adds 5 s for good",
       {slow_down(), pending(), slow_down(), pair_reply("a", "r")},
       1,
       600,
       "ok",
       {1, 6, 6, 11}},
      {"interval 0 still pauses 1 s",
       {pending(), pending(), pair_reply("a", "r")},
       0,
       60,
       "ok",
       {1, 1, 1}},
      {"deadline 0: one poll, then expired", {pending()}, 3, 0, "device code expired", {3}},
      {"deadline passed after the third pending",
       {pending(), pending(), pending()},
       2,
       5,
       "device code expired",
       {2, 2, 2}},
      {"deadline checked after slow_down too",
       {slow_down(), slow_down()},
       5,
       12,
       "device code expired",
       {5, 10}},
      {"expired_token ends at once",
       {CloudAccountServer::oauth_error("expired_token")},
       1,
       600,
       "device code expired",
       {1}},
      {"access_denied is read as an envelope",
       {CloudAccountServer::oauth_error("access_denied")},
       1,
       600,
       "server: -1 decode: missing field `code` at line 1 column 25",
       {1}},
      {"pending with status 200 is no pending",
       {CloudAccountServer::raw(200, R"({"error":"authorization_pending"})")},
       1,
       600,
       "server: -1 decode: missing field `code` at line 1 column 33",
       {1}},
      {"gateway page",
       {CloudAccountServer::html_error(502)},
       1,
       600,
       "server: -1 decode: expected value at line 1 column 1",
       {1}},
      {"rejected client",
       {CloudAccountServer::envelope(40101, "invalid client", std::nullopt, 401)},
       1,
       600,
       "server: 40101 invalid client",
       {1}},
      {"success code without data",
       {CloudAccountServer::envelope(0, "ok", JsonValue())},
       1,
       600,
       "server: -1 missing data",
       {1}},
      {"a deadline beyond the clock's range never passes",
       {pending(), slow_down(), pair_reply("a", "r")},
       1,
       UINT64_MAX,
       "ok",
       {1, 1, 6}},
      {"a pair under a 400 status still signs in",
       {CloudAccountServer::envelope(0, "", CloudAccountServer::token_pair("a", 1), 400)},
       1,
       600,
       "ok",
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    // A new server for each case, so request counts and unused replies do not carry over into the
    // next one.
    server_ = CloudAccountServer::start(why);
    ASSERT_TRUE(server_) << why;
    // A clock of its own starts each case with an empty list of sleeps.
    ManualWaitClock clock;
    AccountClientOptions options;
    options.clock = &clock;
    AccountClient client(server_->base_url(), std::string(kProductCode), std::string(kClientId),
                         std::make_shared<MemorySecretStore>(), options);
    for (const auto& a : c.answers) server_->push(kToken, a);

    EXPECT_EQ(error_text(client.poll_device_token("dc-1", c.interval_secs, c.deadline_secs)),
              c.expected);
    std::vector<int64_t> slept;
    for (auto d : clock.sleeps()) slept.push_back(std::chrono::duration_cast<seconds>(d).count());
    EXPECT_EQ(slept, c.sleeps_secs);
    // Each pause is followed by exactly one request, including the last pause before the run ends.
    EXPECT_EQ(server_->requests_to(kToken).size(), c.sleeps_secs.size());
    // No poll went beyond the scripted answers.
    EXPECT_EQ(server_->unscripted_count(), 0u);
  }
}

TEST_F(AccountClientTest, CancelledDeviceTokenPollEndsAtOnceWithTheReason) {
  // Built with true, this clock makes a pause last until the test advances it, so the test decides
  // when each poll happens.
  ManualWaitClock held(true);
  AccountClientOptions options;
  options.clock = &held;
  const AccountClient client(server_->base_url(), std::string(kProductCode), std::string(kClientId),
                             secrets_, options);
  server_->push(kToken, pending());
  WaitCancel cancel;
  std::optional<AccountResult<TokenPair>> result;
  // Polling blocks in its pauses, so it runs on a second thread while this one moves the clock.
  std::thread waiter([&] { result = client.poll_device_token("dc-1", 5, 600, &cancel); });
  // Time must not move before the waiter is in its first pause, or the advance would not end that
  // pause.
  held.wait_for_sleeps(1);
  held.advance(seconds(5));  // the first pause is over: one poll, still pending
  held.wait_for_sleeps(2);   // the second pause is under way
  // Sent while the second pause is known to be under way, so the cancel interrupts a pause and not
  // a request.
  cancel.cancel("sign-in cancelled: test");
  // The result is written by the other thread and may be read only after the join.
  waiter.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(error_text(*result), "sign-in cancelled: test");
  EXPECT_EQ(result->error().kind(), AccountError::Kind::Cancelled);
  EXPECT_EQ(server_->requests_to(kToken).size(), 1u);
  // The clock stands at 5 s. A second pause that had run its full length would have needed it at
  // 10 s.
  EXPECT_EQ(held.now(), WaitClock::TimePoint{} + seconds(5)) << "the pause was cut short";
  EXPECT_EQ(stored(kAccessTokenEntry), std::nullopt);

  // Cancelled before it begins: nothing is sent.
  EXPECT_EQ(error_text(client.poll_device_token("dc-1", 5, 600, &cancel)),
            "sign-in cancelled: test");
  // The count is still the 1 from the first run.
  EXPECT_EQ(server_->requests_to(kToken).size(), 1u);
}

TEST_F(AccountClientTest, DeviceTokenPollStoresThePairAndSendsSortedBody) {
  // Seeds an old refresh token, to show that a pair without one does not erase it.
  secrets_->set(kTokenService, kRefreshTokenEntry, "r-old");
  server_->push(kToken, pending());
  server_->push(kToken, pair_reply("a-new", std::nullopt));
  auto pair = client_->poll_device_token("dc-1", 1, 60);
  ASSERT_TRUE(pair) << pair.error().to_string();
  EXPECT_EQ(pair->access_token, "a-new");
  EXPECT_EQ(stored(kAccessTokenEntry), "a-new");
  // A pair without a refresh token leaves the stored one alone.
  EXPECT_EQ(stored(kRefreshTokenEntry), "r-old");

  // Both polls, the pending one and the successful one, must send the same body.
  for (const auto& r : server_->requests_to(kToken)) {
    EXPECT_EQ(r.body, R"({"clientId":"tandrel-desktop","deviceCode":"dc-1"})");
    EXPECT_EQ(r.header("x-ostivane-product"), "tandrel");
  }
}

// A sign-in whose tokens the keyring refused has not happened: the caller must hear of it.
TEST_F(AccountClientTest, RefusedTokenWritesFailTheSignInAndTheRefresh) {
  // Seeded before fail_writes(), which would otherwise refuse this write as well.
  secrets_->set(kTokenService, kRefreshTokenEntry, "r-old");
  secrets_->fail_writes("keyring is locked");
  server_->push(kToken, pair_reply("a-1", "r-1"));
  // The server did grant a pair here; the failed write alone turns the sign-in into an error.
  EXPECT_EQ(error_text(client_->poll_device_token("dc-1", 1, 60)), "keyring: keyring is locked");

  server_->push(kRefresh, pair_reply("a-2", "r-2"));
  EXPECT_EQ(error_text(client_->refresh()), "keyring: keyring is locked");

  server_->push(kExchange, pair_reply("a-3", "r-3"));
  EXPECT_EQ(error_text(client_->exchange_authorization_code("code", "verifier", "redirect")),
            "keyring: keyring is locked");
  // None of the three pairs left a trace: no access token appeared and the old refresh token is
  // unchanged.
  EXPECT_EQ(stored(kAccessTokenEntry), std::nullopt);
  EXPECT_EQ(stored(kRefreshTokenEntry), "r-old");
}

TEST_F(AccountClientTest, RefreshTradesTheStoredRefreshToken) {
  // With an empty store both calls must fail on the missing token, before anything is sent.
  EXPECT_EQ(error_text(client_->refresh()), "keyring: " + std::string(kNoTokenEntry));
  EXPECT_EQ(error_text(client_->me()), "keyring: " + std::string(kNoTokenEntry));
  EXPECT_TRUE(server_->requests().empty());

  secrets_->set(kTokenService, kRefreshTokenEntry, "r-old");
  // This reply has no refresh token, so the next refresh has to send "r-old" again.
  server_->push(kRefresh, pair_reply("a-1", std::nullopt));
  ASSERT_EQ(error_text(client_->refresh()), "ok");
  EXPECT_EQ(stored(kAccessTokenEntry), "a-1");
  EXPECT_EQ(stored(kRefreshTokenEntry), "r-old");

  server_->push(kRefresh, pair_reply("a-2", "r-2"));
  ASSERT_EQ(error_text(client_->refresh()), "ok");
  EXPECT_EQ(stored(kAccessTokenEntry), "a-2");
  EXPECT_EQ(stored(kRefreshTokenEntry), "r-2");

  const auto sent = server_->requests_to(kRefresh);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"refreshToken":"r-old"})");
  // The second request still carries "r-old", because "r-2" arrived only in the reply to it.
  EXPECT_EQ(sent[1].body, R"({"refreshToken":"r-old"})");
  // Unlike the device and profile calls, a refresh sends no product header, and the token travels
  // in the body and not as a bearer.
  EXPECT_EQ(sent[0].header("x-ostivane-product"), std::nullopt);
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);

  server_->push(kRefresh,
                CloudAccountServer::envelope(40102, "refresh token revoked", std::nullopt, 401));
  EXPECT_EQ(error_text(client_->refresh()), "server: 40102 refresh token revoked");
  // A refused refresh leaves the access token from the last good one in place.
  EXPECT_EQ(stored(kAccessTokenEntry), "a-2");
}

TEST_F(AccountClientTest, ProfileSendsTheBearerAndReadsEveryField) {
  secrets_->set(kTokenService, kAccessTokenEntry, "a-1");
  server_->push(kMe, CloudAccountServer::ok(CloudAccountServer::me(
                         "u-1", "小明", "https://cdn.example.test/a.png", "member", "none")));
  auto me = client_->me();
  ASSERT_TRUE(me) << me.error().to_string();
  // Compares the whole struct, with a name outside ASCII to show that UTF-8 text comes through
  // unchanged.
  EXPECT_EQ(*me, (MeResponse{"u-1", "小明", "https://cdn.example.test/a.png", "member", "none"}));
  const auto sent = server_->requests_to(kMe);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer a-1");
  EXPECT_EQ(sent[0].header("x-ostivane-product"), "tandrel");
  EXPECT_EQ(sent[0].body, "");

  server_->push(kMe, CloudAccountServer::envelope(40100, "token expired", std::nullopt, 401));
  // An envelope sent with status 401 is reported by its own code, 40100, not by the HTTP status.
  EXPECT_EQ(error_text(client_->me()), "server: 40100 token expired");
  server_->push(kMe, CloudAccountServer::raw(401, ""));
  // An empty body is no envelope, so the same status now gives a decoding error at column 0.
  EXPECT_EQ(error_text(client_->me()),
            "http: error decoding response body: EOF while parsing a value at line 1 column 0");
}

TEST_F(AccountClientTest, RequestsGoToTheBaseUrlAsConfigured) {
  // The extra slash is deliberate: the client is expected to join the strings without tidying
  // them.
  auto client = make_client(server_->base_url() + "/");
  secrets_->set(kTokenService, kAccessTokenEntry, "a-1");
  EXPECT_EQ(error_text(client->me()),
            "http: error decoding response body: "
            "expected value at line 1 column 1");
  ASSERT_EQ(server_->requests().size(), 1u);
  // The base's trailing "/" followed by "/v1/me" gives the double slash. No reply is scripted for
  // that path, and the answer that comes back does not parse as JSON.
  EXPECT_EQ(server_->requests()[0].path, "//v1/me");
}

TEST_F(AccountClientTest, TransportFailuresAndUnsafeTokensAreHttpErrors) {
  secrets_->set(kTokenService, kAccessTokenEntry, "a-1");
  // The server drops the connection instead of replying. Only the prefix is checked, as the rest
  // of the text is the transport's own.
  server_->push(kMe, ScriptedReply::dropped());
  EXPECT_TRUE(error_text(client_->me()).starts_with("http: "));

  // A stored token must not be able to add a header line of its own.
  secrets_->set(kTokenService, kAccessTokenEntry, "a-1\r\nX-Injected: 1");
  EXPECT_EQ(error_text(client_->me()), "http: HTTP header holds CR, LF or NUL");
  // Only the dropped request was recorded, so the token with the line break was refused before
  // sending.
  EXPECT_EQ(server_->requests().size(), 1u);
  // Puts back a usable token; with the other one the next call would fail before it reached the
  // oversized reply.
  secrets_->set(kTokenService, kAccessTokenEntry, "a-1");

  // A reply past the body cap fails instead of filling memory.
  server_->push(kMe, CloudAccountServer::raw(200, std::string(2u << 20, ' ')));
  // The reply is 2 << 20 = 2097152 bytes, twice the limit named in the error.
  EXPECT_EQ(error_text(client_->me()), "http: HTTP reply is larger than 1048576 bytes");

  // Aimed at a port where no server is expected to listen, so that connecting fails.
  auto closed = make_client("http://127.0.0.1:1");
  // The missing refresh token is noticed first, so the error is about the keyring and not the
  // connection. With a token stored, the same call gets as far as the network.
  EXPECT_TRUE(error_text(closed->refresh()).starts_with("keyring: "));
  secrets_->set(kTokenService, kRefreshTokenEntry, "r-1");
  EXPECT_TRUE(error_text(closed->refresh()).starts_with("http: "));
}

TEST_F(AccountClientTest, CodeExchangeSendsTheGrantAndReadsEveryAnswer) {
  server_->push(kExchange, pair_reply("a-1", "r-1"));
  // The verifier is 43 characters long, the length a real sign-in makes.
  auto pair = client_->exchange_authorization_code("code-1", std::string(43, 'v'),
                                                   "http://127.0.0.1:5000/cb");
  ASSERT_TRUE(pair) << pair.error().to_string();
  EXPECT_EQ(stored(kAccessTokenEntry), "a-1");
  EXPECT_EQ(stored(kRefreshTokenEntry), "r-1");
  const auto sent = server_->requests_to(kExchange);
  ASSERT_EQ(sent.size(), 1u);
  // This body uses snake_case keys, unlike the camelCase of the device calls, and again the key
  // order is part of the comparison.
  EXPECT_EQ(
      sent[0].body,
      R"({"client_id":"tandrel-desktop","code":"code-1","code_verifier":")" + std::string(43, 'v') +
          R"(","grant_type":"authorization_code","redirect_uri":"http://127.0.0.1:5000/cb"})");
  EXPECT_EQ(sent[0].header("x-ostivane-product"), "tandrel");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);

  // One reply to the exchange and the text it must lead to.
  struct Answer {
    const char* what;
    ScriptedReply reply;
    std::string expected;
  };
  // An invalid_grant answer gives code -1 with its message, or the bare error name when the
  // message is absent or not text. Other failing statuses are reported by number and phrase. In a
  // 2xx reply the presence of data decides: without it the envelope's code is the error, and with
  // it the sign-in succeeds even if that code is 1.
  const std::vector<Answer> answers = {
      {"invalid_grant with a message", CloudAccountServer::oauth_error("invalid_grant", "expired"),
       "server: -1 expired"},
      {"invalid_grant without a message", CloudAccountServer::oauth_error("invalid_grant"),
       "server: -1 invalid_grant"},
      {"invalid_grant with a non-text message",
       CloudAccountServer::raw(400, R"({"error":"invalid_grant","message":7})"),
       "server: -1 invalid_grant"},
      {"another OAuth error", CloudAccountServer::oauth_error("invalid_client", "no", 401),
       "server: 401 token exchange http 401 Unauthorized"},
      {"gateway page", CloudAccountServer::html_error(502),
       "server: 502 token exchange http 502 Bad Gateway"},
      {"a less common status", CloudAccountServer::raw(406, "{}"),
       "server: 406 token exchange http 406 Not Acceptable"},
      {"a status without a phrase", CloudAccountServer::raw(599, "{}"),
       "server: 599 token exchange http 599 <unknown status code>"},
      {"2xx that is not JSON", CloudAccountServer::raw(200, "<html>"),
       "server: -1 decode token exchange: expected value at line 1 column 1"},
      {"2xx without data", CloudAccountServer::envelope(40001, "code already used", std::nullopt),
       "server: 40001 code already used"},
      {"2xx without data or msg", CloudAccountServer::raw(200, R"({"code":40002})"),
       "server: 40002 "},
      {"non-zero code beside data still signs in",
       CloudAccountServer::envelope(1, "warn", CloudAccountServer::token_pair("a-2", 1, "r-2", 2)),
       "ok"},
  };
  // The rows run in order on one client and one store, and the checks after the loop rely on what
  // the last row stored.
  for (const auto& a : answers) {
    server_->push(kExchange, a.reply);
    EXPECT_EQ(error_text(client_->exchange_authorization_code("c", "v", "r")), a.expected)
        << a.what;
  }
  // The last row is the only one that signs in, so its tokens are the ones now stored.
  EXPECT_EQ(stored(kAccessTokenEntry), "a-2");

  // An empty refresh token counts as none: the stored one stays.
  server_->push(kExchange, CloudAccountServer::ok(CloudAccountServer::token_pair("a-3", 1, "", 0)));
  auto third = client_->exchange_authorization_code("c", "v", "r");
  ASSERT_TRUE(third);
  // The empty string is already turned into "no token" in the returned pair, not just skipped when
  // storing.
  EXPECT_EQ(third->refresh_token, std::nullopt);
  EXPECT_EQ(stored(kAccessTokenEntry), "a-3");
  // Still the refresh token from the last row of the table.
  EXPECT_EQ(stored(kRefreshTokenEntry), "r-2");
}

}  // namespace
}  // namespace ostivane::account
