// The AI feature's processing of stored mail: one event, the batch over every pending event and
// the automatic run of the background tick and the manual scan.
#include "app/ai/ai_processing.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/ai/after_triage.h"
#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/pipeline/ai_triage.h"
#include "core/records/decision_item.h"
#include "core/records/record_id.h"
#include "core/reminder/backlog_notice.h"
#include "core/reminder/channel_mirror.h"
#include "core/store/event_preview_provider.h"
#include "core/text/text_helpers.h"
#include "core/util/try.h"

namespace tandrel {
namespace {

AppResult<void> write_note(const ServiceContext& context, std::string_view action,
                           std::string_view emphasis, std::string_view target) {
  return record_audit_note(*context.core->store(), "note", action, emphasis, target);
}

void emit(const AiProgressSink& sink, AiProgressDto dto) {
  if (sink) sink(std::move(dto));
}

AiProgressDto progress(const MailEvent* event, AiProgressStage stage, uint64_t processed,
                       uint64_t total, bool done, bool ok,
                       std::optional<std::string> error = std::nullopt) {
  AiProgressDto dto;
  if (event) {
    dto.event_id = event->id;
    dto.subject = event->subject;
  }
  dto.stage = stage;
  dto.processed = processed;
  dto.total = total;
  dto.done = done;
  dto.ok = ok;
  dto.error = std::move(error);
  return dto;
}

AppResult<std::optional<MailEvent>> find_stored_event(const ServiceContext& context,
                                                      const std::string& id) {
  TANDREL_TRY(event, context.core->store()->get_mail_event(id));
  return event;
}

}  // namespace

std::recursive_mutex& ai_processing_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool awaits_ai_processing(const MailEvent& event) {
  if (event.ai_processed_at) return false;
  // Undecided mail (its AI path failed or never ran), and mail no allow rule matched, which
  // ingest leaves normal on its headers until the AI has read them.
  return event.decision == MailDecision::Pending || event.decision == MailDecision::Normal;
}

bool decided_by_rule(const MailEvent& event) {
  return !event.ai_processed_at && !awaits_ai_processing(event);
}

bool ai_processing_failed(const MailEvent& event) {
  return awaits_ai_processing(event) && event.ai_failed_attempts >= kAiAutomaticAttempts;
}

bool due_for_automatic_ai(const MailEvent& event, UtcTime now) {
  if (!awaits_ai_processing(event) || ai_processing_failed(event)) return false;
  return !event.ai_retry_at || *event.ai_retry_at <= now;
}

void count_ai_failure(MailEvent& event, std::string error, UtcTime now) {
  // The count stops at its ceiling rather than wrapping back to a fresh set of attempts.
  if (event.ai_failed_attempts < std::numeric_limits<uint32_t>::max()) ++event.ai_failed_attempts;
  event.ai_last_error = std::move(error);
  if (event.ai_failed_attempts < kAiAutomaticAttempts) {
    event.ai_retry_at =
        UtcTime{now.seconds + kAiRetryDelaySeconds[event.ai_failed_attempts - 1], now.nanos};
  } else {
    event.ai_retry_at.reset();
  }
  event.updated_at = now;
}

bool batch_takes(AiBatch batch, const MailEvent& event, UtcTime now) {
  switch (batch) {
    case AiBatch::Requested:
      return awaits_ai_processing(event);
    case AiBatch::Automatic:
      return due_for_automatic_ai(event, now);
    case AiBatch::Resumed:
      return awaits_ai_processing(event) && !ai_processing_failed(event);
  }
  return false;
}

AppResult<void> check_reprocessed(bool unchanged, const MailEvent& stored) {
  // A replayed classification leaves the event as it was; when it was pending it still is, and
  // reporting it processed would hide that nothing happened to it.
  if (unchanged && !stored.ai_processed_at) {
    return unexpected(AppError::Validation(fmt::format(kAiEventStillPending, stored.id)));
  }
  return {};
}

AppResult<uint64_t> process_pending_events(const ServiceContext& context,
                                           const AiProgressSink& sink,
                                           const AiEventProcessor& process_one, AiBatch batch,
                                           const AiBatchStop& stop) {
  std::lock_guard lock(ai_processing_mutex());
  // What is due is told by the heads (the decision, the AI's marks and its retry time), and each
  // mail is read whole by its own processing: the bodies of every stored mail are not read for
  // the choice, which the automatic pass makes on every tick.
  TANDREL_TRY(heads, context.core->store()->shared_mail_event_heads());
  const UtcTime now = now_utc();
  std::vector<MailEvent> pending;
  for (const MailEvent& e : *heads) {
    if (batch_takes(batch, e, now)) pending.push_back(e);
  }
  // The batch changes the mail, and with it the heads: this share of them is not kept meanwhile.
  heads.reset();
  const uint64_t total = pending.size();
  emit(sink, progress(nullptr, AiProgressStage::Queued, 0, total, total == 0, true));

  uint64_t successes = 0;
  uint64_t failures = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> stopped;
  for (uint64_t i = 0; i < total; ++i) {
    // A pause that began meanwhile (the last failures opened a tier's circuit) ends the batch:
    // the rest would only fail one after the other without reaching a model.
    if (stop) stopped = stop();
    if (stopped) break;
    const MailEvent& event = pending[i];
    emit(sink, progress(&event, AiProgressStage::Processing, i, total, false, true));
    auto r = process_one(event.id);
    if (r && *r) {
      ++successes;
      emit(sink, progress(&event, AiProgressStage::Succeeded, i + 1, total, false, true));
    } else if (r) {
      emit(sink, progress(&event, AiProgressStage::Skipped, i + 1, total, false, true));
    } else {
      ++failures;
      last_error = r.error().to_string();
      emit(sink, progress(&event, AiProgressStage::Failed, i + 1, total, false, false, last_error));
    }
  }

  if (successes + failures > 0) {
    const std::string emphasis = failures > 0
                                     ? fmt::format("成功 {} 封，失败 {} 封", successes, failures)
                                     : fmt::format("{} 封", successes);
    if (auto r = write_note(context, "AI 处理未处理邮件", emphasis, "ai-batch"); !r) {
      return unexpected(r.error());
    }
  }
  emit(sink, progress(nullptr, AiProgressStage::Completed, successes, total, true,
                      failures == 0 && !stopped, stopped ? stopped : last_error));
  return successes;
}

AppResult<bool> extract_decisions_with(const ServiceContext& context, const MailEvent& event,
                                       const DecisionExtractor& extract) {
  const bool decided =
      event.decision == MailDecision::Important || event.decision == MailDecision::Normal;
  if (!decided || !event.ai_processed_at) return false;
  // Mail a block rule now matches is not extracted, and not made pending again for it either.
  TANDREL_TRY(gate, context.core->privacy_gate());
  if (!gate.access(event, AccessLevel::Body).include) return false;
  auto extracted = extract(event);
  if (extracted) return true;

  // Pending in both senses, so the batch, which takes only undecided mail, tries it again, and
  // with the failure counted, so that the automatic passes try it only a few times. Set on the
  // event as stored now, so that nothing written since is lost.
  const std::string error = extracted.error().to_string();
  auto reset = context.core->store()->modify_mail_event(
      event.id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
        live.decision = MailDecision::Pending;
        live.ai_processed_at.reset();
        count_ai_failure(live, error, now_utc());
        return ChangeAction::Write;
      });
  if (!reset) return unexpected(AppError::Core(std::move(reset).error()));
  if (auto r = write_note(context, "决断抽取失败回退", error, event.id); !r) {
    return unexpected(r.error());
  }
  return unexpected(extracted.error());
}

AiService::AiService(std::shared_ptr<ServiceContext> context, SharedAiRuntime ai_runtime,
                     Ports ports)
    : context_(std::move(context)),
      ai_runtime_(std::move(ai_runtime)),
      runtime_view_(ai_runtime_),
      ports_(std::move(ports)) {}

bool AiService::ai_enabled() const {
  return ai_runtime_->read([](const AiRuntime& ai) { return ai.enabled; });
}

std::optional<UtcTime> AiService::ai_paused_until() const {
  return ai_runtime_->read([](const AiRuntime& ai) -> std::optional<UtcTime> {
    if (!ai.enabled) return std::nullopt;
    return task_paused_until(ai, HarnessTaskType::ClassifyImportance);
  });
}

std::optional<std::string> AiService::paused_stop() {
  if (!ai_paused_until()) return std::nullopt;
  std::lock_guard lock(pause_mutex_);
  pause_waited_ = true;
  return std::string(kAiPaused);
}

bool AiService::take_waited_pause() {
  std::lock_guard lock(pause_mutex_);
  return std::exchange(pause_waited_, false);
}

namespace {

// Counts a failed AI pass on the stored event (nothing when it is gone) and gives back the
// failure; a store that cannot count it gives its own error instead.
AppError failed_ai_pass(const ServiceContext& context, const std::string& event_id,
                        AppError error) {
  const std::string text = error.to_string();
  auto counted = context.core->store()->modify_mail_event(
      event_id, [&](MailEvent& live) -> CoreResult<ChangeAction> {
        count_ai_failure(live, text, now_utc());
        return ChangeAction::Write;
      });
  if (!counted) return AppError::Core(std::move(counted).error());
  return error;
}

}  // namespace

AppResult<bool> AiService::ai_process_event(const std::string& event_id) {
  return process_event(event_id, nullptr);
}

AppResult<bool> AiService::process_event(const std::string& event_id, Backlog* backlog) {
  std::lock_guard lock(ai_processing_mutex());
  const std::shared_ptr<CoreEngine>& core = context_->core;
  // A decision a rule gave stands: the mail is not sent to the model and keeps it.
  TANDREL_TRY(before, find_stored_event(*context_, event_id));
  if (before && decided_by_rule(*before)) return false;
  // No model can be reached until the pause ends: the mail waits for it, and nothing is counted
  // against the mail for a call that was never made.
  if (auto paused = paused_stop()) return unexpected(AppError::Validation(std::move(*paused)));
  const bool waited = backlog && before && before->created_at <= backlog->arrived_by;

  // Every failure below is counted on the event (the extraction's fallback counts its own), so
  // that the automatic passes stop sending a mail that keeps failing back to the model.
  StoreEventPreviewProvider previews(core->store());
  auto outcome = reprocess_event_with_ai(
      *core, event_id, previews,
      waited ? ImportantMailNotice::ToldByCaller : ImportantMailNotice::Own);
  if (!outcome) {
    AppError failed =
        failed_ai_pass(*context_, event_id, AppError::Core(std::move(outcome).error()));
    // A failure that paused the AI: the mail waits for the pause's end with the rest.
    paused_stop();
    return unexpected(std::move(failed));
  }
  // The rules now block or protect the mail: they decided it, the model was not asked.
  if (!outcome->classification_run_id) return false;

  AfterTriage after_triage(*context_, ports_.extract_decision, ports_.derive_candidate_asks,
                           ports_.dispatch_notifications);
  TANDREL_TRY(event, find_stored_event(*context_, event_id));
  if (event) {
    if (auto r = check_reprocessed(outcome->unchanged, *event); !r) {
      return unexpected(failed_ai_pass(*context_, event_id, r.error()));
    }
    if (auto r = after_triage.settle(*event, !outcome->memory_candidates.empty()); !r) {
      return unexpected(r.error());
    }
    if (auto r = after_triage.ask(); !r) return unexpected(r.error());
    if (waited) {
      ++backlog->judged;
      if (event->decision == MailDecision::Important) {
        backlog->important_ids.push_back(event->id);
        backlog->important_subjects.push_back(event->subject);
      }
      // The batch tells of it at its end, with the rest of the mail that waited.
      return true;
    }
  }

  if (auto r = after_triage.deliver(event_id); !r) return unexpected(r.error());
  return true;
}

AppResult<bool> AiService::process_event_with_ai(const std::string& event_id,
                                                 const AiProgressSink& sink) {
  TANDREL_TRY(event, find_stored_event(*context_, event_id));
  if (!event) return unexpected(AppError::NotFound(fmt::format("event {}", event_id)));
  const MailEvent& e = *event;

  emit(sink, progress(&e, AiProgressStage::Processing, 0, 1, false, true));
  auto r = ai_process_event(event_id);
  if (!r) {
    emit(sink, progress(&e, AiProgressStage::Failed, 0, 1, true, false, r.error().to_string()));
    return unexpected(r.error());
  }
  if (!*r) {
    emit(sink, progress(&e, AiProgressStage::Skipped, 1, 1, true, true));
    return false;
  }
  if (auto n = write_note(*context_, "AI 处理邮件", e.subject, event_id); !n)
    return unexpected(n.error());
  emit(sink, progress(&e, AiProgressStage::Succeeded, 1, 1, true, true));
  return true;
}

std::optional<UtcTime> AiService::note_ai_switch(bool ai_on) {
  std::lock_guard lock(switch_mutex_);
  if (!ai_on) {
    ai_seen_off_at_ = now_utc();
    return std::nullopt;
  }
  if (ai_seen_off_at_) {
    backlog_arrived_by_ = ai_seen_off_at_;
    ai_seen_off_at_.reset();
  }
  return backlog_arrived_by_;
}

AppResult<uint64_t> AiService::process_batch(const AiProgressSink& sink, AiBatch batch,
                                             bool ai_on) {
  std::optional<Backlog> backlog;
  if (const auto arrived_by = note_ai_switch(ai_on)) backlog = Backlog{*arrived_by, 0, {}, {}};
  auto count = process_pending_events(
      *context_, sink,
      [&](const std::string& id) { return process_event(id, backlog ? &*backlog : nullptr); },
      batch, [this] { return paused_stop(); });
  // Told even when the batch's summary note failed: the mail it judged was told of nowhere else.
  if (backlog && !backlog->important_subjects.empty()) {
    const std::string notice_id = make_prefixed_id("ai-backlog");
    if (auto r = post_reminder(*context_->core->store(), notice_id,
                               ai_backlog_notice(backlog->judged, std::move(backlog->important_ids),
                                                 backlog->important_subjects));
        !r) {
      return unexpected(AppError::Core(std::move(r).error()));
    }
    if (auto r = deliver_after_triage(*context_, ports_.dispatch_notifications, notice_id); !r) {
      return unexpected(r.error());
    }
  }
  return count;
}

AppResult<uint64_t> AiService::process_unprocessed_with_ai(const AiProgressSink& sink) {
  return process_batch(sink, AiBatch::Requested, ai_enabled());
}

AppResult<uint64_t> AiService::auto_process_pending_with_ai(std::string_view source,
                                                            const AiProgressSink& sink) {
  if (!ai_enabled()) {
    note_ai_switch(false);
    return uint64_t{0};
  }
  // While paused, a pass would only fail every due mail without reaching a model and spend the
  // mail's attempts on the model's outage.
  if (paused_stop()) return uint64_t{0};
  const AiBatch batch = take_waited_pause() ? AiBatch::Resumed : AiBatch::Automatic;
  // Most automatic passes find nothing due; a page re-reads its snapshot when a run ends, so a
  // run over no mail is not reported at all rather than once a tick.
  AiProgressSink busy_only;
  if (sink) {
    busy_only = [&sink](AiProgressDto dto) {
      if (dto.total > 0) sink(std::move(dto));
    };
  }
  auto count = process_batch(busy_only, batch, true);
  if (count) return count;
  if (auto r = write_note(*context_, "自动 AI 处理失败", count.error().to_string(), source); !r) {
    return unexpected(r.error());
  }
  return uint64_t{0};
}

AppResult<uint64_t> AiService::count_events_pending_ai() {
  // Counted from the heads: whether a mail waits is its decision and the AI's mark alone.
  TANDREL_TRY(heads, context_->core->store()->shared_mail_event_heads());
  const MailHeads& events = *heads;
  return static_cast<uint64_t>(std::count_if(events.begin(), events.end(), awaits_ai_processing));
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiProgressDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AiProgressDto);

}  // namespace tandrel
