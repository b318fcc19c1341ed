// Running the AI path by hand and looking at the AI runtime and its recorded runs. The status of
// the runtime and the recent runs are registered with the snapshot commands.
#include <optional>
#include <string>
#include <utility>

#include "app/ai/ai_service.h"
#include "app/ai/ai_status.h"
#include "app/settings/settings_dto.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {

void register_ai_commands(CommandTable& table) {
  using command_support::add_async;
  using command_support::add_sync;
  using command_support::ai_progress_sink;
  add_async<sig::ProcessEventWithAi>(
      table, "AI 处理任务执行失败：{}",
      [](const CommandEnv& env, AiService& a, const std::string& id) {
        return a.process_event_with_ai(id, ai_progress_sink(env));
      });
  add_async<sig::ProcessUnprocessedWithAi>(
      table, "AI 批处理任务执行失败：{}", [](const CommandEnv& env, AiService& a) {
        return a.process_unprocessed_with_ai(ai_progress_sink(env));
      });
  add_sync<sig::AiDiagnosticProbe>(
      table, [](AiService& a, const std::optional<SettingsUpdateDto>& form) {
        return a.ai_diagnostic_probe(form ? std::optional(ai_form_of(*form)) : std::nullopt);
      });
  add_sync<sig::EventHarnessRuns>(table, [](AiService& a, const std::string& event_id) {
    return a.event_harness_runs(event_id);
  });
}

}  // namespace tandrel::desktop
