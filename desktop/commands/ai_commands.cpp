// Running the AI path by hand and looking at the AI runtime and its recorded runs. The status of
// the runtime and the recent runs are registered with the snapshot commands.
#include <string>
#include <utility>

#include "app/ai/ai_status.h"
#include "app/service.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::service_of;

CommandOutcome cmd_process_event_with_ai(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->process_event_with_ai(*id, command_support::ai_progress_sink(env)));
}

CommandOutcome cmd_process_unprocessed_with_ai(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->process_unprocessed_with_ai(command_support::ai_progress_sink(env)));
}

CommandOutcome cmd_ai_diagnostic_probe(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->ai_diagnostic_probe());
}

CommandOutcome cmd_event_harness_runs(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto event_id = env.args.text("eventId");
  if (!event_id) return unexpected(std::move(event_id).error());
  return answer((*service)->event_harness_runs(*event_id));
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  add_async(table, "cmd_process_event_with_ai", "AI 处理任务执行失败：{}",
            cmd_process_event_with_ai);
  add_async(table, "cmd_process_unprocessed_with_ai", "AI 批处理任务执行失败：{}",
            cmd_process_unprocessed_with_ai);
  add_sync(table, "cmd_ai_diagnostic_probe", cmd_ai_diagnostic_probe);
  add_sync(table, "cmd_event_harness_runs", cmd_event_harness_runs);
}

}  // namespace tandrel::desktop
