/*
 * Prepares and runs the reviews. For a wake-up, the caller hashes the object from
 * wakeup_review_input, builds a request with that hash and calls one of four run functions, which
 * fill in fixed Chinese texts and let the harness record the result. The assignment review instead
 * gathers mails through the privacy gate and sends them to the model. All of them go through
 * run_harness_task and differ in the work, the output check and whether an earlier run may be
 * reused.
 */
#include "core/harness/review_tasks.h"

#include <utility>

#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Whitespace counts as blank: a body of three spaces trims to nothing and fails, just like an
// empty one.
CoreResult<void> check_notification(const ReviewOutcome& outcome) {
  if (trim_unicode_whitespace(outcome.title).empty() ||
      trim_unicode_whitespace(outcome.body).empty()) {
    return unexpected(CoreError::Validation("review outcome notification requires title and body"));
  }
  return {};
}

CoreResult<HarnessOutcome<ReviewOutcome>> run_notification_review(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    ReviewOutcome outcome) {
  // The outcome is ready before the run starts, so the work step merely hands it over. It moves
  // from the parameter and therefore can yield the text only once. The explicit return type wraps
  // the plain outcome in the result type the harness works with.
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&]() -> CoreResult<ReviewOutcome> { return std::move(outcome); }, check_notification);
}

}  // namespace

// The hash is taken over this object, so renaming, adding or dropping a key changes the hash for
// the same wake-up.
JsonValue wakeup_review_input(std::string_view wakeup_id, std::string_view kind,
                              std::string_view target_kind, std::string_view target_id,
                              JsonValue input) {
  JsonValue object = JsonValue::object();
  object.set("wakeup_id", wakeup_id);
  object.set("kind", kind);
  object.set("target_kind", target_kind);
  object.set("target_id", target_id);
  object.set("input", std::move(input));
  return object;
}

HarnessRequest wakeup_review_request(HarnessTaskType task, std::string event_id,
                                     std::string input_hash) {
  // The active items schema is the fallback: a task type other than the two tested below keeps it,
  // while the request still carries the type that was passed in.
  std::string_view schema = kReviewActiveItemsSchema;
  if (task == HarnessTaskType::ReviewFocusProject) schema = kReviewFocusProjectSchema;
  if (task == HarnessTaskType::ReviewSenderPattern) schema = kReviewSenderPatternSchema;
  // The values are positional and must follow the field order of HarnessRequest.
  return HarnessRequest{std::move(event_id),   std::move(input_hash),
                        std::string(schema),   30000,
                        AccessLevel::Metadata, task};
}

HarnessRequest assignment_review_request(std::string assignment_id, std::string input_hash) {
  return HarnessRequest{std::move(assignment_id),
                        std::move(input_hash),
                        std::string(kAssignmentReviewSchema),
                        60000,
                        AccessLevel::Metadata,
                        HarnessTaskType::ReviewAssignment};
}

CoreResult<HarnessOutcome<ReviewOutcome>> run_silent_thread_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    std::string_view thread_title) {
  // The 7 days are fixed wording, not computed here; the caller decides when a thread is quiet
  // enough. The text around the title keeps the body from being blank, even with an empty title.
  return run_notification_review(
      store, std::move(request), std::move(initial_cost),
      ReviewOutcome{"主线久未进展",
                    "主线「" + std::string(thread_title) + "」已经 7 天没有新进展，要不要看一下？",
                    true});
}

CoreResult<HarnessOutcome<ReviewOutcome>> run_deadline_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    std::string_view notification_text) {
  // Here the body is the caller's text alone, so this is the review whose check can fail.
  return run_notification_review(
      store, std::move(request), std::move(initial_cost),
      ReviewOutcome{"决断事项临近", std::string(notification_text), true});
}

CoreResult<HarnessOutcome<ReviewOutcome>> run_focus_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    std::string_view focus_title) {
  return run_notification_review(
      store, std::move(request), std::move(initial_cost),
      ReviewOutcome{"焦点接近目标时间",
                    "焦点「" + std::string(focus_title) + "」接近目标时间，要不要看一下？", true});
}

CoreResult<HarnessOutcome<ReviewOutcome>> run_sender_pattern_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    uint64_t ignored_count) {
  // With a count of 12 the body reads "近 30 天忽略 12 次". The last field is false, so unlike the
  // other three this review asks the user nothing. Both texts contain fixed words, so no blank
  // check is needed.
  ReviewOutcome outcome{"发件人模式复核", "近 30 天忽略 " + std::to_string(ignored_count) + " 次",
                        false};
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&]() -> CoreResult<ReviewOutcome> { return std::move(outcome); }, kNoOutputCheck);
}

std::optional<AssignmentReviewEvent> assignment_review_event(const PrivacyGate& gate,
                                                             const MailEvent& event) {
  GatedMail mail = gate.mail(event, AccessLevel::SanitizedSummary);
  // Mail the gate excludes drops out before any of its fields are copied.
  if (!mail.access.include) return std::nullopt;
  // The model sees a taste of each mail, never a whole stored preview.
  if (mail.preview) mail.preview = truncate_chars(*mail.preview, kAssignmentReviewPreviewChars);
  // Subject, sender and time come straight from the event; just the summary and preview are taken
  // from the gated copy, and stay unset where the gate withheld them.
  return AssignmentReviewEvent{event.id,
                               event.subject,
                               event.sender,
                               format_rfc3339(event.received_at),
                               std::move(mail.ai_summary),
                               std::move(mail.preview)};
}

CoreResult<HarnessOutcome<AssignmentReviewOutcome>> run_review_assignment_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, const AssignmentReviewInput& input) {
  return run_harness_task(
      store, std::move(request), std::move(initial_cost),
      [&] { return review_assignment(endpoint, input); },
      [](const AssignmentReviewOutcome& outcome) -> CoreResult<void> {
        // A verdict without a reason is refused, and a rationale of whitespace alone counts as
        // none.
        if (trim_unicode_whitespace(outcome.rationale).empty()) {
          return unexpected(CoreError::Validation("assignment review rationale is empty"));
        }
        return {};
      },
      HarnessReuse::Skip);
}

}  // namespace tandrel
