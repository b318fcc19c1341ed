#include "app/chat/direct_tool_calls.h"

#include <utility>
#include <vector>

#include "app/chat/chat_service.h"
#include "app/chat/confirmation_gate.h"
#include "app/chat/result_links.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_call_execution.h"
#include "app/service_context.h"

namespace tandrel {
namespace {

std::string count_of(const JsonValue& result, std::string_view key) {
  const JsonValue* v = object_member(result, key);
  const JsonValue::Array* a = v ? v->as_array() : nullptr;
  return std::to_string(a ? a->size() : 0);
}

// A member that is a non-negative integer, else 0.
uint64_t non_negative_at(const JsonValue* object, std::string_view key) {
  const JsonValue* v = object ? object_member(*object, key) : nullptr;
  if (!v) return 0;
  if (const uint64_t* u = v->as_u64()) return *u;
  if (const int64_t* i = v->as_i64(); i && *i >= 0) return static_cast<uint64_t>(*i);
  return 0;
}

std::string mail_detail_text(const JsonValue& result) {
  const JsonValue* event = object_member(result, "event");
  const JsonValue* access = event ? object_member(*event, "bodyAccess") : nullptr;
  const std::string* text = access ? access->as_string() : nullptr;
  if (!text) return "已读取这封邮件的摘要信息。";
  if (*text == "granted") return "已读取这封邮件的正文与摘要信息。";
  return "已读取这封邮件的摘要信息；正文仍需授权。";
}

std::string refresh_text(const JsonValue& result) {
  const JsonValue* summary = object_member(result, "summary");
  std::string out = "主线刷新完成：新增/更新 " +
                    std::to_string(non_negative_at(summary, "succeededCount")) + " 条，归档 " +
                    std::to_string(non_negative_at(summary, "archivedCount")) + " 条，失败 " +
                    std::to_string(non_negative_at(summary, "failedCount")) + " 条。";
  const JsonValue* followup = object_member(result, "followupScheduled");
  const uint64_t pending = non_negative_at(&result, "pendingCount");
  if (followup && followup->as_bool() && *followup->as_bool() && pending != 0) {
    out += "还有 " + std::to_string(pending) + " 封邮件在 AI 处理中，处理完我会回到这条对话补充。";
  }
  return out;
}

// The seq the turn was stored at.
AppResult<uint32_t> append(ChatService& chat, ChatTurn turn, const ChatTurnAnnouncer& announce) {
  return append_and_announce_chat_turn(*chat.context().core->store(), std::move(turn), announce);
}

}  // namespace

std::string tool_summary_text(ToolName tool, const JsonValue& result) {
  switch (tool) {
    case ToolName::ListThreadLines:
      return "找到 " + count_of(result, "threads") + " 条活跃主线。";
    case ToolName::GetThreadDetail:
      return "已读取这条主线的详情。";
    case ToolName::ListDecisionItems:
      return "找到 " + count_of(result, "decisions") + " 项待处理决断。";
    case ToolName::ListFocusProjects:
      return "找到 " + count_of(result, "focusProjects") + " 个焦点项。";
    case ToolName::ListAssignments:
      return "找到 " + count_of(result, "assignments") + " 条嘱托。";
    case ToolName::SearchEmails:
      return "搜索到 " + count_of(result, "events") + " 封匹配邮件。";
    case ToolName::GetMailEventDetail:
      return mail_detail_text(result);
    case ToolName::GetAuditTrail:
      return "已读取相关审计记录。";
    case ToolName::SummarizeRecentInbox: {
      const JsonValue* summary = object_member(result, "summary");
      if (summary && summary->as_string()) return *summary->as_string();
      return "已整理近期邮箱摘要。";
    }
    case ToolName::TriggerSynthesizeThreads:
      return refresh_text(result);
    case ToolName::TriggerReviewAssignment:
      return "已检查这条嘱托。";
    case ToolName::TriggerExtractDecision:
      return "已触发这封邮件的决断提取。";
    case ToolName::CreateAssignment:
      return "已提交嘱托候选，等待你确认创建。";
    case ToolName::CreateFocusProject:
    case ToolName::EditFocusProject:
      return "焦点项已更新。";
    case ToolName::ProposeRule:
      return "已提交规则候选，等待你确认。";
    case ToolName::ProposeMemoryItem:
      return "已提交记忆候选，等待你确认。";
    case ToolName::DraftReply:
    case ToolName::DraftFreshEmail:
      return "已生成一封草稿，等待你审核后手动发送。";
    case ToolName::UpdateUserPreference:
      return "偏好设置已更新。";
    case ToolName::CancelAssignment:
      return "已取消这条嘱托。";
    case ToolName::DismissDecisionItem:
      return "已忽略这项决断。";
    case ToolName::ArchiveFocusProject:
      return "已归档焦点项。";
    case ToolName::DeleteMemoryItem:
      return "已删除这条记忆。";
    case ToolName::DismissAgentAsk:
      return "已关闭这条助手询问。";
    case ToolName::ListMemoryItems:
    case ToolName::RetrieveMemory:
      return "找到 " + count_of(result, "items") + " 条记忆。";
    case ToolName::RequestBodyAccess: {
      const JsonValue* ask = object_member(result, "askId");
      if (ask && ask->as_string()) return "已发起正文访问授权请求：" + *ask->as_string() + "。";
      return "已发起正文访问授权请求。";
    }
    case ToolName::EditAssignment:
    case ToolName::ProposeActions:
      break;
  }
  return "工具执行完成。";
}

AppResult<ToolCallSummary> run_tool_call_with_summary(ChatService& chat,
                                                      std::string_view session_id, uint32_t seq,
                                                      ToolName tool, const JsonValue& args,
                                                      const ChatTurnAnnouncer& announce) {
  auto executed = execute_chat_tool_call(chat, session_id, seq, tool, args);
  if (!executed) return unexpected(std::move(executed).error());
  const std::string session(session_id);
  const std::string& run_id = executed->run_id;
  if (auto held = held_call_of(tool, executed->outcome)) {
    ChatContent::Confirmation confirmation{std::move(held->prompt),
                                           ToolCallSpec{tool, std::move(held->args)},
                                           ConfirmationDecision::Pending, std::nullopt};
    auto r =
        append(chat, new_chat_turn(session, seq, ChatRole::Confirmation, {std::move(confirmation)}),
               announce);
    if (!r) return unexpected(std::move(r).error());
    return ToolCallSummary{*r + 1, std::move(executed->model), executed->total_tokens};
  }

  auto call_seq = append(
      chat,
      new_chat_turn(session, seq, ChatRole::ToolCall, {ChatContent::ToolCall{tool, args, run_id}}),
      announce);
  if (!call_seq) return unexpected(std::move(call_seq).error());
  auto result_seq =
      append(chat,
             new_chat_turn(session, *call_seq + 1, ChatRole::ToolResult,
                           {ChatContent::ToolResult{tool, run_id, executed->outcome}}),
             announce);
  if (!result_seq) return unexpected(std::move(result_seq).error());

  ChatContent::AssistantText answer;
  answer.cites_run_ids = {run_id};
  if (const auto* success = std::get_if<ToolOutcome::Success>(&executed->outcome.v)) {
    answer.text = tool_summary_text(tool, success->value);
    answer.attachments = build_tool_result_attachments(tool, success->value);
  } else {
    answer.text = "工具执行失败：" + std::get<ToolOutcome::Error>(executed->outcome.v).message;
  }
  std::optional<ChatTurnCost> cost;
  if (!executed->model.empty() && executed->total_tokens != 0) {
    cost = ChatTurnCost{executed->model, executed->total_tokens};
  }
  ChatTurn summary =
      new_chat_turn(session, *result_seq + 1, ChatRole::Assistant, {std::move(answer)})
          .with_cost(cost);
  auto summary_seq = append(chat, std::move(summary), announce);
  if (!summary_seq) return unexpected(std::move(summary_seq).error());
  return ToolCallSummary{*summary_seq + 1, std::move(executed->model), executed->total_tokens};
}

AppResult<uint32_t> dispatch_chat_tool_call(ChatService& chat, std::string_view session_id,
                                            uint32_t seq, ToolName tool, JsonValue args,
                                            const ChatTurnAnnouncer& announce,
                                            DirectCallSource source) {
  const std::string session(session_id);
  if (auto checked = check_tool_args(tool, args); !checked) {
    ChatContent::AssistantText ask{"我还缺少必要信息：" + checked.error().to_string(), {}, {}};
    auto r =
        append(chat, new_chat_turn(session, seq, ChatRole::Assistant, {std::move(ask)}), announce);
    if (!r) return unexpected(std::move(r).error());
    return *r + 1;
  }
  auto confirm = source == DirectCallSource::Clicked ? clicked_action_confirmation(chat, tool, args)
                                                     : chat_call_confirmation(chat, tool, args);
  if (!confirm) return unexpected(std::move(confirm).error());
  if (*confirm) {
    ChatContent::Confirmation confirmation{std::move(**confirm),
                                           ToolCallSpec{tool, std::move(args)},
                                           ConfirmationDecision::Pending, std::nullopt};
    auto r =
        append(chat, new_chat_turn(session, seq, ChatRole::Confirmation, {std::move(confirmation)}),
               announce);
    if (!r) return unexpected(std::move(r).error());
    return *r + 1;
  }
  auto ran = run_tool_call_with_summary(chat, session_id, seq, tool, args, announce);
  if (!ran) return unexpected(std::move(ran).error());
  return ran->next_seq;
}

}  // namespace tandrel
