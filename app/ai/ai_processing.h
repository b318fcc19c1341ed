// AI processing of mail that is already stored: the progress records of a run, and the two
// steps of the service's operations that take their per-event work as a function, so that the
// order of progress records and the decision fallback do not depend on a model being reachable.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/mail_event.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct DecisionItem;
struct ServiceContext;

// Where an AI run stands: a batch starts queued and ends completed, and each of its events goes
// from processing to succeeded, skipped or failed; a run over one event reports only the event's.
enum class AiProgressStage { Queued, Processing, Succeeded, Skipped, Failed, Completed };

template <>
struct EnumNames<AiProgressStage> {
  static constexpr std::string_view name = "AiProgressStage";
  static constexpr std::array<std::string_view, 6> names = {"queued",  "processing", "succeeded",
                                                            "skipped", "failed",     "completed"};
};

// One step of AI processing, also the payload of the page event "ai_progress" (camelCase keys).
// eventId and subject are null on the records about the whole run.
struct AiProgressDto {
  std::optional<std::string> event_id;
  std::optional<std::string> subject;
  AiProgressStage stage = AiProgressStage::Queued;
  uint64_t processed = 0;
  uint64_t total = 0;
  bool done = false;
  bool ok = true;
  std::optional<std::string> error;

  bool operator==(const AiProgressDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(AiProgressDto)
};

template <>
struct Fields<AiProgressDto> {
  static constexpr std::string_view name = "AiProgressDto";
  template <class T = AiProgressDto>
  static inline const auto list = std::tuple{
      optional("eventId", &T::event_id),
      optional("subject", &T::subject),
      required("stage", &T::stage),
      required("processed", &T::processed),
      required("total", &T::total),
      required("done", &T::done),
      required("ok", &T::ok),
      optional("error", &T::error),
  };
};
TANDREL_JSON_EXTERN_CODEC(AiProgressDto);

// Receives each record by value on the processing thread, in order. An empty sink is skipped.
using AiProgressSink = std::function<void(AiProgressDto)>;

// The error of an event that AI processing left exactly as it was, still without
// ai_processed_at: nothing was done for it, so it must not count as processed.
inline constexpr std::string_view kAiEventStillPending = "AI 处理未完成，邮件仍待处理：{}";

// Held for the whole of an AI run over stored mail (a batch, or one event), so that a batch of
// the background tick and one of a command never work on the same events at once. Recursive,
// because a batch holding it processes each event through the single-event operation. A run
// that finds it held waits for it.
std::recursive_mutex& ai_processing_mutex();

// The one test of what AI processing still has to do, shared by the pending counts, the batch,
// the automatic passes and the single-mail request: the event has no ai_processed_at and it is
// either undecided (its AI path failed or never ran) or normal because no allow rule matched it
// (that mail goes to the model with its headers only, the level its rules give it).
bool awaits_ai_processing(const MailEvent& event);

// Whether an enabled rule gave the event a decision that stands: ignored, protected or
// notify-only (important) without ai_processed_at. AI processing never replaces such a
// decision, and ignored mail goes to no model at all. Never true together with
// awaits_ai_processing.
bool decided_by_rule(const MailEvent& event);

// How often the automatic passes (background tick, manual scan) try a mail whose AI processing
// fails, and how long they wait after each failure but the last: a mail that fails every time
// costs a few model calls, not a few on every pass. After the last the mail stays failed until
// the user asks for it (one event, or the batch of every unprocessed mail).
inline constexpr uint32_t kAiAutomaticAttempts = 3;
inline constexpr int64_t kAiRetryDelaySeconds[kAiAutomaticAttempts - 1] = {600, 3600};

// Whether the automatic passes have given up on the event: it still awaits AI processing and
// has failed kAiAutomaticAttempts times or more.
bool ai_processing_failed(const MailEvent& event);

// Whether an automatic pass at `now` takes the event: it awaits AI processing, has not failed
// for good, and its retry time (if any) is at or before now.
bool due_for_automatic_ai(const MailEvent& event, UtcTime now);

// Counts one failed AI pass on the event (in a change of the stored event): one more failed
// attempt, the error text, the retry time now + the delay for that attempt (none once the
// attempts are spent) and updated_at now.
void count_ai_failure(MailEvent& event, std::string error, UtcTime now);

// Whether reprocessing did anything for the event as stored after it: an unchanged outcome for
// an event that still has no ai_processed_at is Validation kAiEventStillPending (with its id).
AppResult<void> check_reprocessed(bool unchanged, const MailEvent& stored);

// Does one stored event; true when it went through the AI path, false when it was skipped.
// AiService::ai_process_event in the service.
using AiEventProcessor = std::function<AppResult<bool>(const std::string& event_id)>;

// Which events a batch takes: a user's request takes every event that awaits AI processing,
// failed ones included; an automatic pass only those due_for_automatic_ai; the first automatic
// pass after an AI pause every event the automatic passes have not given up on, whatever its
// retry time, since what failed while the model was down waited for the pause, not for itself.
enum class AiBatch { Requested, Automatic, Resumed };

// Whether `batch` takes the event at `now`.
bool batch_takes(AiBatch batch, const MailEvent& event, UtcTime now);

// The error of AI processing asked for while the AI is paused (AiService::ai_paused_until): no
// model is asked, nothing is counted on the mail, and the mail waits for the pause to end.
inline constexpr std::string_view kAiPaused =
    "AI 暂停中：模型连续失败，暂时停用；暂停结束后会自动处理等待的邮件，在系统设置里「检测 AI "
    "是否可用」成功可提前恢复";

// Asked before each event of a batch: the reason to stop the batch there (the AI paused), or none
// to go on. An empty one never stops it.
using AiBatchStop = std::function<std::optional<std::string>()>;

// The batch over the events that await AI processing (batch_takes, in list order, newest first):
// a "queued" record, "processing" then "succeeded", "skipped" or "failed" per event (a failure
// does not stop the batch), the summary note when anything succeeded or failed, and the
// "completed" record. When `stop` gives a reason before an event, that event and the rest are
// left as they are, and the "completed" record is not ok and carries the reason. Returns the
// count of successes; only the initial event read (nothing emitted) or the summary note (no
// "completed" record) fails it. Holds ai_processing_mutex throughout.
AppResult<uint64_t> process_pending_events(const ServiceContext& context,
                                           const AiProgressSink& sink,
                                           const AiEventProcessor& process_one,
                                           AiBatch batch = AiBatch::Requested,
                                           const AiBatchStop& stop = {});

// Runs a decision extraction for one event: the decision item the mail has or was given, none
// when it asks for no decision (DecisionService::extract_decision).
using DecisionExtractor =
    std::function<AppResult<std::optional<DecisionItem>>(const MailEvent& event)>;

// Decision extraction with its fallback: an event whose decision is important or normal, that
// has ai_processed_at and that no block rule matches now is eligible (else false, nothing called
// or written; a failed read of the rules is returned). A successful
// extraction gives true; a failed one makes the event pending again (decision pending, no
// ai_processed_at, so a later batch takes it up again), counts the failure on it
// (count_ai_failure), stores it, notes "决断抽取失败回退" and returns the extraction's error.
// Only the AI stamps ai_processed_at, so the decision it resets is always one the AI gave.
AppResult<bool> extract_decisions_with(const ServiceContext& context, const MailEvent& event,
                                       const DecisionExtractor& extract);

}  // namespace tandrel
