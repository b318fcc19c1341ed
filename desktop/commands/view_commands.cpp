// The read-only views beside the snapshot: the dashboard figures and their CSV export, the audit
// timeline and the triage rows of the mail events.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/service.h"
#include "app/views/activity_rows.h"
#include "app/views/dashboard_dtos.h"
#include "app/views/feed_views.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

using command_support::answer;
using command_support::json_of;
using command_support::service_of;

// The audit timeline shows the newest entries only.
constexpr uint64_t kAuditRowLimit = 200;

CommandOutcome cmd_get_dashboard_overview(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  return answer((*service)->get_dashboard_overview());
}

CommandOutcome cmd_get_dashboard_trend(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto metric = env.args.text("metricId");
  if (!metric) return unexpected(std::move(metric).error());
  auto range = env.args.text("range");
  if (!range) return unexpected(std::move(range).error());
  return answer((*service)->get_dashboard_trend(*metric, *range));
}

CommandOutcome cmd_get_dashboard_breakdown(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto metric = env.args.text("metricId");
  if (!metric) return unexpected(std::move(metric).error());
  auto range = env.args.text("range");
  if (!range) return unexpected(std::move(range).error());
  auto dimension = env.args.text("dimension");
  if (!dimension) return unexpected(std::move(dimension).error());
  return answer((*service)->get_dashboard_breakdown(*metric, *range, *dimension));
}

CommandOutcome cmd_export_dashboard_csv(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto range = env.args.text("range");
  if (!range) return unexpected(std::move(range).error());
  return answer((*service)->export_dashboard(*range));
}

// An unreadable log is refused with the store's text: an empty timeline would tell the user that
// nothing happened.
CommandOutcome cmd_list_audit(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto entries = (*service)->core->store()->list_audit_logs(kAuditRowLimit);
  if (!entries) return unexpected(map_err_to_string(AppError::Core(std::move(entries).error())));
  return json_of(collect_activity_log_rows(*entries));
}

// The triage rows come from the snapshot; when it cannot be built its error is the answer, so a
// broken store never shows as an empty inbox.
CommandOutcome cmd_list_decisions(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto filter = env.args.optional_text("filter");
  if (!filter) return unexpected(std::move(filter).error());
  return answer((*service)->list_decisions(*filter));
}

CommandOutcome cmd_get_decision(const CommandEnv& env) {
  auto service = service_of(env);
  if (!service) return unexpected(std::move(service).error());
  auto id = env.args.text("id");
  if (!id) return unexpected(std::move(id).error());
  return answer((*service)->get_decision(*id));
}

}  // namespace

void register_view_commands(CommandTable& table) {
  using command_support::add_sync;
  add_sync(table, "cmd_get_dashboard_overview", cmd_get_dashboard_overview);
  add_sync(table, "cmd_get_dashboard_trend", cmd_get_dashboard_trend);
  add_sync(table, "cmd_get_dashboard_breakdown", cmd_get_dashboard_breakdown);
  add_sync(table, "cmd_export_dashboard_csv", cmd_export_dashboard_csv);
  add_sync(table, "cmd_list_audit", cmd_list_audit);
  add_sync(table, "cmd_list_decisions", cmd_list_decisions);
  add_sync(table, "cmd_get_decision", cmd_get_decision);
}

}  // namespace tandrel::desktop
