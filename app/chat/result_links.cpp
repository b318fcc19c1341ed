/*
 * Turns a finished tool call's JSON result into the attachments shown with the answer.
 * build_tool_result_attachments picks a builder by tool; list results go through append_cards,
 * which asks a card function about each element and skips those that yield no card. Mail searches
 * and drafts have builders of their own because they add a suggested action or a link. Members are
 * looked up as pointers into the caller's result, so result has to stay unchanged until the call
 * returns.
 */
#include "app/chat/result_links.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/chat/tool_args.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

// The limit truncate_chars applies to a draft's body, so a long draft does not travel whole with
// the chat turn.
constexpr size_t kDraftPreviewChars = 280;

ChatAttachment deep_link(std::string route, std::string label) {
  return ChatAttachment{ChatAttachment::DeepLink{std::move(route), std::move(label)}};
}

ChatAttachment suggested(std::string label, ToolName tool, JsonValue args) {
  return ChatAttachment{
      ChatAttachment::SuggestedAction{std::move(label), ToolCallSpec{tool, std::move(args)}}};
}

// Null covers both a missing key and a member that is not a string, so callers need a single test.
// The pointer leads into value and is good only while value lives unchanged.
const std::string* string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// The value at the first key, or at the second when the first is absent.
const JsonValue* either(const JsonValue& value, std::string_view first, std::string_view second) {
  // Presence decides, not type: if bodyText is null and body_text holds text, the null member is
  // returned and the caller then finds no string in it.
  const JsonValue* v = value.find(first);
  return v ? v : value.find(second);
}

// CardOf takes one element and returns an optional attachment; an empty one skips that element
// without ending the loop. Cards are added in list order after whatever out already holds, and a
// member that is missing or not an array adds nothing.
template <class CardOf>
void append_cards(std::vector<ChatAttachment>& out, const JsonValue& result,
                  std::string_view member, CardOf card_of) {
  const JsonValue* list = result.find(member);
  const JsonValue::Array* elements = list ? list->as_array() : nullptr;
  if (elements == nullptr) return;
  for (const JsonValue& element : *elements) {
    if (auto card = card_of(element)) out.push_back(std::move(*card));
  }
}

std::vector<ChatAttachment> record_cards(const JsonValue& result, std::string_view member,
                                         RichCardKind kind) {
  std::vector<ChatAttachment> out;
  append_cards(out, result, member,
               [kind](const JsonValue& element) { return item_card_label(kind, element); });
  return out;
}

std::vector<ChatAttachment> search_attachments(const JsonValue& result) {
  const JsonValue* events = result.find("events");
  const JsonValue::Array* list = events ? events->as_array() : nullptr;
  // A missing or wrongly typed events member is treated like an empty search, so the quick replies
  // appear in these cases too. Past this line the list has at least one element, which the front()
  // calls below rely on.
  if (list == nullptr || list->empty()) return no_match_quick_replies();
  std::vector<ChatAttachment> out;
  append_cards(out, result, "events", build_email_summary_card);
  // Only the first event can get the reply suggestion. If its id is not a string but the second
  // event's is, the second still gets its card and no suggestion is made.
  if (const std::string* first_id = string_member(list->front(), "id")) {
    JsonValue args = JsonValue::object();
    args.set("eventId", *first_id);
    const std::string* subject = string_member(list->front(), "subject");
    // The namer ignores the tool and id it is given, since the subject of the one mail concerned
    // is already at hand. It holds a pointer into result, so it must not outlive this call.
    // Without a subject, id e7 gives the label "起草回复 e7".
    const ConfirmationNamer by_subject = [subject](ToolName, std::string_view) {
      return subject ? std::optional<std::string>(*subject) : std::nullopt;
    };
    // The label reads eventId from args, so it has to be built before args is moved into the
    // action.
    std::string label = suggested_action_label(ToolName::DraftReply, args, by_subject);
    out.push_back(suggested(std::move(label), ToolName::DraftReply, std::move(args)));
  }
  return out;
}

std::vector<ChatAttachment> draft_attachments(const JsonValue& result) {
  const JsonValue* draft = result.find("draft");
  const std::string* id = draft ? string_member(*draft, "id") : nullptr;
  // A non-null id also proves that draft is non-null, which the dereferences of draft below depend
  // on.
  if (id == nullptr) return {};
  ChatAttachment::DraftPreview preview;
  preview.draft_id = *id;
  const std::string* subject = string_member(*draft, "subject");
  // The placeholder replaces a missing or non-string subject; an empty string is kept as it is.
  preview.subject = subject ? *subject : "未命名草稿";
  const JsonValue* body = either(*draft, "bodyText", "body_text");
  if (const std::string* text = body ? body->as_string() : nullptr) {
    preview.body_text = truncate_chars(*text, kDraftPreviewChars);
  }
  const JsonValue* to = either(*draft, "recipientsTo", "recipients_to");
  if (const JsonValue::Array* list = to ? to->as_array() : nullptr) {
    for (const JsonValue& element : *list) {
      if (const std::string* text = element.as_string()) preview.recipients_to.push_back(*text);
    }
  }
  std::vector<ChatAttachment> out;
  // The link is pushed before the preview because the order of the vector is the order on screen.
  out.push_back(deep_link(fmt::format("/compose/{}", *id), "打开草稿"));
  out.push_back(ChatAttachment{std::move(preview)});
  return out;
}

}  // namespace

std::optional<ChatAttachment> item_card_label(RichCardKind kind, const JsonValue& item) {
  const std::string* id = string_member(item, "id");
  if (id == nullptr) return std::nullopt;
  std::string snippet = *id;
  for (std::string_view key : {"title", "ask_text", "askText", "subject"}) {
    const JsonValue* value = item.find(key);
    if (value == nullptr) continue;
    if (const std::string* text = value->as_string()) snippet = *text;
    // The break stands outside the string test, so the first key present settles the matter. With
    // id "t1", title null and subject "Hi", the loop stops at title and the snippet stays "t1".
    break;
  }
  return ChatAttachment{ChatAttachment::RichCard{kind, *id, std::move(snippet)}};
}

std::optional<ChatAttachment> build_email_summary_card(const JsonValue& item) {
  const std::string* id = string_member(item, "id");
  if (id == nullptr) return std::nullopt;
  std::string snippet;
  bool first = true;
  for (std::string_view key : {"subject", "sender", "summary", "preview"}) {
    const std::string* text = string_member(item, key);
    if (text == nullptr) continue;
    // A flag decides on the separator because an empty string still counts as a part. A field that
    // is not a string leaves neither text nor separator: subject "Hi" and preview "Yes" alone give
    // "Hi · Yes".
    if (!first) snippet += " · ";
    snippet += *text;
    first = false;
  }
  return ChatAttachment{
      ChatAttachment::RichCard{RichCardKind::EmailSummary, *id, std::move(snippet)}};
}

// The id appears only in the label; the route leads to the list as a whole.
std::vector<ChatAttachment> assignment_candidate_link(std::string_view candidate_id) {
  return {deep_link("/sentinel#assignments", fmt::format("查看嘱托候选 {}", candidate_id))};
}

std::vector<ChatAttachment> no_match_quick_replies() {
  // Empty arguments are enough, since check_tool_args asks nothing of these two tools. The labels
  // equal the words action_words has for them, so the texts have to be changed together to stay
  // alike.
  return {suggested("查看活跃主线", ToolName::ListThreadLines, JsonValue::object()),
          suggested("查看待处理决断", ToolName::ListDecisionItems, JsonValue::object())};
}

std::vector<ChatAttachment> build_tool_result_attachments(ToolName tool, const JsonValue& result) {
  switch (tool) {
    case ToolName::ListThreadLines:
    case ToolName::TriggerSynthesizeThreads:
      return record_cards(result, "threads", RichCardKind::ThreadLine);
    case ToolName::ListDecisionItems:
      return record_cards(result, "decisions", RichCardKind::DecisionItem);
    case ToolName::ListFocusProjects:
      return record_cards(result, "focusProjects", RichCardKind::FocusProject);
    case ToolName::ListAssignments:
      return record_cards(result, "assignments", RichCardKind::Assignment);
    case ToolName::ListMemoryItems:
    case ToolName::RetrieveMemory:
      return record_cards(result, "items", RichCardKind::MemoryItem);
    // Unlike a search, an inbox summary without events gives no quick replies, and it offers no
    // reply suggestion either.
    case ToolName::SummarizeRecentInbox: {
      std::vector<ChatAttachment> out;
      append_cards(out, result, "events", build_email_summary_card);
      return out;
    }
    case ToolName::SearchEmails:
      return search_attachments(result);
    case ToolName::CreateAssignment: {
      const JsonValue* candidate = result.find("candidate");
      const std::string* id = candidate ? string_member(*candidate, "id") : nullptr;
      if (id == nullptr) return {};
      return assignment_candidate_link(*id);
    }
    case ToolName::DraftReply:
    case ToolName::DraftFreshEmail:
      return draft_attachments(result);
    case ToolName::RequestBodyAccess: {
      const std::string* ask_id = string_member(result, "askId");
      if (ask_id == nullptr) return {};
      return {deep_link("/sentinel#agent-asks", fmt::format("查看正文授权请求 {}", *ask_id))};
    }
    // A tool added later lands here and shows nothing until it gets a case of its own.
    default:
      return {};
  }
}

}  // namespace tandrel
