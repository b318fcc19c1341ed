// The chat feature's service: the assistant's sessions and turns, a user message answered by the
// planner or a slash command, the user's answer to a confirmation, a clicked suggested action,
// the late report of a thread-line refresh the chat asked for, and the one-time permissions to
// quote a mail's body in one exchange of a session. The chat tools (app/chat/tool_executor.h) run
// through it and reach the other features only through the ports below. Built by the composition
// root (app/compose/app_services.h) from the shared context, the AI runtime's read face and its
// ports, before the application service, which is handed it for the operations still there that
// report a refresh to the chat or grant body access (the wake-up runner, the agent's ask answers);
// the chat commands take it.
//
// What an operation stored before a failure stays: a message, its turns and the confirmations it
// closed are separate writes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/error.h"
#include "app/rw_lock.h"

namespace tandrel {

class JsonValue;
enum class DecisionStatus;
struct AgentAsk;
struct AgentAskDto;
struct AssignmentCandidateDto;
struct ChatConfirmationRequestDto;
struct ChatMessageRequestDto;
struct ChatMessageResponseDto;
struct ChatSessionDto;
struct ChatSuggestedActionRequestDto;
struct ChatTurnDto;
struct ComposeDraft;
struct ComposedReply;
struct DecisionItem;
struct DecisionItemDto;
struct FocusProjectDto;
struct FocusProjectInputDto;
struct GenerateReplyRequestDto;
struct MailEvent;
struct OutgoingDraftInputDto;
struct OutgoingMessageDto;
struct RuleCandidateDto;
struct ServiceContext;
struct ThreadRefreshSummaryDto;
struct UserAssignmentDto;
struct UserAssignmentInputDto;

// The grant set has a lock of its own; the body check holds its read lock across the store's rule
// read, so the store's lock may be taken under it, never the other way round.
class ChatService {
 public:
  // What the chat tools need of the other features, with the signatures of their operations,
  // bound by the composition root to the service that owns each.
  struct Ports {
    // The focus projects: save one from its form, archive one.
    std::function<AppResult<FocusProjectDto>(const FocusProjectInputDto&)> save_focus_project;
    std::function<AppResult<FocusProjectDto>(const std::string&)> archive_focus_project;
    // The asks: the approval asks of the pending candidates (the count made), posting one ask,
    // dismissing one.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
    std::function<AppResult<void>(AgentAsk)> post_agent_ask;
    std::function<AppResult<AgentAskDto>(const std::string&)> dismiss_agent_ask;
    // The thread rescan that reports back to the session once the AI pass is done; false when
    // one is already pending.
    std::function<AppResult<bool>(const std::string&)> schedule_chat_thread_rescan;
    // A refresh of the thread lines.
    std::function<AppResult<ThreadRefreshSummaryDto>()> refresh_thread_lines;
    // One field of the user's preferences set from a JSON value.
    std::function<AppResult<void>(std::string_view, const JsonValue&)> update_user_preference;
    // The decisions: an item's status changed, a mail's decision extracted.
    std::function<AppResult<DecisionItemDto>(const std::string&, DecisionStatus)>
        set_decision_item_status;
    std::function<AppResult<std::optional<DecisionItem>>(const MailEvent&)> extract_decision;
    // The digest of the latest mail, at most `limit`.
    std::function<AppResult<JsonValue>(uint64_t)> build_recent_inbox_summary;
    // A rule sentence parsed into a pending rule candidate, which gets its approval ask.
    std::function<AppResult<RuleCandidateDto>(std::string_view)> parse_rule_utterance;
    // The user assignments: saving one, checking one now, parsing a sentence into a candidate,
    // a candidate from the form.
    std::function<AppResult<UserAssignmentDto>(const UserAssignmentInputDto&)> save_user_assignment;
    std::function<AppResult<UserAssignmentDto>(const std::string&)> review_user_assignment;
    std::function<AppResult<AssignmentCandidateDto>(std::string_view)> parse_assignment_candidate;
    std::function<AppResult<AssignmentCandidateDto>(const UserAssignmentInputDto&,
                                                    std::string_view)>
        create_assignment_candidate;
    // The outgoing mail: a draft saved; a reply composed by the model, then saved once the
    // chat has checked whom it goes to.
    std::function<AppResult<OutgoingMessageDto>(const OutgoingDraftInputDto&)> save_outgoing_draft;
    std::function<AppResult<ComposedReply>(const GenerateReplyRequestDto&)> compose_reply;
    std::function<AppResult<OutgoingMessageDto>(const std::string&, const std::string&,
                                                const ComposeDraft&)>
        save_composed_reply;
    // The stored mail the AI has not processed yet.
    std::function<AppResult<uint64_t>()> count_events_pending_ai;
  };

  ChatService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime, Ports ports);
  ChatService(const ChatService&) = delete;
  ChatService& operator=(const ChatService&) = delete;

  // The shared context, the AI runtime the model turns are routed over and the ports, for the
  // planner and the chat tools of this folder.
  ServiceContext& context() const { return *context_; }
  const AiRuntimeView& ai_runtime() const { return ai_runtime_; }
  const Ports& ports() const { return ports_; }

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
  // Runs a clicked suggested action: closes the open confirmations, stores as the user's turn
  // (not announced) what the call runs on what (suggested_action_label, not the button's text)
  // and dispatches the call, which waits for a confirmation unless it only reads
  // (clicked_action_confirmation). NotFound "chat session {id}",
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
  // "已允许本轮正文访问"; only the note can fail. The grant serves the session's exchange under
  // way, or else its next one, and ends with that exchange (ExchangeScope).
  AppResult<void> grant_body_access_once(const std::string& session_id, const std::string& scope,
                                         const std::string& target);
  // The grants given so far, for the body gate of the chat tools (session_granted_body) and for
  // tests; read it under its lock.
  const RwLock<std::set<std::string>>& body_access_grants() const { return body_access_grants_; }

  // One exchange of a session: the planner's answer to a message, an accepted confirmation's
  // call, a clicked suggested action. "仅本轮允许" means this exchange: when the scope is
  // dropped, the session's one-time grants (given before the exchange began or while it ran)
  // are gone. The operations of this service hold one while they answer.
  class ExchangeScope {
   public:
    ExchangeScope(ChatService& chat, std::string session_id)
        : chat_(chat), session_id_(std::move(session_id)) {}
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
    ~ExchangeScope() { chat_.end_body_access_grants(session_id_); }

   private:
    ChatService& chat_;
    std::string session_id_;
  };

 private:
  // Removes every one-time grant of the session. Never fails.
  void end_body_access_grants(const std::string& session_id);

  std::shared_ptr<ServiceContext> context_;
  // The read face of the AI runtime its model tasks are routed over (the AI service owns it).
  AiRuntimeView ai_runtime_;
  Ports ports_;
  // One-time body-read permissions, each "{session}:{scope}:{target}".
  RwLock<std::set<std::string>> body_access_grants_;
};

}  // namespace tandrel
