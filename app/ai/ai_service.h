// The AI feature's service: the AI processing of stored mail (one event, the batch over every
// pending event and the automatic pass of the background tick and the manual scan, each followed
// by the mail's decision extraction and the delivery of its reminders), the AI chain as the user
// sees it (both tiers' health with the recent run counts, the recorded harness runs as rows, the
// diagnostic probe) and the chat assistant's summary of the newest stored mail. It owns the AI
// runtime (app/ai/ai_runtime.h). Built by the composition root (app/compose/app_services.h) from
// the shared context, the runtime and the ports below, after the decision, notify and asks
// services it binds. The manual scan, the tick, the chat tools and the snapshot reach it through
// their ports; the AI commands take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_processing.h"
#include "app/ai/ai_runtime.h"
#include "app/ai/ai_status.h"
#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "app/stored/ai_form.h"
#include "app/stored/ai_settings_blob.h"
#include "core/json/value.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct AppServices;
struct DecisionItem;
struct ServiceContext;

// Takes the AI runtime's lock in its order (app/settings/live_settings.h). An AI run over stored
// mail holds ai_processing_mutex() (app/ai/ai_processing.h) throughout.
class AiService final : public AiSettingsSection {
 public:
  // What the AI processing needs of the decisions, notify and asks features, and the form save of
  // the settings store, with the signatures of their operations.
  struct Ports {
    // The decision item of one mail the AI decided: the one it has, or one extract_decision_item
    // run's outcome (none when the mail asks for no decision).
    DecisionExtractor extract_decision;
    // Delivers the due reminders through the live channels; the number attempted.
    std::function<AppResult<uint64_t>()> dispatch_notifications;
    // Gives every pending candidate without an open approval ask one (the memory candidates a
    // triage proposed); the count of asks made.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
    // Writes one AI key to the credential store (SettingsStore::store_secret, which refuses
    // while the stored settings cannot be read).
    std::function<AppResult<std::string>(CredentialKind kind, std::string_view account,
                                         std::string_view secret)>
        store_secret;
  };

  AiService(std::shared_ptr<ServiceContext> context, SharedAiRuntime ai_runtime, Ports ports);
  AiService(const AiService&) = delete;
  AiService& operator=(const AiService&) = delete;

  // Whether the AI is switched on. Never fails.
  bool ai_enabled() const;
  // While AI is on and mail cannot be classified only because a model tier's circuit is open
  // (task_paused_until for the classification): when that pause ends. None otherwise. While it
  // lasts the automatic passes send nothing to the model, and the first pass after it takes
  // every mail that waited. Never fails.
  std::optional<UtcTime> ai_paused_until() const;

  // --- the AI settings as stored (app/ai/ai_settings.cpp) ---

  // The settings feature's face (app/stored/settings_section.h):
  // One AI key (kind ai_capable, ai_fast or ai_vision, account "default") into the runtime. The
  // credential store's error text when the entry could not be read (noted "读取 AI 钥匙串失败"),
  // none when it was read, absent or blank.
  std::optional<std::string> load_setting_entry(CredentialKind kind, CredentialRead mode) override;
  // The AI section of the stored settings into the runtime: the endpoints (the main one is the
  // fast tier's), the switches (image recognition only with the AI on) and the task overrides.
  void take_stored_settings(const AppSettingsBlob& blob) override;
  // Refuses, changing nothing, a form that switches a remote AI on without a fast tier's key, or
  // image recognition without a vision key, neither typed nor stored (AppError::Validation).
  // Else the change with the AI section of the stored settings as it would leave it.
  AppResult<AiFormChecked> check_settings_form(const AiFormChange& change) const override;
  // The keys typed are stored first (fast, capable, vision; each while none before it failed),
  // then the tiers whose keys are stored, the switches and (when every key was stored) the task
  // overrides change in one write. A key that cannot be stored leaves its tier and the later ones
  // as they were, and its failure is returned after that write. Both in the AI key hold. The
  // take-back puts back what still holds what this write gave; the settling gives a tier this
  // save moved to another endpoint a clean record.
  AppResult<SectionApplied> apply_settings_form(AiFormChecked checked) override;
  // The AI fields of the settings screen. Never fails.
  AiSettingsShown settings_shown() const override;
  // The hold of the two writers of the AI tiers' keys, each across its credential store calls: a
  // settings save while it stores a new key and shows it in the runtime (apply_settings_form), a
  // cloud pull while it moves a tier's host (take_pulled_section) and removes that tier's key. So
  // the pull removes only the key that was stored for the host it moves away from, never one a save
  // stored meanwhile. No reader of the settings or the runtime waits on it. Taken before the
  // settings lock.
  std::unique_lock<std::mutex> hold_ai_keys();

  // --- the AI section of a cloud copy (app/ai/ai_settings.cpp) ---
  //
  // Both are called by the cloud pull inside its hold of the settings lock, so the copy's AI
  // section and its user settings are judged against the live ones at once, and in the AI key
  // hold; each takes the runtime's lock once. Neither writes to the credential store.

  // Takes a pulled AI section over: its endpoints, models and task overrides; a tier whose
  // requests would go to another host loses its key in the same write (listed in `moved`, whose
  // credential entries the pull removes). Switching the AI on, or image recognition (only with
  // the AI on), is held back for the user's approval instead.
  AiSectionPulled take_pulled_section(const AiSettingsBlob& ai);
  // The held AI fields of a cloud copy ({"enabled": true}, {"image_recognition_enabled": true}),
  // as the user approved them; image recognition only with the AI on.
  SectionApplied take_approved_section(const JsonValue& held);

  // --- AI processing of stored mail (app/ai/ai_processing.cpp) ---

  // Reprocesses one stored event with the AI, then runs its decision extraction, derives the
  // approval asks of the memory candidates it proposed and runs the notification dispatch (a
  // failed dispatch is only noted "通知投递失败"); true on success,
  // which forgets the event's earlier AI failures. A failure is counted on the event
  // (count_ai_failure), whoever asked.
  // False, with nothing sent to the model, for an event whose decision a rule gave
  // (decided_by_rule) or that the rules now block or protect (it then takes their decision).
  // Fails with the reprocessing error (Core), a store error, the extraction error after its
  // fallback, or Validation kAiEventStillPending when the reprocessing left a pending event
  // unchanged; Validation kAiPaused, with nothing sent or counted, while the AI is paused. Waits
  // for any other AI run over stored mail to end first.
  AppResult<bool> ai_process_event(const std::string& event_id);
  // One event on the user's request, reporting "processing" then "succeeded", "skipped" (false
  // returned, no note) or "failed"; NotFound "event {id}" (nothing reported) when no stored
  // event has the id.
  AppResult<bool> process_event_with_ai(const std::string& event_id, const AiProgressSink& sink);
  // Every event awaiting AI processing, those the automatic passes gave up on included (the
  // user asked), see process_pending_events; the count processed successfully. The batch stops,
  // leaving the rest untouched, where the AI is paused (its "completed" record then carries
  // kAiPaused). Mail that arrived while the AI was off is told of in one notice (see below).
  AppResult<uint64_t> process_unprocessed_with_ai(const AiProgressSink& sink);
  // The automatic batch ("background" or "manual-scan" as source) over the events
  // due_for_automatic_ai: 0 and nothing done while AI is off or paused; the first pass after a
  // pause takes the events of AiBatch::Resumed; a pause that begins during the batch stops it. A
  // failed batch becomes the note "自动 AI 处理失败" and 0. Only that note can fail. A run that
  // finds mail to process reports its steps to `sink` as process_pending_events does; one that
  // finds none reports nothing.
  //
  // Both batches tell of the mail that arrived while the AI was off (stored before the last
  // batch of this run that found it off) in one notice at the end of the batch, kAiBacklogTitle
  // with the number judged and the subjects of the important ones, instead of a notice for each
  // important mail: switching the AI on for a day's mail must not fire a bubble per mail. Where
  // the notice leaves this machine each mail it names is judged again as it is then. Its later
  // reminders (one the model set for a later time, a decision's deadline) are told as for any
  // mail. Other mail alerts at once.
  AppResult<uint64_t> auto_process_pending_with_ai(std::string_view source,
                                                   const AiProgressSink& sink = {});
  // The stored mail that still awaits AI processing (awaits_ai_processing): what the batch
  // would take. Mail whose decision a rule gave is not counted.
  AppResult<uint64_t> count_events_pending_ai();

  // --- AI chain status, run views and the diagnostic probe (app/ai/ai_status.cpp) ---

  // Both tiers' health, the run counts of the last 86400 s, the newest classification time and,
  // while AI is off, the events waiting for AI. Store read failures are returned.
  AppResult<AiRuntimeStatusDto> ai_runtime_status();
  // The newest max(limit, 1) harness runs as rows, newest run time first.
  AppResult<std::vector<RecentHarnessRunDto>> list_recent_harness_runs(uint64_t limit);
  // Every run of one mail event as rows, newest run time first; none for an unknown id.
  AppResult<std::vector<RecentHarnessRunDto>> event_harness_runs(const std::string& event_id);
  // The row of one run, with the focus hits of its newest audit row that carries them; a failed
  // audit read is returned.
  AppResult<RecentHarnessRunDto> build_recent_harness_run_dto(const HarnessRun& run);
  // Classifies a fixed in-memory message on the tier classify_importance routes to and writes
  // one audit note. With a settings form's AI part, the tiers it holds are tried (unsaved values
  // and a typed key included); without one, the stored ones. The probe tries the endpoint whatever
  // the remote-AI switch says and while the tier's breaker is open: it is how the user learns
  // whether the model answers, and a success closes the breaker. The result is counted on the tier
  // only when the endpoint tried (provider, base URL, model and key) is the one in use. A tier that
  // cannot be tried (no model name, no key) is a result naming what is missing. A failing chain
  // is a result with ok false; only a failed audit write is returned as an error.
  AppResult<AiDiagnosticProbeDto> ai_diagnostic_probe(
      const std::optional<AiFormInput>& form = std::nullopt);
  // The forms of ai_runtime_status and list_recent_harness_runs over lists already read, so that
  // one snapshot reads each table once. The first never fails; the rows fail with the audit read
  // of a run.
  AiRuntimeStatusDto ai_runtime_status_over(const std::vector<HarnessRun>& runs,
                                            const std::vector<MailEvent>& events);
  // The same with the mail waiting for the AI counted by the caller (awaits_ai_processing).
  AiRuntimeStatusDto ai_runtime_status_counted(const std::vector<HarnessRun>& runs,
                                               uint64_t awaiting_ai);
  AppResult<std::vector<RecentHarnessRunDto>> recent_harness_runs_over(std::vector<HarnessRun> runs,
                                                                       uint64_t limit);

  // --- recent-inbox summary (app/ai/inbox_summary.cpp) ---

  // The result object {"_cost", "events", "highlights", "summary"} for the newest `limit` events
  // (clamped to 1..30) that the privacy gate does not leave out, each with only the texts it
  // lets through. Fails with the routing error, Validation "近期邮箱摘要需要远程 AI 模型：…" (local
  // endpoint) or "近期邮箱摘要缺少 API 密钥：…" before any store read; then with
  // a store error, Core Adapter for transport failures and "近期邮箱摘要 API 返回 HTTP {status}:
  // {body}", and Validation for a reply that is not JSON, has no content or JSON object, does not
  // parse ("近期邮箱摘要输出格式错误: …") or has no summary ("近期邮箱摘要缺少 summary").
  AppResult<JsonValue> build_recent_inbox_summary(uint64_t limit);

 private:
  // What a batch tells in its one notice about the mail that waited for the AI.
  struct Backlog {
    // Stored at or before this time: the mail arrived while the AI was off.
    UtcTime arrived_by;
    uint64_t judged = 0;
    // The important ones, and their subjects, in the order they were judged.
    std::vector<std::string> important_ids;
    std::vector<std::string> important_subjects;
  };

  // ai_process_event, with the mail of `backlog` (when given) judged without a notice of its
  // own and counted there instead, and without the dispatch after it.
  AppResult<bool> process_event(const std::string& event_id, Backlog* backlog);
  // A batch of process_pending_events with its backlog notice, AI on or off as `ai_on` says.
  AppResult<uint64_t> process_batch(const AiProgressSink& sink, AiBatch batch, bool ai_on);
  // Takes note of whether a batch found the AI on, and returns the time by which mail that
  // arrived while it was off was stored: the last batch that found it off, once one has found it
  // on since. None while it is off, or when no batch of this run has found it off.
  std::optional<UtcTime> note_ai_switch(bool ai_on);
  // kAiPaused while the AI is paused, noting that mail waited for the pause; none otherwise.
  std::optional<std::string> paused_stop();
  // Whether mail waited for a pause since the last call (and forgets it).
  bool take_waited_pause();

  // The tests' handle reaches the runtime to set a scene up (app/tests/test_seams.h).
  friend const SharedAiRuntime& ai_runtime_of(const AppServices& services);

  std::shared_ptr<ServiceContext> context_;
  // The runtime it owns. It is made at start-up, before any service, since the core's classifier
  // routes every mail over it; the composition root hands the features that route a model task
  // only its read face (AiRuntimeView), which this service's own model calls go through too.
  SharedAiRuntime ai_runtime_;
  AiRuntimeView runtime_view_;
  Ports ports_;
  std::mutex ai_key_hold_;
  std::mutex switch_mutex_;
  std::optional<UtcTime> ai_seen_off_at_;
  std::optional<UtcTime> backlog_arrived_by_;
  // Set when mail waited for an AI pause, cleared by the first automatic pass after it.
  std::mutex pause_mutex_;
  bool pause_waited_ = false;
};

}  // namespace tandrel
