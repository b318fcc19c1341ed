// The application service: the object behind the commands, the background tick and the chat tools
// that no feature service of its own has taken over yet. Built once by the composition root
// (app/compose/app_services.h) over the shared context and shared by reference count; its
// operations are spread over the feature folders and read the context's fields in place.
#pragma once

#include <chrono>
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
#include "app/mail/sync_holds.h"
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
class CloudService;
class DecisionService;
class FocusService;
class MemoryService;
class NotifyService;
class RuleService;
class SettingsService;
class ThreadService;
class WakeupService;

struct AgentAskDto;
struct FetchedAttachment;
// Assignment authoring and candidate decisions.
struct AssignmentCandidateDto;
struct UserAssignmentDto;
struct UserAssignmentInputDto;
// User assignments and their review.
struct AssignmentReviewInput;
struct AssignmentReviewOutcome;
struct RoutedTier;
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
  // channel list in line (the tick, the sync's intake, the AI pass). Set by the composition root
  // before the service is handed out.
  NotifyService& notify() const { return *notify_; }
  // The settings feature's service, for the operations here that store mailbox passwords, retry
  // the settings a start could not read or change a preference (the accounts, the tick, the chat
  // tools). Set by the composition root before the service is handed out.
  SettingsService& settings() const { return *settings_; }
  // The memory feature's service, for the operations here that review memory candidates or
  // run the aggregator (the agent's ask answers, the tick, the wake-ups). Set by the
  // composition root before the service is handed out.
  MemoryService& memory() const { return *memory_; }
  // The AI feature's service, for the operations here that summarise the inbox (the chat tools).
  // Set by the composition root before the service is handed out.
  AiService& ai() const { return *ai_; }
  // The asks feature's service, for the operations here that post or derive asks, show their
  // bubbles or count the ignored notifications (the assignment checks and authoring, the
  // wake-ups, the tick, the chat tools, the bubble actions). Set by the composition root before
  // the service is handed out.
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
  // change an item's status (the AI pass behind the mail intake, the agent's ask answers, the chat
  // tools). Set by the composition root before the service is handed out.
  DecisionService& decisions() const { return *decisions_; }
  // The thread-lines feature's service, for the operations here that refresh the thread lines
  // (the manual scan, the wake-ups, the chat tools). Set by the composition root before the
  // service is handed out.
  ThreadService& threads() const { return *threads_; }
  // The wake-up feature's service, for the operations here that place or cancel wake-ups (the
  // tick, the wake-up runner, assignments, the chat tools, decisions, threads). Set by the
  // composition root before the service is handed out.
  WakeupService& wakeups() const { return *wakeups_; }
  // The focus feature's service, for the operations here that save, archive or list focus
  // projects (the chat tools). Set by the composition root before the service is handed out.
  FocusService& focus() const { return *focus_; }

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
  // Ids of the outgoing messages being sent right now, so that a second send of one waits its
  // turn instead of sending twice.
  RwLock<std::set<std::string>> outgoing_in_flight;
  // The accounts being synced right now: a second sync of one waits for the first to end.
  MailboxSyncHolds mailbox_sync_holds;

  // --- mailbox accounts (app/mail/accounts.cpp) ---

  // A new paused account from the form, passwords moved to the credential store. Validation:
  // "邮箱地址不能为空", the address-taken text, "IMAP 端口必须大于 0"; store errors as Core.
  AppResult<MailboxAccountDto> add_mailbox_account(const MailboxDraftDto& input);
  // Rewrites the account's settings from the form; id, status, last seen UID and creation time
  // stay. NotFound "mailbox {id}" and the checks of add.
  AppResult<MailboxAccountDto> update_mailbox_account(const MailboxUpdateDto& input);
  // connected becomes paused; paused and error become connected. NotFound "mailbox {id}".
  AppResult<MailboxAccountDto> toggle_mailbox_account(const std::string& id);
  // Removes the account's stored mail and forgets its last seen UID; the count of mail events
  // removed. NotFound "mailbox {id}".
  AppResult<uint64_t> clear_mailbox_cache(const std::string& id);
  // Removes the account, its stored mail and its two passwords; the count of mail events
  // removed. NotFound "mailbox {id}".
  AppResult<uint64_t> delete_mailbox_account(const std::string& id);

  // --- outgoing drafts and sending (app/mail/drafts.cpp, app/mail/smtp_sending.cpp) ---

  // Creates a draft, or rewrites a draft or failed message (which becomes a draft). The checks
  // come first and a refused save stores nothing (Validation with the fixed texts; NotFound
  // "mailbox {id}"). The view shows the mailbox the stored message sends from.
  AppResult<OutgoingMessageDto> save_outgoing_draft(const OutgoingDraftInputDto& input);
  // One message's view, none when no message has the id.
  AppResult<std::optional<OutgoingMessageDto>> get_outgoing_message(const std::string& id);
  // Every message, newest update first, of the status the filter names ("all", blank, none or
  // an unknown word: every status).
  AppResult<std::vector<OutgoingMessageDto>> list_outgoing_messages(
      const std::optional<std::string>& status_filter);
  // Deletes a draft or failed message. NotFound "outgoing {id}"; Validation for sending/sent.
  AppResult<void> delete_outgoing_message(const std::string& id);
  // Sends a draft or failed message over SMTP, stores it as sent as soon as the server took it,
  // then files it in the Sent folder (a failed filing does not fail the send). A failed send
  // stores the message as failed with its error and returns that error.
  AppResult<OutgoingMessageDto> send_outgoing_message(const std::string& id);

  // --- AI reply drafting (app/mail/reply_drafting.cpp) ---

  // Drafts a reply to one stored mail with the reply composer (task compose_reply) and saves it
  // as a new outgoing draft; returns its view. NotFound "event {id}" / "mailbox {id}";
  // Validation "已拦截的邮件不支持回复起草" for ignored mail; BodyAuthorizationRequired (the event
  // id) for mail whose body the model may read but that has none; the routing error; the run's
  // error as Core (counted against the tier); Validation with the model's reason for a refusal
  // (noted "AI 拒绝起草回复"). A repeat with unchanged inputs calls no model and returns the
  // draft the earlier run saved while it is still a draft, else Validation
  // "本次起草命中幂等缓存，但本地未保留草稿；请编辑后另存为新草稿". Store and note failures as
  // Core; a draft saved before a failed note stays.
  AppResult<OutgoingMessageDto> generate_reply_draft(const GenerateReplyRequestDto& request);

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
  // The stored mail the AI has not processed yet, whatever its decision.
  AppResult<uint64_t> count_events_pending_ai();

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

  // --- mailbox sync, bodies on demand, first-scan summary (app/mail/mailbox_sync.cpp,
  // app/mail/bodies_on_demand.cpp, app/mail/first_scan.cpp, app/mail/sync_hooks.cpp) ---

  // Syncs the account with that id (NotFound "mailbox {id}"); IMAP and configuration failures
  // are results with ok false, store and audit failures are errors. While another sync of the
  // account runs, this one reports "queued" and waits for it to end. A sync that succeeded
  // delivers the reminders of its new mail before it reports "completed".
  AppResult<MailboxSyncDto> sync_mailbox_account_by_id(const std::string& id,
                                                       const SyncProgressSink& sink);
  // The same for the mail received since the day.
  AppResult<MailboxSyncDto> sync_mailbox_since(const std::string& id,
                                               std::chrono::year_month_day day,
                                               const SyncProgressSink& sink);
  // Syncs every account that is not paused, in ascending e-mail order, one after the other; an
  // account deleted while its sync waited is passed over. The first error ends the whole call.
  // The reminders of the new mail are delivered once, after the last account.
  AppResult<std::vector<MailboxSyncDto>> sync_all_mailboxes(const SyncProgressSink& sink);
  // Sync-all (with its one delivery), AI processing and a thread-line refresh, summed up in one
  // sentence.
  AppResult<std::string> run_manual_scan();
  // The body refetch of every full-caching account, once per database (marker audit row).
  AppResult<std::vector<RefetchSummaryDto>> refetch_bodies_once_at_startup();
  // Fetches the missing bodies of one mailbox's events again.
  AppResult<RefetchSummaryDto> refetch_mailbox_bodies(const std::string& mailbox_id);
  // Fetches one event's body on request; true when the event then has a body text.
  AppResult<bool> reveal_event_body(const std::string& event_id);
  // One attachment of an event, fetched from the server by its part path.
  AppResult<FetchedAttachment> load_event_attachment(const std::string& event_id,
                                                     const std::string& part_path);
  // The same attachment as Base64 for the page.
  AppResult<AttachmentBytesDto> fetch_event_attachment(const std::string& event_id,
                                                       const std::string& part_path);
  // The digest of the stored mail (optionally of one account); only a store read can fail.
  AppResult<FirstScanSummaryDto> build_first_scan_summary(
      const std::optional<std::string>& account_id);
  AppResult<FirstScanSummaryDto> first_scan_summary();

  // --- AI processing of stored mail (app/ai/ai_processing.cpp) ---

  // Reprocesses one stored event with the AI, then runs its decision extraction and the
  // notification dispatch (a failed dispatch is only noted "通知投递失败"); true on success,
  // which forgets the event's earlier AI failures. A failure is counted on the event
  // (count_ai_failure), whoever asked.
  // False, with nothing sent to the model, for an event whose decision a rule gave
  // (decided_by_rule) or that the rules now block or protect (it then takes their decision).
  // Fails with the reprocessing error (Core), a store error, the extraction error after its
  // fallback, or Validation kAiEventStillPending when the reprocessing left a pending event
  // unchanged. Waits for any other AI run over stored mail to end first.
  AppResult<bool> ai_process_event(const std::string& event_id);
  // Decision extraction with its fallback (see extract_decisions_with): false for an event
  // without an important or normal decision or without ai_processed_at, true when extraction
  // ran and succeeded, else the extraction's error after the event was made pending again.
  AppResult<bool> extract_decisions_or_fallback(const MailEvent& event);
  // One event on the user's request, reporting "processing" then "succeeded", "skipped" (false
  // returned, no note) or "failed"; NotFound "event {id}" (nothing reported) when no stored
  // event has the id.
  AppResult<bool> process_event_with_ai(const std::string& event_id, const AiProgressSink& sink);
  // Every event awaiting AI processing, those the automatic passes gave up on included (the
  // user asked), see process_pending_events; the count processed successfully.
  AppResult<uint64_t> process_unprocessed_with_ai(const AiProgressSink& sink);
  // The automatic batch ("background" or "manual-scan" as source) over the events
  // due_for_automatic_ai: 0 and nothing done while AI is off; a failed batch becomes the note
  // "自动 AI 处理失败" and 0. Only that note can fail. A run that finds mail to process reports
  // its steps to `sink` as process_pending_events does; one that finds none reports nothing.
  AppResult<uint64_t> auto_process_pending_with_ai(std::string_view source,
                                                   const AiProgressSink& sink = {});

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

  // --- user assignments: saving, listing and checking them, and the review of their success
  // (app/agent/user_assignments.cpp, app/agent/assignment_check.cpp,
  // app/agent/assignment_review.cpp) ---

  // Creates an assignment (input id absent or blank) or replaces the editable fields of the one
  // with that id (looked up untrimmed; it becomes active, keeps its history, checks and
  // completion, and gains the history entry edited "用户更新嘱托"). Title and instruction are
  // stored trimmed, blank links as none. Then: validation (Core Validation "assignment title must
  // be 1..=80 chars" or the success condition's text; nothing stored), the store, its pending
  // wake-ups cancelled, the trigger's next wake-up placed, the note "保存嘱托". Returns the view.
  // NotFound "assignment {id}"; store errors as Core; a failure after the store keeps the saved
  // assignment.
  AppResult<UserAssignmentDto> save_user_assignment(const UserAssignmentInputDto& input);
  // Every assignment in every status, most recently updated first. Store errors as Core.
  AppResult<std::vector<UserAssignmentDto>> list_user_assignments();
  // check_assignment of the id at the current time.
  AppResult<UserAssignmentDto> review_user_assignment(const std::string& id);
  // Checks one assignment at `now`: completed, dismissed and superseded ones come back unchanged
  // and unsaved. Otherwise the check is recorded (triggered, last_check_at, entry "ReviewAssignment
  // 检查") and the success condition decides: met completes it, saves it, posts the completion
  // ask and cancels its pending wake-ups; unmet runs its unmet actions (a notify_user of urgency
  // today when it has none) and saves it. NotFound "assignment {id}"; an evaluation or action
  // error is returned with nothing of the check saved (asks, drafts and wake-ups made stay).
  AppResult<UserAssignmentDto> check_assignment(const std::string& id, UtcTime now);
  // Carries out the unmet actions in order on the assignment (changed in place, not saved):
  // notify_user, draft_follow_up (a failed draft becomes a history entry and a failure ask),
  // reschedule (a wake-up now + max(lead, 60) s, or an ask once the history holds the limit of
  // "自动延期" entries, 3 by default) and escalate (its inner action alone, ending the list).
  // The first error ends it; what was posted or stored before it stays.
  AppResult<void> apply_unmet_actions(UserAssignment& assignment,
                                      const std::vector<UnmetAction>& actions, UtcTime now);
  // Drafts a follow-up reply to the latest mail in the assignment's scope with its instruction
  // and the hint, then marks the draft as the assignment's and, when given, sets its To and Cc
  // (repeats dropped). Returns the draft's id. Validation "没有可用于起草跟进的匹配邮件";
  // generate_reply_draft's errors; NotFound "outgoing {id}"; store errors as Core.
  AppResult<std::string> draft_assignment_follow_up(const UserAssignment& assignment,
                                                    const std::vector<std::string>& to,
                                                    const std::vector<std::string>& cc,
                                                    const std::optional<std::string>& context_hint);
  // Posts the nudge "嘱托「{title}」已判定完成。" (urgency whenever, no options). Errors of
  // creating or posting the ask.
  AppResult<void> post_assignment_completed_ask(const UserAssignment& assignment);
  // Posts the nudge "嘱托「{title}」检查失败：{text}" of urgency today (a long question is cut to
  // fit). Only a failure to store the ask is returned.
  AppResult<void> notify_assignment_check_failure(const UserAssignment& assignment,
                                                  std::string_view error_text);
  // Whether the assignment's success condition holds at `now` (any and all stop at their first
  // deciding member; an AI-judged member runs review_assignment_ai). The first failing member's
  // error is returned.
  AppResult<bool> evaluate_success_condition(const UserAssignment& assignment, UtcTime now);
  // The model's verdict on the description against the newest 12 mails in the assignment's
  // scope, on the tier review_assignment routes to; a failed fast-tier review that may escalate
  // is run once more on the capable tier, whose result (or error, e.g. Validation
  // "高级模型不可用") stands, without a note. A routing failure is noted "嘱托 AI 复核暂停" and a
  // review failure that is not escalated "嘱托 AI 复核失败" (category "protect"), each then
  // returned (a failed note in its place). Store errors as Core, without a note.
  AppResult<bool> review_assignment_ai(const UserAssignment& assignment,
                                       std::string_view user_description);
  // One review_assignment run on the route (never reused), its cost filled and stored, the
  // tier's failure or success recorded. The run's or the store's error as Core.
  AppResult<AssignmentReviewOutcome> run_assignment_review(RoutedTier routed,
                                                           const AssignmentReviewInput& input);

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

  // --- assignment authoring and candidate decisions (app/agent/assignment_authoring.cpp,
  // app/agent/assignment_approval.cpp) ---

  // Parses the trimmed sentence with the model into a pending candidate: a parse_assignment run
  // on the routed tier (never reused, cost completed and saved), the candidate stored, the
  // approval asks derived and an audit row "解析嘱托候选" written; returns the candidate's view.
  // Validation "嘱托描述不能为空" for a blank sentence, before anything is read or called; store
  // read errors as Core. A routing refusal, a failed run (counted on the tier) or a failed run
  // save writes the note "嘱托解析暂停" (category protect, target "parse-assignment") and
  // returns the error, or the note's own failure in its place. Later failures are returned
  // without a note; the run stays stored as succeeded.
  AppResult<AssignmentCandidateDto> parse_assignment_candidate(std::string_view utterance);
  // A pending candidate from the assignment form (its id ignored) and the sentence it came
  // from: rationale "用户显式提交的嘱托候选", confidence 1, run id "assignment_candidate:manual";
  // then the approval asks and the note "创建嘱托候选". Validation "嘱托原文不能为空",
  // "嘱托标题不能为空" or "嘱托说明不能为空", tested in that order; the candidate validation as
  // Core; store, ask and note failures as they come (what was stored before stays).
  AppResult<AssignmentCandidateDto> create_assignment_candidate(const UserAssignmentInputDto& input,
                                                                std::string_view source_utterance);
  // Derives the approval asks first (its failure is returned), then every candidate in every
  // status, newest created first.
  AppResult<std::vector<AssignmentCandidateDto>> list_assignment_candidates();
  // Turns a pending candidate into a new active assignment (history "created", then an edited
  // entry with the candidate's run id and "由候选 {id} 创建"), stored before the candidate is
  // marked approved; then the first assignment_check wake-up and the note "创建嘱托候选".
  // Returns the assignment's view. NotFound "assignment candidate {id}"; Validation
  // "该嘱托候选已经处理过" for a candidate that is not pending (nothing is made); the candidate
  // and assignment validation as Core. A failed assignment write leaves the candidate pending;
  // a failed mark leaves the assignment stored and the candidate pending; a failed wake-up or
  // note leaves both stored.
  AppResult<UserAssignmentDto> approve_assignment_candidate(const std::string& id);
  // Marks the candidate rejected whatever its status (an assignment made from it stays), then
  // notes "拒绝嘱托候选"; returns its view. NotFound "assignment candidate {id}"; store and note
  // failures as Core (the rejection stays when the note fails).
  AppResult<AssignmentCandidateDto> reject_assignment_candidate(const std::string& id);
  // Held while a candidate is checked, its assignment stored and the candidate marked (and
  // while one is rejected), so that two decisions on one candidate never both see it pending.
  // Store calls only, no network I/O, under it.
  std::mutex assignment_decision_mutex;

  // --- the AI status, the first-scan summary and the run rows over the snapshot's lists
  // (app/ai/ai_status.cpp, app/mail/first_scan.cpp; the snapshot is app/views/view_service.h) ---

  // The form of build_first_scan_summary over a list already read, so that one snapshot reads
  // each table once (the AI status and run rows have theirs on AiService). Never fails.
  FirstScanSummaryDto first_scan_summary_over(const std::vector<MailEvent>& all,
                                              const std::optional<std::string>& account_id);
};

}  // namespace tandrel
