// The views feature's service: the whole-application snapshot the page renders from, the feed
// rows and the rule groups taken from it, the dashboard overview and its CSV export, and the
// dashboard's trend and breakdown. Built last by the composition root
// (app/compose/app_services.h): the snapshot reads what every other feature lists, through the
// application service it is handed, and refreshes the robot's channel row through the notify
// service. No other feature calls it; the view commands and the snapshot command take it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace tandrel {

class NotifyService;
class Service;
struct AppSnapshot;
struct DashboardOverviewDto;
struct DashboardTopItemDto;
struct DecisionRowDto;
struct RuleGroupDto;
struct ServiceContext;
struct TrendPointDto;

// Takes no lock of its own; the operations it calls take theirs in the shared context's order
// (app/service_context.h). It holds its services by share, so that a command job still running
// keeps them after the shell let go of the rest.
class ViewService {
 public:
  ViewService(std::shared_ptr<ServiceContext> context, std::shared_ptr<NotifyService> notify,
              std::shared_ptr<Service> service);
  ViewService(const ViewService&) = delete;
  ViewService& operator=(const ViewService&) = delete;

  // --- the whole-application snapshot and the lookups taken from it (app/views/snapshot.cpp) ---

  // Refreshes the webhook channel row and derives the missing approval asks (both stay even when
  // a later step fails), then reads each table once and builds every view of the page. The
  // first failing read or operation is returned (a store failure as AppError::Core, "core: ...");
  // no partial snapshot. Concurrent calls are safe.
  AppResult<AppSnapshot> build_snapshot();
  // The feed rows as the snapshot has them but with their bodies, all of them for no filter or
  // exactly "all", else those whose rule result equals the filter byte for byte. Reads only
  // what the rows need; the first failing read is returned.
  AppResult<std::vector<DecisionRowDto>> list_decisions(const std::optional<std::string>& filter);
  // The feed row of the mail with that id as the snapshot has it but with its bodies, none when
  // no mail has it. Reads that one mail and the lists its row joins, not the whole snapshot;
  // the first failing read is returned (another mail's unreadable payload does not fail it).
  AppResult<std::optional<DecisionRowDto>> get_decision(const std::string& id);
  // The snapshot's three rule groups, from the four lists they are made of; the first failing
  // read is returned.
  AppResult<std::vector<RuleGroupDto>> list_rule_groups();
  // The snapshot's dashboard overview. The snapshot's error is returned.
  AppResult<DashboardOverviewDto> get_dashboard_overview();
  // The overview as CSV text (export_dashboard_csv) with the range echoed; the snapshot's error.
  AppResult<std::string> export_dashboard(std::string_view range);

  // --- dashboard trend and breakdown (app/views/dashboard_queries.cpp) ---

  // Reads every mail event, reminder task, memory item, memory candidate, rule candidate, rule
  // hit, harness run, thread line and decision item, then counts the metric per UTC day (30
  // points) or, for the range exactly "12m", per UTC calendar month (12 points), oldest first
  // (build_trend_points). The first failed read is returned as AppError::Core.
  AppResult<std::vector<TrendPointDto>> get_dashboard_trend(std::string_view metric,
                                                            std::string_view range);
  // Reads every mail event, mail rule, rule hit, harness run and mailbox account, then splits
  // the metric of the period the range names by mailbox, rule or tier
  // (build_dashboard_breakdown). The first failed read is returned as AppError::Core.
  AppResult<std::vector<DashboardTopItemDto>> get_dashboard_breakdown(std::string_view metric,
                                                                      std::string_view range,
                                                                      std::string_view dimension);

 private:
  std::shared_ptr<ServiceContext> context_;
  std::shared_ptr<NotifyService> notify_;
  std::shared_ptr<Service> service_;
};

}  // namespace tandrel
