#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/primitives.h"
#include "desktop/tests/service_shell_fixture.h"

namespace tandrel::desktop {
namespace {

using testing_support::json_args;
using testing_support::ok;
using testing_support::refused;

class ChannelCommandsTest : public testing_support::ServiceShellTest {
 protected:
  // "{id}={on}/{status}" per row, in list order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const JsonValue list = json_args(value_of("cmd_list_channels"));
    if (!list.as_array()) return out;
    for (const JsonValue& row : *list.as_array()) {
      out.push_back(*row.find("id")->as_string() + "=" + row.find("on")->dump() + "/" +
                    *row.find("status")->as_string());
    }
    return out;
  }
  // "{on}/{status}" of the row with that id.
  std::string state_of(std::string_view id) {
    const std::string prefix = std::string(id) + "=";
    for (const std::string& row : rows()) {
      if (row.starts_with(prefix)) return row.substr(prefix.size());
    }
    return "<absent>";
  }
  static bool is_local(const std::string& row) {
    for (const char* id : {"bubble=", "desktop=", "local-webhook=", "tray=", "sound="}) {
      if (row.starts_with(id)) return true;
    }
    return false;
  }
};

TEST_F(ChannelCommandsTest, TheListKeepsItsOrderAndItsKeys) {
  const JsonValue list = json_args(value_of("cmd_list_channels"));
  ASSERT_TRUE(list.as_array());
  std::vector<std::string> ids;
  for (const JsonValue& row : *list.as_array()) ids.push_back(*row.find("id")->as_string());
  ASSERT_GE(ids.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
            (std::vector<std::string>{"bubble", "desktop", "local-webhook", "tray", "sound",
                                      "mobile-push"}));
  EXPECT_EQ(ids.back(), "retry");
  // Keys in declaration order, as the page reads them.
  const std::string text = value_of("cmd_list_channels");
  const std::string first = text.substr(1, text.find('}') - 1);
  size_t at = 0;
  for (const char* key :
       {"\"id\":", "\"icon\":", "\"title\":", "\"meta\":", "\"status\":", "\"kind\":", "\"on\":"}) {
    const size_t found = first.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << first;
    at = found;
  }
}

TEST_F(ChannelCommandsTest, SwitchesAndTheirRefusals) {
  const std::string value_reason = bool_from_value(JsonValue("true")).error().to_string();
  const std::string before = value_of("cmd_list_channels");
  const std::string desktop_on = state_of("desktop").substr(0, state_of("desktop").find('/'));
  const std::string flipped = desktop_on == "true" ? "false" : "true";
  expect_cases({
      {"cmd_toggle_channel", R"({"id":"desktop"})", ok(flipped)},
      {"cmd_toggle_channel", R"({"id":"desktop"})", ok(desktop_on)},
      {"cmd_toggle_channel", R"({"id":"local-webhook"})",
       refused("validation: 请先在设置页填写本地 Webhook URL")},
      {"cmd_toggle_channel", R"({"id":"pager"})", refused("not found: channel pager")},
      {"cmd_set_cloud_on", R"({"value":"true"})",
       refused("invalid args `value` for command `cmd_set_cloud_on`: " + value_reason)},
      {"cmd_retry_notification", R"({"id":"r-1"})", refused("not found: notification r-1")},
      {"cmd_list_notification_events", R"({"eventId":"e-1"})", ok("[]")},
  });
  EXPECT_EQ(value_of("cmd_list_channels"), before);

  EXPECT_EQ(run("cmd_set_cloud_on", R"({"value":false})"), ok("false"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run("cmd_toggle_channel", R"({"id":"mobile-push"})"), ok("false"));
  }
  EXPECT_EQ(state_of("mobile-push"), "false/未启用");
  EXPECT_EQ(state_of("retry"), "false/未启用");
  for (const std::string& row : rows()) {
    if (row.find("=true/") != std::string::npos) {
      EXPECT_TRUE(is_local(row)) << row;
    }
  }

  EXPECT_EQ(run("cmd_set_cloud_on", R"({"value":true})"), ok("true"));
  EXPECT_EQ(state_of("mobile-push"), "true/已启用");
  EXPECT_EQ(state_of("retry"), "true/已启用");
  EXPECT_EQ(run("cmd_toggle_channel", R"({"id":"mobile-push"})"), ok("false"));
}

TEST_F(ChannelCommandsTest, ATestDeliveryNeedsAChannelThatIsOn) {
  for (const char* id : {"bubble", "desktop"}) {
    const bool is_on = state_of(id).starts_with("true/");
    if (is_on) {
      EXPECT_EQ(run("cmd_toggle_channel", R"({"id":")" + std::string(id) + R"("})"), ok("false"));
    }
  }
  EXPECT_EQ(run("cmd_send_test_delivery"),
            refused("validation: 请先启用桌面气泡 / 系统原生通知，或配置本地 Webhook"));
  EXPECT_EQ(run("cmd_toggle_channel", R"({"id":"bubble"})"), ok("true"));
  EXPECT_EQ(run("cmd_send_test_delivery"), ok(R"("测试投递已发送到 1 个通道")"));
}

}  // namespace
}  // namespace tandrel::desktop
