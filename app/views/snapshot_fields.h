// The snapshot's members in the order its writer (AppSnapshot::to_json) writes them, so the
// front end's record type is generated from the same list.
#pragma once

#include <string_view>
#include <tuple>

#include "app/views/snapshot.h"
#include "core/json/shape.h"
#include "core/json/written.h"

namespace tandrel {

// The feed is written as the list of its rows; that shape is defined once, beside the snapshot's
// writer, and every file that reads the snapshot's shape must know it is not the generic one.
template <>
void shape_of<DecisionRowFeed>(JsonShapes& s);

template <>
struct WrittenFields<AppSnapshot> {
  static constexpr std::string_view name = "AppSnapshot";
  template <class T = AppSnapshot>
  static inline const auto list = std::tuple{
      written("account", &T::account),
      written("mailboxAccounts", &T::mailbox_accounts),
      written("aiUsage", &T::ai_usage),
      written("aiRuntimeStatus", &T::ai_runtime_status),
      written("firstScanSummary", &T::first_scan_summary),
      written("recentHarnessRuns", &T::recent_harness_runs),
      written("memoryMetrics", &T::memory_metrics),
      written("stats", &T::stats),
      written("dashboardOverview", &T::dashboard_overview),
      written("ruleCandidates", &T::rule_candidates),
      written("decisions", &T::decisions),
      written("ruleGroups", &T::rule_groups),
      written("memory", &T::memory),
      written("channels", &T::channels),
      written("notifyHistory", &T::notify_history),
      written("audit", &T::audit),
      written("settings", &T::settings),
      written("cloudOn", &T::cloud_on),
      written("uptime", &T::uptime),
      written("version", &T::version),
      written("threadLines", &T::thread_lines),
      written("decisionItems", &T::decision_items),
      written("outgoingMessages", &T::outgoing_messages),
      written("focusProjects", &T::focus_projects),
      written("agentAsks", &T::agent_asks),
      written("userAssignments", &T::user_assignments),
      written("assignmentCandidates", &T::assignment_candidates),
      written("activeChatSession", &T::active_chat_session),
      written("settingsLoadIssue", &T::settings_load_issue),
      written("settingsUnreadable", &T::settings_unreadable),
  };
};

}  // namespace tandrel
