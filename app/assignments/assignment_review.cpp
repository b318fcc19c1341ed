// Whether a user assignment's success condition holds: the conditions decided from the record and
// the stored mail, and the AI review behind ai_judged_satisfied with its routing, its one
// escalation from the fast to the capable tier and its audit notes.
#include <utility>
#include <variant>

#include "app/ai/model_tiers.h"
#include "app/assignments/assignment_service.h"
#include "app/assignments/watch_scope.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "core/harness/review_tasks.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The most mails one review shows the model, newest first.
constexpr size_t kReviewEventLimit = 12;

// The moment a deadline_passed condition waits for; none for an event trigger.
std::optional<UtcTime> trigger_time(const AssignmentTrigger& trigger) {
  using T = AssignmentTrigger;
  if (const auto* at = std::get_if<T::At>(&trigger.v)) return at->at;
  if (const auto* before = std::get_if<T::Before>(&trigger.v)) return before->deadline;
  if (const auto* recurring = std::get_if<T::RecurringUntil>(&trigger.v)) return recurring->until;
  return std::nullopt;
}

AppResult<std::vector<MailEvent>> scoped_events(const ServiceContext& context,
                                                const UserAssignment& assignment) {
  auto events = context.core->store()->list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));
  return events_in_watch_scope(assignment, std::move(*events));
}

// Evaluates one condition of the assignment; members of any and all go through here too, each
// as though it were the whole condition.
AppResult<bool> evaluate(AssignmentService& service, const ServiceContext& context,
                         const UserAssignment& assignment, const SuccessCondition& condition,
                         UtcTime now) {
  using C = SuccessCondition;
  if (std::holds_alternative<C::ReplyReceived>(condition.v)) {
    auto events = scoped_events(context, assignment);
    if (!events) return unexpected(std::move(events).error());
    for (const MailEvent& event : *events) {
      if (event.received_at >= assignment.created_at) return true;
    }
    return false;
  }
  if (std::holds_alternative<C::ManualMark>(condition.v)) {
    return assignment.status == AssignmentStatus::Completed;
  }
  if (const auto* ai = std::get_if<C::AiJudgedSatisfied>(&condition.v)) {
    return service.review_assignment_ai(assignment, ai->user_description);
  }
  if (std::holds_alternative<C::DeadlinePassed>(condition.v)) {
    const auto due = trigger_time(assignment.trigger);
    return due && now >= *due;
  }
  if (const auto* any = std::get_if<C::Any>(&condition.v)) {
    for (const SuccessCondition& member : any->conditions) {
      auto met = evaluate(service, context, assignment, member, now);
      if (!met || *met) return met;
    }
    return false;
  }
  const auto& all = std::get<C::All>(condition.v);
  for (const SuccessCondition& member : all.conditions) {
    auto met = evaluate(service, context, assignment, member, now);
    if (!met || !*met) return met;
  }
  return true;
}

// Writes a "protect" note about the review and hands back `error`, or the note's own failure.
AppError noted(SqliteStore& store, std::string_view action, const AppError& error,
               const std::string& assignment_id) {
  if (auto r = record_audit_note(store, "protect", action, error.to_string(), assignment_id); !r) {
    return std::move(r).error();
  }
  return error;
}

}  // namespace

AppResult<bool> AssignmentService::evaluate_success_condition(const UserAssignment& assignment,
                                                              UtcTime now) {
  return evaluate(*this, *context_, assignment, assignment.success_condition, now);
}

AppResult<bool> AssignmentService::review_assignment_ai(const UserAssignment& assignment,
                                                        std::string_view user_description) {
  auto gate = context_->core->privacy_gate();
  if (!gate) return unexpected(core_error(std::move(gate).error()));
  auto events = context_->core->store()->list_mail_events();
  if (!events) return unexpected(core_error(std::move(events).error()));

  AssignmentReviewInput input{assignment.id,
                              assignment.title,
                              assignment.instruction,
                              std::string(trim_unicode_whitespace(user_description)),
                              {}};
  for (const MailEvent& event : *events) {
    if (input.events.size() == kReviewEventLimit) break;
    if (assignment.linked_mailbox_id && event.mailbox_id != *assignment.linked_mailbox_id) {
      continue;
    }
    // The scope is matched on what the model may see of the mail: a keyword found only in text
    // the gate keeps back does not bring the mail into the review.
    const MailAccess access = gate->access(event, AccessLevel::SanitizedSummary);
    if (!access.include ||
        !watch_scope_matches(assignment.watch_scope, mail_visible_to_model(event, access))) {
      continue;
    }
    if (auto shown = assignment_review_event(*gate, event)) input.events.push_back(*shown);
  }

  SqliteStore& store = *context_->core->store();
  auto routed = route_task(ai_runtime_, HarnessTaskType::ReviewAssignment);
  if (!routed) {
    return unexpected(noted(store, "嘱托 AI 复核暂停", routed.error(), assignment.id));
  }
  const AiTaskOverride configured = routed->route.task_override;

  auto first = run_assignment_review(std::move(*routed), input);
  if (first) return first->satisfied;

  if (configured.tier == ModelTier::Fast && configured.allow_escalate) {
    // One more attempt on the capable tier; its result stands, whatever the first failure was.
    auto capable = ai_runtime_.read([](const AiRuntime& runtime) {
      return request_for_tier(runtime, HarnessTaskType::ReviewAssignment, ModelTier::Capable,
                              std::nullopt, std::nullopt, std::nullopt);
    });
    if (!capable) return unexpected(std::move(capable).error());
    auto second = run_assignment_review(std::move(*capable), input);
    if (!second) return unexpected(std::move(second).error());
    return second->satisfied;
  }
  return unexpected(noted(store, "嘱托 AI 复核失败", first.error(), assignment.id));
}

AppResult<AssignmentReviewOutcome> AssignmentService::run_assignment_review(
    RoutedTier routed, const AssignmentReviewInput& input) {
  auto hash = harness_input_hash(input);
  if (!hash) return unexpected(core_error(std::move(hash).error()));

  const ModelTier tier = routed.route.tier;
  SqliteStore& runs = *context_->core->harness();
  auto outcome = run_on_tier(ai_runtime_, tier, [&] {
    auto ran = run_review_assignment_task(
        runs, assignment_review_request(input.assignment_id, *hash),
        HarnessRunCost::from_route(routed.route), routed.endpoint, input);
    if (ran && !ran->output) {
      // The task is never reused, so a run without an answer cannot stand for a verdict.
      ran = unexpected(CoreError::Harness("assignment review returned no outcome"));
    }
    return ran;
  });
  if (!outcome) return unexpected(core_error(std::move(outcome).error()));

  HarnessRun run = std::move(outcome->run);
  AssignmentReviewOutcome review = std::move(*outcome->output);
  assignment_review_run_cost(run.cost, routed.route.provider, routed.route.model, review, input);
  if (auto saved = save_tier_run(runs, run, ai_runtime_, tier); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  return review;
}

}  // namespace tandrel
