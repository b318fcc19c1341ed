// User assignments ("嘱托"): standing instructions the assistant watches for, with their history;
// and assignment candidates: drafts parsed by the model that wait for the user's review. Both
// are stored as their JSON text (tables user_assignment and assignment_candidate) and read back
// strictly. The draft is also the shape of the assignment parser's model reply, read with the
// same strict reader; so is the assignment review's answer (ModelAssignmentReview).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/assignment_terms.h"
#include "core/records/json_entry.h"
#include "core/time/utc_time.h"

namespace tandrel {

// Life state of an assignment; only Active and Triggered are live for scheduling.
enum class AssignmentStatus {
  Active,
  Triggered,
  AwaitingUserResponse,
  Completed,
  Dismissed,
  Superseded
};
enum class AssignmentPriority { Top, Normal, Low };
// What a history entry records.
enum class AssignmentEventKind { Created, Edited, Checked, ActionExecuted, StatusChanged };
// Review state of a candidate.
enum class AssignmentCandidateStatus { Pending, Approved, Edited, Rejected, Expired };

template <>
struct EnumNames<AssignmentStatus> {
  static constexpr std::string_view name = "AssignmentStatus";
  static constexpr std::array<std::string_view, 6> names = {
      "active", "triggered", "awaiting_user_response", "completed", "dismissed", "superseded"};
};

template <>
struct EnumNames<AssignmentPriority> {
  static constexpr std::string_view name = "AssignmentPriority";
  static constexpr std::array<std::string_view, 3> names = {"top", "normal", "low"};
};

template <>
struct EnumNames<AssignmentEventKind> {
  static constexpr std::string_view name = "AssignmentEventKind";
  static constexpr std::array<std::string_view, 5> names = {"created", "edited", "checked",
                                                            "action_executed", "status_changed"};
};

template <>
struct EnumNames<AssignmentCandidateStatus> {
  static constexpr std::string_view name = "AssignmentCandidateStatus";
  static constexpr std::array<std::string_view, 5> names = {"pending", "approved", "edited",
                                                            "rejected", "expired"};
};

// One thing that happened to an assignment.
struct AssignmentHistoryEntry {
  UtcTime at;
  AssignmentEventKind kind = AssignmentEventKind::Created;
  std::optional<std::string> run_id;  // the harness run behind the event
  std::string note;

  bool operator==(const AssignmentHistoryEntry&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentHistoryEntry)
};

template <>
struct Fields<AssignmentHistoryEntry> {
  static constexpr std::string_view name = "AssignmentHistoryEntry";
  template <class T = AssignmentHistoryEntry>
  static inline const auto list = std::tuple{
      required("at", &T::at),
      required("kind", &T::kind),
      defaulted("run_id", &T::run_id, std::nullopt),
      required("note", &T::note),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentHistoryEntry);

struct UserAssignment {
  std::string id;  // prefix "assignment"
  std::string title;
  std::string instruction;
  AssignmentTrigger trigger;
  WatchScope watch_scope;
  SuccessCondition success_condition;
  std::vector<UnmetAction> on_unmet_actions;  // carried out in order
  AssignmentPriority priority = AssignmentPriority::Normal;
  AssignmentStatus status = AssignmentStatus::Active;
  std::optional<std::string> linked_focus_id;
  std::optional<std::string> linked_mailbox_id;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<UtcTime> last_check_at;  // the base of recurring triggers
  std::optional<std::string> last_check_run_id;
  std::optional<UtcTime> completed_at;
  std::vector<AssignmentHistoryEntry> history;  // in the order appended

  bool operator==(const UserAssignment&) const = default;
  TANDREL_JSON_ENTRY_POINTS(UserAssignment)

  // A new active assignment: a fresh "assignment" id, the arguments unchanged (the title is not
  // trimmed), no links, checks or completion, created_at and updated_at from one clock reading,
  // and one history entry (created, no run id, note "created"). Fails with the error of
  // validate(), making nothing.
  static CoreResult<UserAssignment> create(std::string title, std::string instruction,
                                           AssignmentTrigger trigger, WatchScope watch_scope,
                                           SuccessCondition success_condition,
                                           std::vector<UnmetAction> on_unmet_actions,
                                           AssignmentPriority priority);

  // Appends {now, kind, run_id, note} to the history, then sets updated_at from a second clock
  // reading, so it is never earlier than the new entry. Cannot fail.
  void push_history(AssignmentEventKind kind, std::optional<std::string> run_id,
                    std::string_view note);

  // Status completed, completed_at now, then a status_changed history entry with the run id and
  // note. Any previous status is accepted, so completing twice adds a second entry. Cannot fail.
  void mark_completed(std::optional<std::string> run_id, std::string_view note);

  // Succeeds, or fails with Validation: "assignment title must be 1..=80 chars" when the title
  // trimmed of Unicode white space has no character or more than 80; then the success
  // condition's own failure. Nothing else is checked; the assignment is never changed.
  CoreResult<void> validate() const;
};

template <>
struct Fields<UserAssignment> {
  static constexpr std::string_view name = "UserAssignment";
  template <class T = UserAssignment>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("title", &T::title),
      required("instruction", &T::instruction),
      required("trigger", &T::trigger),
      required("watch_scope", &T::watch_scope),
      required("success_condition", &T::success_condition),
      defaulted("on_unmet_actions", &T::on_unmet_actions, std::vector<UnmetAction>{}),
      required("priority", &T::priority),
      required("status", &T::status),
      defaulted("linked_focus_id", &T::linked_focus_id, std::nullopt),
      defaulted("linked_mailbox_id", &T::linked_mailbox_id, std::nullopt),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      defaulted("last_check_at", &T::last_check_at, std::nullopt),
      defaulted("last_check_run_id", &T::last_check_run_id, std::nullopt),
      defaulted("completed_at", &T::completed_at, std::nullopt),
      defaulted("history", &T::history, std::vector<AssignmentHistoryEntry>{}),
  };
};
TANDREL_JSON_EXTERN_CODEC(UserAssignment);

// A proposed assignment, as the assignment parser reads it from the user's words.
struct AssignmentCandidateDraft {
  std::string title;
  std::string instruction;
  AssignmentTrigger trigger;
  WatchScope watch_scope;
  SuccessCondition success_condition;
  std::vector<UnmetAction> on_unmet_actions;
  AssignmentPriority priority = AssignmentPriority::Normal;
  std::optional<std::string> linked_focus_id;
  std::optional<std::string> linked_mailbox_id;
  std::string rationale;  // the parser's reading, doubts included
  std::string source_utterance;
  float parser_confidence = 0;  // 0 to 1

  bool operator==(const AssignmentCandidateDraft&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentCandidateDraft)
};

template <>
struct Fields<AssignmentCandidateDraft> {
  static constexpr std::string_view name = "AssignmentCandidateDraft";
  template <class T = AssignmentCandidateDraft>
  static inline const auto list = std::tuple{
      required("title", &T::title),
      required("instruction", &T::instruction),
      required("trigger", &T::trigger),
      required("watch_scope", &T::watch_scope),
      required("success_condition", &T::success_condition),
      defaulted("on_unmet_actions", &T::on_unmet_actions, std::vector<UnmetAction>{}),
      required("priority", &T::priority),
      defaulted("linked_focus_id", &T::linked_focus_id, std::nullopt),
      defaulted("linked_mailbox_id", &T::linked_mailbox_id, std::nullopt),
      required("rationale", &T::rationale),
      required("source_utterance", &T::source_utterance),
      required("parser_confidence", &T::parser_confidence),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentCandidateDraft);

// Succeeds, or fails with Validation: first the draft's title and success condition as
// UserAssignment::validate checks them, then "assignment candidate source utterance is
// required" when the trimmed source utterance is empty, then "assignment candidate confidence
// must be 0..=1" when the confidence is outside 0 to 1 or not a number. The rationale is not
// examined.
CoreResult<void> validate_assignment_candidate(const AssignmentCandidateDraft& draft);

struct AssignmentCandidate {
  std::string id;  // prefix "assignment_candidate"
  AssignmentCandidateDraft draft;
  AssignmentCandidateStatus status = AssignmentCandidateStatus::Pending;
  std::string created_by_run_id;
  UtcTime created_at;
  std::optional<UtcTime> reviewed_at;  // the last review decision

  bool operator==(const AssignmentCandidate&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AssignmentCandidate)

  // A pending candidate with a fresh "assignment_candidate" id, the draft unchanged, created now
  // and not reviewed. The run id is the proposing run's, or "assignment_candidate:manual" for a
  // draft the user entered. Fails with the error of validate_assignment_candidate, making
  // nothing.
  static CoreResult<AssignmentCandidate> create(std::string created_by_run_id,
                                                AssignmentCandidateDraft draft);

  // Sets the status and stamps reviewed_at with the current time, whatever the old status
  // (setting the same status again moves reviewed_at). Cannot fail.
  void set_review_status(AssignmentCandidateStatus new_status);
};

template <>
struct Fields<AssignmentCandidate> {
  static constexpr std::string_view name = "AssignmentCandidate";
  template <class T = AssignmentCandidate>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("draft", &T::draft),
      required("status", &T::status),
      required("created_by_run_id", &T::created_by_run_id),
      required("created_at", &T::created_at),
      // Optional but not defaulted: the array form must still give it (null for none).
      optional("reviewed_at", &T::reviewed_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(AssignmentCandidate);

// The next moment the assignment is due, or none: none unless it is active or triggered; for
// `at` the trigger time if later than `now`; for `before` the deadline less the lead time (a
// negative lead counts as 0) if later than `now`; for `recurring_until` none once `until` is
// not later than `now`, else the earlier of `until` and the base (last check, else creation)
// plus the interval (at least 60 s), which may lie in the past (due at once); for `on_event`
// none. Never fails: a result beyond the range of UtcTime counts as before (`before`) or after
// (`recurring_until`) every representable instant.
std::optional<UtcTime> next_assignment_due(const UserAssignment& assignment, UtcTime now);

// The assignment review's answer from the model: whether the success condition is met and why.
// Unlike other model outputs it is read strictly: both members are required, since a review
// without either is a failed review, never one with a default. Read from text with from_json
// (object or the array [satisfied, rationale]; anything after the value fails as trailing
// characters).
struct ModelAssignmentReview {
  bool satisfied = false;
  std::string rationale;

  bool operator==(const ModelAssignmentReview&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ModelAssignmentReview)
};

template <>
struct Fields<ModelAssignmentReview> {
  static constexpr std::string_view name = "ModelAssignmentReview";
  template <class T = ModelAssignmentReview>
  static inline const auto list = std::tuple{
      required("satisfied", &T::satisfied),
      required("rationale", &T::rationale),
  };
};
TANDREL_JSON_EXTERN_CODEC(ModelAssignmentReview);

}  // namespace tandrel
