// The cloud configuration from the environment, the device id file, the status shown to the
// front end, the device registration, and the cloud switch over the notification channel rows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/notify/notify_service.h"
#include "app/settings/settings_service.h"
#include "app/tests/cloud_sync_test_support.h"
#include "core/records/record_id.h"

namespace tandrel {
namespace {

using testing::CloudSyncServer;

void set_or_unset(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

TEST(CloudConfig, FromTheEnvironment) {
  const struct {
    const char* account;
    const char* product;
    const char* client_id;
    bool present;
    std::string expected_client_id;
  } cases[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:8//", nullptr, true, "tandrel-desktop"},
      {"http://127.0.0.1:9", "", nullptr, false, ""},
      {nullptr, "http://127.0.0.1:8", nullptr, false, ""},
      {"http://127.0.0.1:9", "\xff\xfe", nullptr, false, ""},
      {"   ", "  ", "", true, "tandrel-desktop"},
      {"http://127.0.0.1:9", "http://127.0.0.1:8", "desk-2", true, "desk-2"},
  };
  auto secrets = std::make_shared<ostivane::account::MemorySecretStore>();
  for (const auto& c : cases) {
    set_or_unset("TANDREL_OSTIVANE_ACCOUNT_URL", c.account);
    set_or_unset("TANDREL_OSTIVANE_TANDREL_URL", c.product);
    set_or_unset("TANDREL_OSTIVANE_CLIENT_ID", c.client_id);
    auto config = cloud_config_from_env("device-1", secrets);
    const CloudStatusDto status = cloud_status(config);
    ASSERT_EQ(config.has_value(), c.present) << (c.account ? c.account : "(unset)");
    EXPECT_TRUE(status.feature_compiled);
    EXPECT_EQ(status.enabled, c.present);
    if (!config) {
      EXPECT_EQ(status, (CloudStatusDto{true, false, "", "", ""}));
      continue;
    }
    // The URLs as read, trailing slashes and blanks included.
    EXPECT_EQ(status, (CloudStatusDto{true, true, c.product, c.account, "device-1"}));
    EXPECT_EQ(config->account_client->client_id(), c.expected_client_id);
    EXPECT_EQ(config->account_client->base_url(), c.account);
    EXPECT_EQ(config->sync_client->base_url(), c.product);
    EXPECT_EQ(config->sync_client->device_id(), "device-1");
  }
  testing_support::point_cloud_env_at("http://127.0.0.1:9");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(CloudConfig, DeviceIdFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("cloud-id-" + random_uuid_hex());
  std::filesystem::create_directories(dir);
  const auto file = dir / "cloud_device_id";

  const std::string first = load_device_id(dir);
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(read_file(file), first);
  for (size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(first[at], '-') << first;
  EXPECT_EQ(first[14], '4');
  EXPECT_EQ(load_device_id(dir), first);

  // An id of any form, with blanks around it, is used and left as it is.
  write_file(file, " \t my-desk \r\n");
  EXPECT_EQ(load_device_id(dir), "my-desk");
  EXPECT_EQ(read_file(file), " \t my-desk \r\n");

  for (std::string_view unusable : {std::string_view(" \n\u3000"), std::string_view("\xff\xfe")}) {
    write_file(file, unusable);
    const std::string made = load_device_id(dir);
    EXPECT_EQ(made.size(), 36u);
    EXPECT_NE(made, first);
    EXPECT_EQ(read_file(file), made);
  }
  std::filesystem::remove_all(dir);

  // A directory that cannot hold the file still gives an id for this run.
  EXPECT_EQ(load_device_id(dir / "missing").size(), 36u);
}

class CloudDeviceRegistration : public testing_support::CloudSyncTest {};

TEST_F(CloudDeviceRegistration, ReturnsWhatTheServiceRecorded) {
  EXPECT_EQ(cloud_register_device(std::nullopt, "n", "p", "v").error(),
            std::string(kCloudNotConfigured));
  EXPECT_TRUE(server->requests().empty());

  auto config = cloud_config_from_env("device-local", secrets);
  ASSERT_TRUE(config);
  server->inject(CloudSyncServer::kDevicesPath,
                 testing::ScriptedReply::raw(
                     200, R"({"code":0,"msg":"","data":{"user_id":"u9","device_id":"device-other",)"
                          R"("name":"n","platform":"p","app_version":"v"}})"));
  EXPECT_EQ(cloud_register_device(config, "n", "p", "v").value(),
            (CloudDeviceDto{"u9", "device-other", "n", "p", "v"}));
  EXPECT_EQ(server->requests_to(CloudSyncServer::kDevicesPath).at(0).header("x-tandrel-device-id"),
            "device-local");
  server->inject(CloudSyncServer::kDevicesPath, testing::ScriptedReply::raw(502, "bad gateway"));
  EXPECT_EQ(cloud_register_device(config, "n", "p", "v").error(), "server 502: bad gateway");
}

class CloudSwitch : public testing_support::ServiceTest {
 protected:
  // "id:on:status" of the four cloud rows.
  std::vector<std::string> cloud_rows() {
    std::vector<std::string> out;
    for (const auto& row : service->channels.copy()) {
      if (row.kind == ChannelKind::Cloud) {
        out.push_back(row.id + ":" + (row.on ? "on" : "off") + ":" +
                      std::string(enum_name(row.status)));
      }
    }
    return out;
  }
};

TEST_F(CloudSwitch, FollowsTheFlag) {
  using Rows = std::vector<std::string>;
  service->channels.write([](std::vector<ChannelEntry>& list) {
    list.push_back(
        {"wecom", "C", "企业微信", "", ChannelStatus::Enabled, ChannelKind::Cloud, true});
    list.push_back({"sms", "C", "短信", "", ChannelStatus::Unreachable, ChannelKind::Cloud, true});
  });
  EXPECT_FALSE(service->notify().set_cloud_on(false));
  EXPECT_FALSE(service->notify().cloud_on());
  EXPECT_EQ(cloud_rows(), (Rows{"mobile-push:off:未启用", "retry:off:未启用", "wecom:off:已启用",
                                "sms:off:无法连接"}));
  EXPECT_TRUE(service->notify().set_cloud_on(true));
  EXPECT_TRUE(service->notify().cloud_on());
  const Rows on = {"mobile-push:on:已启用", "retry:on:已启用", "wecom:off:已启用",
                   "sms:off:无法连接"};
  EXPECT_EQ(cloud_rows(), on);
  // On again after a row was switched off by hand: the two follow the flag once more.
  ASSERT_EQ(service->notify().toggle_channel("retry"), false);
  EXPECT_TRUE(service->notify().set_cloud_on(true));
  EXPECT_EQ(cloud_rows(), on);
}

}  // namespace
}  // namespace tandrel
