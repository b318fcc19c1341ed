#include "app/chat/tool_catalogue.h"

namespace tandrel {

namespace {

// A bounded list.
constexpr std::string_view kS1 =
    R"json({"type":"object","additionalProperties":false,"properties":{"limit":{"type":"integer","minimum":1,"maximum":100}}})json";
// One record by id.
constexpr std::string_view kS2 =
    R"json({"type":"object","additionalProperties":false,"properties":{"id":{"type":"string","minLength":1}},"required":["id"]})json";
// A query.
constexpr std::string_view kS3 =
    R"json({"type":"object","additionalProperties":false,"properties":{"query":{"type":"string","minLength":1},"limit":{"type":"integer","minimum":1,"maximum":100}},"required":["query"]})json";
// One mail event.
constexpr std::string_view kS4 =
    R"json({"type":"object","additionalProperties":false,"properties":{"eventId":{"type":"string","minLength":1},"event_id":{"type":"string","minLength":1},"id":{"type":"string","minLength":1}},"anyOf":[{"required":["eventId"]},{"required":["event_id"]},{"required":["id"]}]})json";
// An assignment candidate.
constexpr std::string_view kS5 =
    R"json({"type":"object","additionalProperties":true,"properties":{"id":{"type":"string","minLength":1},"utterance":{"type":"string","minLength":1},"input":{"type":"object"},"title":{"type":"string","minLength":1},"instruction":{"type":"string","minLength":1}},"anyOf":[{"required":["utterance"]},{"required":["input"]},{"required":["title","instruction"]},{"required":["id"]}]})json";
// A focus project.
constexpr std::string_view kS6 =
    R"json({"type":"object","additionalProperties":true,"properties":{"id":{"type":"string","minLength":1},"title":{"type":"string","minLength":1},"priority":{"type":"string"},"status":{"type":"string"},"waitingOn":{"type":"string"},"keywords":{"type":"array","items":{"type":"string"}}},"anyOf":[{"required":["title"]},{"required":["id"]}]})json";
// A rule in plain words.
constexpr std::string_view kS7 =
    R"json({"type":"object","additionalProperties":true,"properties":{"utterance":{"type":"string","minLength":1}},"required":["utterance"]})json";
// A memory item.
constexpr std::string_view kS8 =
    R"json({"type":"object","additionalProperties":true,"properties":{"title":{"type":"string","minLength":1},"summary":{"type":"string","minLength":1},"kind":{"type":"string"},"proposedAction":{"type":"string"},"confidence":{"type":"number","minimum":0,"maximum":1}},"required":["title","summary"]})json";
// A new mail.
constexpr std::string_view kS9 =
    R"json({"type":"object","additionalProperties":false,"properties":{"mailboxId":{"type":"string","minLength":1},"mailbox_id":{"type":"string","minLength":1},"subject":{"type":"string","minLength":1},"bodyText":{"type":"string","minLength":1},"body_text":{"type":"string","minLength":1},"body":{"type":"string","minLength":1},"to":{"type":"array","items":{"type":"string","minLength":1},"minItems":1}},"required":["subject","to"],"anyOf":[{"required":["mailboxId"]},{"required":["mailbox_id"]}],"oneOf":[{"required":["bodyText"]},{"required":["body_text"]},{"required":["body"]}]})json";
// One preference; the value may be any JSON value.
constexpr std::string_view kS10 =
    R"json({"type":"object","additionalProperties":false,"properties":{"field":{"type":"string","minLength":1},"value":{}},"required":["field","value"]})json";
// A body-access request.
constexpr std::string_view kS11 =
    R"json({"type":"object","additionalProperties":false,"properties":{"scope":{"type":"string","enum":["event","sender"]},"target":{"type":"string","minLength":1},"reason":{"type":"string","minLength":1,"maxLength":240}},"required":["scope","target","reason"]})json";
// Follow-up buttons.
constexpr std::string_view kS12 =
    R"json({"type":"object","additionalProperties":false,"properties":{"actions":{"type":"array","minItems":1,"maxItems":4,"items":{"type":"object","additionalProperties":false,"properties":{"label":{"type":"string","minLength":1},"tool":{"type":"string","minLength":1},"args":{"type":"object"}},"required":["label","tool"]}}},"required":["actions"]})json";

constexpr std::string_view kOutput =
    R"json({"type":"object","additionalProperties":true,"properties":{"items":{"type":"array"},"item":{"type":"object"},"ok":{"type":"boolean"},"message":{"type":"string"}}})json";

constexpr AccessLevel kMeta = AccessLevel::Metadata;
constexpr AccessLevel kSummary = AccessLevel::SanitizedSummary;

constexpr ChatToolSpec tool_row(ToolName tool, std::string_view category,
                                std::string_view description, std::string_view input,
                                AccessLevel level, bool confirm) {
  return ChatToolSpec{enum_name(tool), description, input, kOutput, category, tool, level, confirm};
}

using T = ToolName;
constexpr std::array<ChatToolSpec, kChatToolCount> kCatalogue = {
    tool_row(T::ListThreadLines, "query", "List thread lines", kS1, kMeta, false),
    tool_row(T::GetThreadDetail, "query", "Get one thread detail", kS2, kMeta, false),
    tool_row(T::ListDecisionItems, "query", "List decision items", kS1, kMeta, false),
    tool_row(T::ListFocusProjects, "query", "List focus projects", kS1, kMeta, false),
    tool_row(T::ListAssignments, "query", "List user assignments", kS1, kMeta, false),
    tool_row(T::SearchEmails, "query", "Search local mail metadata", kS3, kSummary, false),
    tool_row(T::GetMailEventDetail, "query", "Get one mail event detail", kS2, kSummary, false),
    tool_row(T::GetAuditTrail, "query", "Get audit trail", kS2, kMeta, false),
    tool_row(T::SummarizeRecentInbox, "query", "Summarize recent inbox", kS1, kSummary, false),
    tool_row(T::TriggerSynthesizeThreads, "trigger", "Trigger thread synthesis", kS1, kSummary,
             false),
    tool_row(T::TriggerReviewAssignment, "trigger", "Trigger assignment review", kS2, kSummary,
             false),
    tool_row(T::TriggerExtractDecision, "trigger", "Trigger decision extraction", kS4, kSummary,
             false),
    tool_row(T::CreateAssignment, "assignment", "Create assignment candidate", kS5, kMeta, false),
    tool_row(T::EditAssignment, "assignment", "Edit assignment candidate", kS5, kMeta, true),
    tool_row(T::CreateFocusProject, "focus", "Create focus project", kS6, kMeta, true),
    tool_row(T::EditFocusProject, "focus", "Edit focus project", kS6, kMeta, true),
    tool_row(T::ProposeRule, "rule", "Propose mail rule", kS7, kMeta, false),
    tool_row(T::ProposeMemoryItem, "memory", "Propose memory item", kS8, kMeta, false),
    tool_row(T::DraftReply, "compose", "Draft reply without sending", kS4, kSummary, false),
    tool_row(T::DraftFreshEmail, "compose", "Draft new email without sending", kS9, kMeta, false),
    tool_row(T::UpdateUserPreference, "settings", "Update whitelisted preference", kS10, kMeta,
             true),
    tool_row(T::CancelAssignment, "assignment", "Cancel assignment", kS2, kMeta, true),
    tool_row(T::DismissDecisionItem, "decision", "Dismiss decision item", kS2, kMeta, true),
    tool_row(T::ArchiveFocusProject, "focus", "Archive focus project", kS2, kMeta, true),
    tool_row(T::DeleteMemoryItem, "memory", "Delete memory item", kS2, kMeta, true),
    tool_row(T::DismissAgentAsk, "ask", "Dismiss agent ask", kS2, kMeta, true),
    tool_row(T::ListMemoryItems, "memory", "List user memory items", kS1, kMeta, false),
    tool_row(T::RetrieveMemory, "memory", "Search user memory items by query", kS3, kMeta, false),
    tool_row(T::RequestBodyAccess, "privacy",
             "Ask the user for permission to read a mail body before answering", kS11, kMeta,
             false),
    tool_row(
        T::ProposeActions, "suggest",
        "Surface recommended follow-up actions as clickable buttons; does not execute anything "
        "itself",
        kS12, kMeta, false),
};

// Row i must hold tool i: the lookup below indexes by position.
constexpr bool rows_in_tool_order() {
  for (size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<size_t>(kCatalogue[i].tool) != i) return false;
  }
  return true;
}
static_assert(rows_in_tool_order());
static_assert(EnumNames<ToolName>::names.size() == kChatToolCount);

}  // namespace

const std::array<ChatToolSpec, kChatToolCount>& chat_tool_catalogue() { return kCatalogue; }

AppResult<const ChatToolSpec*> tool_spec(ToolName tool) {
  const auto position = static_cast<size_t>(tool);
  if (position >= kCatalogue.size()) {
    return unexpected(AppError::Validation("未注册的雀语工具"));
  }
  return &kCatalogue[position];
}

bool is_suggestable_tool(ToolName tool) {
  const auto position = static_cast<size_t>(tool);
  // The quick replies after an empty mail search name these two read-only lists.
  if (tool == ToolName::ListThreadLines || tool == ToolName::ListDecisionItems) return true;
  return position >= static_cast<size_t>(ToolName::TriggerSynthesizeThreads) &&
         position <= static_cast<size_t>(ToolName::DismissAgentAsk);
}

bool is_reading_tool(ToolName tool) {
  return static_cast<size_t>(tool) <= static_cast<size_t>(ToolName::SummarizeRecentInbox) ||
         tool == ToolName::ListMemoryItems || tool == ToolName::RetrieveMemory;
}

}  // namespace tandrel
