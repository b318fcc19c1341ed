#include "desktop/shell/web/web_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json/text_reader.h"
#include "core/json/writer.h"
#include "desktop/context/app_context.h"
#include "desktop/shell/core/command_permissions.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/mail_frame.h"
#include "desktop/shell/core/random_token.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/web/resume_keys.h"
#include "desktop/shell/web/virtual_shell.h"
#include "desktop/tests/desktop_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::command_frame;
using testing_support::HandshakePage;
using testing_support::http_get;
using testing_support::ticket_of;
using testing_support::WsClient;

constexpr size_t kFrameLimit = 4096;

std::shared_ptr<const CommandPermissions> permissions_for(
    std::span<const std::string_view> windows) {
  auto built = CommandPermissions::build(windows);
  EXPECT_TRUE(built) << built.error();
  return std::make_shared<const CommandPermissions>(std::move(*built));
}

// A bare TCP connection to the server that sends nothing, as a process without a ticket can
// open any number of; closed with the object.
class SilentConnection {
 public:
  explicit SilentConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{20, 0};  // a test that goes wrong fails instead of hanging
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~SilentConnection() { ::close(fd_); }
  SilentConnection(const SilentConnection&) = delete;
  SilentConnection& operator=(const SilentConnection&) = delete;
  bool connected() const { return connected_; }
  // Whether the server closed the connection without a byte (false after the read deadline).
  bool closed_by_server() const {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The response's body, after its head.
std::string body_of(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<EventBus>();
    windows_ = std::make_shared<VirtualWindows>();
    windows_->create("main", {.visible = true});
    windows_->create("bubble", {.visible = true});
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
                   step.stage = i == 2 ? AiProgressStage::Failed : AiProgressStage::Succeeded;
                   step.ok = i != 2;
                   step.processed = i;
                   step.total = 3;
                   emit(step);
                 }
                 return std::string("2");
               },
               "AI 批处理任务执行失败：{}"});
    // One event of each of two kinds, then the answer.
    table.add({"cmd_two_events", CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                 env.app.events->emit("sync_progress", R"({"n":1})");
                 env.app.events->emit("chat_turn", R"({"n":2})");
                 return std::string("null");
               }});
    // A text of the given number of characters, some of them beyond ASCII.
    table.add({"cmd_long", CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                 auto size = env.args.unsigned_integer("size");
                 if (!size) return unexpected(std::move(size).error());
                 std::string text;
                 for (uint64_t i = 0; i < *size; ++i) text += i % 64 ? "a" : "预";
                 return JsonValue(text).dump();
               }});
    // An array of `pieces` texts (streamed_piece), offered to the call's drain after each one;
    // the bytes written so far are counted in streamed_bytes_. With `failAfter`, fails once that
    // many are written; with `eventAt`, emits a "sync_progress" event once that many are.
    table.add({"cmd_streamed", CommandKind::Async, [this](const CommandEnv& env) -> CommandOutcome {
                 auto pieces = env.args.unsigned_integer("pieces");
                 if (!pieces) return unexpected(std::move(pieces).error());
                 auto fail_after = env.args.optional_unsigned_integer("failAfter");
                 if (!fail_after) return unexpected(std::move(fail_after).error());
                 auto event_at = env.args.optional_unsigned_integer("eventAt");
                 if (!event_at) return unexpected(std::move(event_at).error());
                 JsonWriter w;
                 if (env.answer_drain) w.drain_to(env.answer_drain);
                 w.raw('[');
                 for (uint64_t i = 0; i < *pieces; ++i) {
                   if (*fail_after == i) return unexpected(std::string("写到一半失败了"));
                   if (*event_at == i) env.app.events->emit("sync_progress", R"({"n":1})");
                   if (i > 0) w.raw(',');
                   const size_t before = w.text().size();
                   w.string(streamed_piece(i));
                   streamed_bytes_ += w.text().size() - before + (i > 0);
                   w.flush();
                 }
                 w.raw(']');
                 if (w.error()) return unexpected(*w.error());
                 return w.take();
               }});
    // The calling window's label; the second name is one of the bubble window's own commands.
    for (const char* name : {"cmd_window", "cmd_bubble_action"}) {
      table.add({name, CommandKind::Sync, [](const CommandEnv& env) -> CommandOutcome {
                   return JsonValue(env.window).dump();
                 }});
    }
    core_ = std::make_shared<ShellCore>(std::move(table), std::make_shared<AppState>(),
                                        ShellHandle{.events = bus_, .windows = windows_});
    start_server(permissions_for(app_config().permission_windows));
  }

  void start_server(std::shared_ptr<const CommandPermissions> permissions,
                    std::string shell_key = "", std::vector<std::string> page_keys = {},
                    std::function<void(const std::vector<std::string>&)> keep_page_keys = nullptr,
                    uint16_t port = 0) {
    if (server_) server_->stop();
    WebServerOptions options;
    options.port = port;
    options.shell_key = std::move(shell_key);
    options.page_keys = std::move(page_keys);
    options.keep_page_keys = std::move(keep_page_keys);
    options.new_address = [this](const std::string& url) {
      std::lock_guard lock(told_mutex_);
      told_.push_back(url);
    };
    options.clock = [this] {
      return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped_.load());
    };
    options.max_frame_bytes = kFrameLimit;
    options.permissions = std::move(permissions);
    server_ = std::make_unique<WebServer>(options, core_, bus_);
    ASSERT_TRUE(server_->start());
  }

  void TearDown() override {
    server_->stop();
    core_->stop();
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", server_->port()); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }

  // The ticket of the address the server prints now.
  std::string printed() const { return ticket_of(server_->url()); }

  // A client let in by the printed address.
  void open(WsClient& client, std::string_view target = "/ipc") {
    ASSERT_EQ(client.connect(server_->port(), host(), origin(), target), "");
    HandshakePage page;
    ASSERT_TRUE(page.open(client, printed(), server_->port()));
  }

  // The addresses the server told of, each after the one before was used.
  std::vector<std::string> told() {
    std::lock_guard lock(told_mutex_);
    return told_;
  }
  // Moves the server's clock on.
  void skip(std::chrono::steady_clock::duration by) {
    skipped_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }

  // Sends one call and returns the next frame.
  static std::string ask(WsClient& client, uint64_t id, std::string_view cmd,
                         std::string_view args = "{}") {
    client.send(command_frame(id, cmd, *parse_json_value(args)));
    return client.read().value_or("(closed)");
  }

  // Listens to the event and returns the listener id of the answer (0, reported, when the answer
  // is not {"id":…,"ok":true,"result":<id>}).
  static uint64_t listen(WsClient& client, uint64_t id, std::string_view event) {
    const std::string answer =
        ask(client, id, "plugin:event|listen", fmt::format(R"({{"event":"{}"}})", event));
    auto frame = parse_json_value(answer);
    const JsonValue* result = frame ? frame->find("result") : nullptr;
    const uint64_t* listener = result ? result->as_u64() : nullptr;
    EXPECT_TRUE(listener &&
                answer == fmt::format(R"({{"id":{},"ok":true,"result":{}}})", id, *listener))
        << answer;
    return listener ? *listener : 0;
  }
  static std::string unlisten_args(std::string_view event, uint64_t listener) {
    return fmt::format(R"({{"event":"{}","eventId":{}}})", event, listener);
  }

  // A piece of cmd_streamed's answer: 256 KiB of text, some of it beyond ASCII and escaped.
  static std::string streamed_piece(uint64_t i) {
    static const std::string block = [] {
      std::string text;
      while (text.size() < (256u << 10)) text += fmt::format("段\t{:07}|", text.size());
      return text;
    }();
    return fmt::format("第{}", i) + block;
  }
  // cmd_streamed's whole answer frame.
  static std::string streamed_frame(uint64_t id, uint64_t pieces) {
    std::string frame = fmt::format(R"({{"id":{},"ok":true,"result":[)", id);
    for (uint64_t i = 0; i < pieces; ++i) {
      if (i > 0) frame += ',';
      frame += JsonValue(streamed_piece(i)).dump();
    }
    return frame + "]}";
  }
  // The bytes of cmd_streamed's value written so far, once they stop growing for a while.
  size_t settled_streamed_bytes() const {
    size_t seen = streamed_bytes_;
    for (int still = 0, rounds = 0; still < 6 && rounds < 100; ++rounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const size_t now = streamed_bytes_;
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
    return seen;
  }

  std::shared_ptr<EventBus> bus_;
  std::shared_ptr<VirtualWindows> windows_;
  std::shared_ptr<ShellCore> core_;
  std::unique_ptr<WebServer> server_;
  std::atomic<size_t> streamed_bytes_ = 0;
  std::mutex told_mutex_;
  std::vector<std::string> told_;
  std::atomic<int64_t> skipped_ = 0;
};

// The members of the frame the server answers a page's first with; an empty object when it
// closed instead.
JsonValue challenge_of(WsClient& client) {
  auto frame = parse_json_value(client.read().value_or(""));
  return frame && frame->is_object() ? std::move(*frame) : JsonValue::object();
}
std::string text_of(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member && member->is_string() ? *member->as_string() : std::string();
}
std::string open_frame(std::string_view nonce, std::string_view ticket) {
  JsonValue first = JsonValue::object();
  first.set("open", JsonValue(std::string(nonce)));
  first.set("ticket", JsonValue(ticket_name(ticket)));
  return first.dump();
}
// The page's answer to an opening's challenge, proving the ticket and handing over `next`.
std::string opening_answer(std::string_view ticket, uint16_t port, std::string_view nonce,
                           std::string_view server_nonce, const SigningKey& next) {
  JsonValue answer = JsonValue::object();
  answer.set("proof",
             JsonValue(ticket_proof(
                 ticket, handshake_text("page", port, nonce, server_nonce, next.public_hex()))));
  answer.set("next", JsonValue(next.public_hex()));
  return answer.dump();
}

TEST_F(WebServerTest, TheAddressCarriesATicketInItsFragment) {
  const std::string url = server_->url();
  EXPECT_EQ(url, fmt::format("http://127.0.0.1:{}/#ticket={}", server_->port(), printed()));
  EXPECT_EQ(printed().size(), 64u);
  EXPECT_EQ(printed().find_first_not_of("0123456789abcdef"), std::string::npos);
  auto token = random_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_NE(*token, *random_token());
  // Another server prints a ticket of its own.
  WebServerOptions options;
  options.permissions = permissions_for(app_config().permission_windows);
  WebServer other(options, core_, bus_);
  ASSERT_TRUE(other.start());
  EXPECT_NE(ticket_of(other.url()), printed());
}

// Each ticket opens one page. The printed address is spent by the page it opens and the next one
// is told; a ticket replayed, or raced by a second tab, opens nothing. A page is handed a reload
// ticket that is good only once its socket has closed, for a while, and only once: a reload opens
// with it, a program that reads it from an open tab's storage or from a closed one's later gets
// nothing, and neither does one after the page came back by its key. No ticket is on the socket.
TEST_F(WebServerTest, EachTicketOpensOnePage) {
  const uint16_t port = server_->port();
  std::vector<std::string> frames;
  const auto refused = [&](std::string_view ticket) {
    WsClient client;
    EXPECT_EQ(client.connect(port, host(), origin()), "");
    client.send(open_frame(std::string(64, 'f'), ticket));
    auto frame = client.read();
    if (frame) frames.push_back(*frame);
    return !frame && client.close_code() == 1008;
  };

  // The printed address opens one page; the next address is told.
  const std::string first = printed();
  const std::string first_url = server_->url();
  auto a_socket = std::make_unique<WsClient>();
  ASSERT_EQ(a_socket->connect(port, host(), origin()), "");
  HandshakePage a;
  ASSERT_TRUE(a.open(*a_socket, first, port));
  EXPECT_EQ(told(), std::vector<std::string>{server_->url()});
  EXPECT_NE(server_->url(), first_url);
  EXPECT_TRUE(refused(first));

  // Two tabs race with one ticket: both are challenged, one is let in.
  const std::string second = printed();
  const std::string nonce(64, '1');
  WsClient racer[2];
  std::string server_nonce[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(racer[i].connect(port, host(), origin()), "");
    racer[i].send(open_frame(nonce, second));
    server_nonce[i] = text_of(challenge_of(racer[i]), "challenge");
    ASSERT_EQ(server_nonce[i].size(), 64u) << i;
  }
  int admitted = 0;
  for (int i = 0; i < 2; ++i) {
    auto next = SigningKey::generate();
    ASSERT_TRUE(next);
    racer[i].send(opening_answer(second, port, nonce, server_nonce[i], *next));
    auto frame = racer[i].read();
    if (frame) {
      frames.push_back(*frame);
      ++admitted;
      EXPECT_TRUE(frame->starts_with(R"({"admitted":true,"reload":")")) << *frame;
    } else {
      EXPECT_EQ(racer[i].close_code(), 1008) << i;
    }
  }
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(told().size(), 2u);

  // The reload ticket is good only once its socket closed: a program reading the open tab's
  // storage gets nothing. Closed, the tab's reload opens with it, once.
  const std::string reload = a.reload_ticket();
  ASSERT_EQ(reload.size(), 64u);
  EXPECT_TRUE(refused(reload));
  a_socket.reset();
  HandshakePage reloaded;
  for (int tries = 0;; ++tries) {
    // The server sees the close a moment after the client made it.
    WsClient client;
    ASSERT_EQ(client.connect(port, host(), origin()), "");
    if (reloaded.open(client, reload, port)) break;
    ASSERT_LT(tries, 200) << "the closed tab's reload ticket never opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused(reload));
  // A reload opens no printed address.
  EXPECT_EQ(told().size(), 2u);

  // Its next reload ticket, left in a closed tab's storage past the while a reload takes, opens
  // nothing.
  const std::string left = reloaded.reload_ticket();
  {
    auto socket = std::make_unique<WsClient>();
    ASSERT_EQ(socket->connect(port, host(), origin()), "");
    HandshakePage c;
    ASSERT_TRUE(c.open(*socket, printed(), port));
    const std::string dropped = c.reload_ticket();
    socket.reset();
    // A page that comes back by its key spends the reload ticket handed out with that key.
    WsClient back;
    ASSERT_EQ(back.connect(port, host(), origin()), "");
    ASSERT_TRUE(c.resume(back, port));
    EXPECT_TRUE(refused(dropped));
  }
  skip(kReloadGrace);
  EXPECT_TRUE(refused(left));

  // No frame the server sent, nor any the pages sent, holds a ticket.
  for (const auto* page : {&a, &reloaded}) {
    frames.insert(frames.end(), page->sent().begin(), page->sent().end());
  }
  for (const std::string& frame : frames) {
    for (const std::string& ticket : {first, second, left}) {
      EXPECT_EQ(frame.find(ticket), std::string::npos) << frame;
    }
  }
}

TEST_F(WebServerTest, CommandsAnswerOnTheSocket) {
  WsClient client;
  open(client);
  EXPECT_EQ(ask(client, 7, "cmd_echo", R"({"text":"你好"})"),
            R"({"id":7,"ok":true,"result":"你好"})");
  EXPECT_EQ(ask(client, 8, "cmd_Snapshot"),
            R"({"id":8,"ok":false,"error":"Command cmd_Snapshot not found"})");
  EXPECT_EQ(ask(client, 9, "cmd_window"), R"({"id":9,"ok":true,"result":"main"})");
  // An operation of the shell outside the grant is refused; a granted one the server does not
  // answer itself is an unknown command like any other.
  EXPECT_EQ(ask(client, 10, "plugin:window|set_title"),
            R"({"id":10,"ok":false,"error":"Command plugin:window|set_title not allowed by ACL"})");
  EXPECT_EQ(ask(client, 11, "plugin:window|title"),
            R"({"id":11,"ok":false,"error":"Command plugin:window|title not found"})");
  client.send("not json");
  auto bad = client.read();
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->starts_with(R"({"id":null,"ok":false,"error":"invalid message: )")) << *bad;

  // The bubble window's page reaches its own commands only.
  WsClient bubble;
  open(bubble, "/ipc?window=bubble");
  EXPECT_EQ(ask(bubble, 1, "cmd_bubble_action"), R"({"id":1,"ok":true,"result":"bubble"})");
  EXPECT_EQ(ask(bubble, 2, "cmd_echo", R"({"text":"x"})"),
            R"({"id":2,"ok":false,"error":"Command cmd_echo not allowed by ACL"})");
}

TEST_F(WebServerTest, LargeFramesTravelAsBinaryMessagesOfTheirText) {
  WsClient client;
  open(client);
  // A snapshot of tens of thousands of mails is tens of megabytes: a browser takes such a frame
  // in much sooner as bytes than as a text message. Small frames stay text.
  for (const uint64_t size : {100u, 200'000u}) {
    const std::string answer = ask(client, size, "cmd_long", fmt::format(R"({{"size":{}}})", size));
    std::string text;
    for (uint64_t i = 0; i < size; ++i) text += i % 64 ? "a" : "预";
    EXPECT_EQ(answer, fmt::format(R"({{"id":{},"ok":true,"result":"{}"}})", size, text));
    EXPECT_EQ(client.read_text(), size == 100) << size;
  }
  EXPECT_EQ(ask(client, 3, "cmd_echo", R"({"text":"你好"})"),
            R"({"id":3,"ok":true,"result":"你好"})");
  EXPECT_TRUE(client.read_text());
}

TEST_F(WebServerTest, LargeAnswersLeaveAsTheyAreWrittenInOneMessage) {
  WsClient client;
  open(client);
  EXPECT_NE(listen(client, 1, "sync_progress"), 0u);
  // Small answers, and whole answers of commands that cannot write in pieces, are one frame as
  // before; one written in pieces comes as one binary message of the same text, the events the
  // call sent before it first, one it sent while the answer was leaving after it.
  EXPECT_EQ(ask(client, 2, "cmd_streamed", R"({"pieces":2})"), streamed_frame(2, 2));
  EXPECT_FALSE(client.read_text());
  std::string text;
  for (uint64_t i = 0; i < 3'000'000; ++i) text += i % 64 ? "a" : "预";
  EXPECT_TRUE(ask(client, 3, "cmd_long", R"({"size":3000000})") ==
              fmt::format(R"({{"id":3,"ok":true,"result":"{}"}})", text));
  client.send(command_frame(4, "cmd_streamed", *parse_json_value(R"({"pieces":40,"eventAt":0})")));
  EXPECT_EQ(client.read().value_or("(closed)"), R"({"event":"sync_progress","payload":{"n":1}})");
  client.send(command_frame(5, "cmd_echo", *parse_json_value(R"({"text":"后"})")));
  client.send(command_frame(6, "cmd_streamed", *parse_json_value(R"({"pieces":24,"eventAt":20})")));
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(client.read().value_or("(closed)"));
  // The two streamed answers are written side by side and the echo is answered beside them, in
  // any order, but each message whole; the event comes after the answer that was leaving.
  const auto at = [&](const std::string& frame) {
    return std::find(frames.begin(), frames.end(), frame) - frames.begin();
  };
  EXPECT_LT(at(R"({"id":5,"ok":true,"result":"后"})"), 4);
  EXPECT_LT(at(streamed_frame(4, 40)), 4);
  EXPECT_LT(at(streamed_frame(6, 24)), at(R"({"event":"sync_progress","payload":{"n":1}})"));
  EXPECT_LT(at(R"({"event":"sync_progress","payload":{"n":1}})"), 4);
  EXPECT_EQ(ask(client, 7, "cmd_echo", R"({"text":"你好"})"),
            R"({"id":7,"ok":true,"result":"你好"})");
}

TEST_F(WebServerTest, APageThatReadsSlowlyHoldsBackTheAnswersWriter) {
  WsClient client;
  open(client);
  // 32 MiB of answer to a page that reads nothing for now: the writer gets no further than the
  // server's few MiB ahead and the sockets' buffers, then goes on as the page reads.
  constexpr uint64_t kPieces = 128;
  client.send(command_frame(1, "cmd_streamed", *parse_json_value(R"({"pieces":128})")));
  const size_t held_back = settled_streamed_bytes();
  EXPECT_GT(held_back, size_t{1} << 20);
  EXPECT_LT(held_back, size_t{16} << 20);
  const auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer == streamed_frame(1, kPieces)) << answer->size();
  EXPECT_GT(streamed_bytes_.load(), size_t{32} << 20);
}

TEST_F(WebServerTest, AnAnswerThatFailsAfterItsFirstPieceClosesTheSocket) {
  WsClient client;
  open(client);
  // Before its first piece left, a failure is the call's answer like any other.
  EXPECT_EQ(ask(client, 1, "cmd_streamed", R"({"pieces":8,"failAfter":2})"),
            R"({"id":1,"ok":false,"error":"写到一半失败了"})");
  // After, the message cannot be ended as a failure nor made whole: the socket closes (the page
  // fails its calls as cut off and connects again), and a new socket is answered.
  client.send(
      command_frame(2, "cmd_streamed", *parse_json_value(R"({"pieces":12,"failAfter":9})")));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(client.close_code(), 1011);
  WsClient again;
  open(again);
  EXPECT_EQ(ask(again, 1, "cmd_streamed", R"({"pieces":9})"), streamed_frame(1, 9));
}

TEST_F(WebServerTest, EventsOfACallArriveBeforeItsAnswer) {
  WsClient client;
  open(client);
  WsClient other;
  open(other);
  EXPECT_NE(listen(client, 1, "ai_progress"), 0u);
  EXPECT_NE(listen(other, 1, "ai_progress"), 0u);
  client.send(command_frame(2, "cmd_progress", JsonValue::object()));
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(client.read().value_or("(closed)"));
  for (int i = 0; i < 3; ++i) {
    auto frame = parse_json_value(frames[i]);
    ASSERT_TRUE(frame) << frames[i];
    EXPECT_EQ(*frame->find("event"), JsonValue("ai_progress"));
    EXPECT_EQ(*frame->find("payload")->find("eventId"), JsonValue(fmt::format("e{}", i + 1)));
    EXPECT_EQ(*frame->find("payload")->find("ok"), JsonValue(i != 1));
  }
  EXPECT_EQ(frames[3], R"({"id":2,"ok":true,"result":2})");
  // Every page that listens hears the events, not only the caller.
  for (int i = 0; i < 3; ++i) {
    auto frame = other.read();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->starts_with(R"({"event":"ai_progress","payload":)")) << *frame;
  }
}

TEST_F(WebServerTest, PageHearsOnlyTheEventsItListensTo) {
  WsClient page;
  open(page);
  // Nothing listened yet: the answer is the next frame.
  EXPECT_EQ(ask(page, 1, "cmd_two_events"), R"({"id":1,"ok":true,"result":null})");

  const uint64_t first = listen(page, 2, "chat_turn");
  const uint64_t second = listen(page, 3, "chat_turn");
  EXPECT_NE(first, second);
  // One frame per event, however many listeners name it.
  EXPECT_EQ(ask(page, 4, "cmd_two_events"), R"({"event":"chat_turn","payload":{"n":2}})");
  EXPECT_EQ(page.read(), R"({"id":4,"ok":true,"result":null})");

  // Ending one of two listeners keeps the event; an id of another event or one never given
  // changes nothing.
  uint64_t never = 99;
  while (never == first || never == second) ++never;
  for (const std::string& args :
       {unlisten_args("chat_turn", first), unlisten_args("sync_progress", second),
        unlisten_args("chat_turn", never)}) {
    EXPECT_EQ(ask(page, 5, "plugin:event|unlisten", args), R"({"id":5,"ok":true,"result":null})")
        << args;
  }
  EXPECT_EQ(ask(page, 6, "cmd_two_events"), R"({"event":"chat_turn","payload":{"n":2}})");
  EXPECT_EQ(page.read(), R"({"id":6,"ok":true,"result":null})");
  EXPECT_EQ(ask(page, 7, "plugin:event|unlisten", unlisten_args("chat_turn", second)),
            R"({"id":7,"ok":true,"result":null})");
  EXPECT_EQ(ask(page, 8, "cmd_two_events"), R"({"id":8,"ok":true,"result":null})");

  EXPECT_EQ(ask(page, 9, "plugin:event|listen"),
            R"({"id":9,"ok":false,"error":"invalid args `event` for command )"
            R"(`plugin:event|listen`: command plugin:event|listen missing required key event"})");
  EXPECT_EQ(ask(page, 10, "plugin:event|unlisten", R"({"event":"chat_turn","eventId":"1"})"),
            R"({"id":10,"ok":false,"error":"invalid args `eventId` for command )"
            R"(`plugin:event|unlisten`: invalid type: string \"1\", expected u64"})");
}

TEST_F(WebServerTest, WindowOperationsActOnThePagesOwnWindow) {
  WsClient bubble;
  open(bubble, "/ipc?window=bubble");
  for (const char* op :
       {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_EQ(ask(bubble, 1, op), R"({"id":1,"ok":true,"result":null})") << op;
  }
  EXPECT_TRUE(windows_->state("bubble")->visible);
  EXPECT_EQ(ask(bubble, 2, "plugin:window|hide"), R"({"id":2,"ok":true,"result":null})");
  EXPECT_FALSE(windows_->state("bubble")->visible);
  EXPECT_TRUE(windows_->state("main")->visible);

  WsClient main;
  open(main);
  EXPECT_EQ(ask(main, 3, "plugin:window|close"), R"({"id":3,"ok":true,"result":null})");
  ASSERT_TRUE(windows_->state("main"));
  EXPECT_FALSE(windows_->state("main")->visible);
}

// A first frame that names no good ticket closes the socket unanswered, and spends nothing.
TEST_F(WebServerTest, AFirstFrameWithoutAGoodTicketClosesTheSocketWithoutAnswering) {
  const std::string ticket = printed();
  const std::string nonce(64, '2');
  const auto frame = [](std::initializer_list<std::pair<const char*, std::string>> members) {
    JsonValue value = JsonValue::object();
    for (const auto& [key, text] : members) value.set(key, JsonValue(text));
    return value.dump();
  };
  const std::string firsts[] = {
      ticket,
      frame({{"token", ticket}}),
      frame({{"ticket", ticket}}),
      frame({{"open", nonce}}),
      frame({{"open", nonce}, {"ticket", ticket}}),
      frame({{"open", nonce}, {"ticket", ticket_name("wrong")}}),
      frame({{"open", nonce}, {"ticket", ticket_name(ticket).substr(1)}}),
      frame({{"open", nonce.substr(1)}, {"ticket", ticket_name(ticket)}}),
      frame({{"open", std::string(64, 'G')}, {"ticket", ticket_name(ticket)}}),
      R"({"open":1,"ticket":1})",
      "{}",
      "not json",
  };
  for (const std::string& first : firsts) {
    WsClient client;
    ASSERT_EQ(client.connect(server_->port(), host(), origin()), "");
    client.send(first);
    client.send(command_frame(1, "cmd_echo", *parse_json_value(R"({"text":"x"})")));
    EXPECT_EQ(client.read(), std::nullopt) << first;
    EXPECT_EQ(client.close_code(), 1008) << first;
  }
  EXPECT_EQ(bus_->listener_count(), 0u);
  EXPECT_EQ(printed(), ticket);
  WsClient page;
  open(page);
}

// A page is let in by proofs, the ticket never on the socket: the shell proves it holds the
// ticket and vouches for its key with it, the page proves it too and hands over its key. Back on a
// later run it proves itself with that key, hands over the next one, and the key it used is spent:
// the shell keeps only the page's newest public key, and a proof replayed from a past handshake, or
// made by the spent key, opens nothing.
TEST_F(WebServerTest, APageIsLetInByProofsAndComesBackWithAKeyThatChangesEachTime) {
  auto shell = SigningKey::generate();
  ASSERT_TRUE(shell);
  std::vector<std::vector<std::string>> kept;
  start_server(permissions_for(app_config().permission_windows), shell->private_hex(), {},
               [&](const std::vector<std::string>& keys) { kept.push_back(keys); });
  const uint16_t port = server_->port();

  // The opening, step by step.
  const std::string ticket = printed();
  WsClient first;
  ASSERT_EQ(first.connect(port, host(), origin()), "");
  const std::string nonce(64, 'c');
  first.send(open_frame(nonce, ticket));
  const JsonValue challenge = challenge_of(first);
  const std::string server_nonce = text_of(challenge, "challenge");
  ASSERT_EQ(server_nonce.size(), 64u) << challenge.dump();
  EXPECT_EQ(text_of(challenge, "shell_key"), shell->public_hex());
  EXPECT_EQ(text_of(challenge, "proof"),
            ticket_proof(ticket,
                         handshake_text("shell", port, nonce, server_nonce, shell->public_hex())));
  EXPECT_EQ(challenge.dump().find(ticket), std::string::npos);
  auto key = SigningKey::generate();
  ASSERT_TRUE(key);
  first.send(opening_answer(ticket, port, nonce, server_nonce, *key));
  const std::string admitted = first.read().value_or("(closed)");
  const JsonValue admitted_value = *parse_json_value(admitted);
  EXPECT_EQ(admitted_value.find("admitted")->dump(), "true") << admitted;
  EXPECT_EQ(text_of(admitted_value, "reload").size(), 64u) << admitted;
  EXPECT_EQ(ask(first, 1, "cmd_echo", R"({"text":"进来了"})"),
            R"({"id":1,"ok":true,"result":"进来了"})");
  EXPECT_EQ(kept, (std::vector<std::vector<std::string>>{{key->public_hex()}}));
  // No call hands a key to a script.
  EXPECT_EQ(
      ask(first, 2, "plugin:session|resume_key"),
      R"({"id":2,"ok":false,"error":"Command plugin:session|resume_key not allowed by ACL"})");

  // Back with the key: each resume hands over the next one and spends the one it used.
  HandshakePage page;
  WsClient opened;
  ASSERT_EQ(opened.connect(port, host(), origin()), "");
  ASSERT_TRUE(page.open(opened, printed(), port));
  EXPECT_EQ(page.shell_key(), shell->public_hex());
  std::vector<std::string> used = {page.public_key()};
  for (int round = 0; round < 3; ++round) {
    WsClient back;
    ASSERT_EQ(back.connect(port, host(), origin()), "");
    ASSERT_TRUE(page.resume(back, port)) << round;
    EXPECT_EQ(ask(back, 1, "cmd_echo", R"({"text":"回来了"})"),
              R"({"id":1,"ok":true,"result":"回来了"})");
    EXPECT_EQ(std::find(used.begin(), used.end(), page.public_key()), used.end());
    used.push_back(page.public_key());
  }
  EXPECT_EQ(kept.back(), (std::vector<std::string>{key->public_hex(), page.public_key()}));

  // Every frame the page sent, replayed in order on fresh sockets: the server's nonces are new,
  // so no proof holds, and nothing is let in.
  for (size_t from = 0; from < page.sent().size(); ++from) {
    WsClient replay;
    ASSERT_EQ(replay.connect(port, host(), origin()), "");
    replay.send(page.sent()[from]);
    if (from + 1 < page.sent().size()) replay.send(page.sent()[from + 1]);
    replay.send(command_frame(9, "cmd_echo", *parse_json_value(R"({"text":"x"})")));
    for (std::optional<std::string> frame; (frame = replay.read());) {
      EXPECT_EQ(frame->find("\"id\":9"), std::string::npos) << from << ": " << *frame;
      EXPECT_EQ(frame->find("admitted"), std::string::npos) << from;
    }
    EXPECT_EQ(replay.close_code(), 1008) << from;
  }
}

// Whatever does not prove itself ends the socket unanswered, and the kept keys stay as they were.
TEST_F(WebServerTest, AHandshakeThatProvesNothingClosesTheSocketUnanswered) {
  auto shell = SigningKey::generate();
  ASSERT_TRUE(shell);
  auto page_key = SigningKey::generate();
  auto stranger = SigningKey::generate();
  auto next = SigningKey::generate();
  ASSERT_TRUE(page_key && stranger && next);
  size_t kept = 0;
  start_server(permissions_for(app_config().permission_windows), shell->private_hex(),
               {page_key->public_hex()}, [&](const std::vector<std::string>&) { ++kept; });
  const uint16_t port = server_->port();
  const std::string nonce(64, 'd');
  const std::string next_key = next->public_hex();
  using Answer = std::function<std::string(const std::string& server_nonce)>;
  const auto open_answer = [&](std::string_view ticket, uint16_t at, std::string_view key) {
    return [=](const std::string& n) {
      JsonValue a = JsonValue::object();
      a.set("proof",
            JsonValue(ticket_proof(ticket, handshake_text("page", at, nonce, n, next_key))));
      a.set("next", JsonValue(std::string(key)));
      return a.dump();
    };
  };
  const std::string ticket = printed();
  const auto resume_answer = [&](const SigningKey& signer, std::string_view claimed, uint16_t at,
                                 std::string_view side) {
    return [&, claimed = std::string(claimed), at, side = std::string(side)](const std::string& n) {
      JsonValue proof = JsonValue::object();
      proof.set("key", JsonValue(claimed));
      proof.set("proof", JsonValue(signer.sign(handshake_text(side, at, nonce, n, next_key))));
      JsonValue proofs = JsonValue::array();
      proofs.push(std::move(proof));
      JsonValue a = JsonValue::object();
      a.set("proofs", std::move(proofs));
      a.set("next", JsonValue(next_key));
      return a.dump();
    };
  };
  struct Case {
    std::string name;
    std::string first;  // "open" or "resume"
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"opening under another ticket", "open", open_answer("wrong", port, next_key)},
      {"opening for another port", "open", open_answer(ticket, port + 1, next_key)},
      {"opening whose next key is none", "open", open_answer(ticket, port, "04ab")},
      {"opening answered with the ticket", "open",
       [&](const std::string&) {
         return fmt::format(R"({{"proof":"{}","next":"{}"}})", ticket, next_key);
       }},
      {"opening answered with the proof of the shell's side", "open",
       [&](const std::string& n) {
         return fmt::format(
             R"({{"proof":"{}","next":"{}"}})",
             ticket_proof(ticket, handshake_text("shell", port, nonce, n, shell->public_hex())),
             next_key);
       }},
      {"resume by a key the shell does not keep", "resume",
       resume_answer(*stranger, stranger->public_hex(), port, "page")},
      {"resume signed by another key than it names", "resume",
       resume_answer(*stranger, page_key->public_hex(), port, "page")},
      {"resume by the shell's own key", "resume",
       resume_answer(*shell, page_key->public_hex(), port, "page")},
      {"resume for another port", "resume",
       resume_answer(*page_key, page_key->public_hex(), port + 1, "page")},
      {"resume with the shell's side of the text", "resume",
       resume_answer(*page_key, page_key->public_hex(), port, "shell")},
      {"a second resume", "resume",
       [&](const std::string&) { return fmt::format(R"({{"resume":"{}"}})", nonce); }},
      {"no proof", "resume", [&](const std::string&) { return std::string(R"({"proofs":1})"); }},
  };
  for (const Case& c : cases) {
    WsClient client;
    ASSERT_EQ(client.connect(port, host(), origin()), "");
    client.send(c.first == "open" ? open_frame(nonce, ticket)
                                  : fmt::format(R"({{"resume":"{}"}})", nonce));
    const std::string server_nonce = text_of(challenge_of(client), "challenge");
    ASSERT_FALSE(server_nonce.empty()) << c.name;
    client.send(c.answer(server_nonce));
    client.send(command_frame(1, "cmd_echo", *parse_json_value(R"({"text":"x"})")));
    EXPECT_EQ(client.read(), std::nullopt) << c.name;
    EXPECT_EQ(client.close_code(), 1008) << c.name;
  }
  for (const std::string& bad :
       {std::string(nonce.substr(1)), std::string(64, 'A'), std::string(64, 'g'), std::string()}) {
    WsClient client;
    ASSERT_EQ(client.connect(port, host(), origin()), "");
    client.send(fmt::format(R"({{"resume":"{}"}})", bad));
    EXPECT_EQ(client.read(), std::nullopt) << bad;
    EXPECT_EQ(client.close_code(), 1008) << bad;
  }
  EXPECT_EQ(kept, 0u);
  // Nothing was spent: the printed address and the page that holds the key are still let in.
  EXPECT_EQ(printed(), ticket);
  EXPECT_TRUE(told().empty());
  WsClient right;
  ASSERT_EQ(right.connect(port, host(), origin()), "");
  right.send(fmt::format(R"({{"resume":"{}"}})", nonce));
  const std::string server_nonce = text_of(challenge_of(right), "challenge");
  right.send(resume_answer(*page_key, page_key->public_hex(), port, "page")(server_nonce));
  EXPECT_TRUE(right.read().value_or("").starts_with(R"({"admitted":true,"reload":")"));

  // A server without a page to come back opens no resume; one without a kept shell key opens
  // pages with a key of its own, which no other server shares.
  start_server(permissions_for(app_config().permission_windows), shell->private_hex());
  WsClient client;
  ASSERT_EQ(client.connect(server_->port(), host(), origin()), "");
  client.send(fmt::format(R"({{"resume":"{}"}})", nonce));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(client.close_code(), 1008);
  start_server(permissions_for(app_config().permission_windows));
  HandshakePage keyless;
  WsClient keyless_socket;
  ASSERT_EQ(keyless_socket.connect(server_->port(), host(), origin()), "");
  ASSERT_TRUE(keyless.open(keyless_socket, printed(), server_->port()));
  EXPECT_TRUE(is_public_key(keyless.shell_key()));
  EXPECT_NE(keyless.shell_key(), shell->public_hex());
}

// A run that starts right after another ended takes its port, although the connections the
// earlier one closed still linger on it.
TEST_F(WebServerTest, ANewServerTakesThePortOfOneThatJustStopped) {
  const uint16_t port = server_->port();
  WsClient page;
  open(page);
  EXPECT_EQ(ask(page, 1, "cmd_echo", R"({"text":"x"})"), R"({"id":1,"ok":true,"result":"x"})");
  // The server ends this connection itself, so its side waits in TIME_WAIT.
  EXPECT_NE(http_get(port, "/", host()).find("200 OK"), std::string::npos);
  server_->stop();
  start_server(permissions_for(app_config().permission_windows), "", {}, nullptr, port);
  EXPECT_EQ(server_->port(), port);
  WsClient after;
  open(after);
  EXPECT_EQ(ask(after, 1, "cmd_echo", R"({"text":"y"})"), R"({"id":1,"ok":true,"result":"y"})");

  // A port another socket listens on is still refused.
  WebServerOptions options;
  options.port = port;
  options.permissions = permissions_for(app_config().permission_windows);
  WebServer second(options, core_, bus_);
  auto refused = second.start();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Address already in use"), std::string::npos) << refused.error();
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
  // The socket lives at one path only.
  WsClient elsewhere;
  EXPECT_NE(elsewhere.connect(port, host(), origin(), "/ws"), "");
  WsClient local;
  EXPECT_EQ(local.connect(port, fmt::format("localhost:{}", port),
                          fmt::format("http://localhost:{}", port)),
            "");

  EXPECT_TRUE(http_get(port, "/", fmt::format("evil.example:{}", port))
                  .starts_with("HTTP/1.1 403 Forbidden"));
}

TEST_F(WebServerTest, CallsOutsideTheGrantAreRefusedBeforeTheyRun) {
  // A grant that names the main window only: the bubble page keeps its application commands but
  // loses the shell's operations, its own window's included.
  constexpr std::string_view kMainOnly[] = {"main"};
  start_server(permissions_for(kMainOnly));
  WsClient bubble;
  open(bubble, "/ipc?window=bubble");
  EXPECT_EQ(ask(bubble, 1, "plugin:window|hide"),
            R"({"id":1,"ok":false,"error":"Command plugin:window|hide not allowed by ACL"})");
  EXPECT_TRUE(windows_->state("bubble")->visible);
  EXPECT_EQ(ask(bubble, 2, "plugin:event|listen", R"({"event":"chat_turn"})"),
            R"({"id":2,"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})");
  EXPECT_EQ(ask(bubble, 3, "cmd_bubble_action"), R"({"id":3,"ok":true,"result":"bubble"})");

  WsClient main;
  open(main);
  EXPECT_EQ(ask(main, 4, "plugin:window|hide"), R"({"id":4,"ok":true,"result":null})");
  EXPECT_FALSE(windows_->state("main")->visible);

  // Without permissions there is no server to call.
  WebServerOptions options;
  WebServer bare(options, core_, bus_);
  EXPECT_EQ(
      bare.start(),
      ShellResult(unexpected(std::string("the server has no command permissions for its pages"))));
}

TEST_F(WebServerTest, PagesAreTheEmbeddedFrontEndWithTheSecurityPolicyAndNoCorsHeaders) {
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index) << index.error().text;
  std::string script;
  for (auto key : asset_keys()) {
    if (key.starts_with("/assets/") && key.ends_with(".js")) {
      script = std::string(key);
      break;
    }
  }
  ASSERT_FALSE(script.empty());
  auto script_body = find_asset(script);
  ASSERT_TRUE(script_body);
  struct Case {
    std::string target;
    std::string_view type;
    const std::string* body;
  };
  // Anything that names no asset is the page itself (the front end routes on its own), never a
  // file of the machine.
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", &*index},
      {"/index.html?window=bubble", "text/html; charset=utf-8", &*index},
      {script, "text/javascript; charset=utf-8", &*script_body},
      {"/etc/passwd", "text/html; charset=utf-8", &*index},
      {"/../../etc/passwd", "text/html; charset=utf-8", &*index},
  };
  for (const auto& c : cases) {
    const std::string page =
        http_get(server_->port(), c.target, host(), "Origin: http://evil.example\r\n");
    ASSERT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << c.target << "\n" << page.substr(0, 200);
    EXPECT_NE(page.find(fmt::format("Content-Type: {}\r\n", c.type)), std::string::npos)
        << c.target;
    EXPECT_NE(page.find(fmt::format("Content-Security-Policy: {}\r\n", kAppContentSecurityPolicy)),
              std::string::npos)
        << c.target;
    EXPECT_EQ(page.find("Access-Control-"), std::string::npos) << c.target;
    EXPECT_EQ(body_of(page), *c.body) << c.target;
  }
}

// The path a publish call answered with; empty, reported, when it failed.
std::string published_path(const std::string& answer) {
  auto frame = parse_json_value(answer);
  const JsonValue* result = frame ? frame->find("result") : nullptr;
  const std::string* path = result ? result->as_string() : nullptr;
  EXPECT_TRUE(path) << answer;
  return path ? *path : std::string();
}

TEST_F(WebServerTest, MailFrameDocumentsAreServedOnceUnderTheirOwnPolicy) {
  WsClient client;
  open(client);
  const std::string html = "<!DOCTYPE html><p>五月刊</p><img src=\"http://127.0.0.1:9/p.png\">";
  const JsonValue html_json(html);
  struct Case {
    bool remote;
    std::string_view img;
  };
  uint64_t id = 1;
  for (const Case c :
       {Case{false, "img-src data: cid:"}, Case{true, "img-src data: cid: https: http:"}}) {
    const std::string path = published_path(
        ask(client, id++, "plugin:mail_frame|publish",
            fmt::format(R"({{"html":{},"remoteImages":{}}})", html_json.dump(), c.remote)));
    ASSERT_TRUE(path.starts_with("/mail-frame/")) << path;
    EXPECT_EQ(path.size(), std::string_view("/mail-frame/").size() + 64);
    const std::string page = http_get(server_->port(), path, host());
    ASSERT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page.substr(0, 200);
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    // Its own policy, not the app page's: no script, no form, sandboxed even when opened alone.
    const std::string policy = mail_frame_policy(c.remote);
    EXPECT_NE(page.find(fmt::format("Content-Security-Policy: {}\r\n", policy)), std::string::npos)
        << page.substr(0, 600);
    EXPECT_TRUE(policy.ends_with(c.img)) << policy;
    for (std::string_view part : {"default-src 'none'", "form-action 'none'", "; sandbox;"}) {
      EXPECT_NE(policy.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(page.find(kAppContentSecurityPolicy), std::string::npos);
    EXPECT_EQ(body_of(page), html);
    // Good for one load only.
    EXPECT_TRUE(http_get(server_->port(), path, host()).starts_with("HTTP/1.1 404"));
  }

  // Nothing answers a path no publish gave, nor one a page never loaded once newer ones pushed it
  // out.
  for (std::string_view guess :
       {"/mail-frame/", "/mail-frame/../index.html",
        "/mail-frame/0000000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_TRUE(http_get(server_->port(), guess, host()).starts_with("HTTP/1.1 404")) << guess;
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i <= MailFrameDocuments::kMaxWaiting; ++i) {
    paths.push_back(published_path(ask(client, id++, "plugin:mail_frame|publish",
                                       R"({"html":"<p>x</p>","remoteImages":false})")));
  }
  EXPECT_TRUE(http_get(server_->port(), paths.front(), host()).starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(http_get(server_->port(), paths.back(), host()).starts_with("HTTP/1.1 200 OK"));

  const std::string refused = ask(client, id++, "plugin:mail_frame|publish", R"({"html":"x"})");
  EXPECT_TRUE(refused.starts_with(fmt::format(R"({{"id":{},"ok":false,"error":)", id - 1)))
      << refused;
}

TEST(PageResponseTest, LookupFailuresBecomeTheirStatus) {
  struct Case {
    AssetValue<ServedAsset> served;
    unsigned status;
    std::string_view type;
    std::string body;
  };
  const Case cases[] = {
      {ServedAsset{"/a.css", "text/css; charset=utf-8", "b{}"}, 200, "text/css; charset=utf-8",
       "b{}"},
      {unexpected(AssetError{AssetFailure::kNotFound, "asset not found: x"}), 404,
       "text/plain; charset=utf-8", "asset not found: x\n"},
      {unexpected(AssetError{AssetFailure::kDamaged, "asset damaged: /index.html"}), 500,
       "text/plain; charset=utf-8", "asset damaged: /index.html\n"},
  };
  for (const auto& c : cases) {
    const PageResponse r = page_response(c.served);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.content_type, c.type) << c.body;
    EXPECT_EQ(r.body, c.body);
  }
}

// Connections without a ticket, however many and however often renewed, cannot take the places
// of new pages: each new one closes the oldest stranger, never a page let in.
TEST_F(WebServerTest, ConnectionsWithoutATicketCannotLockOutPages) {
  WsClient early;
  open(early);
  EXPECT_EQ(ask(early, 1, "cmd_echo", R"({"text":"a"})"), R"({"id":1,"ok":true,"result":"a"})");

  std::vector<std::unique_ptr<SilentConnection>> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(std::make_unique<SilentConnection>(server_->port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  // Sockets that shook hands but never send a ticket hold no more than the silent ones.
  std::vector<std::unique_ptr<WsClient>> tokenless;
  for (int i = 0; i < 20; ++i) {
    tokenless.push_back(std::make_unique<WsClient>());
    ASSERT_EQ(tokenless.back()->connect(server_->port(), host(), origin()), "") << i;
  }

  // A reload: the page, then its socket.
  EXPECT_TRUE(http_get(server_->port(), "/", host()).starts_with("HTTP/1.1 200 OK"));
  WsClient late;
  open(late);
  EXPECT_EQ(ask(late, 2, "cmd_echo", R"({"text":"b"})"), R"({"id":2,"ok":true,"result":"b"})");
  EXPECT_EQ(ask(early, 3, "cmd_echo", R"({"text":"c"})"), R"({"id":3,"ok":true,"result":"c"})");
  // The oldest strangers made room.
  EXPECT_TRUE(silent.front()->closed_by_server());
  EXPECT_EQ(tokenless.front()->read(), std::nullopt);
}

// The open pages have their own limit: past it a socket with a good ticket is told to try
// again later, and its ticket is not spent.
TEST_F(WebServerTest, PagesPastTheirLimitAreToldToTryAgain) {
  std::vector<std::unique_ptr<WsClient>> pages;
  for (uint64_t i = 0; i < 32; ++i) {
    pages.push_back(std::make_unique<WsClient>());
    open(*pages.back());
    EXPECT_EQ(ask(*pages.back(), i, "cmd_window"),
              fmt::format(R"({{"id":{},"ok":true,"result":"main"}})", i));
  }
  WsClient extra;
  ASSERT_EQ(extra.connect(server_->port(), host(), origin()), "");
  const std::string ticket = printed();
  HandshakePage refused;
  EXPECT_FALSE(refused.open(extra, ticket, server_->port()));
  EXPECT_EQ(extra.close_code(), 1013);
  EXPECT_EQ(printed(), ticket);
  EXPECT_EQ(ask(*pages.front(), 100, "cmd_window"), R"({"id":100,"ok":true,"result":"main"})");
}

TEST_F(WebServerTest, OversizedFrameOrRequestIsRefused) {
  WsClient client;
  open(client);
  client.send(std::string(kFrameLimit + 1, 'x'));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(client.close_code(), 1009);

  // Before it is let in a socket may send no more than a handshake's frame, even under the frame
  // limit.
  WsClient stranger;
  ASSERT_EQ(stranger.connect(server_->port(), host(), origin(), "/ipc"), "");
  stranger.send(std::string(2048, 'x'));
  EXPECT_EQ(stranger.read(), std::nullopt);
  EXPECT_EQ(stranger.close_code(), 1009);

  const std::string big_header = fmt::format("X-Filler: {}\r\n", std::string(32 * 1024, 'a'));
  EXPECT_TRUE(http_get(server_->port(), "/", host(), big_header).starts_with("HTTP/1.1 431"));
}

}  // namespace
}  // namespace tandrel::desktop
