// The review tasks: what the assistant runs when it wakes itself up to look at something again.
// The four wake-up reviews (a quiet thread line, a near decision deadline, a focus project near
// its target time, a sender whose notifications keep being ignored) call no model: each turns
// its input into a ready notification. The assignment review asks the model whether a user
// assignment's success condition is met. Each runs as one harness run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/harness/harness.h"
#include "core/model/assignment_review_client.h"
#include "core/pipeline/privacy_gate.h"

namespace tandrel {

inline constexpr std::string_view kReviewActiveItemsSchema = "tandrel.review_active_items.v1";
inline constexpr std::string_view kReviewFocusProjectSchema = "tandrel.review_focus_project.v1";
inline constexpr std::string_view kReviewSenderPatternSchema = "tandrel.review_sender_pattern.v1";
inline constexpr std::string_view kAssignmentReviewSchema = "tandrel.assignment_review.v1";

// The notification a wake-up review hands the wake-up runner; with ask_user it becomes an agent
// ask.
struct ReviewOutcome {
  std::string title;
  std::string body;
  bool ask_user = false;
  bool operator==(const ReviewOutcome&) const = default;
};

// The object a wake-up review's input hash is taken over.
JsonValue wakeup_review_input(std::string_view wakeup_id, std::string_view kind,
                              std::string_view target_kind, std::string_view target_id,
                              JsonValue input);

// The request of a wake-up review of task type review_active_items, review_focus_project or
// review_sender_pattern: its schema, access level metadata, budget 30000 ms.
HarnessRequest wakeup_review_request(HarnessTaskType task, std::string event_id,
                                     std::string input_hash);

// The request of an assignment review: event id the assignment id, access level metadata,
// budget 60000 ms.
HarnessRequest assignment_review_request(std::string assignment_id, std::string input_hash);

// Each wake-up review returns the completed outcome, the reused earlier run (no outcome), the
// check's Validation "review outcome notification requires title and body" (only a blank
// deadline text can meet it), or a store error.
CoreResult<HarnessOutcome<ReviewOutcome>> run_silent_thread_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    std::string_view thread_title);
CoreResult<HarnessOutcome<ReviewOutcome>> run_deadline_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    std::string_view notification_text);
CoreResult<HarnessOutcome<ReviewOutcome>> run_focus_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    std::string_view focus_title);
CoreResult<HarnessOutcome<ReviewOutcome>> run_sender_pattern_review_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    uint64_t ignored_count);

// The most characters of a mail's preview the assignment review shows (then "...").
inline constexpr size_t kAssignmentReviewPreviewChars = 240;

// One matching mail as the assignment review may show it (it shows summaries and previews, a
// sanitized_summary task): its headers, and its AI summary and preview where the privacy gate
// lets them through, the preview cut to 240 characters and "...". None for mail the gate leaves
// out (ignored). Never fails.
std::optional<AssignmentReviewEvent> assignment_review_event(const PrivacyGate& gate,
                                                             const MailEvent& event);

// Runs review_assignment for the endpoint and input, always afresh (a review answers for the
// moment, so no earlier run stands in). Returns the outcome, the
// client's error or "assignment review rationale is empty" after recording the run as failed,
// or a store error.
CoreResult<HarnessOutcome<AssignmentReviewOutcome>> run_review_assignment_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const TierEndpoint& endpoint, const AssignmentReviewInput& input);

}  // namespace tandrel
