// The AI path of a mail event: memory retrieval, classification, action extraction, the
// reminder and the memory candidates, each one harness run, then the event's decision and AI
// fields. Entered from ingest for ai_judge and create_task mail and from reprocessing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/harness/triage_tasks.h"
#include "core/pipeline/core_engine.h"
#include "core/pipeline/ingest.h"
#include "core/pipeline/rule_evaluation.h"
#include "core/records/mail_event.h"
#include "core/records/mail_event_view.h"
#include "core/records/memory.h"
#include "core/records/prompt_lines.h"
#include "core/records/reminder_task.h"

namespace tandrel {

// Task inputs. Their compact JSON (fields in this order) is hashed into the run's input hash,
// so names, order and forms are fixed.
struct MemoryRetrievalInput {
  std::string event_id;
  std::string mailbox_id;
  std::string sender;
  std::optional<std::string> domain;
  std::vector<std::string> subject_keywords;
};

template <>
struct Fields<MemoryRetrievalInput> {
  static constexpr std::string_view name = "MemoryRetrievalInput";
  template <class T = MemoryRetrievalInput>
  static inline const auto list = std::tuple{
      required("event_id", &T::event_id),
      required("mailbox_id", &T::mailbox_id),
      required("sender", &T::sender),
      optional("domain", &T::domain),
      required("subject_keywords", &T::subject_keywords),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryRetrievalInput);

struct ClassificationInput {
  std::string event_id;
  std::string message_uid;
  std::optional<std::string> message_id;
  std::string subject;
  std::string sender;
  std::optional<std::string> body_text_hash;
  std::optional<std::string> sanitized_preview_hash;
  std::vector<ImageHashRef> image_hashes;
  std::vector<std::string> retrieved_memory_ids;
  std::vector<FocusVersion> focus_project_refs;
};

template <>
struct Fields<ClassificationInput> {
  static constexpr std::string_view name = "ClassificationInput";
  template <class T = ClassificationInput>
  static inline const auto list = std::tuple{
      required("event_id", &T::event_id),
      required("message_uid", &T::message_uid),
      optional("message_id", &T::message_id),
      required("subject", &T::subject),
      required("sender", &T::sender),
      optional("body_text_hash", &T::body_text_hash),
      optional("sanitized_preview_hash", &T::sanitized_preview_hash),
      required("image_hashes", &T::image_hashes),
      required("retrieved_memory_ids", &T::retrieved_memory_ids),
      required("focus_project_refs", &T::focus_project_refs),
  };
};
TANDREL_JSON_EXTERN_CODEC(ClassificationInput);

struct ActionExtractInput {
  std::string event_id;
  std::string classification_run_id;
};

template <>
struct Fields<ActionExtractInput> {
  static constexpr std::string_view name = "ActionExtractInput";
  template <class T = ActionExtractInput>
  static inline const auto list = std::tuple{
      required("event_id", &T::event_id),
      required("classification_run_id", &T::classification_run_id),
  };
};
TANDREL_JSON_EXTERN_CODEC(ActionExtractInput);

struct ReminderInput {
  std::string event_id;
  ReminderChannel channel = ReminderChannel::Bubble;
};

template <>
struct Fields<ReminderInput> {
  static constexpr std::string_view name = "ReminderInput";
  template <class T = ReminderInput>
  static inline const auto list = std::tuple{
      required("event_id", &T::event_id),
      required("channel", &T::channel),
  };
};
TANDREL_JSON_EXTERN_CODEC(ReminderInput);

struct MemoryCandidateInput {
  std::string event_id;
  std::string source_run_id;
  std::vector<ModelMemoryCandidate> drafts;
};

template <>
struct Fields<MemoryCandidateInput> {
  static constexpr std::string_view name = "MemoryCandidateInput";
  template <class T = MemoryCandidateInput>
  static inline const auto list = std::tuple{
      required("event_id", &T::event_id),
      required("source_run_id", &T::source_run_id),
      required("drafts", &T::drafts),
  };
};
TANDREL_JSON_EXTERN_CODEC(MemoryCandidateInput);

// Whether the triage tells of important mail at once with a notice of its own (new mail, a mail
// the user asked about), or leaves that to its caller, who tells of a whole batch at once (mail
// that waited for the AI to be switched on). A reminder the model set for a later time is stored
// either way.
enum class ImportantMailNotice { Own, ToldByCaller };

// Runs the AI path for a stored event at the access level of its rule evaluation, narrowed by
// the privacy gate (core/pipeline/privacy_gate.h) for the user's privacy setting. The outcome's
// rule_evaluation is always empty (ingest fills it in). A reused classification run leaves the
// event as handed in and gives unchanged true; an event not yet AI-processed is always classified
// afresh, so it never stays pending behind an earlier run. Important mail gets its notice as
// `notice` says. Any step's error ends the call; what was written before stays.
CoreResult<ProcessOutcome> run_ai_triage(const CoreEngine& engine, MailEvent event,
                                         EventPreviewProvider& preview_provider,
                                         const RuleEvaluation& evaluation,
                                         ImportantMailNotice notice = ImportantMailNotice::Own);

// Runs the rules (without recording hits) and the AI path again for one stored event. When the
// rules now block or protect the mail, the model is not asked: the event takes the rules'
// decision (ignored or protected) and the outcome has no classification_run_id. NotFound
// "mail event {id}" when no stored event has the id; store and triage errors as they are.
CoreResult<ProcessOutcome> reprocess_event_with_ai(
    const CoreEngine& engine, const std::string& event_id, EventPreviewProvider& preview_provider,
    ImportantMailNotice notice = ImportantMailNotice::Own);

// The action-extraction step for an event after its classification run. A reused run gives an
// empty extraction. Returns the task's or the store's error.
CoreResult<ActionExtraction> extract_event_actions(
    const CoreEngine& engine, const MailEvent& event, const std::string& classification_run_id,
    const std::vector<ClassifiedActionItem>& action_items,
    const std::optional<ReminderDraft>& reminder,
    const std::vector<ModelMemoryCandidate>& memory_candidates, bool important);

// The reminder of an event for a draft: the draft's channel is replaced by the context's
// reminder channel; an existing reminder of the event on that channel is returned as it is;
// otherwise the create_reminder task stores a new one (none when an identical earlier run is
// reused). Task and store failures are returned as they are.
CoreResult<std::optional<ReminderTask>> create_event_reminder(const CoreEngine& engine,
                                                              const std::string& event_id,
                                                              ReminderDraft draft);

// Stores the drafts as pending memory candidates of the event through the propose_memory task,
// created by `source_run_id` ("manual" when none). No drafts, or a reused run, give an empty
// list. Task and store failures are returned as they are.
CoreResult<std::vector<MemoryCandidate>> propose_event_memory_candidates(
    const CoreEngine& engine, const std::string& event_id,
    const std::optional<std::string>& source_run_id,
    const std::vector<ModelMemoryCandidate>& drafts);

// The reminder important mail gets when nothing better was proposed: "重要邮件：{subject}",
// "来自 {sender}", due now, on the bubble channel.
ReminderDraft default_important_mail_reminder(std::string_view sender, std::string_view subject);

}  // namespace tandrel
