// Shared pieces of the cloud sync tests: a clean cloud environment pointed at loopback, the
// stateful sync server with a signed-in token, and small records to sync.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "account/secret_store.h"
#include "account/token_store.h"
#include "app/cloud/cloud_config.h"
#include "app/cloud/sync_client.h"
#include "app/cloud/sync_engine.h"
#include "app/tests/service_test_support.h"
#include "testing/cloud_sync_server.h"

namespace tandrel::testing_support {

inline constexpr UtcTime kSyncNow{1'750'000'000, 0};
inline constexpr std::string_view kSyncToken = "sync-token-7f3a91";

inline int64_t ms_of(UtcTime t) { return t.unix_millis(); }

// Both cloud URLs point at `url` (start-up would otherwise put defaults that point outside), the
// client id is unset.
inline void point_cloud_env_at(const std::string& url) {
  setenv("TANDREL_OSTIVANE_ACCOUNT_URL", url.c_str(), 1);
  setenv("TANDREL_OSTIVANE_TANDREL_URL", url.c_str(), 1);
  unsetenv("TANDREL_OSTIVANE_CLIENT_ID");
}

// An allow rule on a sender, updated at `updated`: it protects nothing, so every pulled change
// of it applies at once.
inline MailRule sync_rule(const std::string& id, UtcTime updated, std::string sender = "a@x.test",
                          RuleType type = RuleType::Allow) {
  const RuleAction action = type == RuleType::Block     ? RuleAction::Skip
                            : type == RuleType::Protect ? RuleAction::NotifyOnly
                                                        : RuleAction::AiJudge;
  MailRule r = MailRule::create(type, std::move(sender), RulePredicate{}, action, 0);
  r.id = id;
  r.created_at = updated;
  r.updated_at = updated;
  return r;
}

inline MemoryItem sync_memory(const std::string& id, UtcTime updated,
                              MemorySensitivity sensitivity = MemorySensitivity::Normal) {
  MemoryItem m;
  m.id = id;
  m.kind = MemoryKind::Contact;
  m.title = "title " + id;
  m.summary = "summary " + id;
  m.sensitivity = sensitivity;
  m.source_run_id = "run_1";
  m.confidence = 0.5f;
  m.created_at = updated;
  m.updated_at = updated;
  return m;
}

// A service over a fresh store, the sync server on loopback, and a client signed in with
// kSyncToken whose device id is "device-a".
class CloudSyncTest : public ServiceTest {
 protected:
  void SetUp() override {
    std::string why;
    server = testing::CloudSyncServer::start(why, std::string(kSyncToken));
    ASSERT_TRUE(server) << why;
    point_cloud_env_at(server->base_url());
    ServiceTest::SetUp();
    ASSERT_TRUE(tokens.save_access_token(kSyncToken));
    client = std::make_unique<CloudSyncClient>(server->base_url(), "device-a",
                                               access_token_source(tokens));
  }

  SyncResult<SyncKindReport> cycle(const SyncKindAdapter& adapter, std::set<SyncKind> enabled) {
    const SyncContext context{store(), *client, enabled};
    return sync_kind_cycle(context, adapter);
  }

  std::optional<SyncCursorRow> row(std::string_view kind) {
    auto rows = store().list_sync_states();
    EXPECT_TRUE(rows);
    if (!rows) return std::nullopt;
    for (const auto& r : *rows) {
      if (r.kind == kind) return r;
    }
    return std::nullopt;
  }

  ManualClock clock{kSyncNow};
  ScopedClock scoped{clock};
  std::unique_ptr<testing::CloudSyncServer> server;
  std::shared_ptr<ostivane::account::MemorySecretStore> secrets =
      std::make_shared<ostivane::account::MemorySecretStore>();
  ostivane::account::TokenStore tokens{secrets};
  std::unique_ptr<CloudSyncClient> client;
};

}  // namespace tandrel::testing_support
