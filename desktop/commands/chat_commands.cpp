// The chat screen: reading and archiving sessions, and the three exchanges with the assistant.
// An exchange sends each turn the assistant stores as a "chat_turn" event while it runs, so the
// page shows tool calls and results before the whole reply arrives; the user's own opening turn
// is not sent, as the page already shows it.
#include <functional>
#include <string>
#include <utility>

#include "app/chat/chat_planning.h"
#include "app/chat/chat_sessions.h"
#include "app/service.h"
#include "app/views/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"
#include "desktop/shell/events.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::service_of;

using ChatTurnSink = std::function<void(const ChatTurnDto&)>;

// The emitter of the calling shell's bus; a shell without one discards the turns.
ChatTurnSink chat_turn_sink(const CommandEnv& env) {
  if (!env.app.events) return [](const ChatTurnDto&) {};
  return chat_turn_emitter(env.app.events);
}

CommandOutcome cmd_active_chat_session(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->active_chat_session());
}

CommandOutcome cmd_list_chat_sessions(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_chat_sessions());
}

CommandOutcome cmd_archive_active_chat_session(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->archive_active_chat_session());
}

CommandOutcome cmd_list_chat_turns(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto session_id = env.args.text("sessionId");
  if (!session_id) return unexpected(std::move(session_id).error());
  return answer((*service)->list_chat_turns(*session_id));
}

CommandOutcome cmd_send_chat_message(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto request = env.args.record<ChatMessageRequestDto>("request");
  if (!request) return unexpected(std::move(request).error());
  return answer((*service)->send_chat_message(*request, chat_turn_sink(env)));
}

CommandOutcome cmd_respond_chat_confirmation(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto request = env.args.record<ChatConfirmationRequestDto>("request");
  if (!request) return unexpected(std::move(request).error());
  return answer((*service)->respond_chat_confirmation(*request, chat_turn_sink(env)));
}

CommandOutcome cmd_run_chat_suggested_action(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto request = env.args.record<ChatSuggestedActionRequestDto>("request");
  if (!request) return unexpected(std::move(request).error());
  return answer((*service)->run_chat_suggested_action(*request, chat_turn_sink(env)));
}

}  // namespace

void register_chat_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  add_sync(table, "cmd_active_chat_session", cmd_active_chat_session);
  add_sync(table, "cmd_list_chat_sessions", cmd_list_chat_sessions);
  add_sync(table, "cmd_archive_active_chat_session", cmd_archive_active_chat_session);
  add_sync(table, "cmd_list_chat_turns", cmd_list_chat_turns);
  add_async(table, "cmd_send_chat_message", "雀语对话任务执行失败：{}", cmd_send_chat_message);
  add_async(table, "cmd_respond_chat_confirmation", "雀语确认任务执行失败：{}",
            cmd_respond_chat_confirmation);
  add_async(table, "cmd_run_chat_suggested_action", "雀语工具任务执行失败：{}",
            cmd_run_chat_suggested_action);
}

}  // namespace tandrel::desktop
