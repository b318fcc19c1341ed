#include "app/chat/tool_executor.h"

#include <algorithm>
#include <string>

#include "app/chat/chat_service.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_branches.h"
#include "app/chat/tool_catalogue.h"
#include "app/service_context.h"

namespace tandrel {

namespace {

AppResult<JsonValue> not_built(ToolName tool) {
  return unexpected(
      AppError::NotFound("chat tool is not available: " + std::string(enum_name(tool))));
}

}  // namespace

SqliteStore& store_of(const ChatToolCall& call) { return *call.chat.context().core->store(); }

JsonValue one_member(std::string_view key, JsonValue value) {
  JsonValue result = JsonValue::object();
  result.set(std::string(key), std::move(value));
  return result;
}

uint64_t bounded_limit(const JsonValue& args, uint64_t fallback, uint64_t max) {
  const auto limit = limit_arg(args);
  if (!limit) return fallback;
  return std::clamp<uint64_t>(*limit, 1, max);
}

AppResult<JsonValue> run_chat_tool(ChatService& chat, ToolName tool, const JsonValue& args,
                                   std::string_view session_id, std::string_view run_id) {
  const ChatToolCall call{chat, args, session_id, run_id};
  switch (tool) {
    case ToolName::ListThreadLines:
      return list_thread_lines_tool(call);
    case ToolName::GetThreadDetail:
      return get_thread_detail_tool(call);
    case ToolName::ListDecisionItems:
      return list_decision_items_tool(call);
    case ToolName::ListFocusProjects:
      return list_focus_projects_tool(call);
    case ToolName::ListAssignments:
      return list_assignments_tool(call);
    case ToolName::SearchEmails:
      return search_emails_tool(call);
    case ToolName::GetMailEventDetail:
      return get_mail_event_detail_tool(call);
    case ToolName::GetAuditTrail:
      return get_audit_trail_tool(call);
    case ToolName::SummarizeRecentInbox:
      return summarize_recent_inbox_tool(call);
    case ToolName::TriggerSynthesizeThreads:
      return trigger_synthesize_threads_tool(call);
    case ToolName::TriggerReviewAssignment:
      return trigger_review_assignment_tool(call);
    case ToolName::TriggerExtractDecision:
      return trigger_extract_decision_tool(call);
    case ToolName::CreateAssignment:
      return create_assignment_tool(call);
    case ToolName::EditAssignment:
      return edit_assignment_tool(call);
    case ToolName::CreateFocusProject:
      return create_focus_project_tool(call);
    case ToolName::EditFocusProject:
      return edit_focus_project_tool(call);
    case ToolName::ProposeRule:
      return propose_rule_tool(call);
    case ToolName::ProposeMemoryItem:
      return propose_memory_item_tool(call);
    case ToolName::DraftReply:
      return draft_reply_tool(call);
    case ToolName::DraftFreshEmail:
      return draft_fresh_email_tool(call);
    case ToolName::UpdateUserPreference:
      return update_user_preference_tool(call);
    case ToolName::CancelAssignment:
      return cancel_assignment_tool(call);
    case ToolName::DismissDecisionItem:
      return dismiss_decision_item_tool(call);
    case ToolName::ArchiveFocusProject:
      return archive_focus_project_tool(call);
    case ToolName::DeleteMemoryItem:
      return delete_memory_item_tool(call);
    case ToolName::DismissAgentAsk:
      return dismiss_agent_ask_tool(call);
    case ToolName::ListMemoryItems:
      return list_memory_items_tool(call);
    case ToolName::RetrieveMemory:
      return retrieve_memory_tool(call);
    case ToolName::RequestBodyAccess:
      return request_body_access_tool(call);
    case ToolName::ProposeActions:
      return propose_actions_tool(call);
  }
  // A value outside the catalogue.
  auto spec = tool_spec(tool);
  if (!spec) return unexpected(std::move(spec).error());
  return not_built(tool);
}

}  // namespace tandrel
