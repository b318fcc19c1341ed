#include "desktop/shell/core/page_bridge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/json/text_reader.h"
#include "desktop/shell/core/command_permissions.h"
#include "desktop/shell/core/events.h"
#include "desktop/shell/core/shell_core.h"
#include "desktop/shell/web/virtual_shell.h"

namespace tandrel::desktop {
namespace {

// Every frame a page receives, in order.
class Inbox {
 public:
  PageBridge::Sender sender() {
    return [this](std::string frame) {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(frame));
      changed_.notify_all();
    };
  }
  // Waits for the n-th frame (counting from 1), which must come: a command's answer always does.
  std::string wait(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return frames_.size() >= n; });
    return frames_[n - 1];
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
};

constexpr PageSource kAppTop{true, true};
constexpr PageSource kAppInner{true, false};
constexpr PageSource kForeign{false, true};

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandTable table;
    table.add(
        {"cmd_emit_then_answer", CommandKind::Sync, [this](const CommandEnv&) -> CommandOutcome {
           events->emit("sync_progress", R"({"done":1})");
           return std::string(R"({"answered":true})");
         }});
    windows->create("main", {.visible = true});
    ShellHandle app{events, nullptr, windows, nullptr, nullptr, nullptr};
    core = std::make_shared<ShellCore>(std::move(table), std::make_shared<AppState>(), app, 1);
    const std::string_view patterns[] = {"bubble", "main"};
    auto built = CommandPermissions::build(patterns);
    ASSERT_TRUE(built);
    permissions = std::make_shared<const CommandPermissions>(std::move(*built));
    bridge = PageBridge::create("main", core, events, permissions, {}, inbox.sender());
  }
  void TearDown() override {
    bridge.reset();
    core->stop();
  }

  std::shared_ptr<EventBus> events = std::make_shared<EventBus>();
  std::shared_ptr<VirtualWindows> windows = std::make_shared<VirtualWindows>();
  std::shared_ptr<ShellCore> core;
  std::shared_ptr<const CommandPermissions> permissions;
  Inbox inbox;
  std::shared_ptr<PageBridge> bridge;
};

// The listener id of a listen call's answer frame; 0 when the frame is no such answer.
uint64_t listener_of(const std::string& frame) {
  auto parsed = parse_json_value(frame);
  const JsonValue* result = parsed ? parsed->find("result") : nullptr;
  const uint64_t* id = result ? result->as_u64() : nullptr;
  return id ? *id : 0;
}

std::string unlisten_frame(int call, std::string_view event, uint64_t listener) {
  return fmt::format(
      R"({{"id":{},"cmd":"plugin:event|unlisten","args":{{"event":"{}","eventId":{}}}}})", call,
      event, listener);
}

TEST_F(PageBridgeTest, ListenedEventsReachThePageAndAnswersGoToTheirCall) {
  bridge->receive(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"sync_progress"}})",
                  kAppTop);
  const uint64_t listener = listener_of(inbox.wait(1));
  ASSERT_NE(listener, 0u) << inbox.wait(1);
  EXPECT_EQ(inbox.wait(1), fmt::format(R"({{"id":1,"ok":true,"result":{}}})", listener));

  Inbox replies;
  bridge->receive(R"({"id":2,"cmd":"cmd_emit_then_answer","args":{}})", kAppTop, replies.sender());
  EXPECT_EQ(replies.wait(1), R"({"id":2,"ok":true,"result":{"answered":true}})");
  EXPECT_EQ(inbox.wait(2), R"({"event":"sync_progress","payload":{"done":1}})");

  bridge->receive(unlisten_frame(3, "sync_progress", listener), kAppTop);
  EXPECT_EQ(inbox.wait(3), R"({"id":3,"ok":true,"result":null})");
  events->emit("sync_progress", "{}");
  events->emit("bubble_show", "{}");  // never listened to
  EXPECT_EQ(inbox.frames().size(), 3u);
}

// A frame inside the page reaches the view's script interface but not the top frame's key: it
// can end no listener (not even one whose id it knows), hide or close no window, and listen to
// nothing. The ids themselves are random, so no frame can guess the page's first one.
TEST_F(PageBridgeTest, InnerFramesReachNothingAndListenerIdsAreNotGuessable) {
  std::vector<uint64_t> ids;
  for (int call = 1; call <= 3; ++call) {
    bridge->receive(
        fmt::format(R"({{"id":{},"cmd":"plugin:event|listen","args":{{"event":"chat_turn"}}}})",
                    call),
        kAppTop);
    ids.push_back(listener_of(inbox.wait(call)));
  }
  for (uint64_t id : ids) {
    EXPECT_GT(id, 3u);
    EXPECT_LT(id, uint64_t{1} << 53);  // a page's number holds it exactly
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  auto other = PageBridge::create("main", core, events, permissions, {}, [](std::string) {});
  Inbox other_inbox;
  other->receive(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"chat_turn"}})", kAppTop,
                 other_inbox.sender());
  EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), listener_of(other_inbox.wait(1))));

  struct Case {
    std::string frame;
    std::string command;
  };
  const Case cases[] = {
      {unlisten_frame(10, "chat_turn", ids[0]), "plugin:event|unlisten"},
      {unlisten_frame(11, "chat_turn", 1), "plugin:event|unlisten"},
      {R"({"id":12,"cmd":"plugin:window|hide","args":{}})", "plugin:window|hide"},
      {R"({"id":13,"cmd":"plugin:window|close","args":{}})", "plugin:window|close"},
      {R"({"id":14,"cmd":"plugin:event|listen","args":{"event":"chat_turn"}})",
       "plugin:event|listen"},
  };
  size_t n = 3;
  for (const Case& c : cases) {
    bridge->receive(c.frame, kAppInner);
    const std::string id = c.frame.substr(6, 2);
    EXPECT_EQ(inbox.wait(++n),
              fmt::format(R"({{"id":{},"ok":false,"error":"Command {} not allowed by ACL"}})", id,
                          c.command))
        << c.frame;
  }
  EXPECT_TRUE(windows->state("main")->visible);
  // Every listener of the page still hears its event: one frame for the event.
  events->emit("chat_turn", "{}");
  EXPECT_EQ(inbox.wait(n + 1), R"({"event":"chat_turn","payload":{}})");
}

TEST_F(PageBridgeTest, BadFramesUnknownCommandsAndForeignPagesGetTheirTexts) {
  bridge->receive("not json", kAppTop);
  EXPECT_TRUE(inbox.wait(1).starts_with(R"({"id":null,"ok":false,"error":"invalid message: )"));
  bridge->receive(R"({"id":2,"args":{}})", kAppTop);
  EXPECT_EQ(inbox.wait(2),
            R"({"id":2,"ok":false,"error":"invalid message: expected a string `cmd`"})");
  bridge->receive(R"({"id":3,"cmd":"cmd_Emit_then_answer"})", kAppTop);
  EXPECT_EQ(inbox.wait(3),
            R"({"id":3,"ok":false,"error":"Command cmd_Emit_then_answer not found"})");

  // A page from anywhere but the app's own assets reaches neither the window nor a command.
  bridge->receive(R"({"id":4,"cmd":"plugin:window|hide","args":{}})", kForeign);
  EXPECT_EQ(inbox.wait(4),
            R"({"id":4,"ok":false,"error":"Command plugin:window|hide not allowed by ACL"})");
  bridge->receive(R"({"id":5,"cmd":"cmd_emit_then_answer","args":{}})", kForeign);
  EXPECT_EQ(inbox.wait(5),
            R"({"id":5,"ok":false,"error":"Command cmd_emit_then_answer not allowed by ACL"})");
  // A frame inside an app page (a mail preview) reaches no command.
  bridge->receive(R"({"id":7,"cmd":"cmd_emit_then_answer","args":{}})", kAppInner);
  EXPECT_EQ(inbox.wait(6),
            R"({"id":7,"ok":false,"error":"Command cmd_emit_then_answer not allowed by ACL"})");
  EXPECT_TRUE(windows->state("main")->visible);

  // The app's own page may close its window, which only hides it.
  bridge->receive(R"({"id":6,"cmd":"plugin:window|close","args":{}})", kAppTop);
  EXPECT_EQ(inbox.wait(7), R"({"id":6,"ok":true,"result":null})");
  EXPECT_FALSE(windows->state("main")->visible);

  // A window that shows mail frames inline keeps no documents for them.
  bridge->receive(
      R"({"id":8,"cmd":"plugin:mail_frame|publish","args":{"html":"x","remoteImages":false}})",
      kAppTop);
  EXPECT_EQ(inbox.wait(8), R"({"id":8,"ok":false,"error":"this window shows mail frames inline"})");
}

// Without a tray host a hidden main window could not be brought back: the page's hide and close
// minimise it instead.
TEST_F(PageBridgeTest, WithoutATrayHostHideAndCloseMinimiseTheMainWindow) {
  bool tray_host = false;
  auto main = PageBridge::create("main", core, events, permissions,
                                 PageWindowActions{{}, {}, [&] { return tray_host; }, nullptr},
                                 inbox.sender());
  int id = 0;
  for (const char* cmd : {"plugin:window|hide", "plugin:window|close"}) {
    windows->create("main", {.visible = true, .focused = true});
    ++id;
    main->receive(fmt::format(R"({{"id":{},"cmd":"{}","args":{{}}}})", id, cmd), kAppTop);
    EXPECT_EQ(inbox.wait(static_cast<size_t>(id)),
              fmt::format(R"({{"id":{},"ok":true,"result":null}})", id));
    EXPECT_EQ(windows->state("main"), (VirtualWindowState{.visible = true, .minimized = true}))
        << cmd;
  }
  tray_host = true;
  main->receive(R"({"id":3,"cmd":"plugin:window|close","args":{}})", kAppTop);
  EXPECT_EQ(inbox.wait(3), R"({"id":3,"ok":true,"result":null})");
  EXPECT_FALSE(windows->state("main")->visible);
}

// A result's frame is made in the result's own text when it has room, and in a new one when
// not; either way the frame is the same.
TEST(PageMessageTest, AnAnswerFrameIsTheSameWhateverRoomItsResultHad) {
  const auto result_with_room = [](std::string text, std::size_t room) {
    text.reserve(text.size() + room);
    return CommandOutcome(std::move(text));
  };
  const std::string big(1 << 20, 'x');
  struct Case {
    CommandOutcome outcome;
    std::string frame;
  };
  Case cases[] = {
      {result_with_room("[1,2]", 0), R"({"id":7,"ok":true,"result":[1,2]})"},
      {result_with_room("[1,2]", 64), R"({"id":7,"ok":true,"result":[1,2]})"},
      {result_with_room('"' + big + '"', 4096), R"({"id":7,"ok":true,"result":")" + big + R"("})"},
      {CommandOutcome(unexpected(std::string("没有\"这个\"命令"))),
       R"({"id":7,"ok":false,"error":"没有\"这个\"命令"})"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(bridge_answer_frame("7", std::move(c.outcome)), c.frame) << c.frame.substr(0, 40);
  }
}

TEST(PageMessageTest, OnlyTheKeyedPrefixMarksTheTopFrame) {
  using Unwrapped = std::pair<std::string_view, bool>;
  EXPECT_EQ(unwrap_page_message(R"(k3y:{"id":1})", "k3y"), Unwrapped(R"({"id":1})", true));
  EXPECT_EQ(unwrap_page_message(R"({"id":1})", "k3y"), Unwrapped(R"({"id":1})", false));
  EXPECT_EQ(unwrap_page_message(R"(k3:{"id":1})", "k3y"), Unwrapped(R"(k3:{"id":1})", false));
  EXPECT_EQ(unwrap_page_message(R"(k3yx:{"id":1})", "k3y"), Unwrapped(R"(k3yx:{"id":1})", false));
  EXPECT_EQ(unwrap_page_message("k3y:", "k3y"), Unwrapped("", true));
  EXPECT_EQ(unwrap_page_message("k3y", "k3y"), Unwrapped("k3y", false));
  EXPECT_EQ(unwrap_page_message(":x", ""), Unwrapped(":x", false));
}

TEST(NavigationTest, OnlyTheAppsOwnOriginLoadsInTheView) {
  struct Case {
    std::string_view uri;
    bool user_gesture;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"tandrel://app/index.html", false, NavigationVerdict::kAllow},
      {"tandrel://app/index.html?window=bubble", false, NavigationVerdict::kAllow},
      {"tandrel://app", false, NavigationVerdict::kAllow},
      {"about:srcdoc", false, NavigationVerdict::kAllow},
      {"tandrel://app.example.com/index.html", false, NavigationVerdict::kRefuse},
      {"tandrel://apple/", false, NavigationVerdict::kRefuse},
      {"https://example.com/", true, NavigationVerdict::kOpenExternally},
      {"mailto:a@example.com", true, NavigationVerdict::kOpenExternally},
      // A page moving itself away without the user: refused, opened nowhere.
      {"https://example.com/", false, NavigationVerdict::kRefuse},
      {"file:///etc/passwd", true, NavigationVerdict::kRefuse},
      {"data:text/html,<p>x</p>", true, NavigationVerdict::kRefuse},
      {"javascript:alert(1)", true, NavigationVerdict::kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_navigation(c.uri, c.user_gesture), c.verdict) << c.uri;
  }
}

}  // namespace
}  // namespace tandrel::desktop
