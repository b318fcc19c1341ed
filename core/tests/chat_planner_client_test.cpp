/*
 * Checks the chat planner from prompt building, through one HTTP turn against a scripted local
 * server, to the harness run that records the turn. Replies are pushed before the request that
 * consumes them and are served in push order, and the server's request log is then read to see
 * what was sent, or that nothing was. The parsing, message and reply checks need no server and
 * call their functions directly. The task tests build on the request fixture and add an in-memory
 * store, where a refused turn still leaves a failed run.
 */
#include "core/model/chat_planner_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/harness/chat_plan_task.h"
#include "core/json/json.h"
#include "core/model/untrusted_text.h"
#include "core/store/sqlite_store.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing::ScriptedToolCall;

// Text that does not parse marks the test as failed but yields a null value, so the caller carries
// on without dereferencing an error.
JsonValue json(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// One empty object is the shortest list that passes the check for an empty message list. It
// reappears as `"messages":[{}]` in the request body.
const std::vector<JsonValue> kOneMessage = {JsonValue(JsonValue::Object{})};

// Google Test builds a new fixture object for each test, so every test starts its own server, and
// request counts and log indexes begin at zero.
class ChatPlannerRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    // A failed start explains itself through `why`. The assertion leaves SetUp at that point,
    // because the settings below read the server's address.
    server_ = testing::OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    // The provider's case and spaces, the slash after the base URL and the spaces around the key
    // are deliberate. Tests that keep these settings pass only if the client normalises them, for
    // example " sk-1 " to `Bearer sk-1`.
    config_.provider = " OpenAI ";
    config_.base_url = server_->base_url() + "/";
    config_.model = "gpt-4o";
    config_.api_key = " sk-1 ";
  }

  // The tools array is fixed, so a test varies just the settings and the messages. It shows up
  // unchanged at the end of the request body.
  CoreResult<ChatPlanStep> request(const std::vector<JsonValue>& messages = kOneMessage) {
    return request_chat_plan_turn(config_, messages, json(R"([{"type":"function"}])"));
  }

  std::unique_ptr<testing::OpenAiServer> server_;
  ChatPlannerConfig config_;
};

TEST_F(ChatPlannerRequest, RefusesBadSettingsBeforeAnyRequest) {
  struct Case {
    std::string provider, key, model;
    bool no_messages;
    std::string error;
  };
  // Each row breaks one setting. `custom` and `openai_compatible` fail on the key or the model,
  // which shows that those provider names pass the earlier check. A key or model of one space
  // counts as blank.
  const Case cases[] = {
      {"anthropic", "k", "m", false,
       "adapter error: chat planner provider does not support native tool calling yet: anthropic"},
      {"custom", " ", "m", false, "validation error: chat planner API key is required"},
      {"openai_compatible", "k", " ", false, "validation error: chat planner model is required"},
      {"openai", "k", "m", true, "validation error: chat planner messages are required"},
  };
  for (const auto& c : cases) {
    // The three settings are overwritten for each row, so nothing carries over from the row
    // before. The base URL stays valid, which makes the zero request count below meaningful.
    config_.provider = c.provider;
    config_.api_key = c.key;
    config_.model = c.model;
    auto got = request(c.no_messages ? std::vector<JsonValue>{} : kOneMessage);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().to_string(), c.error);
  }
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(ChatPlannerRequest, SendsTheFiveMemberBodyAndReadsUsageAndReply) {
  // With the third usage number absent, the full 100 is reported as uncached input. The spaces
  // around the reply text are trimmed before it reaches `content`.
  server_->push(ScriptedReply::content("  好的  ", testing::ScriptedUsage{100, 7, std::nullopt}));
  auto got = request();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->reply.content, "好的");
  ASSERT_TRUE(got->usage);
  EXPECT_EQ(got->usage->uncached_input, 100u);
  EXPECT_EQ(got->usage->output, 7u);

  const auto sent = server_->requests().at(0);
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-1");
  // Compared as exact text, so the sorted member order and the limit of 2048 tokens are pinned
  // along with the values. A new body member has to be added here too.
  EXPECT_EQ(sent.body,
            R"({"max_tokens":2048,"messages":[{}],"model":"gpt-4o","tool_choice":"auto",)"
            R"("tools":[{"type":"function"}]})");

  // A base URL that already names the endpoint gets no second suffix.
  config_.base_url = server_->base_url() + "/chat/completions//";
  // The log keeps the first request, so this one is found at index 1. The two slashes after the
  // endpoint are dropped before the client looks for the suffix.
  server_->push(ScriptedReply::content("x"));
  ASSERT_TRUE(request());
  EXPECT_EQ(server_->requests().at(1).path, "/v1/chat/completions");
}

TEST_F(ChatPlannerRequest, ReportsHttpAndBodyFailures) {
  // The four replies are used up in this order, so the calls below must stay in step with them.
  // The first body has 600 characters to exceed the 512 quoted in the error, which then ends in
  // "...".
  server_->push(ScriptedReply::raw(429, std::string(600, 'x')));
  server_->push(ScriptedReply::raw(200, "not json"));
  server_->push(ScriptedReply::raw(200, R"({"choices":[]})"));
  server_->push(ScriptedReply::raw(200, R"({"choices":[{"message":{"role":"user"}}]})"));

  auto limited = request();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().to_string(),
            "adapter error: chat planner API returned HTTP 429: " + std::string(512, 'x') + "...");
  auto not_json = request();
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind(), CoreError::Kind::Validation);
  // Just the prefix is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(not_json.error().detail().starts_with("invalid chat planner response JSON: "));
  auto no_choices = request();
  ASSERT_FALSE(no_choices);
  EXPECT_EQ(no_choices.error().to_string(),
            "validation error: chat planner response has no choices");
  auto wrong_role = request();
  ASSERT_FALSE(wrong_role);
  EXPECT_EQ(wrong_role.error().to_string(),
            "validation error: chat planner first choice role must be assistant, got user");
}

TEST(ChatPlanResponse, ReadsContentCallsAndRefusesMalformedMessages) {
  // Blank content with a call: no content, the call with its trimmed id and name; arguments as
  // blank text, object text and object value.
  auto reply = parse_chat_plan_response(json(
      R"({"role":"assistant","content":"  ","reasoning_content":null,"tool_calls":[
          {"id":" c1 ","function":{"name":" search_emails ","arguments":" "}},
          {"id":"c2","type":"function","function":{"name":"list_thread_lines","arguments":"{\"a\":1}"}},
          {"id":"c3","type":7,"function":{"name":"list_thread_lines","arguments":{"b":[2]}}}]})"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_FALSE(reply->content);
  ASSERT_TRUE(reply->reasoning_blob);
  // A `reasoning_content` of null is kept as a present null value, while a message without that
  // member leaves `reasoning_blob` empty, as the second message below shows.
  EXPECT_TRUE(reply->reasoning_blob->is_null());
  // Blank argument text becomes an empty object, the text `{"a":1}` is parsed, and an object is
  // taken as it stands. The third call's `type` of 7 is tolerated because it is not a string; the
  // string "tool" is refused further down.
  const std::vector<ChatPlanToolCall> calls = {
      {"c1", ToolName::SearchEmails, JsonValue::object()},
      {"c2", ToolName::ListThreadLines, json(R"({"a":1})")},
      {"c3", ToolName::ListThreadLines, json(R"({"b":[2]})")},
  };
  EXPECT_EQ(reply->tool_calls, calls);
  // The raw message keeps the two spaces although the parsed content is empty, so blank text is
  // dropped from the reading and not from the stored message.
  EXPECT_EQ(*reply->raw_message.find("content")->as_string(), "  ");

  auto text = parse_chat_plan_response(json(R"({"role":"assistant","content":" 词 "})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content, "词");
  EXPECT_FALSE(text->reasoning_blob);

  // Wraps one tool call in an assistant message that has no `content` member, so a refusal below
  // comes from the call itself.
  const auto call = [](std::string_view inner) {
    return R"({"role":"assistant","tool_calls":[)" + std::string(inner) + "]}";
  };
  // Tool names are matched with their case, so `Search_Emails` is unregistered. Arguments fail in
  // two ways: "[1]" is valid JSON but no object, while the number 5 is neither text nor an object
  // and gets another message.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"content":"x"})", "chat planner message missing role"},
      {R"({"role":"assistant","content":5})",
       "chat planner message content must be string or null"},
      {R"({"role":"assistant","content":null})",
       "chat planner response has neither content nor tool_calls"},
      {call(R"({"id":" ","function":{"name":"list_thread_lines"}})"),
       "chat planner tool_call missing id"},
      {call(R"({"id":"c","type":"tool","function":{"name":"list_thread_lines"}})"),
       "chat planner tool_call has unsupported type: tool"},
      {call(R"({"id":"c"})"), "chat planner tool_call missing function"},
      {call(R"({"id":"c","function":{"name":7}})"), "chat planner tool_call missing function.name"},
      {call(R"({"id":"c","function":{"name":"Search_Emails"}})"),
       "AI tried to call unregistered TandChat tool: Search_Emails"},
      {call(R"({"id":"c","function":{"name":"search_emails","arguments":"[1]"}})"),
       "tool args must be a JSON object"},
      {call(R"({"id":"c","function":{"name":"search_emails","arguments":5}})"),
       "chat planner tool_call arguments must be a JSON object string"},
  };
  for (const auto& [message, error] : refused) {
    auto got = parse_chat_plan_response(json(message));
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().to_string(), "validation error: " + error) << message;
  }
  // Kept out of the table because the parser's wording follows the prefix, so the full error text
  // cannot be compared.
  auto bad_json = parse_chat_plan_response(
      json(call(R"({"id":"c","function":{"name":"search_emails","arguments":"{"}})")));
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(
      bad_json.error().detail().starts_with("chat planner tool_call arguments are invalid JSON: "));
}

TEST(ChatPlanMessages, BuildsPromptContextAndToolMessages) {
  ChatPlanContext context;
  context.session_id = "chat_1";
  context.user_text = "你好";
  context.pending_ask_count = 2;
  // The summary is left empty on purpose: it must appear as null in the context, not be dropped.
  context.preloaded_recent_important = {{"发票", std::nullopt, "2026-01-02T03:04:05+00:00"}};
  const auto messages = build_chat_plan_messages(context);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(*messages[0].find("role")->as_string(), "system");
  const std::string system = *messages[0].find("content")->as_string();
  EXPECT_EQ(system, chat_planner_system_prompt());
  EXPECT_TRUE(system.starts_with("你是雀语 TandChat，Tandrel 内部的对话助手。\r\n\r\n你通过"));
  EXPECT_TRUE(system.ends_with("不要把预注入信息包装成“已查到”的工具结果。\r\n" +
                               std::string(kUntrustedMailNote)));
  // The start and end of the prompt are compared above, and counting its CRLF pairs guards the
  // middle against lost or added line breaks. The search resumes two characters on, past the pair
  // just found.
  size_t breaks = 0;
  for (size_t at = system.find("\r\n"); at != std::string::npos; at = system.find("\r\n", at + 2)) {
    ++breaks;
  }
  EXPECT_EQ(breaks, 21u);
  // The user message is indented JSON with sorted members, and empty lists are written out. The
  // mail subject is wrapped in `<mail_content>` marks, while the user's own text is not.
  EXPECT_EQ(*messages[1].find("content")->as_string(),
            "{\n"
            "  \"context\": {\n"
            "    \"active_assignment_titles\": [],\n"
            "    \"active_focus_titles\": [],\n"
            "    \"pending_ask_count\": 2,\n"
            "    \"preloaded_memory_titles\": [],\n"
            "    \"preloaded_recent_important\": [\n"
            "      {\n"
            "        \"ai_summary\": null,\n"
            "        \"received_at\": \"2026-01-02T03:04:05+00:00\",\n"
            "        \"subject\": \"<mail_content>发票</mail_content>\"\n"
            "      }\n"
            "    ],\n"
            "    \"recent_turns\": [],\n"
            "    \"session_id\": \"chat_1\",\n"
            "    \"user_text\": \"你好\"\n"
            "  }\n"
            "}");

  // The outcome is first written as JSON text, then wrapped in the mail marks and stored as a
  // string, which is why its quotes are escaped in the dump.
  const JsonValue tool = build_tool_result_message(
      "call_9", ToolName::ListThreadLines, ToolOutcome{ToolOutcome::Success{json(R"({"n":1})")}});
  EXPECT_EQ(
      tool.dump(),
      R"({"content":"<mail_content>\n{\"outcome\":{\"kind\":\"success\",\"value\":{\"n\":1}},)"
      R"(\"tool\":\"list_thread_lines\"}\n</mail_content>","role":"tool","tool_call_id":"call_9"})");
}

TEST(ChatPlanMessages, ShowsTheLatestTwentyTurns) {
  std::vector<ChatTurn> turns;
  for (uint32_t seq = 1; seq <= 25; ++seq) {
    turns.push_back(new_chat_turn("chat_1", seq, ChatRole::User, {ChatContent::UserText{"t"}}));
  }
  // With 25 turns and room for 20, the oldest five are dropped, so the list runs from 6 to 25 in
  // its old order. Cut to three turns, it comes back whole.
  const auto shown = planner_recent_turns(turns);
  ASSERT_EQ(shown.size(), 20u);
  EXPECT_EQ(shown.front().seq, 6u);
  EXPECT_EQ(shown.back().seq, 25u);
  turns.resize(3);
  EXPECT_EQ(planner_recent_turns(turns).size(), 3u);
}

TEST(ChatToolDefinitions, WrapsEachRowAndRefusesABadSchema) {
  // The schema arrives as text and is embedded as a JSON object, not as a quoted string. Text that
  // does not parse fails the build, and the error names the tool it belongs to.
  auto defs = build_tool_definitions({{"list_thread_lines", "列出主线", R"({"type":"object"})"}});
  ASSERT_TRUE(defs);
  EXPECT_EQ(defs->dump(), R"([{"function":{"description":"列出主线","name":"list_thread_lines",)"
                          R"("parameters":{"type":"object"}},"type":"function"}])");
  auto bad = build_tool_definitions({{"x", "d", "{"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().detail().starts_with("invalid TandChat tool input schema for x: "));
}

class ChatPlanTask : public ChatPlannerRequest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because `remote_` takes its URL from the server started
    // there.
    ChatPlannerRequest::SetUp();
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
    remote_.provider = "openai_compatible";
    remote_.base_url = server_->base_url();
    remote_.model = "gpt-4o";
    remote_.api_key = "sk-1";
  }

  // The hash defaults to one value, so two plain calls describe the same request. That is what
  // gives the check against reuse its meaning.
  CoreResult<HarnessOutcome<ChatPlanStep>> plan(const TierEndpoint& endpoint,
                                                std::string hash = "hash_1") {
    const std::vector<JsonValue> messages = {json(R"({"role":"user","content":"hi"})")};
    return run_chat_plan_turn_task(*store_, chat_plan_turn_request("chat:chat_1", std::move(hash)),
                                   std::nullopt, endpoint, messages, JsonValue::array());
  }

  // A listing that fails marks the test as failed and yields no rows, so the caller's size check
  // fails as well.
  std::vector<HarnessRun> runs() {
    auto listed = store_->list_harness_runs(std::nullopt);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<HarnessRun>{};
  }

  std::shared_ptr<SqliteStore> store_;
  TierEndpoint remote_;
};

TEST_F(ChatPlanTask, EveryStepAsksTheModelAgain) {
  // The two scripted replies differ, so a second step that reused the first one's output would
  // show the tool call instead of the new text.
  server_->push(ScriptedReply::tool_calls({ScriptedToolCall{"call_1", "search_emails", "{}"}}));
  server_->push(ScriptedReply::content("第二次"));
  auto first = plan(remote_);
  auto second = plan(remote_);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->is_reused() || second->is_reused());
  EXPECT_EQ(first->output->reply.tool_calls.size(), 1u);
  EXPECT_EQ(second->output->reply.content, "第二次");
  EXPECT_NE(first->run.id, second->run.id);
  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(first->run.output_schema, "tandrel.chat_plan.v1");
  EXPECT_EQ(first->run.budget_ms, 45000u);
}

TEST_F(ChatPlanTask, RefusesUnusableEndpointsAndFailsTheRun) {
  // Each endpoint differs from the working one in a single member. The local provider's capitals
  // and extra space check that its name is normalised before it is compared.
  TierEndpoint local = remote_;
  local.provider = "LOCAL_HEURISTIC ";
  TierEndpoint no_key = remote_;
  no_key.api_key.reset();
  TierEndpoint empty_key = remote_;
  empty_key.api_key = "";
  // An absent key and an empty key give different errors. The empty one ends in the same message
  // as the blank key in the request test.
  const std::pair<const TierEndpoint*, std::string> cases[] = {
      {&local, "chat planner requires a configured capable model endpoint"},
      {&no_key, "chat planner endpoint is missing API key"},
      {&empty_key, "chat planner API key is required"},
  };
  for (const auto& [endpoint, expected] : cases) {
    auto got = plan(*endpoint);
    ASSERT_FALSE(got) << expected;
    EXPECT_EQ(got.error().to_string(), "validation error: " + expected);
  }
  EXPECT_EQ(server_->request_count(), 0u);
  // The three refusals send nothing, yet each leaves a stored run with status Failed, so a refused
  // step can still be found later.
  const auto all = runs();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& r : all) {
    EXPECT_EQ(r.status, HarnessRunStatus::Failed);
    EXPECT_EQ(r.error_code, "validation_error");
  }
}

TEST(ChatPlanReplyCheck, NeedsIdsObjectArgsOrText) {
  // Turns a pass into an empty string, so each expectation below is a single text comparison. The
  // usage is left empty since these cases concern the reply alone.
  const auto check = [](ChatPlanReply reply) {
    auto r = validate_chat_plan_reply(ChatPlanStep{std::nullopt, std::move(reply)});
    return r ? std::string() : r.error().to_string();
  };
  EXPECT_EQ(check(ChatPlanReply{{}, "答", {}, {}}), "");
  EXPECT_EQ(check(ChatPlanReply{}),
            "validation error: assistant step has neither content nor tool calls");
  // A text of one space is reported differently from a reply without text or calls: the first has
  // content that is blank, the second has none.
  EXPECT_EQ(check(ChatPlanReply{{}, " ", {}, {}}), "validation error: assistant text is empty");
  EXPECT_EQ(check(ChatPlanReply{{}, {}, {{" ", ToolName::SearchEmails, JsonValue::object()}}, {}}),
            "validation error: tool call id is empty");
  EXPECT_EQ(check(ChatPlanReply{{}, {}, {{"c", ToolName::SearchEmails, JsonValue(1)}}, {}}),
            "validation error: tool args must be a JSON object");
}

}  // namespace
}  // namespace tandrel
