// Answering one user message in a chat session: a slash command runs its one tool directly;
// every other message runs the planner loop (up to 5 planner steps on the capable tier, the
// tool calls they ask for, and exactly one closing). Also the request and response records of
// the chat commands that send a message, answer a confirmation and run a suggested action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/chat_sessions.h"
#include "app/error.h"
#include "app/wire/core_views.h"
#include "core/json/json.h"
#include "core/records/chat.h"

namespace tandrel {

class ChatService;

// Planner calls one message may begin.
inline constexpr uint32_t kChatPlannerStepLimit = 5;

// The tool call a slash command stands for: "/" (any number), a known command word (exact,
// case-sensitive) and, for the words that need one, a non-blank argument after white space.
// None for every other text (which goes to the planner unchanged).
std::optional<ToolCallSpec> parse_slash_command(std::string_view text);

// Writes every turn of the exchange after the user's own (stored by the caller at first_seq - 1),
// each stored and announced as it exists, and returns the next free seq. Failures of a planner
// step become a plan_failed notice and its explanation (not an error); a failed argument check
// becomes a clarification. Errors: a failed store read while building the context, a failed
// confirmation check, a failed tool execution, a failed turn write; turns already written stay.
AppResult<uint32_t> plan_chat_turn(ChatService& chat, std::string_view session_id,
                                   uint32_t first_seq, std::string_view user_text,
                                   const ChatTurnAnnouncer& announce);

// A message from the front end: the conversation (absent, null or blank: the active one) and
// the text.
struct ChatMessageRequestDto {
  std::optional<std::string> session_id;
  std::string text;
  bool operator==(const ChatMessageRequestDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatMessageRequestDto)
};

template <>
struct Fields<ChatMessageRequestDto> {
  static constexpr std::string_view name = "ChatMessageRequestDto";
  template <class T = ChatMessageRequestDto>
  static inline const auto list = std::tuple{
      defaulted("sessionId", &T::session_id, std::nullopt),
      required("text", &T::text),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatMessageRequestDto);

// The user's answer to one confirmation turn.
struct ChatConfirmationRequestDto {
  std::string session_id;
  std::string turn_id;
  bool accept = false;
  bool operator==(const ChatConfirmationRequestDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatConfirmationRequestDto)
};

template <>
struct Fields<ChatConfirmationRequestDto> {
  static constexpr std::string_view name = "ChatConfirmationRequestDto";
  template <class T = ChatConfirmationRequestDto>
  static inline const auto list = std::tuple{
      required("sessionId", &T::session_id),
      required("turnId", &T::turn_id),
      required("accept", &T::accept),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatConfirmationRequestDto);

// A clicked suggested action: the tool call it names and its button label. The tool is one of
// the 30 names exactly (or {"name": null}); args is any value, null when left out.
struct ChatSuggestedActionRequestDto {
  std::string session_id;
  ToolName tool = ToolName::ListThreadLines;
  JsonValue args;
  std::optional<std::string> label;
  bool operator==(const ChatSuggestedActionRequestDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatSuggestedActionRequestDto)
};

template <>
struct Fields<ChatSuggestedActionRequestDto> {
  static constexpr std::string_view name = "ChatSuggestedActionRequestDto";
  template <class T = ChatSuggestedActionRequestDto>
  static inline const auto list = std::tuple{
      required("sessionId", &T::session_id),
      required("tool", &T::tool),
      defaulted("args", &T::args, JsonValue()),
      defaulted("label", &T::label, std::nullopt),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatSuggestedActionRequestDto);

// A session and all its turns by ascending seq, for the front end to redraw.
struct ChatMessageResponseDto {
  ChatSessionDto session;
  std::vector<ChatTurnDto> turns;
  bool operator==(const ChatMessageResponseDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ChatMessageResponseDto)
};

template <>
struct Fields<ChatMessageResponseDto> {
  static constexpr std::string_view name = "ChatMessageResponseDto";
  template <class T = ChatMessageResponseDto>
  static inline const auto list = std::tuple{
      required("session", &T::session),
      required("turns", &T::turns),
  };
};
TANDREL_JSON_EXTERN_CODEC(ChatMessageResponseDto);

// The session of that id (any status) with its turns; NotFound "chat session {id}" when none.
AppResult<ChatMessageResponseDto> chat_session_response(ChatService& chat,
                                                        const std::string& session_id);

}  // namespace tandrel
