/*
 * Takes one typed message from validation to the redrawn conversation. The text is checked and a
 * session picked before the message is stored; the planner then writes its turns after it, and the
 * reply is read back from the store. Each write stands alone, so an error return undoes nothing
 * already saved.
 */
#include <algorithm>
#include <utility>

#include "app/chat/chat_planning.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_turn_texts.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The session a message goes to: the named one, else the active one, else a new one.
AppResult<ChatSession> pick_session(Store& store, const std::optional<std::string>& requested,
                                    std::string_view message) {
  // A blank id counts as absent, but a non-blank one is compared untrimmed: " a1 " does not match
  // session "a1" and ends in NotFound, with no fallback to the active session.
  if (requested && !trim_unicode_whitespace(*requested).empty()) {
    auto sessions = store.list_chat_sessions(std::nullopt);
    if (!sessions) return unexpected(core_error(std::move(sessions).error()));
    for (auto& s : *sessions) {
      if (s.id == *requested) return std::move(s);
    }
    return unexpected(AppError::NotFound("chat session " + *requested));
  }
  auto active = store.latest_chat_session_with_status();
  if (!active) return unexpected(core_error(std::move(active).error()));
  if (*active) return std::move(**active);
  ChatSession created = new_chat_session(chat_session_title(message));
  if (auto saved = store.save_chat_session(created); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  return created;
}

}  // namespace

AppResult<ChatMessageResponseDto> ChatService::send_chat_message(
    const ChatMessageRequestDto& request, const std::function<void(const ChatTurnDto&)>& announce) {
  auto message = form_rules::require_non_empty(request.text, "消息");
  if (!message) return unexpected(std::move(message).error());

  SqliteStore& store = *context_->core->store();
  auto session = pick_session(store, request.session_id, *message);
  if (!session) return unexpected(std::move(session).error());
  if (session->status == ChatSessionStatus::Archived) {
    return unexpected(AppError::Validation("归档对话不能继续追加消息"));
  }
  // Placed after the archived check, so a refused message leaves the session's title alone.
  if (!session->title) {
    session->title = chat_session_title(*message);
    if (auto saved = store.save_chat_session(*session); !saved) {
      return unexpected(core_error(std::move(saved).error()));
    }
  }
  if (auto closed = reject_pending_confirmations(session->id); !closed) {
    return unexpected(std::move(closed).error());
  }

  // The front end shows the typed message itself, so the user's turn is not announced. The
  // store numbers it after the session's last turn.
  ChatTurn typed = new_chat_turn(session->id, 0, ChatRole::User, {ChatContent::UserText{*message}});
  // The 0 given above is only a placeholder. If the session's last turn is 7, this turn becomes 8
  // and the planner starts writing at 9.
  if (auto stored = store.append_next_chat_turn(typed); !stored) {
    return unexpected(core_error(std::move(stored).error()));
  }
  {
    // The inner block ends the one-time body grants on success and on a planner error alike.
    // Returns above this point leave them for the session's next exchange.
    const ExchangeScope exchange(*this, session->id);
    if (auto planned = plan_chat_turn(*this, session->id, typed.seq + 1, *message, announce);
        !planned) {
      return unexpected(std::move(planned).error());
    }
  }

  // Read again because the planner's tools may have changed sessions; the reply shows whichever is
  // active now, which may not be the one written to.
  auto active = store.latest_chat_session_with_status();
  if (!active) return unexpected(core_error(std::move(active).error()));
  if (!*active) return unexpected(AppError::NotFound("active chat session"));
  auto listed = list_chat_turns((*active)->id);
  if (!listed) return unexpected(std::move(listed).error());
  // Counted before the list is moved into the response. Clicked suggested actions count too, being
  // stored as user turns.
  const auto questions =
      static_cast<uint32_t>(std::count_if(listed->begin(), listed->end(), [](const ChatTurnDto& t) {
        return t.role == ChatRole::User;
      }));
  return ChatMessageResponseDto{ChatSessionDto::from_record(**active, questions),
                                std::move(*listed)};
}

}  // namespace tandrel
