// The read-only views beside the snapshot: the dashboard figures and their CSV export, the audit
// timeline and the triage rows of the mail events.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/views/dashboard_dtos.h"
#include "app/views/mail_feed.h"
#include "app/views/memory_overview.h"
#include "app/views/notify_history.h"
#include "app/views/view_service.h"
#include "app/wire/activity_rows.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/command_support.h"

namespace tandrel::desktop {
namespace {

// The audit timeline shows the newest entries only.
constexpr uint64_t kAuditRowLimit = 200;

}  // namespace

void register_view_commands(CommandTable& table) {
  using command_support::add_sync;
  using Text = std::string;
  add_sync<sig::GetDashboardOverview>(table,
                                      [](ViewService& v) { return v.get_dashboard_overview(); });
  add_sync<sig::GetDashboardTrend>(table,
                                   [](ViewService& v, const Text& metric, const Text& range) {
                                     return v.get_dashboard_trend(metric, range);
                                   });
  add_sync<sig::GetDashboardBreakdown>(
      table, [](ViewService& v, const Text& metric, const Text& range, const Text& dimension) {
        return v.get_dashboard_breakdown(metric, range, dimension);
      });
  add_sync<sig::ExportDashboardCsv>(
      table, [](ViewService& v, const Text& range) { return v.export_dashboard(range); });
  add_sync<sig::ListAudit>(table, [](ViewService& v) { return v.list_audit(kAuditRowLimit); });
  // The triage rows are the snapshot's rows with their bodies; when a list they join cannot be
  // read its error is the answer, so a broken store never shows as an empty inbox.
  add_sync<sig::ListDecisions>(table, [](ViewService& v, const std::optional<Text>& filter) {
    return v.list_decisions(filter);
  });
  add_sync<sig::GetDecision>(table,
                             [](ViewService& v, const Text& id) { return v.get_decision(id); });
}

}  // namespace tandrel::desktop
