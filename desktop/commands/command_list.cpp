#include "desktop/commands/command_list.h"

#include <utility>

#include "app/service.h"
#include "app/views/snapshot.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

constexpr uint64_t kDefaultHarnessRunLimit = 20;

using command_support::add_async;
using command_support::add_sync;
using command_support::answer;
using command_support::json_of;
using command_support::service_of;

CommandOutcome cmd_snapshot(const CommandEnv& env) {
  // The job holds its own share, so the service outlives a call still running at shutdown.
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->build_snapshot());
}

CommandOutcome cmd_settings(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return json_of((*service)->settings_view());
}

CommandOutcome cmd_update_settings(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto input = env.args.record<SettingsUpdateDto>("input");
  if (!input) return unexpected(std::move(input).error());
  return answer((*service)->update_settings(*input));
}

CommandOutcome cmd_list_recent_harness_runs(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto limit = env.args.optional_unsigned_integer("limit");
  if (!limit) return unexpected(std::move(limit).error());
  return answer((*service)->list_recent_harness_runs(limit->value_or(kDefaultHarnessRunLimit)));
}

CommandOutcome cmd_ai_runtime_status(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->ai_runtime_status());
}

CommandOutcome cmd_open_external_url(const CommandEnv& env) {
  auto url = env.args.text("url");
  if (!url) return unexpected(std::move(url).error());
  if (!env.app.urls) return unexpected(std::string("no url opener"));
  auto opened = env.app.urls->open(*url);
  if (!opened) return unexpected(std::move(opened).error());
  return std::string("null");
}

CommandOutcome cmd_open_devtools(const CommandEnv& env) {
#ifdef NDEBUG
  (void)env;
  return unexpected(std::string(kDevtoolsDisabled));
#else
  if (!env.app.windows) return unexpected(std::string(kDevtoolsDisabled));
  auto opened = env.app.windows->open_devtools(env.window);
  if (!opened) return unexpected(std::move(opened).error());
  return std::string("null");
#endif
}

}  // namespace

std::string map_err_to_string(const AppError& error) { return error.to_string(); }

CommandTable build_command_table() {
  CommandTable table;
  add_sync(table, "cmd_ai_runtime_status", cmd_ai_runtime_status);
  add_sync(table, "cmd_list_recent_harness_runs", cmd_list_recent_harness_runs);
  add_sync(table, "cmd_open_devtools", cmd_open_devtools);
  add_sync(table, "cmd_open_external_url", cmd_open_external_url);
  add_async(table, "cmd_snapshot", "快照任务执行失败：{}", cmd_snapshot);
  add_sync(table, "cmd_settings", cmd_settings);
  add_sync(table, "cmd_update_settings", cmd_update_settings);
  register_ai_commands(table);
  register_view_commands(table);
  register_mailbox_commands(table);
  register_mail_body_commands(table);
  register_rule_commands(table);
  register_decision_commands(table);
  register_agent_commands(table);
  register_channel_commands(table);
  register_chat_commands(table);
  register_cloud_commands(table);
  register_bubble_commands(table);
  return table;
}

}  // namespace tandrel::desktop
