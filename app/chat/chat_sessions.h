// The front end's view of a chat turn, and storing a turn so that the front end sees it arrive:
// every turn a chat operation writes after the user's own goes through
// append_and_announce_chat_turn. The session and turn operations of the service (list, active,
// archive, list turns, closing open confirmations) are declared in app/chat/chat_service.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/error.h"
#include "core/json/json.h"
#include "core/records/chat.h"
#include "core/time/utc_time.h"

namespace tandrel {

class SqliteStore;
class Store;
struct ChatSessionDto;

// The session as the page sees it, counted in the questions asked in it (ChatSessionDto); a
// failed count is returned.
AppResult<ChatSessionDto> chat_session_view(SqliteStore& store, const ChatSession& session);

// One turn as the front end receives it: the turn under camelCase keys; content and cost keep
// their record forms.
struct ChatTurnDto : ChatTurn {
  static ChatTurnDto from_record(const ChatTurn& turn) { return {turn}; }

  bool operator==(const ChatTurnDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatTurnDto)
};

template <>
struct Fields<ChatTurnDto> : CamelCaseView<ChatTurn> {
  static constexpr std::string_view name = "ChatTurnDto";
};
TANDREL_JSON_EXTERN_CODEC(ChatTurnDto);

// The command layer's callback that shows a stored turn (the chat_turn event); it keeps its own
// failures to itself. An empty function announces nothing.
using ChatTurnAnnouncer = std::function<void(const ChatTurnDto&)>;

// Stores the turn after the last of its session and then announces it. It keeps its seq unless
// another writer of the session took that number first; then the store gives it the next free
// one, chosen in the hold of the insert. The store also moves the session's last activity and
// turn count. Returns the seq stored; a failed store write is returned as Core and nothing is
// announced.
AppResult<uint32_t> append_and_announce_chat_turn(Store& store, ChatTurn turn,
                                                  const ChatTurnAnnouncer& announce);

}  // namespace tandrel
