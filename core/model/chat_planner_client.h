// The chat planner's model client: the conversation so far goes out with the chat tools, and the
// model answers with text, tool calls, or both, through native tool calling. One blocking request
// per planning step; the client keeps nothing between calls.
//
// Every JSON object built here is a value whose keys print in byte order: the request body lists
// max_tokens, messages, model, tool_choice, tools; a message lists content, role (tool_call_id).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/value.h"
#include "core/records/chat.h"
#include "core/records/model_tier.h"

namespace tandrel {

// The endpoint of one planner request.
struct ChatPlannerConfig {
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;
  uint64_t timeout_seconds = 45;  // 0 counts as 1
};

// One recent mail as the planner is told about it.
struct PlannerMailBrief {
  std::string subject;
  std::optional<std::string> ai_summary;  // written as null when absent
  std::string received_at;                // formatted by the caller
  bool operator==(const PlannerMailBrief&) const = default;
};

// What the planner is told about the conversation; the planning loop fills it.
struct ChatPlanContext {
  std::string session_id;
  std::string user_text;
  std::vector<ChatTurn> recent_turns;
  std::vector<std::string> active_focus_titles;
  std::vector<std::string> active_assignment_titles;
  uint64_t pending_ask_count = 0;
  std::vector<std::string> preloaded_memory_titles;
  std::vector<PlannerMailBrief> preloaded_recent_important;
};

// One tool the model asks to run: its trimmed, non-blank id, a registered tool and an object of
// arguments.
struct ChatPlanToolCall {
  std::string id;
  ToolName tool = ToolName::ListThreadLines;
  JsonValue args;
  bool operator==(const ChatPlanToolCall&) const = default;
};

// One parsed planner reply.
struct ChatPlanReply {
  // The message's reasoning_content whenever that key is present, whatever its type.
  std::optional<JsonValue> reasoning_blob;
  // Trimmed; none when absent, null or blank.
  std::optional<std::string> content;
  // In the model's order; repeats are kept (the planning loop applies its own limits).
  std::vector<ChatPlanToolCall> tool_calls;
  // The message object as received; replayed to the model unchanged.
  JsonValue raw_message;
  bool operator==(const ChatPlanReply&) const = default;
};

// What one planner request gives: the provider's token usage when the reply reported it, and
// the reply.
struct ChatPlanStep {
  std::optional<UsageFields> usage;
  ChatPlanReply reply;
};

// How many turns of a session the planner is shown.
inline constexpr size_t kPlannerRecentTurns = 20;

// The turns the planner is shown of a session's turns (by ascending seq): the latest 20, still
// in ascending order, so the message being answered is always among them.
std::vector<ChatTurn> planner_recent_turns(std::vector<ChatTurn> turns);

// The system prompt: 22 fixed lines joined by CR LF, no line break after the last; the last is
// the untrusted-mail note (core/model/untrusted_text.h).
std::string_view chat_planner_system_prompt();

// The context as a JSON object value (turns in their object form, briefs as {subject,
// ai_summary, received_at}). Mail text is fenced: the subject and summary of each brief, and the
// content of every turn but the user's own, which becomes the fenced text of its JSON. Never
// fails.
JsonValue build_chat_plan_context(const ChatPlanContext& context);

// The two opening messages: {role system, content the system prompt} and {role user, content
// the pretty-printed {"context": ...}}. Never fails.
std::vector<JsonValue> build_chat_plan_messages(const ChatPlanContext& context);

// {role tool, tool_call_id the id unchanged, content the compact {"outcome": <tagged outcome>,
// "tool": <name>}} fenced as a mail block (fence_mail_block). Never fails.
JsonValue build_tool_result_message(std::string_view tool_call_id, ToolName tool,
                                    const ToolOutcome& outcome);

// A tool the planner is offered: the function definition is made of these three texts.
struct ChatToolDefinitionRow {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // JSON Schema text
};

// {"type": "function", "function": {name, description, parameters}} per row, in row order. The
// first schema that does not parse fails with Validation "invalid TandChat tool input schema for
// {}: {}" (row name, parser text).
CoreResult<JsonValue> build_tool_definitions(const std::vector<ChatToolDefinitionRow>& rows);

// Reads the first choice's message. All failures are Validation: "chat planner message missing
// role", "chat planner first choice role must be assistant, got {}", "chat planner message
// content must be string or null", "chat planner tool_call missing id", "chat planner tool_call
// has unsupported type: {}", "chat planner tool_call missing function", "chat planner tool_call
// missing function.name", "AI tried to call unregistered TandChat tool: {}", "chat planner
// tool_call arguments are invalid JSON: {}", "tool args must be a JSON object", "chat planner
// tool_call arguments must be a JSON object string", "chat planner response has neither content
// nor tool_calls".
CoreResult<ChatPlanReply> parse_chat_plan_response(JsonValue message);

// One request with `tools` (the definitions, an array) and tool_choice "auto", max_tokens 2048.
// Checks before any network access, in order: the provider (trimmed, lower-cased) is
// openai_compatible, openai or custom (Adapter "chat planner provider does not support native
// tool calling yet: {}"), the key is non-blank (Validation "chat planner API key is required"),
// the model ("chat planner model is required"), a message ("chat planner messages are
// required"). Then Adapter with the transport's text or "chat planner API returned HTTP {}: {}"
// (body cut to 512 characters), Validation "invalid chat planner response JSON: {}", "invalid
// chat planner chat response: {}", "chat planner response has no choices", or the reply's
// parse failure.
CoreResult<ChatPlanStep> request_chat_plan_turn(const ChatPlannerConfig& config,
                                                const std::vector<JsonValue>& messages,
                                                const JsonValue& tools);

// The check a planner step's reply must pass, all failures Validation: with tool calls each id
// non-blank ("tool call id is empty") and each args an object ("tool args must be a JSON
// object"); without, content present ("assistant step has neither content nor tool calls") and
// non-blank ("assistant text is empty").
CoreResult<void> validate_chat_plan_reply(const ChatPlanStep& step);

}  // namespace tandrel
