/*
 * Runs the chat commands against a scripted model server and checks their answers, the turn events
 * sent on the way and the stored session. A test queues a model reply, runs a command with logging
 * on, and reads the log to see that events come before the answer. Reading the log empties it, so
 * each check covers only what ran since the last one. The count of model requests shows which
 * commands reached the model at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tests/service_test_support.h"
#include "desktop/tests/command_test_support.h"
#include "testing/openai_server.h"

namespace tandrel::desktop {
namespace {

using tandrel::testing::ScriptedReply;
using testing_support::accepted;
using testing_support::json_args;
using testing_support::refused;

class ChatCommandsTest : public testing_support::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it is checked here
    // before service_ is used.
    if (HasFatalFailure()) return;
    std::string why;
    server_ = tandrel::testing::OpenAiServer::start(why);
    // Skipping also returns from SetUp, so the line below never sees a null server.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    ::tandrel::testing_support::point_tiers_at(service_->ai_runtime, server_->base_url());
  }
  void TearDown() override {
    // The service is taken down first, while the server its model tiers point at still exists.
    CommandTest::TearDown();
    server_.reset();
  }

  // The seq of each chat_turn event, then "answer", in the order they arrived.
  std::vector<std::string> turn_log() {
    std::vector<std::string> out;
    for (const std::string& entry : take_log()) {
      if (entry == "answer") {
        out.push_back(entry);
        continue;
      }
      // Only the first space separates the event name from its payload, as the JSON may hold
      // spaces too. An entry with seq 2 and role "assistant" comes out as "chat_turn:2:assistant".
      const size_t space = entry.find(' ');
      const JsonValue payload = json_args(entry.substr(space + 1));
      out.push_back(entry.substr(0, space) + ":" + payload.find("seq")->dump() + ":" +
                    *payload.find("role")->as_string());
    }
    return out;
  }

  std::unique_ptr<tandrel::testing::OpenAiServer> server_;
};

TEST_F(ChatCommandsTest, ReadingAndArchivingWithoutAnySession) {
  // Having no session is not an error: the single reads answer null and the lists are empty, even
  // for an unknown session id. Only a missing sessionId is refused.
  expect_cases({
      {"cmd_active_chat_session", "{}", accepted("null")},
      {"cmd_archive_active_chat_session", "{}", accepted("null")},
      {"cmd_list_chat_sessions", "{}", accepted("[]")},
      {"cmd_list_chat_turns", R"({"sessionId":"chat_none"})", accepted("[]")},
      {"cmd_list_chat_turns", "{}",
       refused("invalid args `sessionId` for command `cmd_list_chat_turns`: command "
               "cmd_list_chat_turns missing required key sessionId")},
  });
}

TEST_F(ChatCommandsTest, OnlyTheAssistantsTurnsAreSentAndBeforeTheAnswer) {
  server_->push(ScriptedReply::content("你好，有什么可以帮你？"));
  const auto reply = run_logged("cmd_send_chat_message", R"({"request":{"text":"你好"}})");
  ASSERT_TRUE(reply) << reply.error();
  // The user's turn took seq 1 and sent no event, though the response below carries both turns.
  EXPECT_EQ(turn_log(), (std::vector<std::string>{"chat_turn:2:assistant", "answer"}));
  const JsonValue response = json_args(*reply);
  ASSERT_TRUE(response.find("turns") && response.find("turns")->as_array());
  const auto& turns = *response.find("turns")->as_array();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(*turns[0].find("role")->as_string(), "user");
  const std::string session_id = *response.find("session")->find("id")->as_string();

  // A command that runs tools sends each stored turn after the user's, in order.
  const auto slash =
      run_logged("cmd_send_chat_message",
                 R"({"request":{"sessionId":")" + session_id + R"(","text":"/threads 全部"}})");
  ASSERT_TRUE(slash) << slash.error();
  // Seq 3 is the user's own slash command, so the events start at 4.
  EXPECT_EQ(turn_log(),
            (std::vector<std::string>{"chat_turn:4:tool_call", "chat_turn:5:tool_result",
                                      "chat_turn:6:assistant", "answer"}));
  // Still the one request made for the first message: the slash command was answered without the
  // model.
  EXPECT_EQ(server_->request_count(), 1u);

  // The reading commands see the session and its six turns.
  const JsonValue active = ok("cmd_active_chat_session");
  EXPECT_EQ(*active.find("id")->as_string(), session_id);
  const JsonValue listed = ok("cmd_list_chat_turns", R"({"sessionId":")" + session_id + R"("})");
  // Two turns from the first exchange and four from the slash command, the user's included.
  EXPECT_EQ(listed.as_array()->size(), 6u);
  const JsonValue archived = ok("cmd_archive_active_chat_session");
  EXPECT_EQ(*archived.find("status")->as_string(), "archived");
  // An archived session stops being the active one but stays in the session list, and it takes no
  // further messages.
  EXPECT_EQ(run("cmd_active_chat_session"), accepted("null"));
  EXPECT_EQ(ok("cmd_list_chat_sessions").as_array()->size(), 1u);
  EXPECT_EQ(run("cmd_send_chat_message",
                R"({"request":{"sessionId":")" + session_id + R"(","text":"再来"}})"),
            refused("validation: 归档对话不能继续追加消息"));
}

TEST_F(ChatCommandsTest, RefusedExchangesSendNoEvent) {
  struct Case {
    std::string name;
    std::string args;
    std::string error;
  };
  // These cover blank text, ids that do not exist and a missing request key. For the confirmation
  // both ids are unknown, and it is the turn that gets reported.
  const std::vector<Case> cases = {
      {"cmd_send_chat_message", R"({"request":{"sessionId":null,"text":"   "}})",
       "validation: 消息不能为空"},
      {"cmd_send_chat_message", R"({"request":{"sessionId":"chat_gone","text":"你好"}})",
       "not found: chat session chat_gone"},
      {"cmd_respond_chat_confirmation",
       R"({"request":{"sessionId":"chat_gone","turnId":"turn_x","accept":true}})",
       "not found: chat turn turn_x"},
      {"cmd_run_chat_suggested_action",
       R"({"request":{"sessionId":"chat_gone","tool":"search_emails"}})",
       "not found: chat session chat_gone"},
      {"cmd_send_chat_message", R"({"text":"你好"})",
       "invalid args `request` for command `cmd_send_chat_message`: command "
       "cmd_send_chat_message missing required key request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_logged(c.name, c.args), refused(c.error)) << c.name << " " << c.args;
    // The log holds the answer alone, so a refusal sends no turn event before it.
    EXPECT_EQ(turn_log(), (std::vector<std::string>{"answer"})) << c.name;
  }
  // No reply was queued and none was needed: each case is refused before a model request.
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(ChatCommandsTest, ASuggestedActionMustBeAnActionTool) {
  // This reply serves the opening message, whose only purpose is to create a session to act on.
  server_->push(ScriptedReply::content("好的"));
  const JsonValue first = ok("cmd_send_chat_message", R"({"request":{"text":"你好"}})");
  const std::string session_id = *first.find("session")->find("id")->as_string();
  // Drops the events of that opening exchange, so the check at the end sees the refused action
  // alone.
  take_log();
  // The session exists and the arguments are filled in, so the refusal is about the tool itself.
  EXPECT_EQ(run_logged("cmd_run_chat_suggested_action",
                       R"({"request":{"sessionId":")" + session_id +
                           R"(","tool":"search_emails","args":{"query":"报价"}}})"),
            refused("validation: 该工具不能作为建议动作执行"));
  EXPECT_EQ(turn_log(), (std::vector<std::string>{"answer"}));
}

}  // namespace
}  // namespace tandrel::desktop
