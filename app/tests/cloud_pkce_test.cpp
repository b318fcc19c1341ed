/*
 * Drives the browser sign-in through its start, its wait and its cancellation, all working on one
 * optional CloudConfig. A start puts a session into the configuration's table and answers its id
 * and URLs; a wait finds the session by that id, takes it out and blocks until it ends. The tests
 * fill the configuration by hand with an in-memory secret store, and the last one cancels a wait
 * from another thread.
 */
#include "app/cloud/cloud_pkce.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "account/account_client.h"
#include "account/pkce_sign_in.h"
#include "account/secret_store.h"

namespace tandrel {
namespace {

namespace account = ostivane::account;

TEST(CloudPkce, NeedsTheConfiguration) {
  const std::optional<CloudConfig> none;
  EXPECT_EQ(cloud_start_pkce(none).error(), kCloudNotConfigured);
  EXPECT_EQ(cloud_wait_pkce(none, "0f8e6a3c-1d2b-4c5d-8e9f-0a1b2c3d4e5f", 300).error(),
            kCloudNotConfigured);
}

TEST(CloudPkce, StartAnswersTheSessionOfTheConfigurationsTable) {
  // The optional must hold a value before its members can be set through the arrow.
  std::optional<CloudConfig> config(std::in_place);
  config->account_url = "http://127.0.0.1:9";
  config->account_client =
      std::make_shared<account::AccountClient>(config->account_url, "tandrel", "tandrel-desktop",
                                               std::make_shared<account::MemorySecretStore>());
  config->pkce_sessions = std::make_unique<account::PkceSessionTable>();

  auto start = cloud_start_pkce(config);
  ASSERT_TRUE(start) << start.error();
  // A UUID as text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(start->session_id.size(), 36u);
  EXPECT_TRUE(start->redirect_uri.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(start->authorize_url.starts_with(
      "http://127.0.0.1:9/authorize?response_type=code&client_id=tandrel-desktop&"));
  EXPECT_EQ(config->pkce_sessions->size(), 1u);

  // A bad base URL is the account error's text, and nothing more is kept.
  config->account_client =
      std::make_shared<account::AccountClient>("account.example", "tandrel", "tandrel-desktop",
                                               std::make_shared<account::MemorySecretStore>());
  EXPECT_EQ(cloud_start_pkce(config).error(), "server: -1 parse authorize url: Bad scheme");
  // Still the session of the first start; a failed start that left one behind would make it 2.
  EXPECT_EQ(config->pkce_sessions->size(), 1u);

  EXPECT_EQ(cloud_wait_pkce(config, "not-a-session", 300).error(), "PKCE session not found");
}

TEST(CloudPkce, ClosingEndsAPendingBrowserWaitAtOnce) {
  std::optional<CloudConfig> config(std::in_place);
  config->account_url = "http://127.0.0.1:9";
  config->account_client =
      std::make_shared<account::AccountClient>(config->account_url, "tandrel", "tandrel-desktop",
                                               std::make_shared<account::MemorySecretStore>());
  config->pkce_sessions = std::make_unique<account::PkceSessionTable>();
  config->sign_in_waits = std::make_unique<account::SignInWaits>();
  auto start = cloud_start_pkce(config);
  // Checked before the thread exists, since leaving the test with an unjoined std::thread would
  // terminate the whole program.
  ASSERT_TRUE(start) << start.error();

  // Written by the waiter and read only after the join, so it needs no lock.
  std::optional<Expected<void, std::string>> waited;
  std::thread waiter([&] { waited = cloud_wait_pkce(config, start->session_id, 300); });
  // The wait takes the session out of the table when it begins serving.
  while (config->pkce_sessions->size() != 0) std::this_thread::yield();
  // Cancelling only once the table is empty makes sure that a wait already under way is what gets
  // ended.
  cancel_sign_in_waits(config);
  waiter.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->error(), "sign-in cancelled: the application is closing");
}

}  // namespace
}  // namespace tandrel
