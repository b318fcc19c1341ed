// The harness tasks of one mail event's triage: memory retrieval, importance classification,
// action extraction, reminder creation and memory proposals. Each is one recorded run of its
// task type; only the classification calls a model (through the classifier interface), the
// others work on the store or on the classifier's proposals alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/harness/harness.h"
#include "core/pipeline/classifier_adapter.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"
#include "core/records/prompt_lines.h"
#include "core/records/reminder_task.h"
#include "core/store/store.h"

namespace tandrel {

inline constexpr std::string_view kMemoryRetrievalSchema = "tandrel.memory_retrieval.v1";
inline constexpr std::string_view kClassificationSchema = "tandrel.classification.v1";
inline constexpr std::string_view kActionExtractSchema = "tandrel.action_extract.v1";
inline constexpr std::string_view kReminderTaskSchema = "tandrel.reminder_task.v1";
inline constexpr std::string_view kMemoryCandidateSchema = "tandrel.memory_candidate.v1";

// What the action extraction works on: the classifier's proposals for one mail, with the
// mail's subject and sender for the fallback reminder text.
struct ActionExtractRequest {
  std::string subject;
  std::string sender;
  std::vector<ClassifiedActionItem> action_items;
  std::optional<ReminderDraft> reminder;
  std::vector<ModelMemoryCandidate> memory_candidates;
  // Important after the focus adjustment, or the rules asked for a task.
  bool important = false;
};

// The output of the action extraction.
struct ActionExtraction {
  std::vector<ClassifiedActionItem> action_items;
  std::vector<ModelMemoryCandidate> memory_candidates;
  std::optional<ReminderDraft> reminder;
  bool operator==(const ActionExtraction&) const = default;
};

// Runs retrieve_memory: the active memory items matching the filter (newest use first, at most
// max(limit, 1)) in their brief form. An empty list is a success. Returns the outcome or a
// store error (the run then failed).
CoreResult<HarnessOutcome<std::vector<MemoryContextItem>>> run_retrieve_memory_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const MemoryFilter& filter);

// Runs classify_importance: one classify call, its outcome validated. The classifier sees the
// request as the privacy gate lets it through at the run's access level: the event reduced to
// its headers (mail_headers_only), the texts and images above the level dropped. With
// HarnessReuse::Skip an earlier identical run is not reused (the caller needs an outcome).
// Returns the outcome, the classifier's or validation error (the run then failed), or a store
// error.
CoreResult<HarnessOutcome<ClassificationOutcome>> run_classify_importance_task(
    Store& store, HarnessRequest request, const ClassifierAdapter& classifier,
    const ClassificationRequest& classification, HarnessReuse reuse = HarnessReuse::Allowed);

// Runs extract_action: the classifier's reminder, else for important mail with action items a
// fallback reminder ("重要邮件：{subject}", "{sender}：{first item}", due now, bubble), else
// none. A reminder with a blank title or body fails with Validation "extracted reminder
// title/body is required".
CoreResult<HarnessOutcome<ActionExtraction>> run_extract_action_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const ActionExtractRequest& extraction);

// Runs create_reminder: stores a pending reminder of the draft for the event and returns it.
// A blank title fails with Validation "reminder title is required" and stores nothing.
CoreResult<HarnessOutcome<ReminderTask>> run_create_reminder_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const ReminderDraft& draft, const std::string& event_id);

// The most memory candidates one mail has: a reply may list any number of drafts, and the user
// is asked about a few things per mail at most.
inline constexpr size_t kMemoryCandidatesPerMail = 5;

// Runs propose_memory: stores one pending candidate per draft, in order, except a draft whose
// kind, title and summary equal those of a candidate the event already has (any status, any run)
// or of an earlier draft, and a draft about the same thing (same kind, title equal once trimmed
// and ASCII case is ignored) as a pending candidate of any mail, an earlier draft or an active
// memory item; the output holds only the candidates stored now. Once the event has
// kMemoryCandidatesPerMail candidates (from this run and earlier ones) the drafts left are not
// read. The first draft with a blank title (Validation "memory candidate title is required") or a
// confidence outside 0..1 (Validation "memory candidate confidence must be 0..1") fails the run;
// candidates stored before it stay. A store error fails it the same way.
CoreResult<HarnessOutcome<std::vector<MemoryCandidate>>> run_propose_memory_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const std::vector<ModelMemoryCandidate>& drafts, const std::string& event_id,
    const std::string& source_run_id);

}  // namespace tandrel
