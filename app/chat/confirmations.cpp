#include <optional>
#include <utility>

#include "app/chat/chat_planning.h"
#include "app/chat/chat_service.h"
#include "app/chat/confirmation_gate.h"
#include "app/chat/direct_tool_calls.h"
#include "app/chat/tool_args.h"
#include "app/chat/tool_catalogue.h"
#include "app/service_context.h"
#include "core/store/store.h"

namespace tandrel {
namespace {

// The seq after the session's last stored turn (1 for a session without turns).
AppResult<uint32_t> next_seq(Store& store, const std::string& session_id) {
  auto turns = store.list_chat_turns(session_id);
  if (!turns) return unexpected(core_error(std::move(turns).error()));
  return turns->empty() ? 1u : turns->back().seq + 1;
}

}  // namespace

AppResult<ChatMessageResponseDto> ChatService::respond_chat_confirmation(
    const ChatConfirmationRequestDto& request,
    const std::function<void(const ChatTurnDto&)>& announce) {
  SqliteStore& store = *context_->core->store();
  // The answer is checked and recorded in one hold, so of two answers at once exactly one finds
  // the confirmation open; the other is told it was handled and writes nothing.
  std::optional<AppError> refused;
  std::optional<ToolCallSpec> pending;
  auto decided =
      store.modify_chat_turn(request.turn_id, [&](ChatTurn& turn) -> CoreResult<ChangeAction> {
        if (turn.session_id != request.session_id) {
          refused = AppError::NotFound("chat turn " + request.turn_id);
          return ChangeAction::Keep;
        }
        auto* confirmation = std::get_if<ChatContent::Confirmation>(&turn.content.v);
        if (!confirmation) {
          refused = AppError::Validation("该对话轮不是确认提示");
          return ChangeAction::Keep;
        }
        if (confirmation->decision && *confirmation->decision != ConfirmationDecision::Pending) {
          refused = AppError::Validation("这条确认已经处理过");
          return ChangeAction::Keep;
        }
        confirmation->decision =
            request.accept ? ConfirmationDecision::Accepted : ConfirmationDecision::Rejected;
        confirmation->decided_at = now_utc();
        pending = confirmation->pending_tool_call;
        return ChangeAction::Write;
      });
  if (!decided) return unexpected(core_error(std::move(decided).error()));
  if (!*decided) return unexpected(AppError::NotFound("chat turn " + request.turn_id));
  if (refused) return unexpected(std::move(*refused));

  // The seq the answer expects to start at; the store numbers each turn as it is written.
  auto seq = next_seq(store, request.session_id);
  if (!seq) return unexpected(std::move(seq).error());
  if (request.accept) {
    // The user has seen and accepted exactly this call: it runs as it was put to them.
    const ExchangeScope exchange(*this, request.session_id);
    auto ran = run_tool_call_with_summary(*this, request.session_id, *seq, pending->tool,
                                          pending->args, announce);
    if (!ran) return unexpected(std::move(ran).error());
  } else {
    ChatTurn answer = new_chat_turn(request.session_id, *seq, ChatRole::Assistant,
                                    {ChatContent::AssistantText{"好，已取消这次操作。", {}, {}}});
    if (auto r = append_and_announce_chat_turn(store, std::move(answer), announce); !r) {
      return unexpected(std::move(r).error());
    }
  }
  return chat_session_response(*this, request.session_id);
}

AppResult<ChatMessageResponseDto> ChatService::run_chat_suggested_action(
    const ChatSuggestedActionRequestDto& request,
    const std::function<void(const ChatTurnDto&)>& announce) {
  SqliteStore& store = *context_->core->store();
  auto sessions = store.list_chat_sessions(std::nullopt);
  if (!sessions) return unexpected(core_error(std::move(sessions).error()));
  const ChatSession* session = nullptr;
  for (const auto& s : *sessions) {
    if (s.id == request.session_id) session = &s;
  }
  if (!session) return unexpected(AppError::NotFound("chat session " + request.session_id));
  if (session->status == ChatSessionStatus::Archived) {
    return unexpected(AppError::Validation("归档对话不能执行建议动作"));
  }
  if (!is_suggestable_tool(request.tool)) {
    return unexpected(AppError::Validation("该工具不能作为建议动作执行"));
  }
  if (auto spec = tool_spec(request.tool); !spec) return unexpected(std::move(spec).error());
  if (auto checked = check_tool_args(request.tool, request.args); !checked) {
    return unexpected(std::move(checked).error());
  }
  if (auto closed = reject_pending_confirmations(request.session_id); !closed) {
    return unexpected(std::move(closed).error());
  }

  // The user's turn says what the click runs on what, whatever the button was labelled.
  const std::string label =
      suggested_action_label(request.tool, request.args, chat_record_namer(store));
  ChatTurn clicked =
      new_chat_turn(request.session_id, 0, ChatRole::User, {ChatContent::UserText{label}});
  if (auto stored = store.append_next_chat_turn(clicked); !stored) {
    return unexpected(core_error(std::move(stored).error()));
  }
  {
    const ExchangeScope exchange(*this, request.session_id);
    auto dispatched =
        dispatch_chat_tool_call(*this, request.session_id, clicked.seq + 1, request.tool,
                                request.args, announce, DirectCallSource::Clicked);
    if (!dispatched) return unexpected(std::move(dispatched).error());
  }
  return chat_session_response(*this, request.session_id);
}

}  // namespace tandrel
