// The agent's own feature: what runs on the user's behalf between commands and what answers the
// user's replies to it. The background tick (its steps in app/agent/background_tick.cpp, the thread
// that drives it is BackgroundWorker in app/agent/background_tick.h), the due wake-ups the tick
// runs, the answers to agent asks (whose options approve or reject candidates, grant body access,
// apply held cloud changes or change a decision) and the responses to bubbles. It sits on top of
// the other features and reaches each only through the ports below; nothing else calls it but its
// commands, the worker and the shells. Built last by the composition root
// (app/compose/app_services.h) from the shared context and its ports.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_processing.h"
#include "app/error.h"
#include "app/mail/sync_progress.h"
#include "app/rw_lock.h"
#include "core/time/utc_time.h"

namespace tandrel {

enum class DecisionStatus;
enum class SyncDispatch;
struct AgentAsk;
struct AgentAskDto;
struct AgentWakeup;
struct AssignmentCandidateDto;
struct DecisionItemDto;
struct MailboxSyncRun;
struct RuleCandidateDraftDto;
struct RuleCandidateDto;
struct RuleDto;
struct ServiceContext;
struct ThreadRefreshSummaryDto;
struct UserAssignment;
struct UserAssignmentDto;
struct UserSettings;

// Its one lock, the tick time's, is taken alone; each step and answer runs under the locks of the
// operations it calls, in their order (app/settings/live_settings.h).
class AgentService {
 public:
  // What the agent calls of the other features, with the signatures of their operations, bound by
  // the composition root to the service that owns each.
  struct Ports {
    // Mail: the tick's sync of every watched mailbox, delivering as the caller says.
    std::function<AppResult<std::vector<MailboxSyncRun>>(const SyncSinks&, SyncDispatch)>
        sync_watched_mailboxes;
    // AI: the automatic pass over the mail waiting for it, whether the AI is on.
    std::function<AppResult<uint64_t>(std::string_view, const AiProgressSink&)>
        auto_process_pending_with_ai;
    std::function<bool()> ai_enabled;
    // Asks: the candidates' approval asks, posting one ask, the ignored notifications of a sender,
    // the bubbles of the open asks.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
    std::function<AppResult<void>(AgentAsk)> post_agent_ask;
    std::function<AppResult<uint64_t>(std::string_view, UtcTime)> recent_ignored_count;
    std::function<AppResult<uint64_t>()> show_ask_bubbles;
    // Assignments: deciding on a candidate, a check, telling the user a check failed.
    std::function<AppResult<UserAssignmentDto>(const std::string&)> approve_assignment_candidate;
    std::function<AppResult<AssignmentCandidateDto>(const std::string&)>
        reject_assignment_candidate;
    std::function<AppResult<UserAssignmentDto>(const std::string&, UtcTime)> check_assignment;
    std::function<AppResult<void>(const UserAssignment&, std::string_view)>
        notify_assignment_check_failure;
    // Chat: a session's one-time body access, the late report of a refresh the chat asked for.
    std::function<AppResult<void>(const std::string&, const std::string&, const std::string&)>
        grant_body_access_once;
    std::function<AppResult<void>(const std::string&, const std::string&,
                                  const std::expected<ThreadRefreshSummaryDto, std::string>&)>
        replay_thread_refresh_to_chat;
    // Cloud: the held changes applied or dropped.
    std::function<AppResult<void>(const std::string&)> approve_cloud_changes;
    std::function<AppResult<void>(const std::string&)> reject_cloud_changes;
    // Decisions: an item's status changed.
    std::function<AppResult<DecisionItemDto>(const std::string&, DecisionStatus)>
        set_decision_item_status;
    // Memory: deciding on a candidate, the notification-response aggregator.
    std::function<AppResult<void>(const std::string&)> approve_memory_candidate;
    std::function<AppResult<void>(const std::string&)> reject_memory_candidate;
    std::function<AppResult<uint64_t>()> run_notify_response_aggregator;
    // Notify: the tick's one delivery.
    std::function<AppResult<uint64_t>()> dispatch_notifications;
    // Rules: deciding on a candidate, the first-scan suggestions.
    std::function<AppResult<RuleDto>(const std::string&,
                                     const std::optional<RuleCandidateDraftDto>&)>
        approve_rule_candidate;
    std::function<AppResult<RuleCandidateDto>(const std::string&)> reject_rule_candidate;
    std::function<AppResult<uint64_t>()> suggest_first_scan_rules;
    // Settings: the settings a start could not read, tried again; a copy of the user settings
    // (the poll interval).
    std::function<bool()> retry_unreadable_settings;
    std::function<UserSettings()> user_settings;
    // Thread lines: a refresh.
    std::function<AppResult<ThreadRefreshSummaryDto>()> refresh_thread_lines;
    // Wake-ups: storing some, the backstop re-plan and its daily sweep.
    std::function<AppResult<uint64_t>(const std::vector<AgentWakeup>&)> schedule_wakeup;
    std::function<AppResult<uint64_t>()> fill_backstop_wakeups;
    std::function<AppResult<uint64_t>(UtcTime)> sweep_backstop_24h;
  };

  AgentService(std::shared_ptr<ServiceContext> context, Ports ports);
  AgentService(const AgentService&) = delete;
  AgentService& operator=(const AgentService&) = delete;

  // The shared context and the ports, for the tick's steps and the answer's effects, which are
  // file-local helpers of the agent's sources.
  const std::shared_ptr<ServiceContext>& context() const { return context_; }
  const Ports& ports() const { return ports_; }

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
  // bubble: open/opened leave the ask; ignore/ignored/dismissed dismiss an open ask (then the
  // candidate asks are derived);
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
  // The mailbox syncs report their stages and the ends of their intake to `sync_sinks` and the AI
  // pass its steps to `ai_sink` (none: to nobody), as a command's do; see
  // auto_process_pending_with_ai for an idle pass.
  AppResult<std::string> background_tick(const SyncSinks& sync_sinks = {},
                                         const AiProgressSink& ai_sink = {});
  // The seconds between two ticks: max(poll_seconds, 10). Never fails.
  uint64_t background_interval_secs() const;
  // When the last tick started: absent until the first one, which reads and sets it to tell a
  // catch-up tick. Open to the tests, which place a tick in the past.
  RwLock<std::optional<UtcTime>>& last_tick_at() { return last_tick_at_; }

 private:
  std::shared_ptr<ServiceContext> context_;
  Ports ports_;
  RwLock<std::optional<UtcTime>> last_tick_at_;
};

}  // namespace tandrel
