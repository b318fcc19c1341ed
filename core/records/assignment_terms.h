// The terms of a user assignment: when it is due for a check (AssignmentTrigger, with its event
// form EventTrigger), which mail it watches (WatchScope), when it counts as satisfied
// (SuccessCondition) and what to do when a check finds it unsatisfied (UnmetAction). Each is a
// tagged value written {"kind": name, "value": payload}; kinds without payload write "kind"
// alone. Lists and nested values are owned by their parent. Each enumeration and each payload
// record has the record entry points (to_json, to_json_value, from_json, from_value);
// from_value reads a parsed value by the rules of the text reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/shared_enums.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The event that sets off an on_event trigger.
struct EventTrigger {
  // Mail from this sender arrived.
  struct EmailReceivedFromSender {
    std::string sender;
    bool operator==(const EmailReceivedFromSender&) const = default;
  };
  // The decision item with this id was resolved.
  struct DecisionItemResolved {
    std::string decision_id;
    bool operator==(const DecisionItemResolved&) const = default;
  };
  // The focus project with this id reached its due time.
  struct FocusProjectDueAt {
    std::string focus_id;
    bool operator==(const FocusProjectDueAt&) const = default;
  };
  std::variant<EmailReceivedFromSender, DecisionItemResolved, FocusProjectDueAt> v;
  bool operator==(const EventTrigger&) const = default;
  TANDREL_JSON_ENTRY_POINTS(EventTrigger)
};

// When an assignment is due for a check.
struct AssignmentTrigger {
  // Once, at this instant.
  struct At {
    UtcTime at;
    bool operator==(const At&) const = default;
  };
  // The lead time ahead of the deadline (a negative lead time counts as zero when scheduling).
  struct Before {
    UtcTime deadline;
    int64_t lead_time_seconds;
    bool operator==(const Before&) const = default;
    TANDREL_JSON_ENTRY_POINTS(Before)
  };
  // One interval after the last check (at least 60 s when scheduling), until the end time.
  struct RecurringUntil {
    int64_t interval_seconds;
    UtcTime until;
    bool operator==(const RecurringUntil&) const = default;
    TANDREL_JSON_ENTRY_POINTS(RecurringUntil)
  };
  // When the event happens; it has no computed due time.
  struct OnEvent {
    EventTrigger event;
    bool operator==(const OnEvent&) const = default;
  };
  std::variant<At, Before, RecurringUntil, OnEvent> v;
  bool operator==(const AssignmentTrigger&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentTrigger)
};

// Which mail an assignment watches. Note the combinator order: all before any.
struct WatchScope {
  struct FromSender {
    std::string address;
    bool operator==(const FromSender&) const = default;
  };
  struct SenderDomain {
    std::string domain;
    bool operator==(const SenderDomain&) const = default;
  };
  struct KeywordMatch {
    std::vector<std::string> keywords;
    bool operator==(const KeywordMatch&) const = default;
  };
  struct FocusProject {
    std::string focus_id;
    bool operator==(const FocusProject&) const = default;
  };
  struct ThreadLine {
    std::string thread_id;
    bool operator==(const ThreadLine&) const = default;
  };
  // Every listed scope must hold.
  struct All {
    std::vector<WatchScope> scopes;
    bool operator==(const All&) const = default;
  };
  // At least one listed scope must hold.
  struct Any {
    std::vector<WatchScope> scopes;
    bool operator==(const Any&) const = default;
  };
  std::variant<FromSender, SenderDomain, KeywordMatch, FocusProject, ThreadLine, All, Any> v;
  bool operator==(const WatchScope&) const = default;
  TANDREL_JSON_ENTRY_POINTS(WatchScope)
};

// When an assignment counts as satisfied. Note the combinator order: any before all.
struct SuccessCondition {
  struct ReplyReceived {
    bool operator==(const ReplyReceived&) const = default;
  };
  struct ManualMark {
    bool operator==(const ManualMark&) const = default;
  };
  // The model judges the situation against the user's own description of success.
  struct AiJudgedSatisfied {
    std::string user_description;
    bool operator==(const AiJudgedSatisfied&) const = default;
    TANDREL_JSON_ENTRY_POINTS(AiJudgedSatisfied)
  };
  struct DeadlinePassed {
    bool operator==(const DeadlinePassed&) const = default;
  };
  // Satisfied when one member is.
  struct Any {
    std::vector<SuccessCondition> conditions;
    bool operator==(const Any&) const = default;
  };
  // Satisfied when every member is.
  struct All {
    std::vector<SuccessCondition> conditions;
    bool operator==(const All&) const = default;
  };
  std::variant<ReplyReceived, ManualMark, AiJudgedSatisfied, DeadlinePassed, Any, All> v;
  bool operator==(const SuccessCondition&) const = default;
  TANDREL_JSON_ENTRY_POINTS(SuccessCondition)

  // Succeeds, or fails with Validation "ai judged success condition requires user description
  // >= 10 chars" for the first ai_judged_satisfied condition (depth first, in list order) whose
  // description has fewer than 10 characters after trimming Unicode white space. Empty lists
  // pass.
  CoreResult<void> validate() const;
};

// What to do when a check finds the assignment unsatisfied.
struct UnmetAction {
  // Tell the user, with this urgency.
  struct NotifyUser {
    AskUrgency urgency;
    std::optional<std::string> message;
    bool operator==(const NotifyUser&) const = default;
    TANDREL_JSON_ENTRY_POINTS(NotifyUser)
  };
  // Prepare a follow-up mail to these recipients.
  struct DraftFollowUp {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::optional<std::string> context_hint;
    bool operator==(const DraftFollowUp&) const = default;
    TANDREL_JSON_ENTRY_POINTS(DraftFollowUp)
  };
  // Move the check later, at most the given number of times (none: no limit).
  struct Reschedule {
    int64_t lead_time_seconds;
    std::optional<uint32_t> max_reschedule_count;
    bool operator==(const Reschedule&) const = default;
    TANDREL_JSON_ENTRY_POINTS(Reschedule)
  };
  // Carry out the nested action as an escalation.
  struct Escalate {
    Box<UnmetAction> action;
    bool operator==(const Escalate&) const = default;
  };
  std::variant<NotifyUser, DraftFollowUp, Reschedule, Escalate> v;
  bool operator==(const UnmetAction&) const = default;
  TANDREL_JSON_ENTRY_POINTS(UnmetAction)
};

// Fields and kinds: the stored form and the readers of the five enumerations.

template <>
struct TaggedFields<EventTrigger> {
  static constexpr std::string_view name = "EventTrigger";
  template <class T = EventTrigger>
  static inline const auto kinds = std::tuple{
      newtype_kind("email_received_from_sender", &T::EmailReceivedFromSender::sender),
      newtype_kind("decision_item_resolved", &T::DecisionItemResolved::decision_id),
      newtype_kind("focus_project_due_at", &T::FocusProjectDueAt::focus_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(EventTrigger);

template <>
struct Fields<AssignmentTrigger::Before> {
  static constexpr std::string_view name = "AssignmentTrigger::Before";
  static constexpr bool object_only = true;
  template <class T = AssignmentTrigger::Before>
  static inline const auto list = std::tuple{
      required("deadline", &T::deadline),
      required("lead_time_seconds", &T::lead_time_seconds),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentTrigger::Before);

template <>
struct Fields<AssignmentTrigger::RecurringUntil> {
  static constexpr std::string_view name = "AssignmentTrigger::RecurringUntil";
  static constexpr bool object_only = true;
  template <class T = AssignmentTrigger::RecurringUntil>
  static inline const auto list = std::tuple{
      required("interval_seconds", &T::interval_seconds),
      required("until", &T::until),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentTrigger::RecurringUntil);

template <>
struct TaggedFields<AssignmentTrigger> {
  static constexpr std::string_view name = "AssignmentTrigger";
  template <class T = AssignmentTrigger>
  static inline const auto kinds = std::tuple{
      newtype_kind("at", &T::At::at),
      struct_kind<typename T::Before>("before"),
      struct_kind<typename T::RecurringUntil>("recurring_until"),
      newtype_kind("on_event", &T::OnEvent::event),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentTrigger);

template <>
struct TaggedFields<WatchScope> {
  static constexpr std::string_view name = "WatchScope";
  template <class T = WatchScope>
  static inline const auto kinds = std::tuple{
      newtype_kind("from_sender", &T::FromSender::address),
      newtype_kind("sender_domain", &T::SenderDomain::domain),
      newtype_kind("keyword_match", &T::KeywordMatch::keywords),
      newtype_kind("focus_project", &T::FocusProject::focus_id),
      newtype_kind("thread_line", &T::ThreadLine::thread_id),
      newtype_kind("all", &T::All::scopes),
      newtype_kind("any", &T::Any::scopes),
  };
};
TANDREL_JSON_EXTERN_CODEC(WatchScope);

template <>
struct Fields<SuccessCondition::AiJudgedSatisfied> {
  static constexpr std::string_view name = "SuccessCondition::AiJudgedSatisfied";
  static constexpr bool object_only = true;
  template <class T = SuccessCondition::AiJudgedSatisfied>
  static inline const auto list = std::tuple{
      required("user_description", &T::user_description),
  };
};
TANDREL_JSON_EXTERN_CODEC(SuccessCondition::AiJudgedSatisfied);

template <>
struct TaggedFields<SuccessCondition> {
  static constexpr std::string_view name = "SuccessCondition";
  template <class T = SuccessCondition>
  static inline const auto kinds = std::tuple{
      unit_kind<typename T::ReplyReceived>("reply_received", "ReplyReceived"),
      unit_kind<typename T::ManualMark>("manual_mark", "ManualMark"),
      struct_kind<typename T::AiJudgedSatisfied>("ai_judged_satisfied"),
      unit_kind<typename T::DeadlinePassed>("deadline_passed", "DeadlinePassed"),
      newtype_kind("any", &T::Any::conditions),
      newtype_kind("all", &T::All::conditions),
  };
};
TANDREL_JSON_EXTERN_CODEC(SuccessCondition);

template <>
struct Fields<UnmetAction::NotifyUser> {
  static constexpr std::string_view name = "UnmetAction::NotifyUser";
  static constexpr bool object_only = true;
  template <class T = UnmetAction::NotifyUser>
  static inline const auto list = std::tuple{
      required("urgency", &T::urgency),
      optional("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(UnmetAction::NotifyUser);

template <>
struct Fields<UnmetAction::DraftFollowUp> {
  static constexpr std::string_view name = "UnmetAction::DraftFollowUp";
  static constexpr bool object_only = true;
  template <class T = UnmetAction::DraftFollowUp>
  static inline const auto list = std::tuple{
      required("to", &T::to),
      required("cc", &T::cc),
      optional("context_hint", &T::context_hint),
  };
};
TANDREL_JSON_EXTERN_CODEC(UnmetAction::DraftFollowUp);

template <>
struct Fields<UnmetAction::Reschedule> {
  static constexpr std::string_view name = "UnmetAction::Reschedule";
  static constexpr bool object_only = true;
  template <class T = UnmetAction::Reschedule>
  static inline const auto list = std::tuple{
      required("lead_time_seconds", &T::lead_time_seconds),
      optional("max_reschedule_count", &T::max_reschedule_count),
  };
};
TANDREL_JSON_EXTERN_CODEC(UnmetAction::Reschedule);

template <>
struct TaggedFields<UnmetAction> {
  static constexpr std::string_view name = "UnmetAction";
  template <class T = UnmetAction>
  static inline const auto kinds = std::tuple{
      struct_kind<typename T::NotifyUser>("notify_user"),
      struct_kind<typename T::DraftFollowUp>("draft_follow_up"),
      struct_kind<typename T::Reschedule>("reschedule"),
      newtype_kind("escalate", &T::Escalate::action),
  };
};
TANDREL_JSON_EXTERN_CODEC(UnmetAction);

// Lists of terms from a parsed value: an array whose elements are read in order, the first bad
// element's error ending the read; anything else fails with "invalid type: ..., expected a
// sequence".
inline JsonResult<std::vector<WatchScope>> watch_scope_list_from_value(const JsonValue& v) {
  return from_json_value<std::vector<WatchScope>>(v);
}
inline JsonResult<std::vector<SuccessCondition>> success_condition_list_from_value(
    const JsonValue& v) {
  return from_json_value<std::vector<SuccessCondition>>(v);
}
inline JsonResult<std::vector<UnmetAction>> unmet_action_list_from_value(const JsonValue& v) {
  return from_json_value<std::vector<UnmetAction>>(v);
}

}  // namespace tandrel
