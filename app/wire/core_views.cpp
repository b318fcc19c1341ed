/*
 * Copies records into the forms that cross to the pages, blanking or replacing some fields on the
 * way, and compiles the JSON codecs of those forms. The list builders filter or join where needed
 * and leave the conversion of each record to its from_record. Decision items get their mail texts
 * by event id, either from an index of pointers into the caller's events or from a lookup the
 * caller supplies. All input comes from the caller, and nothing is kept between calls.
 */
#include "app/wire/core_views.h"

#include <string_view>
#include <unordered_map>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {

AgentAskDto AgentAskDto::from_record(const AgentAsk& ask) {
  AgentAskDto dto{ask};
  // Cleared on the copy, so the answer stays in the record but does not reach the page.
  dto.answered_with.reset();
  return dto;
}

// The cost estimate is dropped, and turn_count is the number the caller passes, whatever the
// session itself holds.
ChatSessionDto ChatSessionDto::from_record(const ChatSession& session, uint32_t questions) {
  ChatSessionDto dto{session};
  dto.total_cost_estimate.reset();
  dto.turn_count = questions;
  return dto;
}

std::vector<FocusProjectDto> build_focus_project_dtos(const std::vector<FocusProject>& projects) {
  std::vector<FocusProjectDto> out;
  out.reserve(projects.size());
  for (const FocusProject& p : projects) out.push_back(FocusProjectDto::from_record(p));
  return out;
}

DecisionItemDto DecisionItemDto::from_record(const DecisionItem& item, const MailEvent* event) {
  DecisionItemDto dto;
  static_cast<DecisionItem&>(dto) = item;
  // Without an event the item is still returned, with these three fields left at their defaults.
  if (event) {
    dto.subject = event->subject;
    dto.from = event->sender;
    dto.mailbox_email = event->mailbox_id;
  }
  return dto;
}

namespace {

// The first event of each id, pointing into `events`.
std::unordered_map<std::string_view, const MailEvent*> first_event_by_id(
    const std::vector<MailEvent>& events) {
  std::unordered_map<std::string_view, const MailEvent*> by_id;
  by_id.reserve(events.size());
  // emplace leaves an existing key alone, so with two events of id "e1" the earlier one is kept.
  // Keys and values both point into the vector, which must therefore outlive the index and not be
  // changed while it is in use.
  for (const MailEvent& event : events) by_id.emplace(event.id, &event);
  return by_id;
}

const MailEvent* find_indexed_event(
    const std::unordered_map<std::string_view, const MailEvent*>& by_id, std::string_view id) {
  auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : it->second;
}

}  // namespace

std::vector<DecisionItemDto> build_decision_item_dtos(const std::vector<DecisionItem>& items,
                                                      const std::vector<MailEvent>& events) {
  // The index of every event is made only for items that look an event up.
  if (items.empty()) return {};
  const auto by_id = first_event_by_id(events);
  // The lambda holds the index by reference, which is sound because the lookup is used only during
  // this call.
  return build_decision_item_dtos(
      items, [&](std::string_view id) { return find_indexed_event(by_id, id); });
}

// The lookup runs once per item, in order, and may return null for an unknown id. Its result is
// copied into the row at once, so the pointer need not last beyond that step.
std::vector<DecisionItemDto> build_decision_item_dtos(const std::vector<DecisionItem>& items,
                                                      const EventLookup& lookup) {
  std::vector<DecisionItemDto> out;
  out.reserve(items.size());
  for (const DecisionItem& item : items) {
    out.push_back(DecisionItemDto::from_record(item, lookup(item.event_id)));
  }
  return out;
}

// Only the item's text is lowercased here, so the search must arrive lowercased already: "Invoice"
// would match nothing, "invoice" finds both spellings. An empty search returns all items without
// building the index. The order of the items is kept.
std::vector<DecisionItem> filter_decision_item_history(std::vector<DecisionItem> items,
                                                       std::string_view lowered_search,
                                                       const std::vector<MailEvent>& events) {
  if (lowered_search.empty()) return items;
  const auto by_id = first_event_by_id(events);
  std::vector<DecisionItem> out;
  for (DecisionItem& item : items) {
    const MailEvent* event = find_indexed_event(by_id, item.event_id);
    // The four texts are joined by spaces and searched as one, so a match may run across a border:
    // "bill by" is found when the ask ends in "bill" and the excerpt starts with "by". An item
    // without its event is still searched by its own two texts.
    std::string text = item.ask_text;
    text += ' ';
    text += item.evidence_excerpt;
    text += ' ';
    if (event) text += event->subject;
    text += ' ';
    if (event) text += event->sender;
    if (unicode_lowercase(text).find(lowered_search) != std::string::npos) {
      out.push_back(std::move(item));
    }
  }
  return out;
}

UserAssignmentDto UserAssignmentDto::from_record(const UserAssignment& a) {
  UserAssignmentDto dto;
  static_cast<UserAssignment&>(dto) = a;
  dto.history.clear();
  // The length is read from the record, since the copy's history has just been emptied: 12 entries
  // give an empty history and a history_len of 12.
  dto.history_len = a.history.size();
  return dto;
}

ThreadLineDto ThreadLineDto::from_record(const ThreadLine& line) {
  ThreadLineDto dto;
  static_cast<ThreadLine&>(dto) = line;
  return dto;
}

// Copies field by field, so a field added to both types reaches the page only once it is added
// here too. Times become RFC 3339 text, and responded_at stays unset when there was no response.
NotificationEventDto NotificationEventDto::from_record(const NotificationEvent& e) {
  NotificationEventDto dto;
  dto.id = e.id;
  dto.reminder_id = e.reminder_id;
  dto.event_id = e.event_id;
  dto.mailbox_id = e.mailbox_id;
  dto.sender = e.sender;
  dto.channel = e.channel;
  dto.shown_at = format_rfc3339_offset(e.shown_at);
  if (e.responded_at) dto.responded_at = format_rfc3339_offset(*e.responded_at);
  dto.user_action = e.user_action;
  dto.ai_run_id = e.ai_run_id;
  dto.ai_score = e.ai_score;
  dto.ai_importance = e.ai_importance;
  dto.ai_summary = e.ai_summary;
  return dto;
}

std::vector<AgentAskDto> build_agent_ask_dtos(
    std::vector<AgentAsk> asks, const std::function<bool(const AgentAsk&, UtcTime)>& is_listed) {
  std::vector<AgentAskDto> out;
  for (const AgentAsk& ask : asks) {
    // The limit counts the asks accepted, not those examined, and is tested before each one; the
    // order of the incoming list therefore decides which are left out once it is full.
    if (out.size() == kListedAskLimit) break;
    if (is_listed(ask, now_utc())) out.push_back(AgentAskDto::from_record(ask));
  }
  return out;
}

std::vector<AssignmentCandidateDto> build_assignment_candidate_dtos(
    const std::vector<AssignmentCandidate>& candidates) {
  std::vector<AssignmentCandidateDto> out;
  out.reserve(candidates.size());
  for (const AssignmentCandidate& c : candidates)
    out.push_back(AssignmentCandidateDto::from_record(c));
  return out;
}

std::vector<UserAssignmentDto> build_open_assignment_dtos(std::vector<UserAssignment> assignments) {
  std::vector<UserAssignmentDto> out;
  for (const UserAssignment& a : assignments) {
    // Assignments in any other status are left out; the rest keep their order.
    if (a.status == AssignmentStatus::Active || a.status == AssignmentStatus::Triggered ||
        a.status == AssignmentStatus::AwaitingUserResponse) {
      out.push_back(UserAssignmentDto::from_record(a));
    }
  }
  return out;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(FocusHitDto);
// Each type takes both macros, one for its codec entry points and one for its shape. C++ requires
// a template specialisation to be declared before a use that would instantiate it, so
// codec_shapes.h has to be included ahead of these lines.
TANDREL_JSON_INSTANTIATE_SHAPE(FocusHitDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AgentAskDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AgentAskDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ChatSessionDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ChatSessionDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(FocusProjectDto);
TANDREL_JSON_INSTANTIATE_SHAPE(FocusProjectDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(FocusProjectInputDto);
TANDREL_JSON_INSTANTIATE_SHAPE(FocusProjectInputDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DecisionItemDto);
TANDREL_JSON_INSTANTIATE_SHAPE(DecisionItemDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DecisionItemHistoryQuery);
TANDREL_JSON_INSTANTIATE_SHAPE(DecisionItemHistoryQuery);
TANDREL_JSON_DEFINE_ENTRY_POINTS(DecisionItemHistoryPageDto);
TANDREL_JSON_INSTANTIATE_SHAPE(DecisionItemHistoryPageDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentCandidateDraftDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AssignmentCandidateDraftDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentCandidateDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AssignmentCandidateDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UserAssignmentDto);
TANDREL_JSON_INSTANTIATE_SHAPE(UserAssignmentDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AuditEntryDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AuditEntryDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(NotificationEventDto);
TANDREL_JSON_INSTANTIATE_SHAPE(NotificationEventDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ThreadLineDto);
TANDREL_JSON_INSTANTIATE_SHAPE(ThreadLineDto);

}  // namespace tandrel
