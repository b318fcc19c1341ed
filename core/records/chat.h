// The records of a conversation with the chat assistant: sessions, their numbered turns, what a
// turn holds (user text, an answer with attachments, a tool call, a tool result, a confirmation,
// a system notice), tool calls not yet run, tool outcomes and the model cost of a turn.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/records/harness_run.h"
#include "core/records/json_entry.h"
#include "core/time/utc_time.h"

namespace tandrel {

enum class ChatSessionStatus { Active, Archived };

// Who or what a turn stands for. A user turn holds user_text content and an assistant turn
// assistant_text content; the other roles share their names with the content they hold.
enum class ChatRole { User, Assistant, ToolCall, ToolResult, Confirmation, System };

// The 30 chat tools, in registry order.
enum class ToolName {
  ListThreadLines,
  GetThreadDetail,
  ListDecisionItems,
  ListFocusProjects,
  ListAssignments,
  SearchEmails,
  GetMailEventDetail,
  GetAuditTrail,
  SummarizeRecentInbox,
  TriggerSynthesizeThreads,
  TriggerReviewAssignment,
  TriggerExtractDecision,
  CreateAssignment,
  EditAssignment,
  CreateFocusProject,
  EditFocusProject,
  ProposeRule,
  ProposeMemoryItem,
  DraftReply,
  DraftFreshEmail,
  UpdateUserPreference,
  CancelAssignment,
  DismissDecisionItem,
  ArchiveFocusProject,
  DeleteMemoryItem,
  DismissAgentAsk,
  ListMemoryItems,
  RetrieveMemory,
  RequestBodyAccess,
  ProposeActions,
};

enum class SystemMessageKind {
  ToolLimitReached,
  ClarificationRequired,
  NeedsBodyAccess,
  SessionStarted,
  PlanFailed,
  UnknownToolRejected,
};

enum class RichCardKind {
  EmailSummary,
  ThreadLine,
  DecisionItem,
  Assignment,
  FocusProject,
  AgentAsk,
  MemoryItem,
  DraftMessage,
};

enum class ConfirmationDecision { Pending, Accepted, Rejected };

template <>
struct EnumNames<ChatSessionStatus> {
  static constexpr std::string_view name = "ChatSessionStatus";
  static constexpr std::array<std::string_view, 2> names = {"active", "archived"};
};

template <>
struct EnumNames<ChatRole> {
  static constexpr std::string_view name = "ChatRole";
  static constexpr std::array<std::string_view, 6> names = {
      "user", "assistant", "tool_call", "tool_result", "confirmation", "system"};
};

template <>
struct EnumNames<ToolName> {
  static constexpr std::string_view name = "ToolName";
  static constexpr std::array<std::string_view, 30> names = {
      "list_thread_lines",
      "get_thread_detail",
      "list_decision_items",
      "list_focus_projects",
      "list_assignments",
      "search_emails",
      "get_mail_event_detail",
      "get_audit_trail",
      "summarize_recent_inbox",
      "trigger_synthesize_threads",
      "trigger_review_assignment",
      "trigger_extract_decision",
      "create_assignment",
      "edit_assignment",
      "create_focus_project",
      "edit_focus_project",
      "propose_rule",
      "propose_memory_item",
      "draft_reply",
      "draft_fresh_email",
      "update_user_preference",
      "cancel_assignment",
      "dismiss_decision_item",
      "archive_focus_project",
      "delete_memory_item",
      "dismiss_agent_ask",
      "list_memory_items",
      "retrieve_memory",
      "request_body_access",
      "propose_actions",
  };
};

template <>
struct EnumNames<SystemMessageKind> {
  static constexpr std::string_view name = "SystemMessageKind";
  static constexpr std::array<std::string_view, 6> names = {
      "tool_limit_reached", "clarification_required", "needs_body_access", "session_started",
      "plan_failed",        "unknown_tool_rejected"};
};

template <>
struct EnumNames<RichCardKind> {
  static constexpr std::string_view name = "RichCardKind";
  static constexpr std::array<std::string_view, 8> names = {
      "email_summary", "thread_line", "decision_item", "assignment",
      "focus_project", "agent_ask",   "memory_item",   "draft_message"};
};

template <>
struct EnumNames<ConfirmationDecision> {
  static constexpr std::string_view name = "ConfirmationDecision";
  static constexpr std::array<std::string_view, 3> names = {"pending", "accepted", "rejected"};
};

// The tool named by a JSON string value (the function name of a tool call in a model reply),
// matched exactly; an unknown name fails with "unknown variant `...`, expected one of ..." and a
// value that is not a string with "invalid type: ..., expected variant identifier".
JsonResult<ToolName> tool_name_variant_from_value(const JsonValue& v);

// The model cost of a turn; the token count is written under the camelCase key "totalTokens".
struct ChatTurnCost {
  std::string model;
  uint64_t total_tokens = 0;
  bool operator==(const ChatTurnCost&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatTurnCost)
};

// A tool call not yet run: the tool and its arguments, held unexamined.
struct ToolCallSpec {
  ToolName tool = ToolName::ListThreadLines;
  JsonValue args;
  bool operator==(const ToolCallSpec&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ToolCallSpec)
};

// The result of a tool: its JSON result, or an error code and message.
struct ToolOutcome {
  struct Success {
    JsonValue value;
    bool operator==(const Success&) const = default;
  };
  struct Error {
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Success, Error> v;
  bool operator==(const ToolOutcome&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ToolOutcome)
};

// What is shown under an answer: a link, a card pointing at a record, a draft preview, or a
// labelled tool call the user may run.
struct ChatAttachment {
  struct DeepLink {
    std::string route;
    std::string label;
    bool operator==(const DeepLink&) const = default;
  };
  struct RichCard {
    RichCardKind kind;
    std::string target_id;
    std::string snippet;
    bool operator==(const RichCard&) const = default;
  };
  struct DraftPreview {
    std::string draft_id;
    std::string subject;
    std::string body_text;
    std::vector<std::string> recipients_to;
    bool operator==(const DraftPreview&) const = default;
  };
  struct SuggestedAction {
    std::string label;
    ToolCallSpec suggested_tool_call;
    bool operator==(const SuggestedAction&) const = default;
  };
  std::variant<DeepLink, RichCard, DraftPreview, SuggestedAction> v;
  bool operator==(const ChatAttachment&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatAttachment)
};

// What a turn holds. Every payload is an object, the user's text included.
struct ChatContent {
  struct UserText {
    std::string text;
    bool operator==(const UserText&) const = default;
  };
  struct AssistantText {
    std::string text;
    std::vector<std::string> cites_run_ids;
    std::vector<ChatAttachment> attachments;
    bool operator==(const AssistantText&) const = default;
  };
  struct ToolCall {
    ToolName tool;
    JsonValue args;
    std::string run_id;
    bool operator==(const ToolCall&) const = default;
  };
  struct ToolResult {
    ToolName tool;
    std::string run_id;
    ToolOutcome outcome;
    bool operator==(const ToolResult&) const = default;
  };
  struct Confirmation {
    std::string action_description;
    ToolCallSpec pending_tool_call;
    std::optional<ConfirmationDecision> decision;
    std::optional<UtcTime> decided_at;
    bool operator==(const Confirmation&) const = default;
  };
  // `kind` is the payload's own member, apart from the content's tag.
  struct System {
    SystemMessageKind kind;
    std::string text;
    bool operator==(const System&) const = default;
  };
  std::variant<UserText, AssistantText, ToolCall, ToolResult, Confirmation, System> v;
  bool operator==(const ChatContent&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatContent)
};

// One numbered turn of a session.
struct ChatTurn {
  std::string id;
  std::string session_id;
  uint32_t seq = 0;
  ChatRole role = ChatRole::User;
  ChatContent content;
  std::optional<std::string> origin_run_id;
  std::optional<ChatTurnCost> cost;
  UtcTime created_at;

  // The turn with its cost replaced by the given one (none clears it).
  ChatTurn with_cost(std::optional<ChatTurnCost> c) &&;

  bool operator==(const ChatTurn&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatTurn)
};

// One conversation.
struct ChatSession {
  std::string id;
  ChatSessionStatus status = ChatSessionStatus::Active;
  UtcTime started_at;
  UtcTime last_activity_at;
  std::optional<UtcTime> archived_at;
  std::optional<std::string> title;
  uint32_t turn_count = 0;
  std::optional<HarnessRunCost> total_cost_estimate;

  // Archives the session: status archived, archived_at now, then last_activity_at now (two
  // clock readings, in that order).
  void archive();

  bool operator==(const ChatSession&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatSession)
};

// A new active session with a new "chat_" id (hyphenated UUID), started and last active at one
// reading of the clock, no turns and no cost estimate.
ChatSession new_chat_session(std::optional<std::string> title);

// A new turn with a new "turn_" id (hyphenated UUID), created now, without origin run or cost.
ChatTurn new_chat_turn(std::string session_id, uint32_t seq, ChatRole role, ChatContent content);

template <>
struct Fields<ChatTurnCost> {
  static constexpr std::string_view name = "ChatTurnCost";
  template <class T = ChatTurnCost>
  static inline const auto list = std::tuple{
      required("model", &T::model),
      required("totalTokens", &T::total_tokens),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatTurnCost);

template <>
struct Fields<ToolCallSpec> {
  static constexpr std::string_view name = "ToolCallSpec";
  template <class T = ToolCallSpec>
  static inline const auto list = std::tuple{
      required("tool", &T::tool),
      required("args", &T::args),
  };
};
TANDREL_JSON_EXTERN_CODEC(ToolCallSpec);

template <>
struct Fields<ToolOutcome::Error> {
  static constexpr std::string_view name = "ToolOutcome::Error";
  static constexpr bool object_only = true;
  template <class T = ToolOutcome::Error>
  static inline const auto list = std::tuple{
      required("code", &T::code),
      required("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(ToolOutcome::Error);

template <>
struct TaggedFields<ToolOutcome> {
  static constexpr std::string_view name = "ToolOutcome";
  template <class T = ToolOutcome>
  static inline const auto kinds = std::tuple{
      newtype_kind("success", &T::Success::value),
      struct_kind<typename T::Error>("error"),
  };
};
TANDREL_JSON_EXTERN_CODEC(ToolOutcome);

template <>
struct Fields<ChatAttachment::DeepLink> {
  static constexpr std::string_view name = "ChatAttachment::DeepLink";
  static constexpr bool object_only = true;
  template <class T = ChatAttachment::DeepLink>
  static inline const auto list = std::tuple{
      required("route", &T::route),
      required("label", &T::label),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatAttachment::DeepLink);

template <>
struct Fields<ChatAttachment::RichCard> {
  static constexpr std::string_view name = "ChatAttachment::RichCard";
  static constexpr bool object_only = true;
  template <class T = ChatAttachment::RichCard>
  static inline const auto list = std::tuple{
      required("kind", &T::kind),
      required("target_id", &T::target_id),
      required("snippet", &T::snippet),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatAttachment::RichCard);

template <>
struct Fields<ChatAttachment::DraftPreview> {
  static constexpr std::string_view name = "ChatAttachment::DraftPreview";
  static constexpr bool object_only = true;
  template <class T = ChatAttachment::DraftPreview>
  static inline const auto list = std::tuple{
      required("draft_id", &T::draft_id),
      required("subject", &T::subject),
      required("body_text", &T::body_text),
      required("recipients_to", &T::recipients_to),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatAttachment::DraftPreview);

template <>
struct Fields<ChatAttachment::SuggestedAction> {
  static constexpr std::string_view name = "ChatAttachment::SuggestedAction";
  static constexpr bool object_only = true;
  template <class T = ChatAttachment::SuggestedAction>
  static inline const auto list = std::tuple{
      required("label", &T::label),
      required("suggested_tool_call", &T::suggested_tool_call),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatAttachment::SuggestedAction);

template <>
struct TaggedFields<ChatAttachment> {
  static constexpr std::string_view name = "ChatAttachment";
  template <class T = ChatAttachment>
  static inline const auto kinds = std::tuple{
      struct_kind<typename T::DeepLink>("deep_link"),
      struct_kind<typename T::RichCard>("rich_card"),
      struct_kind<typename T::DraftPreview>("draft_preview"),
      struct_kind<typename T::SuggestedAction>("suggested_action"),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatAttachment);

template <>
struct Fields<ChatContent::UserText> {
  static constexpr std::string_view name = "ChatContent::UserText";
  static constexpr bool object_only = true;
  template <class T = ChatContent::UserText>
  static inline const auto list = std::tuple{required("text", &T::text)};
};
TANDREL_JSON_EXTERN_CODEC(ChatContent::UserText);

template <>
struct Fields<ChatContent::AssistantText> {
  static constexpr std::string_view name = "ChatContent::AssistantText";
  static constexpr bool object_only = true;
  template <class T = ChatContent::AssistantText>
  static inline const auto list = std::tuple{
      required("text", &T::text),
      required("cites_run_ids", &T::cites_run_ids),
      required("attachments", &T::attachments),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatContent::AssistantText);

template <>
struct Fields<ChatContent::ToolCall> {
  static constexpr std::string_view name = "ChatContent::ToolCall";
  static constexpr bool object_only = true;
  template <class T = ChatContent::ToolCall>
  static inline const auto list = std::tuple{
      required("tool", &T::tool),
      required("args", &T::args),
      required("run_id", &T::run_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatContent::ToolCall);

template <>
struct Fields<ChatContent::ToolResult> {
  static constexpr std::string_view name = "ChatContent::ToolResult";
  static constexpr bool object_only = true;
  template <class T = ChatContent::ToolResult>
  static inline const auto list = std::tuple{
      required("tool", &T::tool),
      required("run_id", &T::run_id),
      required("outcome", &T::outcome),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatContent::ToolResult);

template <>
struct Fields<ChatContent::Confirmation> {
  static constexpr std::string_view name = "ChatContent::Confirmation";
  static constexpr bool object_only = true;
  template <class T = ChatContent::Confirmation>
  static inline const auto list = std::tuple{
      required("action_description", &T::action_description),
      required("pending_tool_call", &T::pending_tool_call),
      optional("decision", &T::decision),
      optional("decided_at", &T::decided_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatContent::Confirmation);

template <>
struct Fields<ChatContent::System> {
  static constexpr std::string_view name = "ChatContent::System";
  static constexpr bool object_only = true;
  template <class T = ChatContent::System>
  static inline const auto list = std::tuple{
      required("kind", &T::kind),
      required("text", &T::text),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatContent::System);

template <>
struct TaggedFields<ChatContent> {
  static constexpr std::string_view name = "ChatContent";
  template <class T = ChatContent>
  static inline const auto kinds = std::tuple{
      struct_kind<typename T::UserText>("user_text"),
      struct_kind<typename T::AssistantText>("assistant_text"),
      struct_kind<typename T::ToolCall>("tool_call"),
      struct_kind<typename T::ToolResult>("tool_result"),
      struct_kind<typename T::Confirmation>("confirmation"),
      struct_kind<typename T::System>("system"),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatContent);

template <>
struct Fields<ChatTurn> {
  static constexpr std::string_view name = "ChatTurn";
  template <class T = ChatTurn>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("session_id", &T::session_id),
      required("seq", &T::seq),
      required("role", &T::role),
      required("content", &T::content),
      defaulted("origin_run_id", &T::origin_run_id, std::nullopt),
      defaulted("cost", &T::cost, std::nullopt),
      required("created_at", &T::created_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatTurn);

template <>
struct Fields<ChatSession> {
  static constexpr std::string_view name = "ChatSession";
  template <class T = ChatSession>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("status", &T::status),
      required("started_at", &T::started_at),
      required("last_activity_at", &T::last_activity_at),
      defaulted("archived_at", &T::archived_at, std::nullopt),
      defaulted("title", &T::title, std::nullopt),
      required("turn_count", &T::turn_count),
      defaulted("total_cost_estimate", &T::total_cost_estimate, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatSession);

}  // namespace tandrel
