// The branches of the chat tool executor, one function per tool, each given the call. Internal to
// app/chat: run_chat_tool (app/chat/tool_executor.h) is the one entry point.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"

namespace tandrel {

class ChatService;
class SqliteStore;
struct DecisionItem;
struct ThreadLine;

struct ChatToolCall {
  ChatService& chat;
  const JsonValue& args;
  std::string_view session_id;
  std::string_view run_id;
};

// The tool's limit: limit_arg, 0 raised to 1 and values above `max` lowered to it; `fallback`
// when "limit" is not a non-negative integer.
uint64_t bounded_limit(const JsonValue& args, uint64_t fallback, uint64_t max);

// The store of the shared context.
SqliteStore& store_of(const ChatToolCall& call);

// An object with the one member `key`: `value`.
JsonValue one_member(std::string_view key, JsonValue value);

// Thread lines and decision items in record form, the texts written from their mail null where
// the privacy gate keeps them back now (app/chat/derived_text_gate.h). Core on a failed read.
AppResult<JsonValue> thread_lines_json(const ChatToolCall& call,
                                       const std::vector<ThreadLine>& lines);
AppResult<JsonValue> decision_item_json(const ChatToolCall& call, const DecisionItem& item);

// The reading tools (app/chat/reading_tools.cpp).
AppResult<JsonValue> list_thread_lines_tool(const ChatToolCall& call);
AppResult<JsonValue> get_thread_detail_tool(const ChatToolCall& call);
AppResult<JsonValue> list_decision_items_tool(const ChatToolCall& call);
AppResult<JsonValue> list_focus_projects_tool(const ChatToolCall& call);
AppResult<JsonValue> list_assignments_tool(const ChatToolCall& call);
AppResult<JsonValue> search_emails_tool(const ChatToolCall& call);
AppResult<JsonValue> get_mail_event_detail_tool(const ChatToolCall& call);
AppResult<JsonValue> get_audit_trail_tool(const ChatToolCall& call);
AppResult<JsonValue> summarize_recent_inbox_tool(const ChatToolCall& call);
AppResult<JsonValue> list_memory_items_tool(const ChatToolCall& call);
AppResult<JsonValue> retrieve_memory_tool(const ChatToolCall& call);

// The record-changing, proposal and body-access tools (app/chat/record_tools.cpp,
// app/chat/proposal_tools.cpp, app/chat/body_access_tools.cpp).
AppResult<JsonValue> trigger_synthesize_threads_tool(const ChatToolCall& call);
AppResult<JsonValue> trigger_review_assignment_tool(const ChatToolCall& call);
AppResult<JsonValue> trigger_extract_decision_tool(const ChatToolCall& call);
AppResult<JsonValue> create_assignment_tool(const ChatToolCall& call);
AppResult<JsonValue> edit_assignment_tool(const ChatToolCall& call);
AppResult<JsonValue> create_focus_project_tool(const ChatToolCall& call);
AppResult<JsonValue> edit_focus_project_tool(const ChatToolCall& call);
AppResult<JsonValue> cancel_assignment_tool(const ChatToolCall& call);
AppResult<JsonValue> dismiss_decision_item_tool(const ChatToolCall& call);
AppResult<JsonValue> archive_focus_project_tool(const ChatToolCall& call);
AppResult<JsonValue> dismiss_agent_ask_tool(const ChatToolCall& call);
AppResult<JsonValue> propose_rule_tool(const ChatToolCall& call);
AppResult<JsonValue> propose_memory_item_tool(const ChatToolCall& call);
AppResult<JsonValue> delete_memory_item_tool(const ChatToolCall& call);
AppResult<JsonValue> draft_reply_tool(const ChatToolCall& call);
AppResult<JsonValue> draft_fresh_email_tool(const ChatToolCall& call);
AppResult<JsonValue> update_user_preference_tool(const ChatToolCall& call);
AppResult<JsonValue> request_body_access_tool(const ChatToolCall& call);
AppResult<JsonValue> propose_actions_tool(const ChatToolCall& call);

}  // namespace tandrel
