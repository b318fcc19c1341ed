// Decision items, thread lines and outgoing mail. The commands that wait on the model or on the
// mail servers are asynchronous, so a slow draft, refresh or send never holds the command thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/service.h"
#include "app/views/core_views.h"
#include "app/views/memory_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::service_of;

CommandOutcome cmd_list_decision_items(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_decision_items());
}

CommandOutcome cmd_list_decision_items_history(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto query = env.args.record<DecisionItemHistoryQuery>("query");
  if (!query) return unexpected(std::move(query).error());
  return answer((*service)->list_decision_items_history(*query));
}

CommandOutcome cmd_resolve_decision_item(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->resolve_decision_item(*id));
}

CommandOutcome cmd_dismiss_decision_item(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->dismiss_decision_item(*id));
}

CommandOutcome cmd_list_thread_lines(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_thread_lines());
}

CommandOutcome cmd_refresh_thread_lines(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->refresh_thread_lines());
}

CommandOutcome cmd_retry_thread_line(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->retry_thread_line(*id));
}

CommandOutcome cmd_report_thread_line_feedback(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  auto reason = env.args.optional_text("reason");
  if (!reason) return unexpected(std::move(reason).error());
  return answer((*service)->report_thread_line_feedback(*id, *reason));
}

CommandOutcome cmd_generate_reply_draft(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto request = env.args.record<GenerateReplyRequestDto>("request");
  if (!request) return unexpected(std::move(request).error());
  return answer((*service)->generate_reply_draft(*request));
}

CommandOutcome cmd_save_outgoing_draft(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto input = env.args.record<OutgoingDraftInputDto>("input");
  if (!input) return unexpected(std::move(input).error());
  return answer((*service)->save_outgoing_draft(*input));
}

CommandOutcome cmd_get_outgoing_message(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->get_outgoing_message(*id));
}

CommandOutcome cmd_list_outgoing_messages(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto filter = env.args.optional_text("filter");
  if (!filter) return unexpected(std::move(filter).error());
  return answer((*service)->list_outgoing_messages(*filter));
}

CommandOutcome cmd_delete_outgoing_message(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->delete_outgoing_message(*id));
}

CommandOutcome cmd_send_outgoing_message(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->send_outgoing_message(*id));
}

}  // namespace

void register_decision_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  add_sync(table, "cmd_list_decision_items", cmd_list_decision_items);
  add_sync(table, "cmd_list_decision_items_history", cmd_list_decision_items_history);
  add_sync(table, "cmd_resolve_decision_item", cmd_resolve_decision_item);
  add_sync(table, "cmd_dismiss_decision_item", cmd_dismiss_decision_item);
  add_sync(table, "cmd_list_thread_lines", cmd_list_thread_lines);
  add_async(table, "cmd_refresh_thread_lines", "主线刷新任务执行失败：{}",
            cmd_refresh_thread_lines);
  add_async(table, "cmd_retry_thread_line", "主线重试任务执行失败：{}", cmd_retry_thread_line);
  add_sync(table, "cmd_report_thread_line_feedback", cmd_report_thread_line_feedback);
  add_async(table, "cmd_generate_reply_draft", "AI 起草任务执行失败：{}", cmd_generate_reply_draft);
  add_sync(table, "cmd_save_outgoing_draft", cmd_save_outgoing_draft);
  add_sync(table, "cmd_get_outgoing_message", cmd_get_outgoing_message);
  add_sync(table, "cmd_list_outgoing_messages", cmd_list_outgoing_messages);
  add_sync(table, "cmd_delete_outgoing_message", cmd_delete_outgoing_message);
  // SMTP, then the copy into the Sent folder over IMAP.
  command_support::add_mailbox_io(table, "cmd_send_outgoing_message", CommandKind::Async,
                                  "发送任务执行失败：{}", cmd_send_outgoing_message);
}

}  // namespace tandrel::desktop
