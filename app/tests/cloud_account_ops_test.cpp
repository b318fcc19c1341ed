// The device-code sign-in, refresh and profile commands over a cloud configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "account/account_client.h"
#include "app/cloud/account_ops.h"
#include "testing/cloud_account_server.h"

namespace tandrel {
namespace {

namespace account = ostivane::account;
using testing::CloudAccountServer;

class CloudAccountOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_cloud_env();
    std::string why;
    server_ = CloudAccountServer::start(why);
    ASSERT_TRUE(server_) << why;
    account::AccountClientOptions options;
    options.clock = &clock_;
    config_.emplace();
    config_->base_url = "http://127.0.0.1:1";
    config_->account_url = server_->base_url();
    config_->device_id = "device-1";
    config_->account_client = std::make_shared<account::AccountClient>(
        server_->base_url(), std::string(account::kProductCode), "tandrel-desktop", secrets_,
        options);
  }

  account::ManualWaitClock clock_;
  std::shared_ptr<account::MemorySecretStore> secrets_ =
      std::make_shared<account::MemorySecretStore>();
  std::unique_ptr<CloudAccountServer> server_;
  std::optional<CloudConfig> config_;
};

TEST_F(CloudAccountOpsTest, WithoutConfigurationNothingIsSent) {
  const std::optional<CloudConfig> none;
  const std::string expected(kCloudNotConfigured);
  EXPECT_EQ(cloud_start_device_code(none).error(), expected);
  EXPECT_EQ(cloud_wait_authorized(none, "dc", 5, 60).error(), expected);
  EXPECT_EQ(cloud_refresh(none).error(), expected);
  EXPECT_EQ(cloud_me(none).error(), expected);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CloudAccountOpsTest, DeviceCodeSignInThenProfile) {
  EXPECT_EQ(cloud_me(config_).error(), "keyring: " + std::string(account::kNoTokenEntry));
  EXPECT_EQ(cloud_refresh(config_).error(), "keyring: " + std::string(account::kNoTokenEntry));

  server_->push(
      CloudAccountServer::kDeviceCodePath,
      CloudAccountServer::ok(CloudAccountServer::device_code("dc-1", "WXYZ-1234", 900, 5)));
  auto start = cloud_start_device_code(config_);
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(*start, (CloudDeviceCodeDto{"dc-1", "WXYZ-1234", "https://account.example.test/device",
                                        "https://account.example.test/device?user_code=WXYZ-1234",
                                        5, 900}));

  server_->push(CloudAccountServer::kDeviceTokenPath, CloudAccountServer::oauth_error("slow_down"));
  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::ok(CloudAccountServer::token_pair("a-1", 3600, "r-1", 7200)));
  auto waited = cloud_wait_authorized(config_, start->device_code, start->interval_secs, 300);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5),
                                                                     std::chrono::seconds(10)}));

  server_->push(CloudAccountServer::kMePath, CloudAccountServer::ok(CloudAccountServer::me(
                                                 "u-1", "Nick", "https://a/x.png", "member", "")));
  auto me = cloud_me(config_);
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(*me, (CloudMeDto{"u-1", "Nick", "https://a/x.png", "member", ""}));
  EXPECT_EQ(server_->requests_to(CloudAccountServer::kMePath).at(0).header("authorization"),
            "Bearer a-1");

  server_->push(CloudAccountServer::kRefreshPath,
                CloudAccountServer::envelope(40102, "refresh token revoked", std::nullopt));
  EXPECT_EQ(cloud_refresh(config_).error(), "server: 40102 refresh token revoked");

  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::oauth_error("expired_token"));
  EXPECT_EQ(cloud_wait_authorized(config_, "dc-2", 5, 300).error(), "device code expired");
}

TEST_F(CloudAccountOpsTest, ALaterWaitOrClosingCancelsAPendingWaitAtOnce) {
  // A clock that holds the pauses, so each wait is under way when the next step comes.
  account::ManualWaitClock held(true);
  account::AccountClientOptions options;
  options.clock = &held;
  config_->account_client = std::make_shared<account::AccountClient>(
      server_->base_url(), std::string(account::kProductCode), "tandrel-desktop", secrets_,
      options);
  config_->sign_in_waits = std::make_unique<account::SignInWaits>();

  std::optional<Expected<void, std::string>> first, second;
  std::thread first_waiter([&] { first = cloud_wait_authorized(config_, "dc-1", 5, 900); });
  held.wait_for_sleeps(1);
  std::thread second_waiter([&] { second = cloud_wait_authorized(config_, "dc-2", 5, 900); });
  first_waiter.join();  // ended by the second wait, which is now pausing
  ASSERT_TRUE(first);
  EXPECT_EQ(first->error(), "sign-in cancelled: a newer sign-in started");

  cancel_sign_in_waits(config_);
  second_waiter.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(), "sign-in cancelled: the application is closing");
  // Once closing, a new wait ends before it polls.
  EXPECT_EQ(cloud_wait_authorized(config_, "dc-3", 5, 900).error(),
            "sign-in cancelled: the application is closing");
  EXPECT_TRUE(server_->requests().empty());
  cancel_sign_in_waits(std::nullopt);  // nothing to cancel, no failure
}

}  // namespace
}  // namespace tandrel
