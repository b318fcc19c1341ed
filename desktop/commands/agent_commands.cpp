// Agent asks, assignment candidates, user assignments and focus projects. Parsing a sentence and
// reviewing an assignment call the model, so those two run asynchronously.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/assignment_input.h"
#include "app/service.h"
#include "app/views/core_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::service_of;

CommandOutcome cmd_list_agent_asks(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_agent_asks());
}

CommandOutcome cmd_answer_agent_ask(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  auto option_key = env.args.text("optionKey");
  if (!option_key) return unexpected(std::move(option_key).error());
  auto note = env.args.optional_text("note");
  if (!note) return unexpected(std::move(note).error());
  auto answered_via = env.args.text("answeredVia");
  if (!answered_via) return unexpected(std::move(answered_via).error());
  return answer((*service)->answer_agent_ask(*id, *option_key, *note, *answered_via));
}

CommandOutcome cmd_dismiss_agent_ask(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->dismiss_agent_ask(*id));
}

CommandOutcome cmd_list_assignment_candidates(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_assignment_candidates());
}

CommandOutcome cmd_create_assignment_candidate(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto input = env.args.record<UserAssignmentInputDto>("input");
  if (!input) return unexpected(std::move(input).error());
  auto source_utterance = env.args.text("sourceUtterance");
  if (!source_utterance) return unexpected(std::move(source_utterance).error());
  return answer((*service)->create_assignment_candidate(*input, *source_utterance));
}

CommandOutcome cmd_parse_assignment_candidate(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto utterance = env.args.text("utterance");
  if (!utterance) return unexpected(std::move(utterance).error());
  return answer((*service)->parse_assignment_candidate(*utterance));
}

CommandOutcome cmd_approve_assignment_candidate(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->approve_assignment_candidate(*id));
}

CommandOutcome cmd_reject_assignment_candidate(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->reject_assignment_candidate(*id));
}

CommandOutcome cmd_save_user_assignment(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto input = env.args.record<UserAssignmentInputDto>("input");
  if (!input) return unexpected(std::move(input).error());
  return answer((*service)->save_user_assignment(*input));
}

CommandOutcome cmd_list_user_assignments(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_user_assignments());
}

CommandOutcome cmd_review_user_assignment(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->review_user_assignment(*id));
}

CommandOutcome cmd_save_focus_project(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto input = env.args.record<FocusProjectInputDto>("input");
  if (!input) return unexpected(std::move(input).error());
  return answer((*service)->save_focus_project(*input));
}

CommandOutcome cmd_list_focus_projects(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_focus_projects());
}

CommandOutcome cmd_archive_focus_project(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->archive_focus_project(*id));
}

}  // namespace

void register_agent_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  add_sync(table, "cmd_list_agent_asks", cmd_list_agent_asks);
  add_sync(table, "cmd_answer_agent_ask", cmd_answer_agent_ask);
  add_sync(table, "cmd_dismiss_agent_ask", cmd_dismiss_agent_ask);
  add_sync(table, "cmd_list_assignment_candidates", cmd_list_assignment_candidates);
  add_sync(table, "cmd_create_assignment_candidate", cmd_create_assignment_candidate);
  add_async(table, "cmd_parse_assignment_candidate", "嘱托解析任务执行失败：{}",
            cmd_parse_assignment_candidate);
  add_sync(table, "cmd_approve_assignment_candidate", cmd_approve_assignment_candidate);
  add_sync(table, "cmd_reject_assignment_candidate", cmd_reject_assignment_candidate);
  add_sync(table, "cmd_save_user_assignment", cmd_save_user_assignment);
  add_sync(table, "cmd_list_user_assignments", cmd_list_user_assignments);
  add_async(table, "cmd_review_user_assignment", "嘱托复核任务执行失败：{}",
            cmd_review_user_assignment);
  add_sync(table, "cmd_save_focus_project", cmd_save_focus_project);
  add_sync(table, "cmd_list_focus_projects", cmd_list_focus_projects);
  add_sync(table, "cmd_archive_focus_project", cmd_archive_focus_project);
}

}  // namespace tandrel::desktop
