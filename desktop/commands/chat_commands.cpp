// The chat screen: reading and archiving sessions, and the three exchanges with the assistant.
// An exchange sends each turn the assistant stores as a "chat_turn" event while it runs, so the
// page shows tool calls and results before the whole reply arrives; the user's own opening turn
// is not sent, as the page already shows it.
#include <functional>
#include <string>
#include <utility>

#include "app/chat/chat_planning.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_sessions.h"
#include "app/wire/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"
#include "desktop/shell/core/events.h"

namespace tandrel::desktop {
namespace {

using ChatTurnSink = std::function<void(const ChatTurnDto&)>;

// The emitter of the calling shell's bus; a shell without one discards the turns.
ChatTurnSink chat_turn_sink(const CommandEnv& env) {
  if (!env.app.events) return [](const ChatTurnDto&) {};
  return chat_turn_emitter(env.app.events);
}

}  // namespace

void register_chat_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  add_sync<sig::ActiveChatSession>(table, [](ChatService& c) { return c.active_chat_session(); });
  add_sync<sig::ListChatSessions>(table, [](ChatService& c) { return c.list_chat_sessions(); });
  add_sync<sig::ArchiveActiveChatSession>(
      table, [](ChatService& c) { return c.archive_active_chat_session(); });
  add_sync<sig::ListChatTurns>(table, [](ChatService& c, const std::string& session_id) {
    return c.list_chat_turns(session_id);
  });
  add_async<sig::SendChatMessage>(
      table, "雀语对话任务执行失败：{}",
      [](const CommandEnv& env, ChatService& c, const ChatMessageRequestDto& request) {
        return c.send_chat_message(request, chat_turn_sink(env));
      });
  add_async<sig::RespondChatConfirmation>(
      table, "雀语确认任务执行失败：{}",
      [](const CommandEnv& env, ChatService& c, const ChatConfirmationRequestDto& request) {
        return c.respond_chat_confirmation(request, chat_turn_sink(env));
      });
  add_async<sig::RunChatSuggestedAction>(
      table, "雀语工具任务执行失败：{}",
      [](const CommandEnv& env, ChatService& c, const ChatSuggestedActionRequestDto& request) {
        return c.run_chat_suggested_action(request, chat_turn_sink(env));
      });
}

}  // namespace tandrel::desktop
