// The account tokens through the real private Secret Service: a sign-in leaves them in the
// keyring under the account component's own service, and nowhere else the user could find them
// (the database file, the process's output).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "account/account_client.h"
#include "app/cloud/account_ops.h"
#include "app/credentials/credential_store.h"
#include "app/service.h"
#include "app/tests/service_test_support.h"
#include "testing/cloud_account_server.h"
#include "testing/secret_service_peer.h"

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

std::string database_bytes(const std::filesystem::path& path) {
  std::string out = file_bytes(path);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::filesystem::path side = path.string() + suffix;
    if (std::filesystem::exists(side)) out += file_bytes(side);
  }
  return out;
}

class CloudAccountTokensTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new std::optional<testing::SecretServicePeer>(testing::SecretServicePeer::start(why_));
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!*peer_) GTEST_SKIP() << "no private Secret Service: " << why_;
    testing_support::clear_ai_env();
    for (const char* name : {"TANDREL_OSTIVANE_ACCOUNT_URL", "TANDREL_OSTIVANE_TANDREL_URL",
                             "TANDREL_OSTIVANE_CLIENT_ID"}) {
      unsetenv(name);
    }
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

  static inline std::optional<testing::SecretServicePeer>* peer_ = nullptr;
  static inline std::string why_;
  account::ManualWaitClock clock_;
  std::unique_ptr<CloudAccountServer> server_;
  std::unique_ptr<account::AccountClient> client_;
};

TEST_F(CloudAccountTokensTest, SignInKeepsTheTokensInTheKeyringOnly) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tandrel-account-tokens-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path db = dir / "tandrel.db";
  ServiceOptions service_options;
  service_options.database_path = db;
  service_options.credential_store = std::make_shared<KeychainCredentialStore>();
  auto service = Service::open(std::move(service_options));
  ASSERT_TRUE(service) << service.error().to_string();

  const std::string device_access = "acc-9c1f6e0b2d7a";
  const std::string device_refresh = "ref-4e8b13d95f02";
  const std::string renewed_access = "acc-renewed-77aa31";
  const std::string browser_access = "acc-browser-5d0c9e";
  const std::string browser_refresh = "ref-browser-b61f2a";

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client_->me().error().to_string(), "keyring: " + std::string(account::kNoTokenEntry));
  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::oauth_error("authorization_pending"));
  server_->push(CloudAccountServer::kDeviceTokenPath,
                CloudAccountServer::ok(
                    CloudAccountServer::token_pair(device_access, 3600, device_refresh, 86400)));
  auto signed_in = client_->poll_device_token("dc-1", 5, 300);
  server_->push(CloudAccountServer::kMePath,
                CloudAccountServer::ok(CloudAccountServer::me("u-1", "Nick")));
  auto me = client_->me();
  server_->push(CloudAccountServer::kRefreshPath,
                CloudAccountServer::ok(CloudAccountServer::token_pair(renewed_access, 3600)));
  auto refreshed = client_->refresh();
  server_->push(CloudAccountServer::kExchangePath,
                CloudAccountServer::ok(
                    CloudAccountServer::token_pair(browser_access, 3600, browser_refresh, 86400)));
  auto exchanged = client_->exchange_authorization_code("code-1", "verifier", "redirect");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(signed_in) << signed_in.error().to_string();
  ASSERT_TRUE(me) << me.error().to_string();
  EXPECT_EQ(me->nickname, "Nick");
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  ASSERT_TRUE(exchanged) << exchanged.error().to_string();

  // The profile call carried the token the keyring held after the device-code sign-in, and the
  // refresh the refresh token of that sign-in.
  EXPECT_EQ(server_->requests_to(CloudAccountServer::kMePath).at(0).header("authorization"),
            "Bearer " + device_access);
  EXPECT_EQ(server_->requests_to(CloudAccountServer::kRefreshPath).at(0).body,
            R"({"refreshToken":")" + device_refresh + R"("})");

  // A store made afresh reads the latest pair from the keyring.
  account::TokenStore fresh(std::make_shared<KeychainSecretStore>());
  EXPECT_EQ(fresh.load_access_token().value_or(""), browser_access);
  EXPECT_EQ(fresh.load_refresh_token().value_or(""), browser_refresh);

  service->reset();
  const std::string bytes = database_bytes(db);
  ASSERT_FALSE(bytes.empty());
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
