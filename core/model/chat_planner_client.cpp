#include "core/model/chat_planner_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <utility>

#include "core/json/indented.h"
#include "core/json/json.h"
#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/net/http_client.h"
#include "core/records/openai_reply.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::array<std::string_view, 22> kSystemPromptLines = {
    "你是雀语 TandChat，Tandrel 内部的对话助手。",
    "",
    "你通过 provider "
    "原生工具调用协议工作：需要查询或改变状态时调用已注册工具；给用户看的回答直接写在 "
    "assistant content 中。不要把工具调用包装成 JSON 文本，不要在正文里伪造工具结果。",
    "",
    "把建议变成按钮：当你在回答里建议用户做某件能映射到工具的事（登记待办 "
    "create_assignment、拟规则 "
    "propose_rule、起草回复 draft_reply、记一条记忆 "
    "propose_memory_item、取消/"
    "忽略某项等），不要只在正文里问“要不要……？”，而要调用 propose_actions "
    "把这些选项作为可点按钮挂到本轮回答上。规则：",
    "",
    "- propose_actions "
    "只产出按钮、不执行任何动作；真正执行发生在用户点击时（破坏性动作届时仍走确认门"
    "控）。",
    "- 每个建议项填 "
    "`label`（简短中文动作短语，如“登记报销催办为待办”）、`tool`（已注册工具名）、`args`"
    "（尽量补全该工具所需参数；create_assignment / propose_rule 可只给 "
    "`utterance`）。一次最多 4 个，按相关度排序。",
    "- "
    "不要为纯查询（检索/列表/"
    "查看详情）造按钮；不要把正文已经说清的同一动作既用文字追问又落到按钮。",
    "- 调用 propose_actions "
    "后，正文只需简短说明你建议的方向，把“要不要执行”交给按钮，别再用文字重复罗列每个动作。",
    "",
    "硬约束：",
    "",
    "- 所有改变状态的动作必须通过工具调用，不能在文字里声称已经完成。",
    "- 只能使用本次请求 tools 中列出的工具名；没有工具就说明缺什么能力。",
    "- 参数不完整、对象不明确、邮箱地址或目标 id 不确定时，直接向用户提问。",
    "- 破坏性或设置类工具由系统根据工具 metadata "
    "做确认门控；你只负责在确有必要时调用对应工具，不要在正文里替用户确认。",
    "- 查询结果只使用工具返回的摘要/元数据；如果确实必须阅读正文才能回答，先调用 "
    "`request_body_access` 说明 scope、target 和原因，等用户授权后再继续。",
    "- 用户要求发送邮件时只能起草，不能发送。",
    "- search_emails 返回 events:[] 后，禁止用完全相同 args "
    "重试；只能拆词、去掉次要词或换检索词改写 1 "
    "次。改写后仍为空时，明确说没找到，并建议查看主线或待处"
    "理决断。",
    "- context.preloaded_memory_titles / context.preloaded_recent_important "
    "只用于决定下一步工具或反问；不要把预注入信息包装成“已查到”的工具结果。",
    // Mail text reaches the planner in the context and in every tool result, fenced.
    kUntrustedMailNote,
};

std::string join_system_prompt() {
  std::string out;
  for (size_t i = 0; i < kSystemPromptLines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += kSystemPromptLines[i];
  }
  return out;
}

JsonValue string_list(const std::vector<std::string>& texts) {
  JsonValue list = JsonValue::array();
  for (const auto& text : texts) list.push(text);
  return list;
}

JsonValue message(std::string_view role, std::string content) {
  JsonValue m = JsonValue::object();
  m.set("role", role);
  m.set("content", std::move(content));
  return m;
}

// One element of the reply's tool_calls.
CoreResult<ChatPlanToolCall> parse_tool_call(const JsonValue& call) {
  ChatPlanToolCall out;
  const JsonValue* id = call.find("id");
  if (!id || !id->as_string() || is_blank(*id->as_string())) {
    return unexpected(CoreError::Validation("chat planner tool_call missing id"));
  }
  out.id = std::string(trim_unicode_whitespace(*id->as_string()));
  if (const JsonValue* type = call.find("type"); type && type->as_string()) {
    if (*type->as_string() != "function") {
      return unexpected(CoreError::Validation("chat planner tool_call has unsupported type: " +
                                              *type->as_string()));
    }
  }
  const JsonValue* function = call.find("function");
  if (!function)
    return unexpected(CoreError::Validation("chat planner tool_call missing function"));
  const JsonValue* name = function->find("name");
  if (!name || !name->as_string() || is_blank(*name->as_string())) {
    return unexpected(CoreError::Validation("chat planner tool_call missing function.name"));
  }
  const std::string trimmed(trim_unicode_whitespace(*name->as_string()));
  auto tool = tool_name_variant_from_value(JsonValue(trimmed));
  if (!tool)
    return unexpected(
        CoreError::Validation("AI tried to call unregistered TandChat tool: " + trimmed));
  out.tool = *tool;

  const JsonValue* arguments = function->find("arguments");
  if (!arguments || arguments->is_null() ||
      (arguments->as_string() && is_blank(*arguments->as_string()))) {
    out.args = JsonValue::object();
  } else if (const std::string* text = arguments->as_string()) {
    auto parsed = parse_json_value(*text);
    if (!parsed) {
      return unexpected(CoreError::Validation(
          "chat planner tool_call arguments are invalid JSON: " + parsed.error().to_string()));
    }
    if (!parsed->is_object())
      return unexpected(CoreError::Validation("tool args must be a JSON object"));
    out.args = std::move(*parsed);
  } else if (arguments->is_object()) {
    out.args = *arguments;
  } else {
    return unexpected(
        CoreError::Validation("chat planner tool_call arguments must be a JSON object string"));
  }
  return out;
}

}  // namespace

std::vector<ChatTurn> planner_recent_turns(std::vector<ChatTurn> turns) {
  if (turns.size() > kPlannerRecentTurns) {
    turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(kPlannerRecentTurns));
  }
  return turns;
}

std::string_view chat_planner_system_prompt() {
  static const std::string prompt = join_system_prompt();
  return prompt;
}

JsonValue build_chat_plan_context(const ChatPlanContext& context) {
  JsonValue out = JsonValue::object();
  out.set("session_id", context.session_id);
  out.set("user_text", context.user_text);
  JsonValue turns = JsonValue::array();
  for (const auto& turn : context.recent_turns) {
    JsonValue shown = to_json_value(turn);
    // Only the user's own words are the user's; tool results, cards and answers carry mail.
    if (turn.role != ChatRole::User) {
      if (const JsonValue* content = shown.find("content")) {
        shown.set("content", fence_mail_text(content->dump()));
      }
    }
    turns.push(std::move(shown));
  }
  out.set("recent_turns", std::move(turns));
  out.set("active_focus_titles", string_list(context.active_focus_titles));
  out.set("active_assignment_titles", string_list(context.active_assignment_titles));
  out.set("pending_ask_count", context.pending_ask_count);
  out.set("preloaded_memory_titles", string_list(context.preloaded_memory_titles));
  JsonValue briefs = JsonValue::array();
  for (const auto& brief : context.preloaded_recent_important) {
    JsonValue b = JsonValue::object();
    b.set("subject", fence_mail_text(brief.subject));
    b.set("ai_summary",
          brief.ai_summary ? JsonValue(fence_mail_text(*brief.ai_summary)) : JsonValue(nullptr));
    b.set("received_at", brief.received_at);
    briefs.push(std::move(b));
  }
  out.set("preloaded_recent_important", std::move(briefs));
  return out;
}

std::vector<JsonValue> build_chat_plan_messages(const ChatPlanContext& context) {
  JsonValue wrapper = JsonValue::object();
  wrapper.set("context", build_chat_plan_context(context));
  std::vector<JsonValue> out;
  out.push_back(message("system", std::string(chat_planner_system_prompt())));
  out.push_back(message("user", indent_json_text(wrapper.dump())));
  return out;
}

JsonValue build_tool_result_message(std::string_view tool_call_id, ToolName tool,
                                    const ToolOutcome& outcome) {
  JsonValue content = JsonValue::object();
  content.set("tool", enum_name(tool));
  content.set("outcome", to_json_value(outcome));
  // A tool's result is data, mail text included.
  JsonValue out = message("tool", fence_mail_block(content.dump()));
  out.set("tool_call_id", tool_call_id);
  return out;
}

CoreResult<JsonValue> build_tool_definitions(const std::vector<ChatToolDefinitionRow>& rows) {
  JsonValue out = JsonValue::array();
  for (const auto& row : rows) {
    auto schema = parse_json_value(row.input_schema);
    if (!schema) {
      return unexpected(CoreError::Validation("invalid TandChat tool input schema for " +
                                              std::string(row.name) + ": " +
                                              schema.error().to_string()));
    }
    JsonValue function = JsonValue::object();
    function.set("name", row.name);
    function.set("description", row.description);
    function.set("parameters", std::move(*schema));
    JsonValue definition = JsonValue::object();
    definition.set("type", "function");
    definition.set("function", std::move(function));
    out.push(std::move(definition));
  }
  return out;
}

CoreResult<ChatPlanReply> parse_chat_plan_response(JsonValue message) {
  const JsonValue* role = message.find("role");
  if (!role || !role->as_string())
    return unexpected(CoreError::Validation("chat planner message missing role"));
  if (*role->as_string() != "assistant") {
    return unexpected(CoreError::Validation(
        "chat planner first choice role must be assistant, got " + *role->as_string()));
  }
  ChatPlanReply out;
  if (const JsonValue* content = message.find("content"); content && !content->is_null()) {
    const std::string* text = content->as_string();
    if (!text)
      return unexpected(
          CoreError::Validation("chat planner message content must be string or null"));
    if (!is_blank(*text)) out.content = std::string(trim_unicode_whitespace(*text));
  }
  if (const JsonValue* reasoning = message.find("reasoning_content")) {
    out.reasoning_blob = *reasoning;
  }
  if (const JsonValue* calls = message.find("tool_calls"); calls && calls->as_array()) {
    for (const auto& call : *calls->as_array()) {
      auto parsed = parse_tool_call(call);
      if (!parsed) return unexpected(std::move(parsed).error());
      out.tool_calls.push_back(std::move(*parsed));
    }
  }
  if (!out.content && out.tool_calls.empty()) {
    return unexpected(
        CoreError::Validation("chat planner response has neither content nor tool_calls"));
  }
  out.raw_message = std::move(message);
  return out;
}

CoreResult<ChatPlanStep> request_chat_plan_turn(const ChatPlannerConfig& config,
                                                const std::vector<JsonValue>& messages,
                                                const JsonValue& tools) {
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(config.provider));
  if (provider != "openai_compatible" && provider != "openai" && provider != "custom") {
    return unexpected(CoreError::Adapter(
        "chat planner provider does not support native tool calling yet: " + provider));
  }
  if (is_blank(config.api_key))
    return unexpected(CoreError::Validation("chat planner API key is required"));
  if (is_blank(config.model))
    return unexpected(CoreError::Validation("chat planner model is required"));
  if (messages.empty())
    return unexpected(CoreError::Validation("chat planner messages are required"));

  JsonValue body = JsonValue::object();
  body.set("model", config.model);
  JsonValue list = JsonValue::array();
  for (const auto& m : messages) list.push(m);
  body.set("messages", std::move(list));
  body.set("tools", tools);
  body.set("tool_choice", "auto");
  body.set("max_tokens", 2048);

  const auto timeout = std::chrono::seconds(std::max<uint64_t>(config.timeout_seconds, 1));
  auto reply = post_json(chat_completions_url(trim_unicode_whitespace(config.base_url)),
                         trim_unicode_whitespace(config.api_key), body.dump(), timeout);
  if (!reply) return unexpected(std::move(reply).error());
  if (reply->status < 200 || reply->status > 299) {
    return unexpected(CoreError::Adapter("chat planner API returned HTTP " +
                                         std::to_string(reply->status) + ": " +
                                         truncate_chars(reply->body, 512)));
  }
  auto parsed = parse_json_value(reply->body);
  if (!parsed) {
    return unexpected(
        CoreError::Validation("invalid chat planner response JSON: " + parsed.error().to_string()));
  }
  std::optional<UsageFields> usage = extract_usage(config.provider, *parsed);
  auto response = OpenAiPlannerChatResponse::from_json_value(*parsed);
  if (!response) {
    return unexpected(CoreError::Validation("invalid chat planner chat response: " +
                                            response.error().to_string()));
  }
  if (response->choices.empty()) {
    return unexpected(CoreError::Validation("chat planner response has no choices"));
  }
  auto reply_message = parse_chat_plan_response(std::move(response->choices.front().message));
  if (!reply_message) return unexpected(std::move(reply_message).error());
  return ChatPlanStep{usage, std::move(*reply_message)};
}

CoreResult<void> validate_chat_plan_reply(const ChatPlanStep& step) {
  const ChatPlanReply& reply = step.reply;
  if (!reply.tool_calls.empty()) {
    for (const auto& call : reply.tool_calls) {
      if (is_blank(call.id)) return unexpected(CoreError::Validation("tool call id is empty"));
      if (!call.args.is_object())
        return unexpected(CoreError::Validation("tool args must be a JSON object"));
    }
    return {};
  }
  if (!reply.content) {
    return unexpected(CoreError::Validation("assistant step has neither content nor tool calls"));
  }
  if (is_blank(*reply.content)) return unexpected(CoreError::Validation("assistant text is empty"));
  return {};
}

}  // namespace tandrel
