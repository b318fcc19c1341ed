// One sync cycle per kind against the stateful sync server over a real store: batches of 500 on
// push, pages of 500 on pull until a short page, the cursor row, and a failing object that
// leaves the cursor where it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/cloud/sync_adapters.h"
#include "app/tests/cloud_sync_test_support.h"

namespace tandrel {
namespace {

using testing::CloudSyncServer;
using testing_support::kSyncNow;
using testing_support::ms_of;
using testing_support::sync_memory;
using testing_support::sync_rule;

using Pushes = std::vector<std::pair<std::string, size_t>>;

JsonValue memory_wire(const std::string& id, int64_t updated_ms, std::string kind = "todo") {
  JsonValue o = JsonValue::object();
  o.set("memory_id", id);
  o.set("kind", std::move(kind));
  o.set("title", "t " + id);
  o.set("updated_at_ms", updated_ms);
  return o;
}

class CloudSyncEngine : public testing_support::CloudSyncTest {};

TEST_F(CloudSyncEngine, PushesInBatchesOf500AndSumsTheAcceptedCounts) {
  for (int i = 0; i < 1001; ++i) {
    ASSERT_TRUE(store().upsert_mail_rule(sync_rule("rule_" + std::to_string(i), kSyncNow)));
  }
  server->accept_at_most(400);
  auto report = cycle(rule_sync_adapter(), {SyncKind::Rule});
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(server->pushes(), (Pushes{{"rule", 500}, {"rule", 500}, {"rule", 1}}));
  EXPECT_EQ(*report, (SyncKindReport{801, 801, SyncKind::Rule, false}));
  auto first = row("rule");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->last_push_ms, ms_of(kSyncNow));

  // A service that takes nothing: the push time stays, the cursor and the update time move.
  server->accept_at_most(0);
  server->seed("rule", rule_to_wire(sync_rule("rule_remote", kSyncNow)).value());
  clock.advance_seconds(60);
  report = cycle(rule_sync_adapter(), {SyncKind::Rule});
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->pushed, 0u);
  EXPECT_EQ(report->pulled, 1u);
  auto second = row("rule");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->last_push_ms, ms_of(kSyncNow));
  EXPECT_EQ(second->updated_at, (UtcTime{kSyncNow.seconds + 60, 0}));
  EXPECT_EQ(second->pull_cursor_ms, 802);
}

TEST_F(CloudSyncEngine, PullsPagesOf500UntilAShortPageAndStoresItsCursor) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(server->seed("memory", memory_wire("memory_" + std::to_string(i), 1000 + i)));
  }
  // Another kind moves the service's counter, so the empty page's cursor differs from the last
  // full page's.
  ASSERT_TRUE(server->seed("rule", rule_to_wire(sync_rule("rule_x", kSyncNow)).value()));

  auto report = cycle(memory_sync_adapter(), {SyncKind::Memory});
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (SyncKindReport{0, 1000, SyncKind::Memory, false}));
  std::vector<std::string> targets;
  for (const auto& r : server->requests_to(CloudSyncServer::kPullPath)) targets.push_back(r.path);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/v1/tandrel/sync/pull?kind=memory&since=0&limit=500",
                         "/v1/tandrel/sync/pull?kind=memory&since=500&limit=500",
                         "/v1/tandrel/sync/pull?kind=memory&since=1000&limit=500",
                     }));
  EXPECT_TRUE(server->requests_to(CloudSyncServer::kPushPath).empty());
  EXPECT_EQ(row("memory")->pull_cursor_ms, 1001);
  EXPECT_EQ(row("memory")->last_push_ms, std::nullopt);
  // New items wait for the user's approval.
  EXPECT_EQ(store().count_cloud_held_changes(CloudHeldStatus::Pending).value(), 1000u);
}

TEST_F(CloudSyncEngine, AFailingObjectLeavesTheCursorAndKeepsWhatWasApplied) {
  ASSERT_TRUE(server->seed("memory", memory_wire("memory_first", 10)));
  ASSERT_TRUE(cycle(memory_sync_adapter(), {SyncKind::Memory}));
  ASSERT_EQ(row("memory")->pull_cursor_ms, 1);

  for (int i = 0; i < 1000; ++i) {
    // The third object of the second page names no memory kind.
    ASSERT_TRUE(server->seed("memory", memory_wire("memory_" + std::to_string(i), 1000 + i,
                                                   i == 502 ? "bogus" : "todo")));
  }
  clock.advance_seconds(60);
  auto report = cycle(memory_sync_adapter(), {SyncKind::Memory});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().to_string(),
            "decode: unknown variant `bogus`, expected one of `contact`, `project`, `commitment`, "
            "`todo`, `risk`, `preference`, `rule_hint`, `focus_link_correction`");
  auto kept = row("memory");
  EXPECT_EQ(kept->pull_cursor_ms, 1);
  EXPECT_EQ(kept->updated_at, kSyncNow);
  EXPECT_EQ(store().count_cloud_held_changes(CloudHeldStatus::Pending).value(), 1u + 500u + 2u);
}

TEST_F(CloudSyncEngine, ADisabledKindTouchesNothing) {
  ASSERT_TRUE(store().upsert_mail_rule(sync_rule("rule_1", kSyncNow)));
  auto report = cycle(rule_sync_adapter(), {SyncKind::Memory, SyncKind::Settings});
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (SyncKindReport{0, 0, SyncKind::Rule, true}));
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(row("rule"));
}

// A service that keeps answering full pages at the same cursor would be pulled forever: the
// cycle ends with an error at the first such page, its objects unapplied.
TEST_F(CloudSyncEngine, AFullPageThatDoesNotMoveTheCursorEndsTheCycle) {
  std::vector<JsonValue> items;
  for (int i = 0; i < 500; ++i) items.push_back(memory_wire("memory_" + std::to_string(i), 5));
  server->inject(CloudSyncServer::kPullPath, CloudSyncServer::pull_reply("memory", items, 0), 3);
  auto report = cycle(memory_sync_adapter(), {SyncKind::Memory});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().to_string(),
            "transport: pull cursor of memory did not move forward: asked after 0, got 0");
  EXPECT_EQ(server->requests_to(CloudSyncServer::kPullPath).size(), 1u);
  EXPECT_EQ(store().count_cloud_held_changes(CloudHeldStatus::Pending).value(), 0u);
  EXPECT_FALSE(row("memory"));
}

}  // namespace
}  // namespace tandrel
