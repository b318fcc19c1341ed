// The camelCase views in which commands, the snapshot and the chat assistant's tools show core
// records. Each view is built from one record (a few take a related value too) and written with
// its field table, so the key order is the table's order on every path. A view that shows a
// record as it is, only under camelCase keys, is that record (core/json/view.h) and takes the
// record's own field table; the others list what they add or change. Nested core values
// (tagged triggers, waiting-ons, context references, ask options) keep their own snake_case
// forms. The rule views are in app/wire/rule_views.h, the memory candidate view in
// app/wire/memory_views.h, the outgoing mail views in app/mail/mail_dtos.h and the task
// override view in app/settings/settings_dto.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/input_codecs.h"
#include "app/wire/json_forms.h"
#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/agent_ask.h"
#include "core/records/assignment.h"
#include "core/records/assignment_terms.h"
#include "core/records/chat.h"
#include "core/records/decision_item.h"
#include "core/records/focus_project.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/records/notification_event.h"
#include "core/records/thread_line.h"

namespace tandrel {

// A focus hit as the page sees it.
struct FocusHitDto : FocusHit {
  static FocusHitDto from_record(const FocusHit& hit) { return {hit}; }

  bool operator==(const FocusHitDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(FocusHitDto)
};

template <>
struct Fields<FocusHitDto> : CamelCaseView<FocusHit> {
  static constexpr std::string_view name = "FocusHitDto";
};
TANDREL_JSON_EXTERN_CODEC(FocusHitDto);

// An ask without its answer.
struct AgentAskDto : AgentAsk {
  // The ask with its answer left out (answered_with none).
  static AgentAskDto from_record(const AgentAsk& ask);

  bool operator==(const AgentAskDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AgentAskDto)
};

template <>
struct Fields<AgentAskDto> : CamelCaseView<AgentAsk> {
  static constexpr std::string_view name = "AgentAskDto";
  static constexpr auto left_out = std::tuple{&AgentAsk::answered_with};
};
TANDREL_JSON_EXTERN_CODEC(AgentAskDto);

// A session without its cost estimate, counted in the user's rounds: its turnCount is the
// number of questions asked in it, where the stored record counts every turn (the answer, each
// tool call and its result, a confirmation among them).
struct ChatSessionDto : ChatSession {
  // The session with its cost estimate left out (none) and `questions` as its count.
  static ChatSessionDto from_record(const ChatSession& session, uint32_t questions);

  bool operator==(const ChatSessionDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatSessionDto)
};

template <>
struct Fields<ChatSessionDto> : CamelCaseView<ChatSession> {
  static constexpr std::string_view name = "ChatSessionDto";
  static constexpr auto left_out = std::tuple{&ChatSession::total_cost_estimate};
};
TANDREL_JSON_EXTERN_CODEC(ChatSessionDto);

struct FocusProjectDto : FocusProject {
  static FocusProjectDto from_record(const FocusProject& project) { return {project}; }

  bool operator==(const FocusProjectDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(FocusProjectDto)
};

template <>
struct Fields<FocusProjectDto> : CamelCaseView<FocusProject> {
  static constexpr std::string_view name = "FocusProjectDto";
};
TANDREL_JSON_EXTERN_CODEC(FocusProjectDto);

// One view per project, in the given order. Never fails.
std::vector<FocusProjectDto> build_focus_project_dtos(const std::vector<FocusProject>& projects);

// The focus project form: a new project without an id (or with a blank one), else the changed
// fields of the stored project with that id. The optional members take null or absence as none;
// keywords may be left out but not given as null. waitingOn also takes the kind "self" for
// self_; dueAt is an RFC 3339 text with any offset, held in UTC. The array form needs at least
// 7 elements (through status).
struct FocusProjectInputDto {
  std::optional<std::string> id;
  std::string title;
  WaitingOn waiting_on;
  std::optional<std::string> desired_outcome;
  std::optional<UtcTime> due_at;
  FocusPriority priority = FocusPriority::Normal;
  FocusStatus status = FocusStatus::Active;
  std::vector<std::string> keywords;
  std::optional<std::string> mailbox_scope;

  bool operator==(const FocusProjectInputDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(FocusProjectInputDto)
};

template <>
struct Fields<FocusProjectInputDto> {
  static constexpr std::string_view name = "FocusProjectInputDto";
  template <class T = FocusProjectInputDto>
  static inline const auto list = std::tuple{
      defaulted("id", &T::id, std::nullopt),
      required("title", &T::title),
      required<WaitingOnInputCodec>("waitingOn", &T::waiting_on),
      defaulted("desiredOutcome", &T::desired_outcome, std::nullopt),
      defaulted("dueAt", &T::due_at, std::nullopt),
      required("priority", &T::priority),
      required("status", &T::status),
      defaulted("keywords", &T::keywords, std::vector<std::string>{}),
      defaulted("mailboxScope", &T::mailbox_scope, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(FocusProjectInputDto);

// A decision item as the page shows it: the item's fields, its focus hits in their view, and
// what the page shows of its mail event.
struct DecisionItemDto : DecisionItem {
  // From the item's mail event; all none without it.
  std::optional<std::string> subject;
  std::optional<std::string> from;
  // The event's mailbox id (an account id, not an address).
  std::optional<std::string> mailbox_email;

  // The view of an item and, when it is still known, the mail event it came from.
  static DecisionItemDto from_record(const DecisionItem& item, const MailEvent* event);

  bool operator==(const DecisionItemDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DecisionItemDto)
};

template <>
struct Fields<DecisionItemDto> : CamelCaseView<DecisionItem> {
  static constexpr std::string_view name = "DecisionItemDto";
  static constexpr auto codecs =
      std::tuple{member_codec<AsView<std::vector<FocusHitDto>>>(&DecisionItem::focus_hits)};
  template <class T = DecisionItemDto>
  static inline const auto extras = std::tuple{
      optional("subject", &T::subject),
      optional("from", &T::from),
      optional("mailbox_email", &T::mailbox_email),
  };
};
TANDREL_JSON_EXTERN_CODEC(DecisionItemDto);

// The decision history request. Every field may be left out: no statuses asks for resolved and
// dismissed items, an empty search keeps every item, and a limit of 0 means the default page.
struct DecisionItemHistoryQuery {
  std::vector<std::string> statuses;
  std::string search;
  uint64_t offset = 0;
  uint64_t limit = 0;

  bool operator==(const DecisionItemHistoryQuery&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DecisionItemHistoryQuery)
};

template <>
struct Fields<DecisionItemHistoryQuery> {
  static constexpr std::string_view name = "DecisionItemHistoryQuery";
  template <class T = DecisionItemHistoryQuery>
  static inline const auto list = std::tuple{
      defaulted("statuses", &T::statuses, std::vector<std::string>{}),
      defaulted("search", &T::search, std::string{}),
      defaulted<UsizeCodec>("offset", &T::offset, uint64_t{0}),
      defaulted<UsizeCodec>("limit", &T::limit, uint64_t{0}),
  };
};
TANDREL_JSON_EXTERN_CODEC(DecisionItemHistoryQuery);

// One page of the decision history: how many items passed the filters, the views of the page,
// and the limit and start offset actually applied.
struct DecisionItemHistoryPageDto {
  uint64_t total = 0;
  std::vector<DecisionItemDto> items;
  uint64_t limit = 0;
  uint64_t offset = 0;

  bool operator==(const DecisionItemHistoryPageDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(DecisionItemHistoryPageDto)
};

template <>
struct Fields<DecisionItemHistoryPageDto> {
  static constexpr std::string_view name = "DecisionItemHistoryPageDto";
  template <class T = DecisionItemHistoryPageDto>
  static inline const auto list = std::tuple{
      required("total", &T::total),
      required("items", &T::items),
      required("limit", &T::limit),
      required("offset", &T::offset),
  };
};
TANDREL_JSON_EXTERN_CODEC(DecisionItemHistoryPageDto);

// The stored mail event with an id, none without one: a list's first of that id, or an index
// the caller keeps.
using EventLookup = std::function<const MailEvent*(std::string_view id)>;

// One view per item, in the items' order, each with the first event of `events` whose id is the
// item's event_id (none when there is no such event). Never fails.
std::vector<DecisionItemDto> build_decision_item_dtos(const std::vector<DecisionItem>& items,
                                                      const std::vector<MailEvent>& events);
// The same with the events found through `lookup`.
std::vector<DecisionItemDto> build_decision_item_dtos(const std::vector<DecisionItem>& items,
                                                      const EventLookup& lookup);

// The items whose ask text, evidence excerpt, event subject and event sender, joined by single
// blanks and lower-cased (Unicode), contain `lowered_search`; an item whose event is not in
// `events` contributes empty subject and sender. An empty search keeps every item. Order is
// kept. Never fails.
std::vector<DecisionItem> filter_decision_item_history(std::vector<DecisionItem> items,
                                                       std::string_view lowered_search,
                                                       const std::vector<MailEvent>& events);

// A proposed assignment as the page sees it; the parser's confidence is written as null when it
// is not finite.
struct AssignmentCandidateDraftDto : AssignmentCandidateDraft {
  static AssignmentCandidateDraftDto from_record(const AssignmentCandidateDraft& draft) {
    return {draft};
  }

  bool operator==(const AssignmentCandidateDraftDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentCandidateDraftDto)
};

template <>
struct Fields<AssignmentCandidateDraftDto> : CamelCaseView<AssignmentCandidateDraft> {
  static constexpr std::string_view name = "AssignmentCandidateDraftDto";
  static constexpr auto codecs =
      std::tuple{member_codec<F32OrNullCodec>(&AssignmentCandidateDraft::parser_confidence)};
};
TANDREL_JSON_EXTERN_CODEC(AssignmentCandidateDraftDto);

// A candidate with its draft in the draft's view.
struct AssignmentCandidateDto : AssignmentCandidate {
  static AssignmentCandidateDto from_record(const AssignmentCandidate& candidate) {
    return {candidate};
  }

  bool operator==(const AssignmentCandidateDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentCandidateDto)
};

template <>
struct Fields<AssignmentCandidateDto> : CamelCaseView<AssignmentCandidate> {
  static constexpr std::string_view name = "AssignmentCandidateDto";
  static constexpr auto codecs =
      std::tuple{member_codec<AsView<AssignmentCandidateDraftDto>>(&AssignmentCandidate::draft)};
};
TANDREL_JSON_EXTERN_CODEC(AssignmentCandidateDto);

// An assignment with its history replaced by the number of entries.
struct UserAssignmentDto : UserAssignment {
  uint64_t history_len = 0;

  // The view of an assignment, which holds no history. Never fails.
  static UserAssignmentDto from_record(const UserAssignment& assignment);

  bool operator==(const UserAssignmentDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(UserAssignmentDto)
};

template <>
struct Fields<UserAssignmentDto> : CamelCaseView<UserAssignment> {
  static constexpr std::string_view name = "UserAssignmentDto";
  static constexpr auto left_out = std::tuple{&UserAssignment::history};
  template <class T = UserAssignmentDto>
  static inline const auto extras = std::tuple{required("history_len", &T::history_len)};
};
TANDREL_JSON_EXTERN_CODEC(UserAssignmentDto);

// A thread line as the page shows it: the line, and after its own fields the error, retry,
// reason, resolution and sample of its mail, set by whoever knows them. Those later members are
// left out of the JSON object when absent, not written as null.
struct ThreadLineDto : ThreadLine {
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<uint32_t> retry_count;
  std::optional<bool> retryable;
  std::optional<std::string> no_thread_line_reason;
  std::optional<std::string> resolution;
  std::optional<std::string> sample_subject;
  std::optional<std::string> sample_sender;

  // The view of a line, none of the later members set. Never fails.
  static ThreadLineDto from_record(const ThreadLine& line);

  bool operator==(const ThreadLineDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ThreadLineDto)
};

template <>
struct Fields<ThreadLineDto> : CamelCaseView<ThreadLine> {
  static constexpr std::string_view name = "ThreadLineDto";
  static constexpr auto codecs =
      std::tuple{member_codec<AsView<std::vector<FocusHitDto>>>(&ThreadLine::focus_hits)};
  template <class T = ThreadLineDto>
  static inline const auto extras = std::tuple{
      omitted_when_absent("error_code", &T::error_code),
      omitted_when_absent("error_message", &T::error_message),
      omitted_when_absent("retry_count", &T::retry_count),
      omitted_when_absent("retryable", &T::retryable),
      omitted_when_absent("no_thread_line_reason", &T::no_thread_line_reason),
      omitted_when_absent("resolution", &T::resolution),
      omitted_when_absent("sample_subject", &T::sample_subject),
      omitted_when_absent("sample_sender", &T::sample_sender),
  };
};
TANDREL_JSON_EXTERN_CODEC(ThreadLineDto);

// One row of the activity view.
struct AuditEntryDto {
  std::string id;
  std::string time;  // the clock time as the activity view formats it
  UtcTime created_at;
  std::string category;
  std::string action;
  std::string emphasis;
  std::string target;

  bool operator==(const AuditEntryDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AuditEntryDto)
};

template <>
struct Fields<AuditEntryDto> {
  static constexpr std::string_view name = "AuditEntryDto";
  template <class T = AuditEntryDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("time", &T::time),
      required("createdAt", &T::created_at),
      required("category", &T::category),
      required("action", &T::action),
      required("emphasis", &T::emphasis),
      required("target", &T::target),
  };
};
TANDREL_JSON_EXTERN_CODEC(AuditEntryDto);

// One notification of a mail event as its history shows it; its snooze time and creation time
// are not shown.
struct NotificationEventDto {
  std::string id;
  std::string reminder_id;
  std::string event_id;
  std::string mailbox_id;
  std::string sender;
  std::string channel;
  // RFC 3339 texts with the zero offset written "+00:00".
  std::string shown_at;
  std::optional<std::string> responded_at;
  std::optional<NotificationUserAction> user_action;
  std::optional<std::string> ai_run_id;
  std::optional<float> ai_score;
  std::optional<Importance> ai_importance;
  std::optional<std::string> ai_summary;

  static NotificationEventDto from_record(const NotificationEvent& event);

  bool operator==(const NotificationEventDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(NotificationEventDto)
};

template <>
struct Fields<NotificationEventDto> {
  static constexpr std::string_view name = "NotificationEventDto";
  template <class T = NotificationEventDto>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("reminderId", &T::reminder_id),
      required("eventId", &T::event_id),
      required("mailboxId", &T::mailbox_id),
      required("sender", &T::sender),
      required("channel", &T::channel),
      required("shownAt", &T::shown_at),
      optional("respondedAt", &T::responded_at),
      optional("userAction", &T::user_action),
      optional("aiRunId", &T::ai_run_id),
      optional("aiScore", &T::ai_score),
      optional("aiImportance", &T::ai_importance),
      optional("aiSummary", &T::ai_summary),
  };
};
TANDREL_JSON_EXTERN_CODEC(NotificationEventDto);

// --- view lists of the asks, assignment candidates and assignments ---

// The most ask views a list shows.
inline constexpr size_t kListedAskLimit = 120;

// Views of the asks that `is_listed` accepts at the time read anew for each ask, in list order,
// stopping after kListedAskLimit views. Never fails.
std::vector<AgentAskDto> build_agent_ask_dtos(
    std::vector<AgentAsk> asks, const std::function<bool(const AgentAsk&, UtcTime)>& is_listed);

// One view per candidate, in order. Never fails.
std::vector<AssignmentCandidateDto> build_assignment_candidate_dtos(
    const std::vector<AssignmentCandidate>& candidates);

// Views of the assignments still open (active, triggered or awaiting_user_response), in order;
// completed, dismissed and superseded ones are dropped. Never fails.
std::vector<UserAssignmentDto> build_open_assignment_dtos(std::vector<UserAssignment> assignments);

}  // namespace tandrel
