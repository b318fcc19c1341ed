#include "core/records/assignment.h"

#include <algorithm>

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

CoreResult<void> validate_title_and_condition(std::string_view title,
                                              const SuccessCondition& condition) {
  const size_t n = char_count(trim_unicode_whitespace(title));
  if (n < 1 || n > 80) {
    return unexpected(CoreError::Validation("assignment title must be 1..=80 chars"));
  }
  return condition.validate();
}

// Deadlines, lead times and intervals come from user input and model output, so any int64 may
// arrive: the sums are checked, and none means the exact result lies beyond UtcTime's range.
std::optional<UtcTime> plus_seconds(UtcTime t, int64_t delta) {
  int64_t s = 0;
  if (__builtin_add_overflow(t.seconds, delta, &s)) return std::nullopt;
  return UtcTime{s, t.nanos};
}

std::optional<UtcTime> minus_seconds(UtcTime t, int64_t delta) {
  int64_t s = 0;
  if (__builtin_sub_overflow(t.seconds, delta, &s)) return std::nullopt;
  return UtcTime{s, t.nanos};
}

constexpr int64_t kMinRecurringIntervalSeconds = 60;

}  // namespace

CoreResult<void> UserAssignment::validate() const {
  return validate_title_and_condition(title, success_condition);
}

CoreResult<void> validate_assignment_candidate(const AssignmentCandidateDraft& draft) {
  // The draft is checked as the assignment it would become; of that, only the title and the
  // success condition are ever validated, so they are checked directly without building one.
  if (auto ok = validate_title_and_condition(draft.title, draft.success_condition); !ok) {
    return ok;
  }
  if (trim_unicode_whitespace(draft.source_utterance).empty()) {
    return unexpected(CoreError::Validation("assignment candidate source utterance is required"));
  }
  // Written so that NaN fails too.
  if (!(draft.parser_confidence >= 0.0f && draft.parser_confidence <= 1.0f)) {
    return unexpected(CoreError::Validation("assignment candidate confidence must be 0..=1"));
  }
  return {};
}

CoreResult<UserAssignment> UserAssignment::create(std::string title, std::string instruction,
                                                  AssignmentTrigger trigger, WatchScope watch_scope,
                                                  SuccessCondition success_condition,
                                                  std::vector<UnmetAction> on_unmet_actions,
                                                  AssignmentPriority priority) {
  const UtcTime now = now_utc();
  UserAssignment a;
  a.id = make_prefixed_id("assignment");
  a.title = std::move(title);
  a.instruction = std::move(instruction);
  a.trigger = std::move(trigger);
  a.watch_scope = std::move(watch_scope);
  a.success_condition = std::move(success_condition);
  a.on_unmet_actions = std::move(on_unmet_actions);
  a.priority = priority;
  a.status = AssignmentStatus::Active;
  a.created_at = now;
  a.updated_at = now;
  if (auto ok = a.validate(); !ok) return unexpected(std::move(ok).error());
  a.push_history(AssignmentEventKind::Created, std::nullopt, "created");
  return a;
}

void UserAssignment::push_history(AssignmentEventKind kind, std::optional<std::string> run_id,
                                  std::string_view note) {
  history.push_back(AssignmentHistoryEntry{now_utc(), kind, std::move(run_id), std::string(note)});
  updated_at = now_utc();
}

void UserAssignment::mark_completed(std::optional<std::string> run_id, std::string_view note) {
  status = AssignmentStatus::Completed;
  completed_at = now_utc();
  push_history(AssignmentEventKind::StatusChanged, std::move(run_id), note);
}

CoreResult<AssignmentCandidate> AssignmentCandidate::create(std::string created_by_run_id,
                                                            AssignmentCandidateDraft draft) {
  if (auto ok = validate_assignment_candidate(draft); !ok) return unexpected(std::move(ok).error());
  AssignmentCandidate c;
  c.id = make_prefixed_id("assignment_candidate");
  c.draft = std::move(draft);
  c.status = AssignmentCandidateStatus::Pending;
  c.created_by_run_id = std::move(created_by_run_id);
  c.created_at = now_utc();
  return c;
}

void AssignmentCandidate::set_review_status(AssignmentCandidateStatus new_status) {
  status = new_status;
  reviewed_at = now_utc();
}

std::optional<UtcTime> next_assignment_due(const UserAssignment& assignment, UtcTime now) {
  if (assignment.status != AssignmentStatus::Active &&
      assignment.status != AssignmentStatus::Triggered) {
    return std::nullopt;
  }
  const auto& trigger = assignment.trigger.v;
  if (const auto* at = std::get_if<AssignmentTrigger::At>(&trigger)) {
    if (at->at > now) return at->at;
    return std::nullopt;
  }
  if (const auto* before = std::get_if<AssignmentTrigger::Before>(&trigger)) {
    const int64_t lead = std::max<int64_t>(before->lead_time_seconds, 0);
    // The lead is not negative, so beyond the range means before every instant: not later than
    // `now`.
    const auto due = minus_seconds(before->deadline, lead);
    if (due && *due > now) return due;
    return std::nullopt;
  }
  if (const auto* rec = std::get_if<AssignmentTrigger::RecurringUntil>(&trigger)) {
    if (!(rec->until > now)) return std::nullopt;
    const int64_t step = std::max(rec->interval_seconds, kMinRecurringIntervalSeconds);
    const UtcTime base = assignment.last_check_at.value_or(assignment.created_at);
    // The step is positive, so beyond the range means after every instant: `until` is earlier.
    const auto next = plus_seconds(base, step);
    if (!next) return rec->until;
    return std::min(*next, rec->until);
  }
  return std::nullopt;  // on_event: no computed due time
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentHistoryEntry);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UserAssignment);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentCandidateDraft);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentCandidate);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ModelAssignmentReview);

}  // namespace tandrel
