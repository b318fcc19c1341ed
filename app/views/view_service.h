// The views feature's service: the whole-application snapshot the page renders from, the feed
// rows and the rule groups taken from it, the dashboard overview and its CSV export, and the
// dashboard's trend and breakdown. Built last by the composition root
// (app/compose/app_services.h) from the shared context and the ports below: the snapshot reads
// the tables itself and asks the other features, through the ports, for the views they own (the
// channel list, the settings with the cloud switch and the state of their load, the AI status,
// whether an ask is listed). Every view is a pure read. What it keeps of the mail between
// snapshots (app/views/mail_views_cache.h) is its own. No other feature calls it; the view
// commands and the snapshot command take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct AgentAsk;
struct AiRuntimeStatusDto;
struct AppSnapshot;
struct AuditEntryDto;
struct ChannelEntry;
struct DashboardOverviewDto;
struct DashboardTopItemDto;
struct DecisionItem;
struct DecisionRowDto;
struct HarnessRun;
struct MailEvent;
struct RecentHarnessRunDto;
struct RuleGroupDto;
class MailViewsCache;
class SentRowsLedger;
struct ServiceContext;
struct SnapshotRows;
struct SnapshotUpdate;
struct SettingsDto;
struct TrendPointDto;

// Takes no lock of its own; the operations its ports name take theirs in their order
// (app/settings/live_settings.h). Its ports hold their services by share, so
// that a command job still running keeps them after the shell let go of the rest.
class ViewService {
 public:
  // What the snapshot needs of the other features, with the signatures of their operations,
  // bound by the composition root.
  struct Ports {
    // The settings screen's record from the live settings, secrets masked. Never fails.
    std::function<SettingsDto()> settings_view;
    // While the stored settings cannot be read, the text the page shows; none otherwise.
    std::function<std::optional<std::string>()> settings_unreadable_notice;
    // The audit action of this run's latest failed settings load; none otherwise.
    std::function<std::optional<std::string>()> settings_load_issue;
    // The cloud switch. Never fails.
    std::function<bool()> cloud_on;
    // The channel list as it is. Never fails.
    std::function<std::vector<ChannelEntry>()> channel_rows;
    // The AI chain's status over the runs already read and the count of the mail waiting for
    // the AI. Never fails.
    std::function<AiRuntimeStatusDto(const std::vector<HarnessRun>& runs, uint64_t awaiting_ai)>
        ai_runtime_status_counted;
    // The rows of the newest `limit` runs of those already read; fails with the audit read of a
    // run.
    std::function<AppResult<std::vector<RecentHarnessRunDto>>(std::vector<HarnessRun> runs,
                                                              uint64_t limit)>
        recent_harness_runs_over;
    // Whether the ask list shows the ask at `now`. Never fails.
    std::function<bool(const AgentAsk& ask, UtcTime now)> is_ask_listed;
  };

  // `started_at` is when this run started, which the snapshot's uptime counts from.
  ViewService(std::shared_ptr<ServiceContext> context, UtcTime started_at, Ports ports);
  ViewService(const ViewService&) = delete;
  ViewService& operator=(const ViewService&) = delete;

  // --- the whole-application snapshot and the lookups taken from it (app/views/snapshot.cpp) ---

  // Reads each table once and builds every view of the page; writes nothing, so it runs on a
  // store opened read-only too. What is derived from the stored records (the candidates'
  // approval asks, the robot's channel row) is written where its inputs are, not here. The
  // first failing read or operation is returned (a store failure as AppError::Core, "core: ...");
  // no partial snapshot. Concurrent calls are safe. The mail's figures and rows are what the
  // service keeps of the mail (app/views/mail_views_cache.h), brought up to the stored mail on
  // each call: the same values a build from every stored mail gives.
  AppResult<AppSnapshot> build_snapshot();
  // For tests: forgets what the service keeps of the mail, so that the next snapshot counts and
  // digests all of it again, as the first one does.
  void forget_kept_views();
  // Reads the mail's heads and counts what the service keeps of them, so that the first
  // snapshot finds them ready (at start, while the page loads). A failed read is left for the
  // snapshot to meet and report.
  void keep_mail_ready();
  // The snapshot for a page that holds the answer tagged `since` (app/views/snapshot_update.h):
  // build_snapshot's, with the rows of that answer named instead of written out; every row when
  // `since` is none or a tag no longer kept. With `settings_held` the settings view is not built
  // (the answer's `settings` stays empty): the page holds the one its save was just given, and
  // nothing else in the answer depends on it. build_snapshot's error is returned.
  AppResult<SnapshotUpdate> snapshot_update(const std::optional<std::string>& since,
                                            bool settings_held = false);
  // The piece of rows from `from` on of an answer that left rows for pieces
  // (SnapshotUpdate::rest), as that answer's feed has them; refused with a Validation text when
  // the answer is no longer kept (the page then reads the snapshot again) or has no such row.
  AppResult<SnapshotRows> snapshot_rows(const std::string& tag, uint64_t from);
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
  // The newest `limit` audit entries as timeline rows. An unreadable log is refused with the
  // store's text: an empty timeline would tell the user that nothing happened.
  AppResult<std::vector<AuditEntryDto>> list_audit(uint64_t limit);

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
  // The snapshot, with every row's digest known to its feed when `row_digests`, and without the
  // settings view when `settings_held`.
  AppResult<AppSnapshot> build_snapshot_with(bool row_digests, bool settings_held = false);

  std::shared_ptr<ServiceContext> context_;
  UtcTime started_at_;
  Ports ports_;
  // What the last snapshot updates sent of their rows.
  std::shared_ptr<SentRowsLedger> sent_rows_;
  // What the snapshot keeps of the mail between reads.
  std::shared_ptr<MailViewsCache> kept_;
};

}  // namespace tandrel
