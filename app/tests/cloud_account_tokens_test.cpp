// The account tokens through the real private Secret Service: a sign-in leaves them in the
// keyring under the account component's own service, and nowhere else the user could find them
// (the files of the data directory, the process's output).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "account/account_client.h"
#include "account/tests/loopback_client.h"
#include "app/cloud/account_ops.h"
#include "app/cloud/cloud_config.h"
#include "app/cloud/cloud_pkce.h"
#include "app/cloud/cloud_service.h"
#include "app/credentials/credential_store.h"
#include "app/tests/secret_service_test_support.h"
#include "app/tests/service_test_support.h"
#include "testing/cloud_account_server.h"
#include "testing/cloud_sync_server.h"

namespace tandrel {
namespace {

namespace account = ostivane::account;
using testing::CloudAccountServer;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CloudAccountTokensTest : public testing_support::SecretServiceTest {
 protected:
  void SetUp() override {
    SecretServiceTest::SetUp();
    if (IsSkipped()) return;
    testing_support::clear_ai_env();
    testing::clear_cloud_env();
    std::string why;
    server_ = CloudAccountServer::start(why);
    ASSERT_TRUE(server_) << why;
    // A keyring left over from an earlier test holds no token for this one.
    KeychainSecretStore keyring;
    ASSERT_TRUE(keyring.remove(account::kTokenService, account::kAccessTokenEntry));
    ASSERT_TRUE(keyring.remove(account::kTokenService, account::kRefreshTokenEntry));
    account::AccountClientOptions options;
    options.clock = &clock_;
    client_ = std::make_unique<account::AccountClient>(
        server_->base_url(), std::string(account::kProductCode), "tandrel-desktop",
        new_account_secret_store(true), options);
  }

  void TearDown() override {
    for (const char* name : {"TANDREL_OSTIVANE_ACCOUNT_URL", "TANDREL_OSTIVANE_TANDREL_URL"}) {
      unsetenv(name);
    }
  }

  account::ManualWaitClock clock_;
  std::unique_ptr<CloudAccountServer> server_;
  std::unique_ptr<account::AccountClient> client_;
};

// Every file of the data directory, the database's side files included.
std::string data_dir_bytes(const std::filesystem::path& dir) {
  std::string out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out += file_bytes(entry.path());
  }
  return out;
}

// The value of a query parameter of a URL (not decoded), empty when absent.
std::string query_value(std::string_view url, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  for (size_t at = url.find(needle); at != std::string_view::npos; at = url.find(needle, at + 1)) {
    if (url[at - 1] != '?' && url[at - 1] != '&') continue;
    const size_t from = at + needle.size();
    return std::string(url.substr(from, url.find('&', from) - from));
  }
  return {};
}

// One installation as start-up builds it: the service over the data directory's database and
// the cloud configuration over the same directory, the sign-ins, profile, refresh and a sync run
// all going through that configuration.
TEST_F(CloudAccountTokensTest, SignInKeepsTheTokensInTheKeyringOnly) {
  const std::string device_access = "acc-9c1f6e0b2d7a";
  const std::string device_refresh = "ref-4e8b13d95f02";
  const std::string renewed_access = "acc-renewed-77aa31";
  const std::string browser_access = "acc-browser-5d0c9e";
  const std::string browser_refresh = "ref-browser-b61f2a";

  std::string why;
  auto sync_server = testing::CloudSyncServer::start(why, browser_access);
  ASSERT_TRUE(sync_server) << why;
  setenv("TANDREL_OSTIVANE_ACCOUNT_URL", server_->base_url().c_str(), 1);
  setenv("TANDREL_OSTIVANE_TANDREL_URL", sync_server->base_url().c_str(), 1);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tandrel-account-tokens-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ServiceOptions service_options;
  service_options.database_path = dir / "tandrel.db";
  service_options.credential_store = std::make_shared<KeychainCredentialStore>();
  auto service = testing_support::open_app_service(std::move(service_options));
  ASSERT_TRUE(service) << service.error().to_string();
  std::optional<CloudConfig> config = load_cloud_device_id(dir, new_account_secret_store(true));
  ASSERT_TRUE(config);
  // The configuration's own account client, on the test's clock so the device-code poll does
  // not wait in real time.
  account::AccountClientOptions options;
  options.clock = &clock_;
  config->account_client = std::make_shared<account::AccountClient>(
      config->account_url, std::string(account::kProductCode), config->account_client->client_id(),
      new_account_secret_store(true), options);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto no_token = cloud_me(config);
  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::oauth_error("authorization_pending"));
  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::ok(
                    CloudAccountServer::token_pair(device_access, 3600, device_refresh, 86400)));
  const auto device_signed_in = cloud_wait_authorized(config, "dc-1", 5, 300);
  server_->push(CloudAccountServer::kMePath,
                CloudAccountServer::ok(CloudAccountServer::me("u-1", "Nick")));
  const auto me = cloud_me(config);
  server_->push(CloudAccountServer::kRefreshPath,
                CloudAccountServer::ok(CloudAccountServer::token_pair(renewed_access, 3600)));
  const auto refreshed = cloud_refresh(config);

  // The browser sign-in, with the test as the browser coming back to the redirect address.
  server_->push(CloudAccountServer::kExchangePath,
                CloudAccountServer::ok(
                    CloudAccountServer::token_pair(browser_access, 3600, browser_refresh, 86400)));
  const auto start = cloud_start_pkce(config);
  std::optional<Expected<void, std::string>> browser_signed_in;
  std::string callback_answer;
  if (start) {
    std::thread waiter(
        [&] { browser_signed_in = cloud_wait_pkce(config, start->session_id, 300); });
    const uint16_t port = static_cast<uint16_t>(
        std::stoi(start->redirect_uri.substr(std::string_view("http://127.0.0.1:").size())));
    account::test_support::LoopbackClient browser(port);
    browser.send_get("/cb?code=code-1&state=" + query_value(start->authorize_url, "state"));
    callback_answer = browser.read_all();
    waiter.join();
  }
  const auto synced = cloud_sync_now_report((*service)->cloud(), config, {"rule", "memory"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(no_token.error(), "keyring: " + std::string(account::kNoTokenEntry));
  ASSERT_TRUE(device_signed_in) << device_signed_in.error();
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->nickname, "Nick");
  ASSERT_TRUE(refreshed) << refreshed.error();
  ASSERT_TRUE(start) << start.error();
  ASSERT_TRUE(browser_signed_in && *browser_signed_in)
      << (browser_signed_in ? browser_signed_in->error() : "no wait") << "\n"
      << callback_answer;
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(enum_name(synced->state), "synced") << synced->error.value_or("");

  // The profile call carried the token the keyring held after the device-code sign-in, the
  // refresh the refresh token of that sign-in, and the sync run the browser sign-in's token.
  EXPECT_EQ(server_->requests_to(CloudAccountServer::kMePath).at(0).header("authorization"),
            "Bearer " + device_access);
  EXPECT_EQ(server_->requests_to(CloudAccountServer::kRefreshPath).at(0).body,
            R"({"refreshToken":")" + device_refresh + R"("})");
  EXPECT_FALSE(sync_server->requests().empty());

  // A store made afresh reads the latest pair from the keyring.
  account::TokenStore fresh(std::make_shared<KeychainSecretStore>());
  EXPECT_EQ(fresh.load_access_token().value_or(""), browser_access);
  EXPECT_EQ(fresh.load_refresh_token().value_or(""), browser_refresh);

  // The run left its marks in the data directory (the device id, the sync cursors), but no token.
  const auto cursors = (*service)->cloud().load_sync_states();
  ASSERT_TRUE(cursors);
  EXPECT_FALSE(cursors->empty());
  config.reset();
  service->reset();
  EXPECT_TRUE(std::filesystem::exists(dir / std::string(kDeviceIdFile)));
  const std::string bytes = data_dir_bytes(dir);
  for (const auto& token :
       {device_access, device_refresh, renewed_access, browser_access, browser_refresh}) {
    EXPECT_EQ(bytes.find(token), std::string::npos) << token;
    EXPECT_EQ(out.find(token), std::string::npos) << token;
    EXPECT_EQ(err.find(token), std::string::npos) << token;
  }
  std::filesystem::remove_all(dir);
}

// The keyring's refusal reaches the caller as the keyring's own text, and the sign-in fails.
TEST_F(CloudAccountTokensTest, AKeyringRefusalFailsTheSignIn) {
  const std::string oversized(1281, 't');
  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::ok(CloudAccountServer::token_pair(oversized, 3600, "r-1", 60)));
  auto signed_in = client_->poll_device_token("dc-1", 5, 300);
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().to_string(),
            "keyring: keychain write failed: Attribute 'password encoded as UTF-16' is longer "
            "than platform limit of 2560 chars");
  EXPECT_EQ(client_->tokens().load_refresh_token().error().to_string(),
            "keyring: " + std::string(account::kNoTokenEntry));
}

}  // namespace
}  // namespace tandrel
