// The mail rules and the memory: rules by hand, by import and from one sentence, the review of
// rule and memory candidates, manual memory notes, todos and archiving.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/command_args.h"
#include "app/rules/rule_parsing.h"
#include "app/service.h"
#include "app/views/memory_views.h"
#include "app/views/rule_groups.h"
#include "app/views/rule_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::by_text;
using command_support::service_of;

CommandOutcome cmd_add_rule(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto draft = env.args.record<RuleDraftDto>("draft");
  if (!draft) return unexpected(std::move(draft).error());
  return answer((*service)->add_rule(*draft));
}

// The whole list is read before anything is imported: one unreadable draft imports none.
CommandOutcome cmd_import_rules(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto drafts =
      read_argument<std::vector<RuleDraftDto>>(env.args.values(), env.args.command(), "drafts");
  if (!drafts) return unexpected(std::move(drafts).error());
  return answer((*service)->import_rules(*drafts));
}

CommandOutcome cmd_list_rule_groups(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_rule_groups());
}

CommandOutcome cmd_parse_rule_utterance(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto utterance = env.args.text("utterance");
  if (!utterance) return unexpected(std::move(utterance).error());
  return answer(parse_rule_utterance(**service, *utterance));
}

CommandOutcome cmd_approve_rule_candidate(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  auto edited = read_optional_argument<RuleCandidateDraftDto>(env.args.values(), env.args.command(),
                                                              "edited");
  if (!edited) return unexpected(std::move(edited).error());
  return answer((*service)->approve_rule_candidate(*id, *edited));
}

CommandOutcome cmd_add_memory_note(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto draft = env.args.record<MemoryDraftDto>("draft");
  if (!draft) return unexpected(std::move(draft).error());
  return answer((*service)->add_memory_note(*draft));
}

CommandOutcome cmd_list_pending_memory_candidates(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->list_pending_memory_candidates());
}

}  // namespace

void register_rule_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  add_sync(table, "cmd_add_rule", cmd_add_rule);
  add_sync(table, "cmd_import_rules", cmd_import_rules);
  add_sync(table, "cmd_toggle_rule",
           [](const CommandEnv& env) { return by_text<&Service::toggle_rule>(env, "id"); });
  add_sync(table, "cmd_list_rule_groups", cmd_list_rule_groups);
  add_async(table, "cmd_parse_rule_utterance", "规则解析任务执行失败：{}",
            cmd_parse_rule_utterance);
  add_sync(table, "cmd_approve_rule_candidate", cmd_approve_rule_candidate);
  add_sync(table, "cmd_reject_rule_candidate", [](const CommandEnv& env) {
    return by_text<&Service::reject_rule_candidate>(env, "id");
  });
  add_sync(table, "cmd_add_memory_note", cmd_add_memory_note);
  add_sync(table, "cmd_toggle_todo",
           [](const CommandEnv& env) { return by_text<&Service::toggle_todo>(env, "id"); });
  add_sync(table, "cmd_archive_memory_item",
           [](const CommandEnv& env) { return by_text<&Service::archive_memory_item>(env, "id"); });
  add_sync(table, "cmd_list_pending_memory_candidates", cmd_list_pending_memory_candidates);
  add_sync(table, "cmd_approve_memory_candidate", [](const CommandEnv& env) {
    return by_text<&Service::approve_memory_candidate>(env, "candidateId");
  });
  add_sync(table, "cmd_reject_memory_candidate", [](const CommandEnv& env) {
    return by_text<&Service::reject_memory_candidate>(env, "candidateId");
  });
}

}  // namespace tandrel::desktop
