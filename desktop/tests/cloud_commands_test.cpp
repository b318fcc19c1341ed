/*
 * Runs the cloud commands through the real command table and compares each whole answer as text,
 * so key order counts as much as the values. The tests move from the configuration the fixture
 * loads, through an empty cloud state and missing arguments or states, to a sync and a device
 * registration against a local test server. They steer the commands by replacing or resetting
 * pointers in state_, which the shell core shares, so a change takes effect from the next call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "account/secret_store.h"
#include "account/token_store.h"
#include "app/cloud/cloud_config.h"
#include "core/json/primitives.h"
#include "core/time/utc_time.h"
#include "desktop/tests/command_test_support.h"
#include "testing/cloud_sync_server.h"

namespace tandrel::desktop {
namespace {

using testing_support::accepted;
using testing_support::refused;

class CloudCommandsTest : public testing_support::CommandTest {};

TEST_F(CloudCommandsTest, TheStatusShowsTheConfigurationAndItsDeviceId) {
  // SetUp passed this same directory to load_cloud_state, so the id on disk must be the one the
  // status reports.
  std::ifstream file(dir_.path() / std::string(kDeviceIdFile));
  const std::string device_id((std::istreambuf_iterator<char>(file)), {});
  // Stops before an empty or partial id is pasted into the expected JSON. Every byte of the file
  // counts, so a trailing newline would make it 37 and fail here.
  ASSERT_EQ(device_id.size(), 36u);
  // The unrelated key is there to show that an argument the command does not know is ignored, not
  // refused.
  EXPECT_EQ(run("cmd_cloud_status", R"({"unrelated":1})"),
            accepted(R"({"featureCompiled":true,"enabled":true,"baseUrl":"http://127.0.0.1:9",)"
                     R"("accountUrl":"http://127.0.0.1:9","deviceId":")" +
                     device_id + R"("})"));
  // A browser sign-in that was never started cannot be waited for.
  EXPECT_EQ(run("cmd_cloud_wait_pkce", R"({"sessionId":"s-1","deadlineSecs":60})"),
            refused("PKCE session not found"));
}

TEST_F(CloudCommandsTest, WithoutAConfigurationNothingIsSent) {
  // A CloudState without a config is still a managed state: the commands find it and refuse for
  // want of a configuration. A null pointer gives a different refusal, which the next test covers.
  state_->cloud = std::make_shared<CloudState>();
  const std::string not_configured(kCloudNotConfigured);
  // Only the status succeeds here. The other calls carry complete arguments, so their refusal can
  // only come from the configuration and not from argument reading.
  expect_cases({
      {"cmd_cloud_status", "{}",
       accepted(
           R"({"featureCompiled":true,"enabled":false,"baseUrl":"","accountUrl":"","deviceId":""})")},
      {"cmd_cloud_register_device", R"({"name":"家里","platform":"linux","appVersion":"0.2.2"})",
       refused(not_configured)},
      {"cmd_cloud_sync_now", R"({"enabledKinds":["rule","memory"]})", refused(not_configured)},
      {"cmd_cloud_start_pkce", "{}", refused(not_configured)},
      {"cmd_cloud_wait_pkce", R"({"sessionId":"s-1","deadlineSecs":300})", refused(not_configured)},
      {"cmd_cloud_start_device_code", "{}", refused(not_configured)},
      {"cmd_cloud_wait_authorized", R"({"deviceCode":"d","intervalSecs":5,"deadlineSecs":60})",
       refused(not_configured)},
      {"cmd_cloud_refresh", "{}", refused(not_configured)},
      {"cmd_cloud_me", "{}", refused(not_configured)},
  });
}

TEST_F(CloudCommandsTest, ArgumentsAndStatesAreReadFirst) {
  // The expected reasons come from making the same mistake directly on the JSON helpers, so this
  // test fixes the command's prefix and leaves the helpers' wording free to change.
  const std::string list_reason =
      from_json_value<std::vector<std::string>>(JsonValue("rule")).error().to_string();
  const std::string negative_reason =
      int_from_value(JsonValue(int64_t{-1}), int_range_of<uint64_t>("u64")).error().to_string();
  expect_cases({
      {"cmd_cloud_sync_now", "{}",
       refused("invalid args `enabledKinds` for command `cmd_cloud_sync_now`: command "
               "cmd_cloud_sync_now missing required key enabledKinds")},
      {"cmd_cloud_sync_now", R"({"enabledKinds":"rule"})",
       refused("invalid args `enabledKinds` for command `cmd_cloud_sync_now`: " + list_reason)},
      {"cmd_cloud_register_device", R"({"name":"家里","platform":"linux"})",
       refused("invalid args `appVersion` for command `cmd_cloud_register_device`: command "
               "cmd_cloud_register_device missing required key appVersion")},
      {"cmd_cloud_wait_authorized", R"({"deviceCode":"d","intervalSecs":-1,"deadlineSecs":60})",
       refused("invalid args `intervalSecs` for command `cmd_cloud_wait_authorized`: " +
               negative_reason)},
  });
  // The arguments are valid from here on, the empty list included, so the refusals come from the
  // missing state. Each names the key its own command uses.
  state_->cloud.reset();
  expect_cases({
      {"cmd_cloud_status", "{}",
       refused("state not managed for key `state` of command `cmd_cloud_status`")},
      {"cmd_cloud_sync_now", R"({"enabledKinds":[]})",
       refused("state not managed for key `cloudState` of command `cmd_cloud_sync_now`")},
  });
  // The sync commands read the cloud service first, under a key of their own.
  state_->services.cloud.reset();
  // Both states are gone now, and cmd_cloud_sync_now names `appState` where it named `cloudState`
  // above, which proves the order.
  expect_cases({
      {"cmd_cloud_sync_status", "{}",
       refused("state not managed for key `appState` of command `cmd_cloud_sync_status`")},
      {"cmd_cloud_sync_now", R"({"enabledKinds":[]})",
       refused("state not managed for key `appState` of command `cmd_cloud_sync_now`")},
  });
}

TEST_F(CloudCommandsTest, ASyncRunAndTheDeviceRegistrationReachTheCloudService) {
  constexpr std::string_view kToken = "sync-token-desktop";
  std::string why;
  auto server = tandrel::testing::CloudSyncServer::start(why, std::string(kToken));
  ASSERT_TRUE(server) << why;
  // Both addresses must be set before cloud_config_from_env reads them; the last argument replaces
  // a value already present.
  setenv("TANDREL_OSTIVANE_ACCOUNT_URL", server->base_url().c_str(), 1);
  setenv("TANDREL_OSTIVANE_TANDREL_URL", server->base_url().c_str(), 1);
  auto secrets = std::make_shared<ostivane::account::MemorySecretStore>();
  // The token equals the one the server was started with, and the configuration below gets the
  // same secret store.
  ASSERT_TRUE(ostivane::account::TokenStore(secrets).save_access_token(kToken));
  auto cloud = std::make_shared<CloudState>();
  cloud->config = cloud_config_from_env("device-a", secrets);
  ASSERT_TRUE(cloud->config);
  state_->cloud = cloud;

  EXPECT_EQ(run("cmd_cloud_sync_status"),
            accepted(R"({"state":"disconnected","kinds":[],"lastSyncedMs":null,"error":null})"));
  // Fixes the time of the sync: 1,750,000,000 seconds becomes 1750000000000 in lastSyncedMs. The
  // clock is declared first so that it outlives the scope using it.
  ManualClock clock{UtcTime{1'750'000'000, 0}};
  ScopedClock scoped{clock};
  // Unknown kinds are ignored; the kinds not asked for are reported as skipped.
  EXPECT_EQ(
      run("cmd_cloud_sync_now", R"({"enabledKinds":["rule","memory","no-such-kind"]})"),
      accepted(
          R"({"state":"synced","kinds":[{"kind":"rule","skipped":false,"pushed":0,"pulled":0},)"
          R"({"kind":"reminder","skipped":true,"pushed":0,"pulled":0},)"
          R"({"kind":"memory","skipped":false,"pushed":0,"pulled":0},)"
          R"({"kind":"mail_event","skipped":true,"pushed":0,"pulled":0},)"
          R"({"kind":"settings","skipped":true,"pushed":0,"pulled":0}],)"
          R"("lastSyncedMs":1750000000000,"error":null})"));
  // The finished run leaves its time behind but not its list of kinds.
  EXPECT_EQ(run("cmd_cloud_sync_status"),
            accepted(R"({"state":"idle","kinds":[],"lastSyncedMs":1750000000000,"error":null})"));
  // The device id is not an argument: device-a is the id given to cloud_config_from_env.
  EXPECT_EQ(run("cmd_cloud_register_device",
                R"({"name":"家里","platform":"linux","appVersion":"0.2.2-rc1"})"),
            accepted(R"({"userId":"user_1","deviceId":"device-a","name":"家里","platform":"linux",)"
                     R"("appVersion":"0.2.2-rc1"})"));
  EXPECT_EQ(server->requests_to(tandrel::testing::CloudSyncServer::kDevicesPath).size(), 1u);
}

}  // namespace
}  // namespace tandrel::desktop
