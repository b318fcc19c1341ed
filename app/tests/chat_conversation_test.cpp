// Whole chat exchanges: slash commands, the planner loop and its closings, confirmations,
// suggested actions and the late thread-refresh replay, against the scripted model server and
// a store filled through the sync's ingest path; the whole conversation runs over mail that a real
// sync fetched from Dovecot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/chat/chat_planning.h"
#include "app/chat/chat_service.h"
#include "app/mail/mail_service.h"
#include "app/mail/sync_dtos.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/tests/dovecot_test_support.h"
#include "app/views/snapshot.h"
#include "app/views/view_service.h"
#include "app/wakeups/wakeup_service.h"
#include "app/wire/core_views.h"
#include "core/records/agent_ask.h"
#include "core/records/agent_wakeup.h"
#include "core/records/audit_log.h"
#include "core/records/decision_item.h"
#include "core/records/mail_rule.h"
#include "core/records/outgoing_message.h"
#include "core/records/thread_line.h"
#include "core/tests/store_test_support.h"
#include "core/time/utc_time.h"
#include "testing/dovecot_peer.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing::ScriptedToolCall;
using testing::ScriptedUsage;
using testing_support::json;
using testing_support::text_at;

// The fixture's clock starts here, 600 seconds after the 1'750'000'000 at which the ingested test
// mail was received, so that mail counts as recent unless a test moves the clock. It stands still
// between explicit changes, which lets a test compare a recorded time with this constant exactly.
constexpr UtcTime kChatConversationNow{1'750'000'600, 0};

// A row without a tool expects the parser to return nothing, which is how a message is left to the
// planner instead of being refused. So a mistyped or incomplete command is still handled as
// ordinary text.
TEST(ChatSlashCommands, WordsArgumentsAndWhatGoesToThePlanner) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> tool;  // none: the planner
    std::string_view args;
  };
  // The rows fix the edges of the syntax. Outer blanks are trimmed, the ideographic space U+3000
  // included, a tab separates word and argument as a space does, and a doubled slash is accepted.
  // "/threads" takes no argument, so its trailing word is dropped and the arguments stay {}.
  // "/search" needs one, so with nothing or just blanks after it no command is recognised. Command
  // words are case-sensitive.
  const Case cases[] = {
      {"/threads 全部", "list_thread_lines", "{}"},
      {"  /memories  ", "list_memory_items", "{}"},
      {"//search 报价单", "search_emails", R"({"query":"报价单"})"},
      {"/assignment \u3000每周五提醒我  ", "create_assignment", R"({"utterance":"每周五提醒我"})"},
      {"/dismiss-ask ask_1", "dismiss_agent_ask", R"({"id":"ask_1"})"},
      {"/review-assignment\tas_9", "trigger_review_assignment", R"({"id":"as_9"})"},
      {"/THREADS", std::nullopt, ""},
      {"/search", std::nullopt, ""},
      {"/search   ", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"/unknown x", std::nullopt, ""},
      {"threads", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto call = parse_slash_command(c.text);
    if (!c.tool) {
      EXPECT_FALSE(call) << c.text;
      continue;
    }
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(enum_name(call->tool), *c.tool) << c.text;
    // The arguments are compared as serialised text, so an extra key or an untrimmed blank fails
    // the row just as a wrong value does.
    EXPECT_EQ(call->args.dump(), c.args) << c.text;
  }
}

// Parsing leaves the text as typed, blanks included, and turns a null sessionId into an absent
// one. The session is the first member of the confirmation record although its key comes last in
// the JSON here, so the brace-initialised expectations follow the member order. A tool name
// outside the enum fails while reading, before the chat service is involved.
TEST(ChatRequestRecords, ReadTheFrontEndsKeys) {
  auto message = ChatMessageRequestDto::from_json(R"({"sessionId":null,"text":" 你好 "})");
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, (ChatMessageRequestDto{std::nullopt, " 你好 "}));
  auto answer =
      ChatConfirmationRequestDto::from_json(R"({"turnId":"t1","accept":true,"sessionId":"s1"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (ChatConfirmationRequestDto{"s1", "t1", true}));
  auto click = ChatSuggestedActionRequestDto::from_json(
      R"({"sessionId":"s1","tool":"dismiss_agent_ask","args":{"id":"a1"}})");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->tool, ToolName::DismissAgentAsk);
  EXPECT_EQ(click->args.dump(), R"({"id":"a1"})");
  EXPECT_FALSE(click->label);
  EXPECT_FALSE(ChatSuggestedActionRequestDto::from_json(
      R"({"sessionId":"s1","tool":"send_everything","args":{}})"));
}

// The tests queue model replies on the server first and then send a message, because planner,
// tools and sync all take their replies from that one queue in the order they ask. A reply queued
// in the wrong place is therefore consumed by the wrong caller.
class ChatConversation : public testing_support::ChatToolsTest {
 protected:
  // Leaving the session out continues the active conversation, so successive calls build up one
  // session and the returned turns include the earlier ones. The check has to be non-fatal because
  // a fatal assertion needs a void function; after a failure the caller gets an empty response, so
  // assert on the turns before indexing into them.
  ChatMessageResponseDto send(const std::string& text,
                              std::optional<std::string> session = std::nullopt) {
    ChatMessageRequestDto request{std::move(session), text};
    auto r = service->chat().send_chat_message(request, recorder());
    EXPECT_TRUE(r) << text << ": " << r.error().to_string();
    return r ? *r : ChatMessageResponseDto{};
  }
  // The error text of a message sent to the session; "<ok>" when it was taken.
  std::string send_refused(const std::string& session) {
    auto r = service->chat().send_chat_message({session, "再来"}, {});
    return r ? "<ok>" : r.error().to_string();
  }
  // The callback captures the fixture and appends sequence numbers without ever clearing them, so
  // a test that checks announced_ sees the announcements of all its recorded exchanges so far.
  ChatTurnAnnouncer recorder() {
    return [this](const ChatTurnDto& t) { announced_.push_back(t.seq); };
  }
  static ScriptedReply calls(std::vector<ScriptedToolCall> list) {
    return ScriptedReply::tool_calls(list);
  }
  // A system turn is shown with its reason, as in "system:plan_failed", since the role alone would
  // not tell a planning failure from a reached tool limit. Other turns give their role name.
  static std::string kind(const ChatTurnDto& t) {
    if (const auto* s = std::get_if<ChatContent::System>(&t.content.v)) {
      return "system:" + std::string(enum_name(s->kind));
    }
    return std::string(enum_name(t.role));
  }
  static std::vector<std::string> kinds(const std::vector<ChatTurnDto>& turns) {
    std::vector<std::string> out;
    for (const auto& t : turns) out.push_back(kind(t));
    return out;
  }
  // The turn must hold an assistant text, otherwise std::get throws and the test ends there. The
  // result refers into the turn, so the response that owns the turn has to outlive it.
  static const ChatContent::AssistantText& answer(const ChatTurnDto& t) {
    return std::get<ChatContent::AssistantText>(t.content.v);
  }
  static std::string system_text(const ChatTurnDto& t) {
    return std::get<ChatContent::System>(t.content.v).text;
  }
  // The messages the planner was sent in request i.
  std::vector<JsonValue> planner_messages(size_t i) {
    // The index counts all requests the server received from zero, including those made by the
    // sync or by a tool, not just the planner's. An index past the end throws. The parsed body is
    // kept in a local because the pointer found next points into it.
    const JsonValue body = server_->requests().at(i).json();
    const JsonValue* messages = body.find("messages");
    return messages && messages->as_array() ? *messages->as_array() : std::vector<JsonValue>{};
  }
  // Two levels are checked: the lookup may fail, or it may succeed and find no active session.
  ChatSessionDto active() {
    auto s = service->chat().active_chat_session();
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : ChatSessionDto{};
  }
  // The order of these two members matters: the scoped clock is built from the manual one, so the
  // manual clock must be constructed first and destroyed last.
  ManualClock clock_{kChatConversationNow};
  ScopedClock scoped_{clock_};
  std::vector<uint32_t> announced_;
};

TEST_F(ChatConversation, ASlashCommandRunsItsToolWithoutThePlanner) {
  const auto r = send("/threads 全部");
  // The command leaves the same call and result turns as a planned tool call. The closing sentence
  // is made from the tool's result, which is why the model server sees no request at all.
  EXPECT_EQ(kinds(r.turns),
            (std::vector<std::string>{"user", "tool_call", "tool_result", "assistant"}));
  EXPECT_EQ(answer(r.turns[3]).text, "找到 0 条活跃主线。");
  EXPECT_EQ(server_->request_count(), 0u);
  // The user's own turn is not announced; every later one is.
  EXPECT_EQ(announced_, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(r.session.title, "/threads 全部");
  // Four turns, one question: the session counts one round wherever the page reads it.
  EXPECT_EQ(r.session.turn_count, 1u);
  EXPECT_EQ(active().turn_count, 1u);
  // The second command names no session and still lands in the first one: the list keeps a single
  // entry, now with two rounds. The count is read from the active session, the list and the
  // snapshot, so a place that counted turns instead of questions would show up.
  send("/threads 全部");
  EXPECT_EQ(active().turn_count, 2u);
  auto listed = service->chat().list_chat_sessions();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().turn_count, 2u);
  auto snap = service->services.views->build_snapshot();
  ASSERT_TRUE(snap) << snap.error().to_string();
  ASSERT_TRUE(snap->active_chat_session);
  EXPECT_EQ(snap->active_chat_session->turn_count, 2u);
}

TEST_F(ChatConversation, FiveToolStepsEndWithTheToolLimitAndReplayTheModelsOwnMessage) {
  // The message carries a field beyond the usual ones and a null content. It is sent as a raw body
  // so that both reach the planner untouched, and the comparison with the second request then
  // shows that the message is replayed whole rather than rebuilt from the parsed call.
  JsonValue first =
      json(R"({"role":"assistant","content":null,"reasoning_content":{"steps":["先看主线"]},)"
           R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"list_thread_lines",)"
           R"("arguments":"{}"}}]})");
  server_->push(ScriptedReply::raw(
      200, testing::chat_completion_body(first, std::nullopt, "tool_calls").dump()));
  // These four replies join the first to make five tool steps, with limits 2 to 5 so that the
  // calls differ. No sixth reply is queued, because the exchange must end by itself after the
  // fifth result.
  for (int i = 2; i <= 5; ++i) {
    server_->push(calls({{"c" + std::to_string(i), "list_thread_lines",
                          R"({"limit":)" + std::to_string(i) + "}"}}));
  }
  const auto r = send("把所有主线都过一遍");
  ASSERT_EQ(server_->request_count(), 5u);
  // One user turn, five pairs of call and result, and the closing system turn make 1 + 5 * 2 + 1 =
  // 12. The closing text is fixed and carries no cost.
  ASSERT_EQ(r.turns.size(), 12u);
  EXPECT_EQ(kind(r.turns.back()), "system:tool_limit_reached");
  EXPECT_EQ(system_text(r.turns.back()),
            "已达到单轮工具调用上限（5 次）仍未完成，请重试或缩小请求范围。");
  EXPECT_FALSE(r.turns.back().cost);

  // The second request holds the two opening messages, the model's own message and the tool
  // result. The result has to repeat the id "c1", which is how the chat protocol ties it to its
  // call.
  const auto second = planner_messages(1);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2], first);
  EXPECT_EQ(text_at(second[3], {"role"}), "tool");
  EXPECT_EQ(text_at(second[3], {"tool_call_id"}), "c1");
  const std::string content = text_at(second[3], {"content"});
  // The result goes back as data: fenced like mail text.
  EXPECT_EQ(content.rfind("<mail_content>\n"
                          R"({"outcome":{"kind":"success")",
                          0),
            0u)
      << content;
  EXPECT_TRUE(content.ends_with(R"(,"tool":"list_thread_lines"})"
                                "\n</mail_content>"))
      << content;
  // By the fifth request four steps are done, and each has added a model message and a tool result
  // to the two opening messages, so ten are sent. Nothing is dropped or merged along the way.
  EXPECT_EQ(planner_messages(4).size(), 2u + 4 * 2);
}

// The blanks around the model's answer are trimmed, and the cost is the sum of prompt and
// completion tokens, 100 + 20 = 120, together with the model's name.
TEST_F(ChatConversation, AnAnswerCarriesTheProvidersTokenCount) {
  server_->push(ScriptedReply::content("  你好，有什么可以帮你？ ", ScriptedUsage{100, 20, {}}));
  const auto r = send("你好");
  ASSERT_EQ(kinds(r.turns), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(answer(r.turns[1]).text, "你好，有什么可以帮你？");
  EXPECT_EQ(r.turns[1].cost, (ChatTurnCost{"gpt-4o", 120}));
}

TEST_F(ChatConversation, AFailingPlannerEndsWithAPlanFailureNotAnError) {
  // The service answered with an error: the exchange says so, not that the connection failed.
  server_->push(ScriptedReply::raw(500, "upstream down"));
  // The send itself succeeds: the failure becomes two turns, a short system line naming the cause
  // and an assistant answer with advice. Both texts depend on the kind of failure, so the status
  // 500 here and the dropped connection below must lead to different wording.
  const auto r = send("帮我看看邮件");
  ASSERT_EQ(kinds(r.turns), (std::vector<std::string>{"user", "system:plan_failed", "assistant"}));
  EXPECT_EQ(system_text(r.turns[1]), "对话规划失败：高级模型服务出错");
  EXPECT_EQ(answer(r.turns[2]).text,
            "高级模型的服务这次返回了错误，问题出在服务一方，不是网络连接。请稍后重试；若反复出现，"
            "请检查该服务的运行状态，或到设置里换用其他高级模型服务。");

  // A server that closes the connection without an answer is a failed connection. The same
  // conversation goes on, so its new turns follow the first three.
  server_->push(ScriptedReply::dropped());
  const auto dropped = send("再看看");
  ASSERT_EQ(kinds(dropped.turns),
            (std::vector<std::string>{"user", "system:plan_failed", "assistant", "user",
                                      "system:plan_failed", "assistant"}));
  EXPECT_EQ(system_text(dropped.turns[4]), "对话规划失败：连接高级模型失败");
  EXPECT_EQ(answer(dropped.turns[5]).text,
            "连接高级模型时出了问题，可能是网络波动或接口地址不可用。请稍后重试；若多次失败，"
            "请到设置里核对高级模型的接口地址。");
}

// A model server that quotes the request's Authorization header in its error body: the tool's
// failure reaches the chat cleaned, in the turns stored, the turns announced and answered to the
// page, and the tool result the planner is sent back.
TEST_F(ChatConversation, AnEchoedKeyInAToolsFailureIsNeitherStoredNorShown) {
  const std::string key = "sk-capable-echo-7c41d2e9";
  // The capable and the fast model get the same key, so the echoed header contains it whichever of
  // the two a tool uses. The key is also added to the store's secrets, as the scripted one was not
  // known to the test beforehand.
  service->ai_runtime->write([&](AiRuntime& r) { r.capable_api_key = r.fast_api_key = key; });
  store().secrets()->add(key);
  std::vector<std::string> shown;
  // Announced turns are kept as the JSON text the page would get, so a key hidden in any field of
  // a turn is found, not just one in the visible message. A turn that cannot be serialised leaves
  // a placeholder instead of ending the test.
  const ChatTurnAnnouncer announce = [&](const ChatTurnDto& t) {
    auto text = to_json_text(t);
    shown.push_back(text ? *text : "<unwritable>");
  };
  const auto echo = ScriptedReply::raw(401, "invalid key, got: ", "text/plain");

  // Asked for directly, and through the planner, which reads the failure and answers.
  server_->push(echo.echoing("authorization"));
  auto direct = service->chat().send_chat_message({std::nullopt, "/summary"}, announce);
  ASSERT_TRUE(direct) << direct.error().to_string();
  // Three replies serve the planned exchange in turn: the planner picks the tool, the tool's own
  // model call fails with the echo, and the planner then answers from that failure.
  server_->push(calls({{"c1", "summarize_recent_inbox", "{}"}}));
  server_->push(echo.echoing("authorization"));
  server_->push(ScriptedReply::content("摘要暂时不可用。"));
  auto planned =
      service->chat().send_chat_message({direct->session.id, "总结一下最近的邮件"}, announce);
  ASSERT_TRUE(planned) << planned.error().to_string();
  // The slash command made one request and the planned exchange three. Index 3 is therefore the
  // planner's second request, the one that contains the failed tool result and is searched below.
  ASSERT_EQ(server_->request_count(), 4u);
  // This proves that the key really was in the header the server echoed. Without it, the checks
  // that the key is absent could pass simply because it was never sent.
  ASSERT_EQ(server_->requests()[0].header("authorization"), "Bearer " + key);

  // The second answer holds the session's every turn.
  std::vector<std::string> failures;
  for (const ChatTurnDto& t : planned->turns) {
    auto text = to_json_text(t);
    shown.push_back(text ? *text : "<unwritable>");
    const auto* result = std::get_if<ChatContent::ToolResult>(&t.content.v);
    if (!result) continue;
    const auto* error = std::get_if<ToolOutcome::Error>(&result->outcome.v);
    if (error) failures.push_back(error->message);
  }
  // One failure comes from the slash command and one from the planned call. Looking for "Bearer
  // ***" shows that the server's message did get through with just the key replaced, so an empty
  // or generic error would not pass.
  ASSERT_EQ(failures.size(), 2u);
  for (const std::string& f : failures)
    EXPECT_NE(f.find("got: Bearer ***"), std::string::npos) << f;
  EXPECT_EQ(answer(direct->turns.back()).text.find(key), std::string::npos);
  for (const std::string& text : shown) EXPECT_EQ(text.find(key), std::string::npos) << text;
  const std::string sent_back = server_->requests()[3].body;
  EXPECT_NE(sent_back.find("got: Bearer ***"), std::string::npos) << sent_back;
  EXPECT_EQ(sent_back.find(key), std::string::npos) << sent_back;
  // The stored payloads are read with plain SQL, so a key that was written to the table and masked
  // while loading would still be seen.
  const std::string rows = store_test::query(store(), "SELECT payload FROM chat_turn");
  EXPECT_EQ(rows.find(key), std::string::npos) << rows;
}

TEST_F(ChatConversation, MissingArgumentsAskForThemAndTwoEmptySearchesEndTheExchange) {
  // The call lacks the thread's id. It leaves no call or result turn: the validation message
  // becomes a question to the user, and the planner is not asked to try again.
  server_->push(calls({{"c1", "get_thread_detail", "{}"}}));
  auto r = send("这条主线怎么样了");
  ASSERT_EQ(kinds(r.turns), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(answer(r.turns[1]).text.rfind("我还缺少必要信息：validation: ", 0), 0u);

  // Both searches find nothing, and the exchange then closes with a fixed answer. No planner reply
  // is queued after the second search, so the advice cannot come from the model. The answer still
  // cites both runs and offers two attachments to go on from.
  server_->push(calls({{"s1", "search_emails", R"({"query":"不存在的主题"})"}}));
  server_->push(calls({{"s2", "search_emails", R"({"query":"另一个不存在"})"}}));
  r = send("找找那封邮件");
  const auto& last = r.turns.back();
  EXPECT_EQ(answer(last).text, "没找到匹配邮件。可以先从近期主线或待处理决断里缩小范围。");
  EXPECT_EQ(answer(last).cites_run_ids.size(), 2u);
  EXPECT_EQ(answer(last).attachments.size(), 2u);
  EXPECT_EQ(server_->pending_replies(), 0u);
}

TEST_F(ChatConversation, AConversationOverSyncedMailReadsDraftsAndDismissesOnlyWhenAccepted) {
  std::string why;
  auto dovecot = testing::DovecotPeer::start(why);
  // The sync needs a real IMAP server, so a machine without Dovecot skips the test and reports the
  // reason instead of failing.
  if (!dovecot) GTEST_SKIP() << "no Dovecot: " << why;
  ASSERT_TRUE(dovecot->add_user("me@example.com", "pw-me", testing::SentLayout::SpecialUse, why))
      << why;
  // The peer's certificate comes from its own authority, which the TLS library must accept for the
  // connection to succeed. The setting has to be in place before the sync and stay alive while it
  // runs.
  testing_support::ScopedEnv cert("SSL_CERT_FILE", dovecot->ca().ca_pem);
  const MailboxAccount account =
      testing_support::dovecot_account(*dovecot, "mailbox_dovecot", "me@example.com", "pw-me");
  ASSERT_TRUE(store().upsert_mailbox_account(account));
  // Zhang's mail goes to the model, so the sync triages it and extracts the decision.
  ASSERT_TRUE(store().upsert_mail_rule(
      MailRule::create(RuleType::Allow, "zhangsan@corp.com", {}, RuleAction::AiJudge, 10)));
  // The subject is seeded as a MIME encoded word, and the check on the stored mail expects
  // readable text, so decoding the header is part of what the sync is tested for.
  ASSERT_TRUE(dovecot->seed(
      "me@example.com",
      testing_support::utf8_message("张三 <zhangsan@corp.com>", "me@example.com",
                                    "=?UTF-8?B?5ZGo5LqU6K+E5a6h5Lya5pe26Ze0?=", "review@corp.com",
                                    "Sun, 15 Jun 2025 15:06:40 +0000", "周五可以开评审会吗？\n"),
      why))
      << why;
  // The sync consumes these two replies in order, first the triage and then the decision
  // extraction. Swapping them would give each step an answer of the wrong shape. The two requests
  // and zero unscripted ones counted below confirm that it asked for nothing else.
  server_->push(ScriptedReply::content(
      R"({"importance":"important","score":0.8,"reason":"张三询问周五能否开评审会",)"
      R"("action_items":[],"memory_candidates":[],"reminder":null,"used_memory_ids":[],)"
      R"("focus_project_ids":[]})"));
  server_->push(ScriptedReply::content(
      R"({"is_decision_request":true,"ask_text":"周五开评审会可以吗？","urgency":"normal",)"
      R"("evidence_excerpt":"周五可以开评审会吗","deadline":null,"deadline_source":null,)"
      R"("deadline_focus_id":null})"));
  auto synced = service->mail().sync_mailbox_account_by_id(account.id, SyncProgressSink{});
  ASSERT_TRUE(synced) << synced.error().to_string();
  ASSERT_TRUE(synced->ok) << synced->message;
  EXPECT_EQ(synced->imported, 1u);
  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(server_->unscripted_count(), 0u);
  auto events = store().list_mail_events();
  auto items = store().list_decision_items(std::nullopt);
  ASSERT_TRUE(events && items);
  ASSERT_EQ(events->size(), 1u);
  ASSERT_EQ(items->size(), 1u);
  const MailEvent mail = events->front();
  const DecisionItem item = items->front();
  EXPECT_EQ(mail.mailbox_id, account.id);
  EXPECT_EQ(mail.subject, "周五评审会时间");
  EXPECT_EQ(item.event_id, mail.id);

  // A reading question: the tools run at once and the answer links the mail.
  server_->push(calls(
      {{"c1", "list_decision_items", "{}"}, {"c2", "search_emails", R"({"query":"评审会"})"}}));
  server_->push(ScriptedReply::content("本周有一项待你决定：张三问周五能否开评审会。"));
  auto r = send("这周有哪些需要我决定的邮件？");
  // Both calls came in one planner message, yet the turns are written pair by pair, each call
  // followed by its own result before the next call.
  ASSERT_EQ(kinds(r.turns), (std::vector<std::string>{"user", "tool_call", "tool_result",
                                                      "tool_call", "tool_result", "assistant"}));
  const auto& reading = answer(r.turns[5]);
  EXPECT_EQ(reading.text, "本周有一项待你决定：张三问周五能否开评审会。");
  // The answer cites both tool runs but shows a single card, which points to the synced mail by
  // its id.
  EXPECT_EQ(reading.cites_run_ids.size(), 2u);
  ASSERT_EQ(reading.attachments.size(), 1u);
  const auto& card = std::get<ChatAttachment::RichCard>(reading.attachments[0].v);
  EXPECT_EQ(card.kind, RichCardKind::EmailSummary);
  EXPECT_EQ(card.target_id, mail.id);

  // A reply: stored as a draft, never sent.
  server_->push(calls(
      {{"d1", "draft_reply", R"({"eventId":")" + mail.id + R"(","instructions":"周五可以"})"}}));
  // This reply is for the drafting tool, which asks the model itself between the planner's two
  // requests. It must therefore sit between the planner's tool call and its closing sentence.
  server_->push(ScriptedReply::content(
      R"({"subject":"Re: 周五评审会时间","body":"张三你好：\n周五可以。\n",)"
      R"("recipients_to":["zhangsan@corp.com"],"recipients_cc":[],"language":"zh-CN"})"));
  server_->push(ScriptedReply::content("草稿已备好，请审核后手动发送。"));
  r = send("帮我回复张三说周五可以");
  EXPECT_EQ(answer(r.turns.back()).text, "草稿已备好，请审核后手动发送。");
  auto outgoing = store().list_outgoing_messages(std::nullopt);
  ASSERT_TRUE(outgoing);
  ASSERT_EQ(outgoing->size(), 1u);
  EXPECT_EQ(outgoing->front().status, OutgoingStatus::Draft);

  // A change: put to the user first, done only after the answer.
  server_->push(calls({{"x1", "dismiss_decision_item", R"({"id":")" + item.id + R"("})"}}));
  // Planning stops at the confirmation, so one reply is enough. The item is read back from the
  // store as still pending, which shows that asking the user changes nothing yet.
  r = send("把这条决定忽略掉");
  ASSERT_EQ(kind(r.turns.back()), "confirmation");
  const ChatTurnDto confirmation = r.turns.back();
  auto stored = store().get_decision_item(item.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->status, DecisionStatus::Pending);

  // The count is taken before the user answers and compared afterwards: accepting runs the tool
  // and words the result without another model request.
  const size_t requests = server_->request_count();
  auto accepted =
      service->chat().respond_chat_confirmation({r.session.id, confirmation.id, true}, recorder());
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(kinds(accepted->turns).back(), "assistant");
  EXPECT_EQ(answer(accepted->turns.back()).text, "已忽略这项决断。");
  EXPECT_EQ(server_->request_count(), requests);
  stored = store().get_decision_item(item.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->status, DecisionStatus::Dismissed);
  // Sequence numbers start at 1 and the response lists the whole session, so the turn with number
  // n is at index n - 1. The decision is recorded in the original confirmation turn rather than in
  // a new one.
  const auto& decided =
      std::get<ChatContent::Confirmation>(accepted->turns[confirmation.seq - 1].content.v);
  EXPECT_EQ(decided.decision, ConfirmationDecision::Accepted);
  EXPECT_EQ(decided.decided_at, kChatConversationNow);

  // A decided confirmation cannot be answered again, even with the opposite choice, so a late or
  // repeated click does not reopen it.
  auto again =
      service->chat().respond_chat_confirmation({r.session.id, confirmation.id, false}, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "validation: 这条确认已经处理过");
}

TEST_F(ChatConversation, RejectingCancelsAndANewMessageClosesOpenConfirmations) {
  server_->push(calls({{"x1", "delete_memory_item", R"({"id":"mem_1"})"}}));
  auto r = send("删掉那条记忆");
  const ChatTurnDto first = r.turns.back();
  ASSERT_EQ(kind(first), "confirmation");

  // The id belongs to the user's own turn in the same session, so it is found but is not a
  // confirmation. It is refused and the open confirmation stays answerable, as the rejection below
  // shows.
  auto not_confirmation =
      service->chat().respond_chat_confirmation({r.session.id, r.turns[0].id, true}, {});
  ASSERT_FALSE(not_confirmation);
  EXPECT_EQ(not_confirmation.error().to_string(), "validation: 该对话轮不是确认提示");

  auto rejected =
      service->chat().respond_chat_confirmation({r.session.id, first.id, false}, recorder());
  ASSERT_TRUE(rejected) << rejected.error().to_string();
  EXPECT_EQ(answer(rejected->turns.back()).text, "好，已取消这次操作。");
  EXPECT_EQ(rejected->turns.back().seq, first.seq + 1);

  server_->push(calls({{"x2", "delete_memory_item", R"({"id":"mem_2"})"}}));
  r = send("还是删掉另一条");
  const ChatTurnDto second = r.turns.back();
  server_->push(ScriptedReply::content("好的。"));
  r = send("算了");
  // The first exchange takes turns 1 and 2 and its cancel answer 3; the second request is 4 and
  // its confirmation 5. Index 4 is thus the confirmation, now rejected, and index 5 must already
  // be the new message.
  const auto& closed = std::get<ChatContent::Confirmation>(r.turns[second.seq - 1].content.v);
  EXPECT_EQ(closed.decision, ConfirmationDecision::Rejected);
  // Closing by a new message writes no cancel answer.
  EXPECT_EQ(kind(r.turns[second.seq]), "user");
}

TEST_F(ChatConversation, SuggestedActionsAreCheckedBeforeAnythingIsWritten) {
  server_->push(calls({{"x1", "delete_memory_item", R"({"id":"mem_1"})"}}));
  const auto r = send("删掉那条记忆");
  const std::string session = r.session.id;
  ASSERT_EQ(r.turns.size(), 2u);

  struct Refusal {
    ToolName tool;
    std::string_view args;
    std::string_view error;
  };
  // The first two tools may not be run from a button at all, whatever their arguments. The third
  // may, but lacks its required eventId, and this is found before the exchange begins.
  for (const Refusal& c : {
           Refusal{ToolName::GetAuditTrail, "{}", "validation: 该工具不能作为建议动作执行"},
           Refusal{ToolName::ProposeActions, "{}", "validation: 该工具不能作为建议动作执行"},
           Refusal{ToolName::TriggerExtractDecision, "{}", "validation: 缺少参数 eventId"},
       }) {
    auto refused =
        service->chat().run_chat_suggested_action({session, c.tool, json(c.args), "按钮"}, {});
    ASSERT_FALSE(refused) << enum_name(c.tool);
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  // The session still has its two turns after three refusals, so a refused click neither adds a
  // user turn nor closes the open confirmation.
  auto turns = service->chat().list_chat_turns(session);
  ASSERT_TRUE(turns);
  EXPECT_EQ(turns->size(), 2u);

  // A click, whatever its label: the open confirmation closes, the user's turn says what the
  // click runs on what (an assignment that does not exist by its id), and a tool that needs
  // confirmation gets a confirmation of its own.
  auto ran = service->chat().run_chat_suggested_action(
      {session, ToolName::CancelAssignment, json(R"({"id":"as_1"})"), std::string("  ")}, {});
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(kinds(ran->turns),
            (std::vector<std::string>{"user", "confirmation", "user", "confirmation"}));
  EXPECT_EQ(std::get<ChatContent::UserText>(ran->turns[2].content.v).text, "取消嘱托 as_1");
  EXPECT_EQ(std::get<ChatContent::Confirmation>(ran->turns[1].content.v).decision,
            ConfirmationDecision::Rejected);
  EXPECT_EQ(std::get<ChatContent::Confirmation>(ran->turns[3].content.v).decision,
            ConfirmationDecision::Pending);

  EXPECT_EQ(send_refused("chat_nowhere"), "not found: chat session chat_nowhere");
  // Archiving makes the session read-only for both ways in, a click and a typed message, each with
  // its own wording. An unknown session is reported as not found instead, so the page can tell the
  // two cases apart.
  ASSERT_TRUE(service->chat().archive_active_chat_session());
  auto archived = service->chat().run_chat_suggested_action(
      {session, ToolName::ListThreadLines, json("{}"), {}}, {});
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error().to_string(), "validation: 归档对话不能执行建议动作");
  EXPECT_EQ(send_refused(session), "validation: 归档对话不能继续追加消息");
}

TEST_F(ChatConversation, ALateRefreshIsReplayedIntoItsSessionOrAsANudge) {
  ChatSession fresh = new_chat_session(std::string("刷新"));
  ASSERT_TRUE(store().save_chat_session(fresh));
  ThreadRefreshSummaryDto summary;
  summary.succeeded = 3;
  summary.no_thread_line = 1;
  summary.failed = 2;
  std::vector<std::string> lines;
  // The clock moves one second before each thread is created, so their times differ and the
  // newest-first order checked below is definite. Seven threads are made so that the limit of five
  // cards is exceeded.
  for (int i = 1; i <= 7; ++i) {
    clock_.advance_seconds(1);
    const ThreadLine line =
        ThreadLine::create("主线 " + std::to_string(i), "进行中", ThreadUrgency::Calm, {}, "run_t");
    ASSERT_TRUE(store().insert_thread_line(line));
    lines.push_back(line.id);
  }
  ASSERT_TRUE(service->chat().replay_thread_refresh_to_chat(fresh.id, "wk_1", summary));
  // A failed refresh is passed as the error text in place of the summary. It is replayed as a
  // message of its own that quotes the error and has no cards.
  ASSERT_TRUE(service->chat().replay_thread_refresh_to_chat(
      fresh.id, "wk_2", std::unexpected(std::string("validation: 高级模型不可用"))));
  auto turns = service->chat().list_chat_turns(fresh.id);
  ASSERT_TRUE(turns);
  ASSERT_EQ(turns->size(), 2u);
  EXPECT_EQ((*turns)[0].seq, 1u);
  EXPECT_EQ(answer((*turns)[0]).text,
            "你刚才让我刷新主线时还有邮件在 AI 处理中，现在处理完了：新增/更新 3 条、暂无主线 1 "
            "组、失败 2 条。");
  EXPECT_EQ(answer((*turns)[1]).text,
            "你刚才让我刷新主线，但补充综合这次失败了：validation: "
            "高级模型不可用。可以在主线屏点「重新综合」再试一次。");
  EXPECT_TRUE(answer((*turns)[1]).attachments.empty());
  const auto& cards = answer((*turns)[0]).attachments;
  ASSERT_EQ(cards.size(), 5u);
  // The cards run from the newest thread backwards: i = 0 gives lines[6], "主线 7", and i = 4 gives
  // lines[2], "主线 3". The two oldest threads get no card.
  for (size_t i = 0; i < cards.size(); ++i) {
    const auto& card = std::get<ChatAttachment::RichCard>(cards[i].v);
    EXPECT_EQ(card.kind, RichCardKind::ThreadLine);
    EXPECT_EQ(card.target_id, lines[6 - i]);
    EXPECT_EQ(card.snippet, "主线 " + std::to_string(7 - i));
  }
  auto notes = store().list_audit_logs(100);
  ASSERT_TRUE(notes);
  // The audit rows are recognised by the session id in their metadata. There are two, one per
  // replay, so the failed refresh is noted as well as the successful one.
  const auto noted = std::count_if(notes->begin(), notes->end(), [&](const AuditLog& row) {
    return row.metadata.dump().find("主线刷新结果已回投会话 " + fresh.id) != std::string::npos;
  });
  EXPECT_EQ(noted, 2);

  // Nobody to tell: nothing written, no error.
  ASSERT_TRUE(service->chat().replay_thread_refresh_to_chat("chat_gone", "wk_3", summary));

  ASSERT_TRUE(service->chat().archive_active_chat_session());
  // The session is archived now, so its turns stay at two and the same sentence becomes a nudge
  // that records the wakeup it came from. Finding exactly one ask also shows that the earlier
  // replays, including the one to an unknown session, created none.
  ASSERT_TRUE(service->chat().replay_thread_refresh_to_chat(fresh.id, "wk_4", summary));
  turns = service->chat().list_chat_turns(fresh.id);
  ASSERT_TRUE(turns);
  EXPECT_EQ(turns->size(), 2u);
  auto asks = store().list_agent_asks(std::nullopt);
  ASSERT_TRUE(asks);
  ASSERT_EQ(asks->size(), 1u);
  EXPECT_EQ(asks->front().kind, AskKind::Nudge);
  EXPECT_EQ(asks->front().urgency, AskUrgency::Today);
  EXPECT_EQ(asks->front().question, answer((*turns)[0]).text);
  EXPECT_EQ(asks->front().origin, (AskOrigin{AskOrigin::Wakeup{"wk_4"}}));
}

TEST_F(ChatConversation, AChatsThreadRescanWakeupReplaysItsRefreshIntoTheChat) {
  server_->push(ScriptedReply::content("好的。"));
  const auto r = send("你好");
  auto scheduled = service->wakeups().schedule_chat_thread_rescan(r.session.id);
  ASSERT_TRUE(scheduled && *scheduled);
  auto wakeups = store().list_agent_wakeups(WakeupStatus::Pending);
  ASSERT_TRUE(wakeups);
  ASSERT_EQ(wakeups->size(), 1u);
  AgentWakeup wakeup = wakeups->front();
  // The wakeup is run directly instead of waiting for its due time. The chat then has three turns:
  // the question, its answer and the replayed result, whose zero counts reflect that this test
  // stored no mail to refresh from.
  auto ran = service->agent().run_due_wakeup(wakeup, kChatConversationNow, false);
  ASSERT_TRUE(ran) << ran.error().to_string();
  auto turns = service->chat().list_chat_turns(r.session.id);
  ASSERT_TRUE(turns);
  ASSERT_EQ(turns->size(), 3u);
  EXPECT_EQ(answer(turns->back()).text,
            "你刚才让我刷新主线时还有邮件在 AI 处理中，现在处理完了：新增/更新 0 条、暂无主线 0 "
            "组、失败 0 条。");
}

TEST_F(ChatConversation, ButtonsAreOneEachAndABodyRequestWaitsForTheUser) {
  const std::string refresh = R"({"label":"刷新主线","tool":"trigger_synthesize_threads"})";
  const std::string close = R"({"label":"关闭询问","tool":"dismiss_agent_ask","args":{"id":"a1"}})";
  // Four proposals in two calls yield two buttons: the refresh appears three times, twice within
  // one call and once more in the next, and is kept once. The buttons follow the order of first
  // appearance, and a proposal without arguments is accepted.
  server_->push(
      calls({{"p1", "propose_actions", R"({"actions":[)" + refresh + "," + refresh + "]}"},
             {"p2", "propose_actions", R"({"actions":[)" + refresh + "," + close + "]}"}}));
  server_->push(ScriptedReply::content("可以试试下面的操作。"));
  auto r = send("接下来做什么");
  const auto& buttons = answer(r.turns.back()).attachments;
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(std::get<ChatAttachment::SuggestedAction>(buttons[0].v).label, "刷新主线");
  // A button names what it acts on: an ask that does not exist by its id.
  EXPECT_EQ(std::get<ChatAttachment::SuggestedAction>(buttons[1].v).label, "关闭询问 a1");

  server_->push(calls({{"b1", "request_body_access",
                        R"({"scope":"sender","target":"zhangsan@corp.com","reason":"需要看正文"})"},
                       {"b2", "list_thread_lines", "{}"}}));
  r = send("张三的邮件具体写了什么");
  ASSERT_EQ(kinds(r.turns).back(), "system:needs_body_access");
  // The result is the turn just before the closing system turn. The ask's id is generated at run
  // time, so it is taken from there to build the expected text.
  const auto& result =
      std::get<ChatContent::ToolResult>(r.turns[r.turns.size() - 2].content.v).outcome;
  const std::string ask_id = text_at(std::get<ToolOutcome::Success>(result.v).value, {"askId"});
  EXPECT_EQ(system_text(r.turns.back()),
            "已向你请求正文访问授权（" + ask_id + "）。授权后我再继续。");
  // The rest of that reply's calls are dropped.
  EXPECT_EQ(server_->pending_replies(), 0u);
  // The first exchange has six turns: the question, two pairs of call and result, and the answer.
  // The second has four: question, call, result and the system turn. A fifth or sixth would mean
  // that the thread list had run after all.
  EXPECT_EQ(r.turns.size(), 6u + 4u);
}

TEST_F(ChatConversation, ThePlannerSeesTwoWeeksOfImportantOrSummarisedMail) {
  MailEvent summarised = ingest("m1", "a@x.com", "已总结的邮件", "正文");
  // At 130 characters the summary is longer than the 120 the planner is shown, so it has to arrive
  // as 120 characters and "...".
  summarised.ai_summary = std::string(130, 'x');
  summarised.privacy_level = PrivacyLevel::S4MailBody;
  ASSERT_TRUE(store().update_mail_event(summarised));
  MailEvent blank = ingest("m2", "b@x.com", "空摘要的邮件", "正文");
  // A summary made of blanks counts as none. This mail gets the same privacy level and the same
  // kind of rule as the other one, so its absence from the context comes down to the missing
  // summary.
  blank.ai_summary = "  ";
  blank.privacy_level = PrivacyLevel::S4MailBody;
  ASSERT_TRUE(store().update_mail_event(blank));
  // Allow rules (added after the ingest, so no triage runs) open both senders' mail, triaged on its
  // body, so its summary may reach the model.
  for (const char* sender : {"a@x.com", "b@x.com"}) {
    ASSERT_TRUE(store().upsert_mail_rule(
        MailRule::create(RuleType::Allow, sender, {}, RuleAction::AiJudge, 10)));
  }
  // Both were received at 1'750'000'000; the window is 14 days up to the clock, ends included.
  const std::string brief = std::string(120, 'x') + "...";
  for (int64_t late : {0, 1}) {
    // 1'209'600 seconds are 14 * 86'400. In the first pass the mail is exactly 14 days old and
    // still included; in the second it is one second older and gone.
    clock_.set(UtcTime{1'750'000'000 + 1'209'600 + late, 0});
    server_->push(ScriptedReply::content("好的。"));
    send(late ? "再看一次" : "看看最近的邮件");
    const auto sent = planner_messages(server_->request_count() - 1);
    // There are two messages even in the second round, so the earlier exchange adds none of its
    // own to the request. The mail overview is in the second message.
    ASSERT_EQ(sent.size(), 2u);
    const std::string context = text_at(sent[1], {"content"});
    EXPECT_EQ(context.find("已总结的邮件") != std::string::npos, late == 0) << context;
    EXPECT_EQ(context.find(brief) != std::string::npos, late == 0) << context;
    EXPECT_EQ(context.find(std::string(121, 'x')), std::string::npos);
    EXPECT_EQ(context.find("空摘要的邮件"), std::string::npos);
  }
}

TEST_F(ChatConversation, AnAnswerWithoutProviderUsageCarriesAnEstimate) {
  server_->push(ScriptedReply::content("好的。"));
  const auto r = send("你好");
  ASSERT_TRUE(r.turns.back().cost);
  EXPECT_EQ(r.turns.back().cost->model, "gpt-4o");
  // The question and the answer are a few characters long, so an estimate above 300 tokens has to
  // include the instructions and context sent along with them.
  EXPECT_GT(r.turns.back().cost->total_tokens, 300u);
}

}  // namespace
}  // namespace tandrel
