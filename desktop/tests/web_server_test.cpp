#include "desktop/shell/web_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/text_reader.h"
#include "desktop/shell/events.h"
#include "desktop/shell/shell_core.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::command_frame;
using testing_support::http_get;
using testing_support::WsClient;

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr size_t kFrameLimit = 4096;

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<EventBus>();
    CommandTable table;
    table.add({"cmd_echo", CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                 auto text = env.args.text("text");
                 if (!text) return unexpected(std::move(text).error());
                 return JsonValue(*text).dump();
               }});
    // Reports three steps of a run, the second failing, then answers.
    table.add({"cmd_progress", CommandKind::Async,
               [](const CommandEnv& env) -> CommandOutcome {
                 auto emit = ai_progress_emitter(env.app.events);
                 for (uint64_t i = 1; i <= 3; ++i) {
                   AiProgressDto step;
                   step.event_id = fmt::format("e{}", i);
                   step.stage = i == 2 ? "failed" : "succeeded";
                   step.ok = i != 2;
                   step.processed = i;
                   step.total = 3;
                   emit(step);
                 }
                 return std::string("2");
               },
               "AI 批处理任务执行失败：{}"});
    table.add({"cmd_window", CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                 return JsonValue(env.window).dump();
               }});
    core_ = std::make_shared<ShellCore>(std::move(table), std::make_shared<AppState>(),
                                        ShellHandle{.events = bus_});
    WebServerOptions options;
    options.token = std::string(kToken);
    options.max_frame_bytes = kFrameLimit;
    server_ = std::make_unique<WebServer>(options, core_, bus_);
    ASSERT_TRUE(server_->start());
  }

  void TearDown() override {
    server_->stop();
    core_->stop();
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", server_->port()); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }

  // A client past the handshake and the token.
  void open(WsClient& client, std::string_view target = "/ws") {
    ASSERT_EQ(client.connect(server_->port(), host(), origin(), target), "");
    client.send(kToken);
  }

  std::shared_ptr<EventBus> bus_;
  std::shared_ptr<ShellCore> core_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(WebServerTest, UrlCarriesTheTokenInItsFragment) {
  EXPECT_EQ(server_->url(), fmt::format("http://127.0.0.1:{}/#token={}", server_->port(), kToken));
  auto token = random_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_NE(*token, *random_token());
}

TEST_F(WebServerTest, CommandsAnswerOnTheSocket) {
  WsClient client;
  open(client, "/ws?window=bubble");
  client.send(command_frame(7, "cmd_echo", *parse_json_value(R"({"text":"你好"})")));
  EXPECT_EQ(client.read(), R"({"id":7,"ok":"你好"})");
  client.send(command_frame(8, "cmd_Snapshot", JsonValue::object()));
  EXPECT_EQ(client.read(), R"({"id":8,"err":"Command cmd_Snapshot not found"})");
  client.send(command_frame(9, "cmd_window", JsonValue::object()));
  EXPECT_EQ(client.read(), R"({"id":9,"ok":"bubble"})");
  client.send("not json");
  auto bad = client.read();
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->starts_with(R"({"id":null,"err":"invalid message: )")) << *bad;
}

TEST_F(WebServerTest, EventsOfACallArriveBeforeItsAnswer) {
  WsClient client;
  open(client);
  WsClient other;
  open(other);
  client.send(command_frame(1, "cmd_progress", JsonValue::object()));
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(client.read().value_or("(closed)"));
  for (int i = 0; i < 3; ++i) {
    auto frame = parse_json_value(frames[i]);
    ASSERT_TRUE(frame) << frames[i];
    EXPECT_EQ(*frame->find("event"), JsonValue("ai_progress"));
    EXPECT_EQ(*frame->find("payload")->find("eventId"), JsonValue(fmt::format("e{}", i + 1)));
    EXPECT_EQ(*frame->find("payload")->find("ok"), JsonValue(i != 1));
  }
  EXPECT_EQ(frames[3], R"({"id":1,"ok":2})");
  // Every page hears the events, not only the caller.
  for (int i = 0; i < 3; ++i) {
    auto frame = other.read();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->starts_with(R"({"event":"ai_progress","payload":)")) << *frame;
  }
}

TEST_F(WebServerTest, WrongTokenClosesTheSocketWithoutAnswering) {
  for (std::string_view token :
       {std::string_view("wrong"), kToken.substr(0, 63), std::string_view("")}) {
    WsClient client;
    ASSERT_EQ(client.connect(server_->port(), host(), origin()), "");
    client.send(token);
    client.send(command_frame(1, "cmd_echo", *parse_json_value(R"({"text":"x"})")));
    EXPECT_EQ(client.read(), std::nullopt) << token;
    EXPECT_EQ(client.close_code(), 1008) << token;
  }
  EXPECT_EQ(bus_->listener_count(), 0u);
}

TEST_F(WebServerTest, ForeignHostOrOriginIsRefused) {
  const uint16_t port = server_->port();
  struct Case {
    std::string host;
    std::optional<std::string> origin;
  };
  const std::vector<Case> refused = {
      {fmt::format("evil.example:{}", port), origin()},
      {"127.0.0.1", origin()},
      {host(), std::string("http://evil.example")},
      {host(), fmt::format("http://127.0.0.1:{}", port + 1)},
      {host(), std::string("null")},
      {host(), std::nullopt},
  };
  for (const auto& c : refused) {
    WsClient client;
    EXPECT_NE(client.connect(port, c.host, c.origin), "")
        << c.host << " " << c.origin.value_or("-");
  }
  WsClient local;
  EXPECT_EQ(local.connect(port, fmt::format("localhost:{}", port),
                          fmt::format("http://localhost:{}", port)),
            "");

  EXPECT_TRUE(http_get(port, "/", fmt::format("evil.example:{}", port))
                  .starts_with("HTTP/1.1 403 Forbidden"));
}

TEST_F(WebServerTest, PageCarriesTheSecurityPolicyAndNoCorsHeaders) {
  const std::string page =
      http_get(server_->port(), "/", host(), fmt::format("Origin: http://evil.example\r\n"));
  ASSERT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page;
  EXPECT_NE(page.find(fmt::format("Content-Security-Policy: {}\r\n", kContentSecurityPolicy)),
            std::string::npos);
  EXPECT_EQ(page.find("Access-Control-"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/shell.js\"></script>"), std::string::npos);
  EXPECT_TRUE(http_get(server_->port(), "/shell.js", host()).starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(http_get(server_->port(), "/etc/passwd", host()).starts_with("HTTP/1.1 404"));
}

TEST_F(WebServerTest, OversizedFrameOrRequestIsRefused) {
  WsClient client;
  open(client);
  client.send(std::string(kFrameLimit + 1, 'x'));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(client.close_code(), 1009);

  const std::string big_header = fmt::format("X-Filler: {}\r\n", std::string(32 * 1024, 'a'));
  EXPECT_TRUE(http_get(server_->port(), "/", host(), big_header).starts_with("HTTP/1.1 431"));
}

}  // namespace
}  // namespace tandrel::desktop
