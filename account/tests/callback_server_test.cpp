/*
 * Runs the loopback callback server against real sockets and compares its responses byte for byte.
 * The helpers at the top build raw requests and the exact answers to them, so a table row is bytes
 * in, bytes out and the outcome that serving ends with. In the table test the clients connect and
 * send before serving starts, so one thread can play both sides while the kernel queues the
 * connections. Tests that need something to happen during serving add a thread and join it before
 * checking the outcome.
 */
#include "account/callback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "account/tests/loopback_client.h"
#include "account/wait_clock.h"

namespace ostivane::account {
namespace {

using test_support::LoopbackClient;

// Holds only letters, digits, '-' and '_', so the tests can paste it into a query without escaping
// it.
constexpr std::string_view kState = "Zq3_Yx-8kLmN0pQrStUvWx";

// Header order and spelling count here, because the tests compare the whole response as one
// string. The length is derived from the body: "not found" gives Content-Length: 9.
std::string plain(int status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string html(const std::string& page) {
  // size() counts bytes, as Content-Length must. The pages contain Chinese text, where the two
  // counts differ: the four characters of 授权成功 take 12 bytes in UTF-8.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

const std::string kNotFound = plain(404, "Not Found", "not found");
const std::string kNotAllowed = plain(405, "Method Not Allowed", "method not allowed");
const std::string kMismatch = plain(400, "Bad Request", "state mismatch");
const std::string kMissingCode = plain(400, "Bad Request", "missing code");
// Built with the page renderer itself, so comparing against it shows that this page was sent; what
// the page says is checked separately in DenialPageShowsTheErrorAsText.
const std::string kSuccess = html(render_success_page());

struct Request {
  std::string raw;       // bytes sent; empty: connect and close at once
  std::string response;  // what the server answers on that connection
};

struct CallbackCase {
  const char* name;
  std::vector<Request> requests;  // queued on the listener in this order before serving
  tandrel::Expected<PkceCallback, CallbackServeFailure> outcome;
};

// The target goes in exactly as given, so a caller can pass broken or unusual escapes through to
// the server.
std::string get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string cb(std::string_view query) { return get("/cb?" + std::string(query)); }

// A callback carries either a code or an error; these two helpers fill one side and leave the
// other empty.
PkceCallback code(std::string c) { return PkceCallback{std::move(c), std::nullopt}; }
PkceCallback refused(std::string e) { return PkceCallback{std::nullopt, std::move(e)}; }
tandrel::unexpected<CallbackServeFailure> failed(std::string text) {
  return tandrel::unexpected(CallbackServeFailure{CallbackServeFailure::Kind::Failed, text});
}

TEST(CallbackServer, AnswersEachRequestAndEndsOnlyOnThisSignInsState) {
  const std::string state = "state=" + std::string(kState);
  // In each row the last request is the one that ends serving; those before it are answered or
  // dropped and serving goes on. A right state without a usable code ends it too, as a failure. In
  // "decoded code", a+b%2Fc%zz%4 becomes "a b/c%zz%4": plus and %2F are decoded, broken escapes
  // stay as they are. In "escaped key", %63 stands for 'c', but keys are matched undecoded, so no
  // code is found.
  const std::vector<CallbackCase> cases = {
      {"site icon first",
       {{get("/favicon.ico"), kNotFound}, {cb("code=abc&" + state), kSuccess}},
       code("abc")},
      {"other methods",
       {{get("/cb?code=x&" + state, "POST"), kNotAllowed},
        {get("/cb?code=x&" + state, "get"), kNotAllowed},
        {cb("code=abc&" + state), kSuccess}},
       code("abc")},
      {"prefix target", {{get("/cbextra?code=abc&" + state), kSuccess}}, code("abc")},
      // Any local process can reach the port: a wrong or missing state is answered and ignored,
      // refusals included.
      {"foreign states",
       {{cb("code=evil"), kMismatch},
        {cb("code=evil&state=guess"), kMismatch},
        {cb("error=access_denied&code=evil&state=guess"), kMismatch},
        {cb("code=abc&" + state), kSuccess}},
       code("abc")},
      {"last state wins", {{cb("state=wrong&code=abc&" + state), kSuccess}}, code("abc")},
      {"decoded code", {{cb("code=a+b%2Fc%zz%4&" + state), kSuccess}}, code("a b/c%zz%4")},
      {"utf-8 code", {{cb("code=%E2%9C%93%ff&" + state), kSuccess}}, code("✓\xEF\xBF\xBD")},
      {"empty connection", {{"", ""}, {cb("code=abc&" + state), kSuccess}}, code("abc")},
      {"request line only", {{"GET /cb?code=abc&" + state, kSuccess}}, code("abc")},
      {"refused",
       {{cb("error=%3Cb%3Enope%3C%2Fb%3E&" + state), html(render_denied_page("<b>nope</b>"))}},
       refused("<b>nope</b>")},
      {"no code", {{cb(state), kMissingCode}}, failed("missing code")},
      {"empty code", {{cb("code=&" + state), kMissingCode}}, failed("missing code")},
      {"escaped key", {{cb("%63ode=abc&" + state), kMissingCode}}, failed("missing code")},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each row, so no connection left in an earlier queue can reach this one.
    auto listener = LoopbackListener::bind_ephemeral();
    ASSERT_TRUE(listener) << listener.error();
    // Held by pointer because a LoopbackClient can be neither copied nor moved, which a growing
    // vector would need. They stay open until their answers have been read.
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (const Request& r : c.requests) {
      clients.push_back(std::make_unique<LoopbackClient>(listener->port()));
      ASSERT_TRUE(clients.back()->connected());
      // Only the sending half is shut down: the server sees the end of the stream, while
      // read_all() can still show that nothing was sent back.
      if (r.raw.empty()) {
        ::shutdown(clients.back()->fd(), SHUT_WR);
      } else {
        clients.back()->send(r.raw);
      }
    }
    // Returns once a request settles the outcome. The answers then wait in the clients' receive
    // buffers, so they can be read afterwards on the same thread.
    EXPECT_EQ(serve_pkce_callback(*listener, kState), c.outcome);
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(clients[i]->read_all(), c.requests[i].response) << "connection " << i;
    }
  }
}

TEST(CallbackServer, DenialPageShowsTheErrorAsText) {
  const std::string page = render_denied_page("<b>x</b> & \"y\"");
  // Both checks are needed: the first finds the escaped text in its paragraph, the second shows
  // that the raw tag appears nowhere else on the page.
  EXPECT_NE(page.find("<p>&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;</p>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("<title>授权被拒绝</title>"), std::string::npos);
  EXPECT_NE(page.find("可以关闭本页并回到桌面应用重试。"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  const std::string ok = render_success_page();
  EXPECT_NE(ok.find("<title>授权成功</title>"), std::string::npos);
  // The success page carries a timer script, whereas the denial page, which repeats text from the
  // query, must have no script at all.
  EXPECT_NE(ok.find("setTimeout"), std::string::npos);
}

TEST(CallbackServer, SilentConnectionIsDroppedAfterTheReadTimeout) {
  auto listener = LoopbackListener::bind_ephemeral();
  ASSERT_TRUE(listener);
  LoopbackClient silent(listener->port());
  LoopbackClient browser(listener->port());
  browser.send(cb("code=abc&state=" + std::string(kState)));
  CallbackServeOptions options;
  options.read_timeout = std::chrono::milliseconds(50);
  EXPECT_EQ(serve_pkce_callback(*listener, kState, options), code("abc"));
  EXPECT_EQ(silent.read_all(), "");  // closed unanswered
  EXPECT_EQ(browser.read_all(), kSuccess);
}

// Local connections that connect and say nothing, more of them than the server holds at once, do
// not keep the browser waiting: every connection is waited on together, and a full house gives
// up its oldest. The read time-out is an hour, so only that can let the browser through.
TEST(CallbackServer, SilentConnectionsDoNotHoldUpTheBrowser) {
  for (const int silent_count : {12, 40}) {
    SCOPED_TRACE(silent_count);
    auto listener = LoopbackListener::bind_ephemeral();
    ASSERT_TRUE(listener);
    std::stop_source stop;
    CallbackServeOptions options;
    options.read_timeout = std::chrono::hours(1);
    options.stop = stop.get_token();
    // Written by the server thread and read only after join(), which is what makes the unlocked
    // access correct.
    std::optional<tandrel::Expected<PkceCallback, CallbackServeFailure>> outcome;
    std::thread server([&] { outcome = serve_pkce_callback(*listener, kState, options); });

    std::vector<std::unique_ptr<LoopbackClient>> silent;
    // The silent clients all connect before the browser, which makes it the youngest connection
    // and so not the one given up when the oldest has to go.
    for (int i = 0; i < silent_count; ++i) {
      silent.push_back(std::make_unique<LoopbackClient>(listener->port()));
      ASSERT_TRUE(silent.back()->connected()) << i;
    }
    LoopbackClient browser(listener->port());
    browser.send(cb("code=abc&state=" + std::string(kState)));
    // The answer comes at once, or the client's own read limit ends the wait with nothing.
    EXPECT_EQ(browser.read_all(), kSuccess);
    // Serving should already have ended with the browser's answer. If it has not, the stop request
    // lets join() return, so the test fails instead of hanging.
    stop.request_stop();
    server.join();
    EXPECT_EQ(outcome, code("abc"));
    for (const auto& client : silent) EXPECT_EQ(client->read_all(), "");  // closed unanswered
  }
}

TEST(CallbackServer, DeadlineAbandonsAnOpenConnection) {
  auto listener = LoopbackListener::bind_ephemeral();
  ASSERT_TRUE(listener);
  LoopbackClient silent(listener->port());
  ManualWaitClock clock;
  CallbackServeOptions options;
  options.read_timeout = std::chrono::hours(1);
  options.clock = &clock;
  // Fixed before the mover starts, so the full 60 seconds lie ahead. Six steps of 10 seconds reach
  // it, about 30 ms of real time, long before the one-hour read time-out.
  options.deadline = clock.now() + std::chrono::seconds(60);
  std::atomic<bool> done = false;
  // Moves the clock until serving gives up, wherever it is waiting.
  std::thread mover([&] {
    while (!done) {
      clock.advance(std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto outcome = serve_pkce_callback(*listener, kState, options);
  done = true;
  mover.join();
  EXPECT_EQ(outcome, tandrel::unexpected(
                         CallbackServeFailure{CallbackServeFailure::Kind::DeadlinePassed, ""}));
  EXPECT_EQ(silent.read_all(), "");
}

TEST(CallbackServer, QueryValueDecoding) {
  // Decoding is a single pass: in "%2B+" the escape yields a plus that stays, while the literal
  // plus becomes a space. A byte that is not valid UTF-8, such as %ff, turns into the replacement
  // character U+FFFD, written here as EF BF BD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a+b", "a b"},      {"%2F%2f", "//"},        {"%zz", "%zz"}, {"ab%4", "ab%4"},   {"%", "%"},
      {"%E4%B8%AD", "中"}, {"%ff", "\xEF\xBF\xBD"}, {"%2B+", "+ "}, {"%3Cb%3E", "<b>"},
  };
  for (auto [raw, want] : cases) EXPECT_EQ(decode_callback_query(raw), want) << raw;
}

}  // namespace
}  // namespace ostivane::account
