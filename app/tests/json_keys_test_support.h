// Reading the keys of written JSON in their written order (a parsed object sorts them), and the
// keys of the whole-application snapshot, so that the tests which pin an order share one list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.h"

namespace tandrel::testing_support {

// The top-level keys of a JSON object text in the order they are written.
inline std::vector<std::string> top_level_keys(std::string_view text) {
  std::vector<std::string> keys;
  TextReader reader(text);
  EXPECT_EQ(reader.peek_ws(), '{');
  if (!reader.enter()) return keys;
  bool first = true;
  while (true) {
    auto key = reader.next_key(first);
    if (!key || !*key) break;
    keys.push_back(std::move(**key));
    if (!reader.parse_object_colon() || !reader.ignore_value()) break;
  }
  EXPECT_TRUE(reader.end_map());
  return keys;
}

// The 30 keys of the snapshot, in the order the front end reads them.
inline const std::vector<std::string> kSnapshotKeys = {"account",
                                                       "mailboxAccounts",
                                                       "aiUsage",
                                                       "aiRuntimeStatus",
                                                       "firstScanSummary",
                                                       "recentHarnessRuns",
                                                       "memoryMetrics",
                                                       "stats",
                                                       "dashboardOverview",
                                                       "ruleCandidates",
                                                       "decisions",
                                                       "ruleGroups",
                                                       "memory",
                                                       "channels",
                                                       "notifyHistory",
                                                       "audit",
                                                       "settings",
                                                       "cloudOn",
                                                       "uptime",
                                                       "version",
                                                       "threadLines",
                                                       "decisionItems",
                                                       "outgoingMessages",
                                                       "focusProjects",
                                                       "agentAsks",
                                                       "userAssignments",
                                                       "assignmentCandidates",
                                                       "activeChatSession",
                                                       "settingsLoadIssue",
                                                       "settingsUnreadable"};

}  // namespace tandrel::testing_support
