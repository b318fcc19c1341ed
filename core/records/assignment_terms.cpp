/*
 * Checks success conditions by walking their tree, and compiles the JSON codecs that the header
 * declares for the assignment terms.
 */
#include "core/records/assignment_terms.h"

#include "core/json/codec_impl.h"
#include "core/json/shape_impl.h"
#include "core/text/text_helpers.h"

namespace tandrel {

CoreResult<void> SuccessCondition::validate() const {
  if (const auto* ai = std::get_if<AiJudgedSatisfied>(&v)) {
    // Trimming comes before counting, so padding cannot reach the minimum: "  call Ann  " counts
    // as 8 and fails.
    if (char_count(trim_unicode_whitespace(ai->user_description)) < 10) {
      return unexpected(CoreError::Validation(
          "ai judged success condition requires user description >= 10 chars"));
    }
    return {};
  }
  // Stays null for kinds without nested conditions, which then pass; the variant holds one
  // alternative, so at most one of the two lookups sets it.
  const std::vector<SuccessCondition>* members = nullptr;
  if (const auto* any = std::get_if<Any>(&v)) members = &any->conditions;
  if (const auto* all = std::get_if<All>(&v)) members = &all->conditions;
  if (members) {
    for (const auto& m : *members) {
      // Recurses into nested lists and stops at the first failure, so later members go unchecked.
      if (auto ok = m.validate(); !ok) return ok;
    }
  }
  return {};
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(EventTrigger);
// Shapes are instantiated for the five tagged types only; payload records such as Before get entry
// points alone.
TANDREL_JSON_INSTANTIATE_SHAPE(EventTrigger);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentTrigger::Before);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentTrigger::RecurringUntil);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentTrigger);
TANDREL_JSON_INSTANTIATE_SHAPE(AssignmentTrigger);
TANDREL_JSON_DEFINE_ENTRY_POINTS(WatchScope);
TANDREL_JSON_INSTANTIATE_SHAPE(WatchScope);
TANDREL_JSON_DEFINE_ENTRY_POINTS(SuccessCondition::AiJudgedSatisfied);
TANDREL_JSON_DEFINE_ENTRY_POINTS(SuccessCondition);
TANDREL_JSON_INSTANTIATE_SHAPE(SuccessCondition);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UnmetAction::NotifyUser);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UnmetAction::DraftFollowUp);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UnmetAction::Reschedule);
TANDREL_JSON_DEFINE_ENTRY_POINTS(UnmetAction);
TANDREL_JSON_INSTANTIATE_SHAPE(UnmetAction);

}  // namespace tandrel
