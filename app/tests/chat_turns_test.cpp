// Chat sessions and turns, tool-call execution with its repeat guard, direct tool calls with a
// summary answer, and the small texts of an exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_sessions.h"
#include "app/chat/chat_turn_texts.h"
#include "app/chat/direct_tool_calls.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_call_execution.h"
#include "app/tests/chat_tools_test_support.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing::ScriptedUsage;
using testing_support::json;

// Exercises a chat exchange from its small texts up to its stored turns. The plain tests call text
// and comparison functions directly; the fixture tests run tools through the service and read back
// turns, harness runs and audit rows. Two kinds of reuse have to be told apart: the repeat guard,
// which looks for an earlier result since the last user message, and the harness, which recognises
// the same call at the same seq. The tests pass the seq numbers in themselves, so a step has to
// start where the previous one ended.
TEST(ChatTurnTexts, SessionTitleTakesTheFirst24Characters) {
  const std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // Characters are counted, not bytes: these 24 take 72 bytes in UTF-8, so a cut at 24 bytes would
  // leave just eight of them.
  const std::string first24 = "一二三四五六七八九十一二三四五六七八九十一二三四";
  // Blanks, the ideographic space U+3000 included, are trimmed before the cut, so they use up none
  // of the 24. A message of blanks alone gets the fixed title.
  const std::pair<std::string, std::string> cases[] = {
      {" \u3000" + thirty + " \n", first24},
      {" \t\u3000 ", "雀语对话"},
      {"发票报销", "发票报销"},
  };
  for (const auto& [message, title] : cases) EXPECT_EQ(chat_session_title(message), title);

  // There is no cost only when the model is empty and the tokens are zero; either one by itself is
  // enough to keep the record.
  EXPECT_FALSE(make_chat_turn_cost("", 0));
  EXPECT_EQ(make_chat_turn_cost("", 12), (ChatTurnCost{"", 12}));
  EXPECT_EQ(make_chat_turn_cost("gpt-4o", 0), (ChatTurnCost{"gpt-4o", 0}));
}

TEST(ChatTurnTexts, PlanFailureCases) {
  const PlanFailureTexts not_configured{
      "对话规划失败：高级模型尚未配置",
      "雀语需要高级模型来完成这一步，但它还没配置好。请到设置 → "
      "模型里填好高级模型的接口地址、模型名与 API Key，然后再发一次。"};
  const PlanFailureTexts connection{
      "对话规划失败：连接高级模型失败",
      "连接高级模型时出了问题，可能是网络波动或接口地址不可用。请稍后重试；若多次失败，请到设置里"
      "核对高级模型的接口地址。"};
  const PlanFailureTexts bad_format{
      "对话规划失败：高级模型返回格式异常",
      "高级模型这次没有按要求返回结果，可能是当前模型不太稳定。请再试一次；若反复出现，建议到设置里"
      "换用能力更强的高级模型。"};
  const PlanFailureTexts service_error{
      "对话规划失败：高级模型服务出错",
      "高级模型的服务这次返回了错误，问题出在服务一方，不是网络连接。请稍后重试；若反复出现，请检查"
      "该服务的运行状态，或到设置里换用其他高级模型服务。"};
  const PlanFailureTexts key_refused{
      "对话规划失败：高级模型拒绝了 API Key",
      "高级模型的服务拒绝了这次请求的 API Key。请到设置 → 模型里核对高级模型的 API Key，然后再发"
      "一次。"};
  const PlanFailureTexts rate_limited{
      "对话规划失败：高级模型请求过于频繁",
      "高级模型的服务暂时限制了请求次数。请稍等片刻再发一次；若经常出现，请检查该服务的用量额度。"};
  const PlanFailureTexts request_refused{
      "对话规划失败：高级模型拒绝了请求",
      "高级模型的服务拒绝了这次请求，可能是接口地址或模型名不对。请到设置里核对高级模型的接口地址与"
      "模型名。"};
  // The error's kind does not settle the text: Adapter errors end up in six of the seven groups
  // and Validation errors in two. The message decides, so rewording a planner error can move it to
  // another group. Among the HTTP answers, 401 and 403 blame the key, 429 the rate, 404 the
  // address or model name, and 500 and 502 the service.
  const std::pair<AppError, PlanFailureTexts> cases[] = {
      {AppError::Core(CoreError::Validation("chat planner API key is required")), not_configured},
      {AppError::Core(CoreError::Validation("chat planner endpoint is missing API key")),
       not_configured},
      {AppError::Core(CoreError::Adapter("chat planner requires a configured capable model")),
       not_configured},
      // An answer with an HTTP error is not a failed connection: the service said no.
      {AppError::Core(CoreError::Adapter("chat planner API returned HTTP 502: bad gateway")),
       service_error},
      {AppError::Core(CoreError::Adapter("chat planner API returned HTTP 500: upstream down")),
       service_error},
      {AppError::Core(CoreError::Adapter("chat planner API returned HTTP 401: invalid key")),
       key_refused},
      {AppError::Core(CoreError::Adapter("chat planner API returned HTTP 403: forbidden")),
       key_refused},
      {AppError::Core(CoreError::Adapter("chat planner API returned HTTP 429: slow down")),
       rate_limited},
      {AppError::Core(CoreError::Adapter("chat planner API returned HTTP 404: no such model")),
       request_refused},
      {AppError::Core(CoreError::Adapter("Couldn't connect to server")), connection},
      {AppError::Core(
           CoreError::Adapter("chat planner provider does not support native tool calling yet: x")),
       connection},
      {AppError::Core(CoreError::Validation("invalid chat planner response JSON: eof")),
       bad_format},
      {AppError::Validation("对话规划命中幂等缓存，但没有可复用输出"), bad_format},
  };
  for (const auto& [error, texts] : cases) {
    EXPECT_EQ(plan_failure_texts(error), texts) << error.to_string();
  }
}

TEST(ToolArgsNormalization, ComparesCallsByValue) {
  // Both sides are normalized first, since the comparison is meant for normalized values; this is
  // how the repeat guard can match a call that is written differently.
  const auto same = [](std::string_view a, std::string_view b) {
    return tool_args_equal(normalize_tool_args(json(a)), normalize_tool_args(json(b)));
  };
  EXPECT_TRUE(same(R"({"query":"发票"})", R"({"query":"  发票 \n"})"));
  EXPECT_TRUE(same(R"({"to":["b@x.com"," a@x.com"]})", R"({"to":["a@x.com","b@x.com"]})"));
  EXPECT_TRUE(same(R"({"n":{"m":[2,1]}})", R"({"n":{"m":[1,2]}})"));
  // Numbers keep their form, so the integer 1 and the real 1.0 are different arguments.
  EXPECT_FALSE(same(R"({"limit":1})", R"({"limit":1.0})"));
  EXPECT_FALSE(same(R"({"limit":-1})", R"({"limit":1})"));
  // A key with a null value is not the same as an absent key.
  EXPECT_FALSE(same(R"({"q":"a"})", R"({"q":"a","r":null})"));
  EXPECT_FALSE(same(R"({"q":"1"})", R"({"q":1})"));
}

// A service with its chat session stored and the announced turns collected.
class ChatTurnsTest : public testing_support::ChatToolsTest {
 protected:
  void SetUp() override {
    ChatToolsTest::SetUp();
    // A skip or a failed assertion in the base leaves only the base's own function. Without this
    // check the code below would go on with no service when the model server could not start.
    if (IsSkipped() || HasFatalFailure()) return;
    ChatSession session = new_chat_session("会话");
    ASSERT_TRUE(store().save_chat_session(session));
    session_ = session.id;
    // The callback holds a pointer to the fixture, so it must not be called after the test has
    // ended.
    announce_ = [this](const ChatTurnDto& t) { announced_.push_back(t); };
  }

  // Writes straight to the store and past the announcer, so turns that a test sets up this way do
  // not show in announced_.
  void add_turn(uint32_t seq, ChatRole role, ChatContent content) {
    auto r = store().append_chat_turn(new_chat_turn(session_, seq, role, std::move(content)));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void add_user_turn(uint32_t seq) { add_turn(seq, ChatRole::User, {ChatContent::UserText{"问"}}); }

  std::vector<ChatTurn> turns() {
    auto t = store().list_chat_turns(session_);
    EXPECT_TRUE(t);
    return t ? *t : std::vector<ChatTurn>{};
  }
  // Tells a real execution from a reuse: a reused call leaves this number as it was.
  size_t run_count() {
    auto runs = store().list_harness_runs(std::nullopt);
    EXPECT_TRUE(runs);
    return runs ? runs->size() : 0;
  }
  // Picks the rows by the event name in their metadata, so audit rows written for other reasons do
  // not disturb the counts.
  std::vector<AuditLog> dedup_rows() {
    std::vector<AuditLog> out;
    auto rows = store().list_audit_logs(1000);
    EXPECT_TRUE(rows);
    for (const auto& row : rows ? *rows : std::vector<AuditLog>{}) {
      if (testing_support::member(row.metadata, "event") == "dedup_chat_tool_call") {
        out.push_back(row);
      }
    }
    return out;
  }
  // Runs the call without storing any turn, so the seq passed in stays free and a later call at
  // the same seq finds no result to show.
  ChatToolCallResult execute(uint32_t seq, ToolName tool, std::string_view args) {
    auto r = execute_chat_tool_call(service->chat(), session_, seq, tool, json(args));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : ChatToolCallResult{};
  }
  // Stores three turns, the call, its result and the answer, at seq, seq + 1 and seq + 2; the next
  // free seq comes back in the summary.
  ToolCallSummary summarize(uint32_t seq, ToolName tool, std::string_view args) {
    auto r =
        run_tool_call_with_summary(service->chat(), session_, seq, tool, json(args), announce_);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : ToolCallSummary{};
  }
  // Returns a reference into the turn, which must therefore outlive it; callers keep the list in a
  // local variable. A turn of another kind makes std::get throw.
  static const ChatContent::AssistantText& answer(const ChatTurn& t) {
    return std::get<ChatContent::AssistantText>(t.content.v);
  }

  std::string session_;
  std::vector<ChatTurnDto> announced_;
  ChatTurnAnnouncer announce_;
};

TEST_F(ChatTurnsTest, ARepeatedCallInOneExchangeRunsOnce) {
  add_user_turn(1);
  const auto first = summarize(2, ToolName::SearchEmails, R"({"query":"发票"})");
  ASSERT_EQ(run_count(), 1u);
  // The model asks again with blanks around the query: the earlier outcome, no second run.
  const auto again = execute(5, ToolName::SearchEmails, R"({"query":"  发票 "})");
  // Index 2 is seq 3, the result turn, after the user turn at 1 and the call at 2. The value is
  // copied because the list is a temporary that is gone after this line.
  const auto stored = std::get<ChatContent::ToolResult>(turns().at(2).content.v);
  EXPECT_EQ(again.run_id, stored.run_id);
  EXPECT_EQ(again.outcome, stored.outcome);
  // A reused outcome carries no model and no tokens, so the exchange is not charged twice for one
  // run.
  EXPECT_EQ(again.model, "");
  EXPECT_EQ(again.total_tokens, 0u);
  EXPECT_EQ(run_count(), 1u);
  const auto rows = dedup_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, AuditAction::HarnessRun);
  EXPECT_EQ(rows[0].target_type, AuditTargetType::HarnessRun);
  // The row points at the earlier run whose outcome was reused, as the repeat has no run of its
  // own.
  EXPECT_EQ(rows[0].target_id, stored.run_id);
  // The arguments are logged in normalized form, without the blanks the model sent, while seq 5 is
  // that of the repeated call.
  EXPECT_EQ(rows[0].metadata.dump(),
            R"({"event":"dedup_chat_tool_call","normalized_args":{"query":"发票"},"seq":5,)"
            R"("session_id":")" +
                session_ + R"(","tool":"search_emails"})");
  // The first exchange took seq 2, 3 and 4.
  EXPECT_EQ(first.next_seq, 5u);

  // After the next user message the same call runs again.
  add_user_turn(5);
  const auto later = execute(6, ToolName::SearchEmails, R"({"query":"发票"})");
  EXPECT_NE(later.run_id, stored.run_id);
  EXPECT_EQ(run_count(), 2u);
  EXPECT_EQ(dedup_rows().size(), 1u);
}

TEST_F(ChatTurnsTest, OnlyARepeatWithAStoredResultIsReused) {
  add_user_turn(1);
  // A call turn with no result turn after it, as an interrupted exchange would leave. The guard
  // has no outcome to hand back, so the tool must run.
  add_turn(2, ChatRole::ToolCall,
           {ChatContent::ToolCall{ToolName::ListThreadLines, JsonValue::object(), "run_lost"}});
  const auto ran = execute(3, ToolName::ListThreadLines, "{}");
  EXPECT_NE(ran.run_id, "run_lost");
  EXPECT_EQ(run_count(), 1u);
  EXPECT_TRUE(dedup_rows().empty());
  // No cost note: the harness's local cost stays.
  EXPECT_EQ(ran.model, "local_heuristic");
  EXPECT_EQ(ran.total_tokens, 0u);

  // The same seq again is the harness's reuse; with no result turn stored it has nothing to show.
  const auto reused = execute(3, ToolName::ListThreadLines, "{}");
  EXPECT_EQ(reused.run_id, ran.run_id);
  // The harness returns the known run id, but the outcome has to come from a stored result turn.
  // As execute stores none, the caller gets this error pair in place of a payload, and the tool
  // does not run again.
  EXPECT_EQ(reused.outcome,
            (ToolOutcome{ToolOutcome::Error{"reused_without_payload",
                                            "工具调用命中幂等缓存，但本轮没有可展示结果"}}));
  EXPECT_EQ(run_count(), 1u);
}

TEST_F(ChatTurnsTest, AToolThatCalledAModelChargesItsRun) {
  // The reply must be queued before the tool asks for it. Its usage of 100 input and 20 output
  // tokens is the source of the 120 total below.
  server_->push(ScriptedReply::content(R"({"summary":"两封新邮件","highlights":[]})",
                                       ScriptedUsage{100, 20, std::nullopt}));
  add_user_turn(1);
  const auto summary = summarize(2, ToolName::SummarizeRecentInbox, "{}");
  EXPECT_EQ(summary.model, "gpt-4o");
  EXPECT_EQ(summary.total_tokens, 120u);
  auto runs = store().list_harness_runs(std::nullopt);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  // The run record itself is charged, with the provider's token counts and the tier that answered.
  const HarnessRunCost& cost = runs->at(0).cost;
  EXPECT_EQ(cost.model_used, "gpt-4o");
  EXPECT_EQ(cost.tier_used, ModelTier::Capable);
  EXPECT_EQ(cost.usage_source, UsageSource::Provider);
  EXPECT_EQ(cost.input_tokens_uncached, 100u);
  EXPECT_EQ(cost.output_tokens, 20u);
  // The expected price comes from the same estimator, so this pins the split handed to it, 100
  // uncached input and 20 output tokens, and not a price.
  EXPECT_EQ(cost.price_micros,
            estimate_price_micros("openai_compatible", "gpt-4o", UsageFields{100, 0, 0, 20}));
  const auto all = turns();
  // The user turn, the call, the result and the answer; the last one carries the cost of the
  // exchange.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(answer(all[3]).text, "两封新邮件");
  EXPECT_EQ(all[3].cost, (ChatTurnCost{"gpt-4o", 120}));
}

TEST_F(ChatTurnsTest, SummaryAnswerWritesThreeAnnouncedTurns) {
  // The session is still empty, yet the turns start at 10: the caller's seq is used as given and
  // not renumbered.
  const auto done = summarize(10, ToolName::ListThreadLines, "{}");
  EXPECT_EQ(done.next_seq, 13u);
  const auto all = turns();
  ASSERT_EQ(all.size(), 3u);
  ASSERT_EQ(announced_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].seq, 10 + i);
    // What is announced equals the stored turn, seq and id included, so a listener needs no second
    // read.
    EXPECT_EQ(announced_[i], ChatTurnDto::from_record(all[i]));
  }
  const auto& call = std::get<ChatContent::ToolCall>(all[0].content.v);
  EXPECT_EQ(all[1].role, ChatRole::ToolResult);
  EXPECT_EQ(answer(all[2]).text, "找到 0 条活跃主线。");
  // The answer cites the run of its own call, which ties the text to the result it was made from.
  EXPECT_EQ(answer(all[2]).cites_run_ids, std::vector<std::string>{call.run_id});
  // A tool without a model gives the answer no cost.
  EXPECT_FALSE(all[2].cost);

  // A failing tool is answered with its message; the result turn holds the error.
  summarize(13, ToolName::GetThreadDetail, R"({"id":"nope"})");
  const auto after = turns();
  ASSERT_EQ(after.size(), 6u);
  // Index 4 is seq 14, the second of the three turns added by the failing call at 13.
  const auto& failed = std::get<ChatContent::ToolResult>(after[4].content.v).outcome;
  const auto& error = std::get<ToolOutcome::Error>(failed.v);
  EXPECT_EQ(error.code, "not_found");
  EXPECT_EQ(answer(after[5]).text, "工具执行失败：" + error.message);
  EXPECT_TRUE(answer(after[5]).attachments.empty());
}

TEST_F(ChatTurnsTest, DispatchAsksForMissingArgumentsAndConfirmation) {
  // Arguments are checked before anything runs. A missing id costs one assistant turn that asks
  // for it, so the next seq is 5 and not 7 as after a full call.
  auto missing = dispatch_chat_tool_call(service->chat(), session_, 4, ToolName::GetThreadDetail,
                                         JsonValue::object(), announce_);
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_EQ(*missing, 5u);
  // The id is present this time, but the tool needs confirmation, so one turn with the question is
  // stored and the call waits in it.
  auto confirm = dispatch_chat_tool_call(service->chat(), session_, 5, ToolName::DeleteMemoryItem,
                                         json(R"({"id":"mem_1"})"), announce_);
  ASSERT_TRUE(confirm) << confirm.error().to_string();
  EXPECT_EQ(*confirm, 6u);
  // Neither path may reach the tool: a run here would mean that a record was deleted without the
  // user's consent.
  EXPECT_EQ(run_count(), 0u);

  const auto all = turns();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(announced_.size(), 2u);
  EXPECT_EQ(answer(all[0]).text, "我还缺少必要信息：validation: 缺少参数 id");
  const auto& pending = std::get<ChatContent::Confirmation>(all[1].content.v);
  EXPECT_EQ(pending.decision, ConfirmationDecision::Pending);
  // The turn keeps the tool and its arguments whole, so what the user agrees to is exactly what
  // was asked for.
  EXPECT_EQ(pending.pending_tool_call,
            (ToolCallSpec{ToolName::DeleteMemoryItem, json(R"({"id":"mem_1"})")}));
  EXPECT_EQ(pending.action_description,
            confirmation_prompt(ToolName::DeleteMemoryItem, json(R"({"id":"mem_1"})")));
}

TEST_F(ChatTurnsTest, SessionsArchiveAndConfirmationsClose) {
  auto active = service->chat().active_chat_session();
  // Two levels are checked: the read succeeded, and there is an active session. No session is an
  // empty value, not an error.
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->id, session_);

  const auto confirmation = [](std::optional<ConfirmationDecision> d) {
    return ChatContent{ChatContent::Confirmation{
        "删除？", ToolCallSpec{ToolName::DeleteMemoryItem, json(R"({"id":"m"})")}, d,
        std::nullopt}};
  };
  add_turn(1, ChatRole::Confirmation, confirmation(ConfirmationDecision::Pending));
  // A confirmation with no decision at all counts as open, just like a pending one.
  add_turn(2, ChatRole::Confirmation, confirmation(std::nullopt));
  add_turn(3, ChatRole::Confirmation, confirmation(ConfirmationDecision::Accepted));
  // Closes both open confirmations and stamps the time of the decision. The accepted one keeps its
  // decision and gets no time, which shows that it was not rewritten.
  ASSERT_TRUE(service->chat().reject_pending_confirmations(session_));
  const auto all = turns();
  for (size_t i : {0, 1}) {
    const auto& c = std::get<ChatContent::Confirmation>(all[i].content.v);
    EXPECT_EQ(c.decision, ConfirmationDecision::Rejected);
    EXPECT_TRUE(c.decided_at);
  }
  const auto& accepted = std::get<ChatContent::Confirmation>(all[2].content.v);
  EXPECT_EQ(accepted.decision, ConfirmationDecision::Accepted);
  EXPECT_FALSE(accepted.decided_at);

  // A turn the store refuses (its id is stored already) is not announced.
  auto refused = append_and_announce_chat_turn(store(), all[0], announce_);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(announced_.empty());
  // A seq another writer took first: the turn goes after the last one, announced with its seq.
  auto taken = append_and_announce_chat_turn(
      store(), new_chat_turn(session_, 2, ChatRole::User, {ChatContent::UserText{"x"}}), announce_);
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_EQ(*taken, 4u);
  ASSERT_EQ(announced_.size(), 1u);
  EXPECT_EQ(announced_[0].seq, 4u);

  auto listed = service->chat().list_chat_turns(session_);
  ASSERT_TRUE(listed);
  // Three confirmations and the moved turn; the refused one left nothing behind.
  EXPECT_EQ(listed->size(), 4u);
  // An unknown session reads as an empty list, not as an error.
  auto unknown = service->chat().list_chat_turns("chat_unknown");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());

  auto archived = service->chat().archive_active_chat_session();
  ASSERT_TRUE(archived && *archived);
  EXPECT_EQ(enum_name((*archived)->status), "archived");
  EXPECT_TRUE((*archived)->archived_at);
  auto none = service->chat().active_chat_session();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // With nothing left to archive the call still succeeds and returns no session, so repeating it
  // does no harm.
  auto again = service->chat().archive_active_chat_session();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto sessions = service->chat().list_chat_sessions();
  ASSERT_TRUE(sessions);
  // Archiving changes the status and keeps the session in the list.
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(enum_name(sessions->at(0).status), "archived");
}

TEST_F(ChatTurnsTest, CountsMailTheAiHasNotProcessed) {
  ingest("1", "a@x.com", "一", "正文");
  ingest("2", "b@x.com", "二", "正文");
  auto events = store().list_mail_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  MailEvent done = events->at(0);
  // The processing time is what takes a mail out of the count. Both start without one, so it does
  // not matter which of the two the list gives first.
  done.ai_processed_at = UtcTime{1'750'000'100, 0};
  ASSERT_TRUE(store().update_mail_event(done));
  auto pending = service->ai().count_events_pending_ai();
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, 1u);
}

TEST(ChatTurnDtoForm, CopiesTheTurnUnderCamelCaseKeys) {
  ChatTurn turn{"turn_1",
                "chat_1",
                7,
                ChatRole::ToolCall,
                {ChatContent::ToolCall{ToolName::ListThreadLines, JsonValue::object(), "run_1"}},
                std::nullopt,
                std::nullopt,
                UtcTime{1'750'000'000, 0}};
  // The camel case covers the turn's own keys; inside the content the tool call keeps run_id.
  // Absent values are written as null and not left out.
  EXPECT_EQ(to_json_text(ChatTurnDto::from_record(turn)).value(),
            R"({"id":"turn_1","sessionId":"chat_1","seq":7,"role":"tool_call",)"
            R"("content":{"kind":"tool_call","value":{"tool":"list_thread_lines","args":{},)"
            R"("run_id":"run_1"}},"originRunId":null,"cost":null,)"
            R"("createdAt":"2025-06-15T15:06:40Z"})");
}

TEST(ChatSummaryText, AnswersFromTheResult) {
  // Values of the wrong type fall back instead of failing: threads given as a string count as 0, a
  // numeric summary gives the fixed text, and -2 or a missing count becomes 0. The pending mails
  // are mentioned only when a follow-up is scheduled, so a pendingCount of 4 without one is left
  // out. A tool with no text of its own gets the general sentence in the last row.
  const std::pair<ToolName, std::pair<std::string, std::string>> cases[] = {
      {ToolName::ListThreadLines, {R"({"threads":[1,2,3]})", "找到 3 条活跃主线。"}},
      {ToolName::ListThreadLines, {R"({"threads":"x"})", "找到 0 条活跃主线。"}},
      {ToolName::SummarizeRecentInbox, {R"({"summary":"今天两封"})", "今天两封"}},
      {ToolName::SummarizeRecentInbox, {R"({"summary":3})", "已整理近期邮箱摘要。"}},
      {ToolName::TriggerSynthesizeThreads,
       {R"({"summary":{"succeededCount":2,"failedCount":1,"archivedCount":0},)"
        R"("followupScheduled":true,"pendingCount":4})",
        "主线刷新完成：新增/更新 2 条，归档 0 条，失败 1 条。还有 4 "
        "封邮件在 AI 处理中，处理完我会回到这条对话补充。"}},
      {ToolName::TriggerSynthesizeThreads,
       {R"({"summary":{"succeededCount":-2},"followupScheduled":false,"pendingCount":4})",
        "主线刷新完成：新增/更新 0 条，归档 0 条，失败 0 条。"}},
      {ToolName::GetMailEventDetail,
       {R"({"event":{"bodyAccess":"granted"}})", "已读取这封邮件的正文与摘要信息。"}},
      {ToolName::GetMailEventDetail,
       {R"({"event":{"bodyAccess":"closed"}})", "已读取这封邮件的摘要信息；正文仍需授权。"}},
      {ToolName::GetMailEventDetail, {R"({"event":{}})", "已读取这封邮件的摘要信息。"}},
      {ToolName::RequestBodyAccess, {R"({"askId":"ask_1"})", "已发起正文访问授权请求：ask_1。"}},
      {ToolName::RequestBodyAccess, {R"({})", "已发起正文访问授权请求。"}},
      {ToolName::RetrieveMemory, {R"({"items":[{}]})", "找到 1 条记忆。"}},
      {ToolName::EditAssignment, {R"({})", "工具执行完成。"}},
  };
  for (const auto& [tool, c] : cases) {
    EXPECT_EQ(tool_summary_text(tool, json(c.first)), c.second) << c.first;
  }
}

}  // namespace
}  // namespace tandrel
