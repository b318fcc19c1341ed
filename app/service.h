// The application service: the object behind the commands, the background tick and the chat tools
// that no feature service of its own has taken over yet. Built once by the composition root
// (app/compose/app_services.h) over the shared context and shared by reference count; its
// operations are spread over the feature folders and read the context's fields in place.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_processing.h"
#include "app/ai/ai_runtime.h"
#include "app/ai/ai_status.h"
#include "app/credentials/credential_store.h"
#include "app/error.h"
#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/mail/sync_progress.h"
#include "app/mail/transport_adapters.h"
#include "app/notify/adapters.h"
#include "app/notify/channels.h"
#include "app/rw_lock.h"
#include "app/service_context.h"
#include "app/settings/settings_blob.h"
#include "app/settings/webhook_settings.h"
#include "core/pipeline/core_engine.h"
#include "core/records/notification_event.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The feature services split out so far.
class AiService;
class AskService;
class AssignmentService;
class ChatService;
class CloudService;
class DecisionService;
class FocusService;
class MailService;
class MemoryService;
class NotifyService;
class RuleService;
class SettingsService;
class ThreadService;
class WakeupService;

struct AgentAskDto;

// The lock order of the shared context (app/service_context.h) holds for the service's own locks
// too.
class Service {
  // Only the composition root (app/compose/app_services.h) builds the service.
  struct Passkey {};
  friend struct AppServices;

 public:
  Service(Passkey, std::shared_ptr<ServiceContext> context);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The shared context, handed to the feature services built beside this one.
  const std::shared_ptr<ServiceContext>& context() const { return context_; }
  // The notify feature's service, for the operations here that deliver reminders or bring the
  // channel list in line (the tick, the sync's intake). Set by the composition root before the
  // service is handed out.
  NotifyService& notify() const { return *notify_; }
  // The settings feature's service, for the operations here that store mailbox passwords, retry
  // the settings a start could not read or change a preference (the accounts, the tick, the chat
  // tools). Set by the composition root before the service is handed out.
  SettingsService& settings() const { return *settings_; }
  // The memory feature's service, for the operations here that review memory candidates or
  // run the aggregator (the agent's ask answers, the tick, the wake-ups). Set by the
  // composition root before the service is handed out.
  MemoryService& memory() const { return *memory_; }
  // The AI feature's service, for the operations here that process stored mail with the AI,
  // show the AI chain or summarise the inbox (the tick, the manual scan, the mail intake, the
  // snapshot, the chat tools). Set by the composition root before the service is handed out.
  AiService& ai() const { return *ai_; }
  // The asks feature's service, for the operations here that post or derive asks, show their
  // bubbles or count the ignored notifications (the wake-ups, the tick, the chat tools, the
  // bubble actions) and for the snapshot, which lists the asks. Set by the composition root
  // before the service is handed out.
  AskService& asks() const { return *asks_; }
  // The cloud feature's service, for the operations here that apply or drop the held cloud
  // changes (the agent's ask answers). Set by the composition root before the service is handed
  // out.
  CloudService& cloud() const { return *cloud_; }
  // The rules feature's service, for the operations here that review rule candidates or propose
  // rules (the agent's ask answers, the tick, the mail intake). Set by the composition root
  // before the service is handed out.
  RuleService& rules() const { return *rules_; }
  // The decisions feature's service, for the operations here that extract a mail's decision or
  // change an item's status (the agent's ask answers, the chat tools). Set by the composition root
  // before the service is handed out.
  DecisionService& decisions() const { return *decisions_; }
  // The thread-lines feature's service, for the operations here that refresh the thread lines
  // (the manual scan, the wake-ups, the chat tools). Set by the composition root before the
  // service is handed out.
  ThreadService& threads() const { return *threads_; }
  // The wake-up feature's service, for the operations here that place or cancel wake-ups (the
  // tick, the wake-up runner, the chat tools, decisions, threads). Set by the composition root
  // before the service is handed out.
  WakeupService& wakeups() const { return *wakeups_; }
  // The focus feature's service, for the operations here that save, archive or list focus
  // projects (the chat tools). Set by the composition root before the service is handed out.
  FocusService& focus() const { return *focus_; }
  // The mail feature's service, for the operations here that sync mailboxes, draft or save a
  // reply or summarise the stored mail (the tick, the assignment follow-up draft, the chat tools,
  // the snapshot). Set by the composition root before the service is handed out.
  MailService& mail() const { return *mail_; }
  // The user assignments feature's service, for the operations here that check assignments or
  // decide on their candidates (the wake-up runner, the agent's ask answers, the chat tools). Set
  // by the composition root before the service is handed out.
  AssignmentService& assignments() const { return *assignments_; }
  // The chat feature's service, for the operations here that report a late thread-line refresh
  // to the chat or grant a session body access (the wake-up runner, the agent's ask answers). Set
  // by the composition root before the service is handed out.
  ChatService& chat() const { return *chat_; }

 private:
  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<NotifyService> notify_;
  std::shared_ptr<SettingsService> settings_;
  std::shared_ptr<MemoryService> memory_;
  std::shared_ptr<AiService> ai_;
  std::shared_ptr<AskService> asks_;
  std::shared_ptr<CloudService> cloud_;
  std::shared_ptr<RuleService> rules_;
  std::shared_ptr<DecisionService> decisions_;
  std::shared_ptr<ThreadService> threads_;
  std::shared_ptr<WakeupService> wakeups_;
  std::shared_ptr<FocusService> focus_;
  std::shared_ptr<MailService> mail_;
  std::shared_ptr<AssignmentService> assignments_;
  std::shared_ptr<ChatService> chat_;

 public:
  // --- the shared context's fields under their old names, so that the operations still on this
  // class read them in place; they go as those operations move to their feature's service ---
  std::shared_ptr<CoreEngine>& core;
  RwLock<UserSettings>& user_settings;
  SharedAiRuntime& ai_runtime;
  RwLock<std::vector<ChannelEntry>>& channels;
  std::shared_ptr<CredentialStore>& credentials;
  std::shared_ptr<ToastNotifier>& toast_notifier;
  std::shared_ptr<BubbleSink>& bubble_sink;
  std::shared_ptr<WebhookSender>& webhook_sender;
  RwLock<WebhookSettings>& webhook_settings;
  std::shared_ptr<MailSender>& mail_sender;
  std::shared_ptr<SentArchiver>& sent_archiver;
  RwLock<ServiceState>& state;
  std::string& app_version;

  // --- answering agent asks and bubble actions (app/agent/ask_answers.cpp,
  // app/agent/bubble_actions.cpp) ---

  // Answers the ask with the option of that key ("ack" for an ask without options) through the
  // channel "bubble", "sentinel" or "sentinel_list", "inline" or "inline_drawer", or "chat", and
  // returns its view. The ask is claimed as answered in one store hold before anything else
  // runs, so an ask that is answered, expired or superseded (also by an answer given at the
  // same moment) runs no side effect and fails with Core Validation "agent ask is already
  // terminal". Then the option's side effect runs; when it fails, its error is returned and the
  // ask is put back as it was (what the effect saved before failing stays). NotFound
  // "agent ask {id}", Validation "该回应选项不存在" and "unknown answer channel {text}" come
  // first; the effects fail with NotFound "candidate {id}", "wakeup {id}", "assignment {id}" or
  // "mail event {id}", store errors as Core, and the errors of the candidate approvals and
  // rejections, the decision item change and the body-access grant unchanged.
  AppResult<AgentAskDto> answer_agent_ask(const std::string& id, const std::string& option_key,
                                          const std::optional<std::string>& note,
                                          const std::string& answered_via);
  // The user's response to a bubble (the body of the three bubble commands; the two that open
  // the main window pass "opened"). The action is trimmed and ASCII-lower-cased. On an ask
  // bubble: open/opened leave the ask; ignore/ignored/dismissed dismiss an open ask;
  // timeout/timed_out/auto_dismiss return a shown ask to the list (pending, sentinel only);
  // any other word answers the ask with that option key through "bubble" (its errors returned,
  // the event then untouched). On another bubble the word must be one of open(ed),
  // ignore(d)/dismiss(ed), snooze(d), timeout/timed_out/auto_dismiss, else Validation
  // "未知气泡动作：{word}" with nothing recorded; a dismissal or timeout that brings the sender's
  // ignored notifications of 30 days to 5 places one sender_pattern_scan wake-up 300 s ahead,
  // unless the sender key already has one pending. The response is recorded on the event
  // (responded_at now; the first response's user_action stays), then an audit note
  // "询问气泡响应" or "通知响应". NotFound "notification event {id}", and "agent ask {id}" for
  // an option key whose ask is gone; store and note errors as Core (what was saved stays).
  AppResult<void> handle_bubble_action(const std::string& bubble_id, const std::string& action);

  // --- running due wake-ups and the background tick (app/agent/wakeup_runner.cpp,
  // app/agent/background_tick.cpp; the thread that drives the tick is BackgroundWorker in
  // app/agent/background_tick.h) ---

  // Runs one due wake-up at `now`, changing it in place (status superseded or cancelled,
  // fired_at, last_error; the caller stores it). A wake-up whose target had another wake-up
  // fired less than its min_gap_seconds ago becomes superseded (in a catch-up tick also
  // fired_at now, last_error "catch_up_collapsed" and the note "Agent 唤醒 catch-up 合并"); one
  // whose target is gone or closed becomes cancelled; both answer false. Otherwise the action of
  // its kind runs (a wake-up aimed at another kind of target does nothing) and the answer is
  // true: fire it. Store, review, ask, reminder, refresh, check and note errors are returned as
  // they come (what was stored before stays); a failed assignment check is told to the user
  // first.
  AppResult<bool> run_due_wakeup(AgentWakeup& wakeup, UtcTime now, bool catch_up);
  // One pass of the background work in its fixed order: catch-up detection, mailbox sync
  // (unreachable mailboxes are results, not errors), AI processing, the thread rescan after new
  // mail, ask maintenance, candidate asks, memory-candidate expiry, at most 50 due wake-ups
  // (a failing one is stored fired_with_error and noted "Agent 唤醒失败"; the others still
  // run), the backstop sweep, ask bubbles, notification dispatch (the one delivery of the tick,
  // the reminders of the new mail included), response aggregation, rule suggestions and
  // candidate asks again. Returns the summary "后台轮询完成：新增 {} 封，…" of ten
  // counters, or the first error of a step, which ends the tick (earlier steps stay done).
  // The mailbox syncs report their stages to `sync_sink` and the AI pass its steps to `ai_sink`
  // (none: to nobody), as a command's do; see auto_process_pending_with_ai for an idle pass.
  AppResult<std::string> background_tick(const SyncProgressSink& sync_sink = {},
                                         const AiProgressSink& ai_sink = {});
  // The seconds between two ticks: max(poll_seconds, 10). Never fails.
  uint64_t background_interval_secs() const;
};

}  // namespace tandrel
