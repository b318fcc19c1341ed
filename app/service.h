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
#include "app/views/memory_views.h"
#include "core/pipeline/core_engine.h"
#include "core/records/notification_event.h"
#include "core/time/utc_time.h"

namespace tandrel {

// The feature services split out so far.
class AiService;
class AskService;
class AssignmentService;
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
// Chat sessions and turns.
struct ChatSessionDto;
struct ChatTurnDto;
struct ChatMessageRequestDto;
struct ChatMessageResponseDto;
struct ChatConfirmationRequestDto;
struct ChatSuggestedActionRequestDto;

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
  // the settings a start could not read, show the settings view or change a preference (the
  // accounts, the tick, the snapshot, the chat tools). Set by the composition root before the
  // service is handed out.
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

  // --- the service's own fields ---
  // One-time body-read permissions, each "{session}:{scope}:{target}".
  RwLock<std::set<std::string>> body_access_grants;

  // --- chat sessions and turns (app/chat/chat_sessions.cpp) ---

  // Every session, active and archived, by descending last activity.
  AppResult<std::vector<ChatSessionDto>> list_chat_sessions();
  // The active session with the latest activity, or none.
  AppResult<std::optional<ChatSessionDto>> active_chat_session();
  // Archives the active session with the latest activity and returns it; none (nothing
  // written) when no session is active.
  AppResult<std::optional<ChatSessionDto>> archive_active_chat_session();
  // The session's turns by ascending seq; an unknown session gives an empty list.
  AppResult<std::vector<ChatTurnDto>> list_chat_turns(const std::string& session_id);
  // Every confirmation of the session still open (pending or undecided) becomes rejected, decided
  // now. The first failed update is returned; the turns updated before it stay updated.
  AppResult<void> reject_pending_confirmations(const std::string& session_id);

  // --- chat messages, confirmations, suggested actions and the delayed refresh replay
  // (app/chat/chat_send.cpp, confirmations.cpp, thread_refresh_replay.cpp) ---

  // Stores the user's message in the named session (blank id: the active one, created and
  // titled from the message when there is none), closes its open confirmations, lets the
  // planner answer (each turn after the user's announced) and returns the active session with
  // all its turns. Validation "消息不能为空" for a blank text, NotFound "chat session {id}",
  // Validation "归档对话不能继续追加消息"; the planner's error unchanged; NotFound "active chat
  // session" when no session is active afterwards. What was stored before a failure stays.
  AppResult<ChatMessageResponseDto> send_chat_message(
      const ChatMessageRequestDto& request,
      const std::function<void(const ChatTurnDto&)>& announce);
  // Records the user's answer to a confirmation turn (not announced); accepted runs its call
  // with a summary answer, rejected answers "好，已取消这次操作。". NotFound "chat turn {id}",
  // Validation "该对话轮不是确认提示" or "这条确认已经处理过" with nothing written; the run's
  // error (the decision stays accepted); NotFound "chat session {id}" at the end.
  AppResult<ChatMessageResponseDto> respond_chat_confirmation(
      const ChatConfirmationRequestDto& request,
      const std::function<void(const ChatTurnDto&)>& announce);
  // Runs a clicked suggested action: closes the open confirmations, stores the label as the
  // user's turn (not announced) and dispatches the call. NotFound "chat session {id}",
  // Validation "归档对话不能执行建议动作", "该工具不能作为建议动作执行" or the argument check's
  // error, each with nothing written; the dispatch's error.
  AppResult<ChatMessageResponseDto> run_chat_suggested_action(
      const ChatSuggestedActionRequestDto& request,
      const std::function<void(const ChatTurnDto&)>& announce);
  // Reports a late thread-line refresh (its summary, or the failure's display text) in the chat
  // session that asked for it: an assistant turn with up to 5 active thread-line cards, or a
  // nudge ask when the session is archived; then an audit note. A session that no longer exists
  // is no error and writes nothing. The first store, ask or posting error is returned.
  AppResult<void> replay_thread_refresh_to_chat(
      const std::string& session_id, const std::string& wakeup_id,
      const std::expected<ThreadRefreshSummaryDto, std::string>& outcome);

  // --- chat body access (app/chat/body_access.cpp) ---

  // Whether the chat session may read this mail's body: a grant of the session for the event or
  // its sender, else an enabled allow/ai_judge rule naming the sender, unless the mail is
  // protected or blocked (body_closed_to_rules). A failed rule read is returned as Core.
  AppResult<bool> body_access_granted(const std::string& session_id, const MailEvent& event);
  // Adds the session's grant for scope ("event" or "sender") and target, then notes
  // "已允许本轮正文访问"; only the note can fail.
  AppResult<void> grant_body_access_once(const std::string& session_id, const std::string& scope,
                                         const std::string& target);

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
