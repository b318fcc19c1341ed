// The model transport against the scripted model server: what goes on the wire, what comes back,
// and how failures read.
#include "core/net/http_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/openai_server.h"
#include "testing/test_ca.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;
using namespace std::chrono_literals;

// Each test gets its own local server. A test queues the replies it wants with push, calls
// post_json, then inspects the requests the server recorded.
class HttpClient : public ::testing::Test {
 protected:
  // A certificate bundle named in the developer's environment could change how the client behaves,
  // so the variable is cleared before each test.
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
  }
  // Held by a pointer so that a test can stop the server halfway through by resetting it.
  std::unique_ptr<OpenAiServer> server_;
};

TEST_F(HttpClient, PostsJsonWithBearerKeyAndReadsTheReply) {
  server_->push(ScriptedReply::content("你好", ScriptedUsage{10, 2, 4}));
  auto reply = post_json(server_->completions_url(), "sk-test", R"({"model":"m"})", 5s);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find("\"content\":\"你好\""), std::string::npos) << reply->body;
  // The 4 is the third number of the ScriptedUsage given above. The body is raw JSON text here, so
  // the checks search for substrings.
  EXPECT_NE(reply->body.find("\"cached_tokens\":4"), std::string::npos) << reply->body;

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // For some POST bodies curl adds "Expect: 100-continue" by itself and then waits for an interim
  // answer before sending the body. The request must go out without that header.
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
}

// An error status is still a completed exchange, so it comes back as a value; the error side is
// for exchanges that gave no usable reply. The 3000 extra characters show that the body is not
// shortened.
TEST_F(HttpClient, ErrorStatusesComeBackAsRepliesWithTheirBody) {
  const std::string long_body(3000, 'x');
  server_->push(ScriptedReply::raw(500, "服务器内部错误：" + long_body, "text/plain"));
  auto reply = post_json(server_->completions_url(), "k", "{}", 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "服务器内部错误：" + long_body);
}

// A redirect is never followed: the bearer key must not travel to another host.
TEST_F(HttpClient, RedirectWithLocationIsNotFollowed) {
  ScriptedReply moved = ScriptedReply::raw(307, "");
  // The redirect points back at the same server, so following it would show up as a second
  // recorded request.
  moved.headers = {{"Location", server_->completions_url()}};
  server_->push(moved);
  auto reply = post_json(server_->completions_url(), "k", "{}", 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 307);
  EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(HttpClient, SlowReplyFailsAtTheTimeOutAndZeroStillBounds) {
  // The reply is held back for 3 seconds, well past the one second the client should wait.
  server_->push(ScriptedReply::content("late").after(3000ms));
  const auto start = std::chrono::steady_clock::now();
  // A zero time-out would mean "none" to curl; it is raised to one second.
  auto reply = post_json(server_->completions_url(), "k", "{}", 0ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), CoreError::Kind::Adapter);
  EXPECT_NE(reply.error().detail().find("timed out"), std::string::npos) << reply.error().detail();
  // The upper bound shows that the client gave up before the reply was due at 3000 ms; the lower
  // one shows that zero was not taken as "fail at once". Both leave room for a slow machine.
  EXPECT_LT(took, 2500ms);
  EXPECT_GE(took, 900ms);
}

TEST_F(HttpClient, TransportFailuresKeepCurlsText) {
  server_->push(ScriptedReply::dropped());
  auto dropped = post_json(server_->completions_url(), "k", "{}", 5s);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), CoreError::Kind::Adapter);
  EXPECT_FALSE(dropped.error().detail().empty());

  // Nothing listens on the port of a stopped server.
  const std::string url = server_->completions_url();
  // The URL was copied first because the server that supplies it is destroyed here.
  server_.reset();
  auto refused = post_json(url, "k", "{}", 5s);
  ASSERT_FALSE(refused);
  // The first letter is left out so that both "Connect" and "connect" in curl's message match.
  EXPECT_NE(refused.error().detail().find("onnect"), std::string::npos) << refused.error().detail();

  // curl can read local files through this scheme, so the transport has to refuse it, and the
  // error text must mention the scheme.
  auto scheme = post_json("file:///etc/passwd", "k", "{}", 5s);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().kind(), CoreError::Kind::Adapter);
  EXPECT_NE(scheme.error().detail().find("file"), std::string::npos) << scheme.error().detail();
}

// A value that would end the header line early never reaches the wire.
TEST_F(HttpClient, HeaderBreakingKeyOrUrlIsRefusedBeforeSending) {
  const std::string url = server_->completions_url();
  // The length is given because a plain literal would end at the NUL and yield an empty string.
  const std::string nul("\0", 1);
  // The whole error text is compared, so it must say which input was at fault and must not repeat
  // the key.
  const struct {
    std::string url;
    std::string key;
    std::string want;
  } cases[] = {
      {url, "sk-a\r\nX-Injected: 1", "validation error: API key holds CR, LF or NUL"},
      {url, "sk-a\nb", "validation error: API key holds CR, LF or NUL"},
      {url, "sk-a\rb", "validation error: API key holds CR, LF or NUL"},
      {url, "sk-a" + nul + "b", "validation error: API key holds CR, LF or NUL"},
      {url + "\r\nHost: other", "k", "validation error: HTTP request URL holds CR, LF or NUL"},
      {url + nul + "x", "k", "validation error: HTTP request URL holds CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    auto reply = post_json(c.url, c.key, "{}", 5s);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), c.want);
  }
  // Checked once after the loop: none of the six calls may have reached the server.
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST(HttpOrigin, SameSchemeHostAndPort) {
  // The scheme, host and port decide; the path does not. Host letters compare without case, a
  // missing port means 443 for https and 80 for http, and a missing scheme reads as http. A longer
  // host name that merely begins the same differs, and with an @ the host is what follows it.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example.com/v1", "https://API.Example.com/v2/vision", true},
      {"https://api.example.com/v1", "https://api.example.com:443/x", true},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080", true},
      {"api.example.com/v1", "http://api.example.com:80/", true},
      {"http://api.example.com/v1", "https://api.example.com/v1", false},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8081/v1", false},
      {"https://api.example.com/v1", "https://api.example.com.evil.test/v1", false},
      {"https://api.example.com/v1", "https://api.example.com@evil.test/v1", false},
      {"https://api.example.com/v1", "", false},
      {"https://api.example.com/v1", "https://api.example.com\r\n/v1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_http_origin(c.a, c.b), c.same) << c.a << " | " << c.b;
    // Each pair is also tried the other way round, since the answer must not depend on the order
    // of the arguments.
    EXPECT_EQ(same_http_origin(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

TEST_F(HttpClient, OversizedReplyIsRefused) {
  server_->push(ScriptedReply::raw(200, std::string(4096, 'a')));
  HttpPostOptions options;
  // The 4096 byte reply exceeds this limit. The call then fails instead of returning the first
  // 1024 bytes, and the message names the limit.
  options.max_reply_bytes = 1024;
  auto reply = post_json(server_->completions_url(), "k", "{}", 5s, options);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().detail(), "HTTP reply is larger than 1024 bytes");
}

TEST_F(HttpClient, InvalidUtf8InTheReplyBecomesReplacementCharacters) {
  server_->push(ScriptedReply::raw(500, "bad \xff\xfe end \xe4\xbd"));
  auto reply = post_json(server_->completions_url(), "k", "{}", 5s);
  ASSERT_TRUE(reply);
  // Each bad byte becomes one U+FFFD. The last two bytes begin a three-byte character that is cut
  // off, and they too give two replacements, not one for the pair.
  EXPECT_EQ(reply->body, "bad \uFFFD\uFFFD end \uFFFD\uFFFD");
}

// Stands outside the fixture because it starts its own TLS servers, so it has to clear the
// variable itself.
TEST(HttpClientTls, VerifiesTheServerCertificate) {
  ::unsetenv("SSL_CERT_FILE");
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::string dir =
      std::filesystem::temp_directory_path() / ("tandrel-http-tls-" + std::to_string(::getpid()));
  std::string why;
  auto ca = testing::make_test_ca(dir, why);
  // A machine that cannot create the test certificates skips the test instead of failing it.
  if (!ca) GTEST_SKIP() << "no test CA: " << why;

  auto trusted =
      OpenAiServer::start(why, {.tls_cert_file = ca->server_cert, .tls_key_file = ca->server_key});
  ASSERT_TRUE(trusted) << why;
  trusted->push(ScriptedReply::content("ok"));
  HttpPostOptions options;
  options.ca_file = ca->ca_pem;
  auto ok = post_json(trusted->completions_url(), "k", "{}", 5s, options);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(trusted->base_url().substr(0, 8), "https://");

  // SSL_CERT_FILE is honoured when no bundle is given.
  trusted->push(ScriptedReply::content("ok"));
  ::setenv("SSL_CERT_FILE", ca->ca_pem.c_str(), 1);
  // No options are passed, so the bundle can come only from the variable. The variable is cleared
  // before the result is asserted, because a failed assertion leaves the test at once and later
  // tests would inherit it.
  auto via_env = post_json(trusted->completions_url(), "k", "{}", 5s);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(via_env) << via_env.error().to_string();

  auto untrusted = OpenAiServer::start(
      why, {.tls_cert_file = ca->untrusted_cert, .tls_key_file = ca->untrusted_key});
  ASSERT_TRUE(untrusted) << why;
  // Uses the same options as the successful call, so the server's certificate is what makes the
  // difference.
  auto refused = post_json(untrusted->completions_url(), "k", "{}", 5s, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Adapter);
  // The handshake fails before any HTTP is sent, so the bearer key never leaves the client.
  EXPECT_EQ(untrusted->request_count(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandrel
