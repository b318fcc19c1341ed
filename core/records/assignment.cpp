#include "core/records/assignment.h"

#include <algorithm>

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

}  // namespace tandrel
