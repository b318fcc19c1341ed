/*
 * Checks the channel list and the switches behind it: row order and key order, what a toggle
 * answers, what it refuses, and how the cloud switch overrides the rows that depend on it. The
 * fixture flattens the listed rows into short strings, so a test can compare a channel's switch
 * and status in one go. Each lookup runs the list command again and therefore sees the state left
 * by the commands before it. Steps within a test depend on their order, since a toggle flips
 * whatever state it finds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/primitives.h"
#include "desktop/tests/command_test_support.h"

namespace tandrel::desktop {
namespace {

using testing_support::accepted;
using testing_support::refused;

class ChannelCommandsTest : public testing_support::CommandTest {
 protected:
  // "{id}={on}/{status}" per row, in list order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const JsonValue list = ok("cmd_list_channels");
    // A reply that is not an array gives no rows, and state_of() then answers "<absent>".
    if (!list.as_array()) return out;
    for (const JsonValue& row : *list.as_array()) {
      // A row with id "retry", on false and status "未启用" becomes "retry=false/未启用".
      out.push_back(*row.find("id")->as_string() + "=" + row.find("on")->dump() + "/" +
                    *row.find("status")->as_string());
    }
    return out;
  }
  // "{on}/{status}" of the row with that id.
  std::string state_of(std::string_view id) {
    // The "=" ends the id, so an id that is merely the start of a longer one does not match.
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
  const JsonValue list = ok("cmd_list_channels");
  ASSERT_TRUE(list.as_array());
  std::vector<std::string> ids;
  for (const JsonValue& row : *list.as_array()) ids.push_back(*row.find("id")->as_string());
  // Six fixed rows plus the last one; this must hold before begin() + 6 is taken below.
  ASSERT_GE(ids.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
            (std::vector<std::string>{"bubble", "desktop", "local-webhook", "tray", "sound",
                                      "mobile-push"}));
  EXPECT_EQ(ids.back(), "retry");
  // Keys in declaration order, as the page reads them.
  const std::string text = value_of("cmd_list_channels");
  // Cuts the first row out of the raw text, without the leading "[" and up to its first "}". This
  // relies on the row holding no "}" of its own. Raw text is used because the test is about the
  // order in which keys are written.
  const std::string first = text.substr(1, text.find('}') - 1);
  size_t at = 0;
  for (const char* key :
       {"\"id\":", "\"icon\":", "\"title\":", "\"meta\":", "\"status\":", "\"kind\":", "\"on\":"}) {
    // Each search starts where the previous key was found, so a key that is present but out of
    // order fails as well.
    const size_t found = first.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << first;
    at = found;
  }
}

TEST_F(ChannelCommandsTest, SwitchesAndTheirRefusals) {
  // The expected reason comes from the converter itself, so this case checks the wrapping around
  // it and that the string "true" is not taken as a boolean.
  const std::string value_reason = bool_from_value(JsonValue("true")).error().to_string();
  const std::string before = value_of("cmd_list_channels");
  const std::string desktop_on = state_of("desktop").substr(0, state_of("desktop").find('/'));
  const std::string flipped = desktop_on == "true" ? "false" : "true";
  // The cases run in order: the two desktop toggles cancel out and the refusals change nothing, so
  // the list afterwards must equal the one read before.
  expect_cases({
      {"cmd_toggle_channel", R"({"id":"desktop"})", accepted(flipped)},
      {"cmd_toggle_channel", R"({"id":"desktop"})", accepted(desktop_on)},
      {"cmd_toggle_channel", R"({"id":"local-webhook"})",
       refused("validation: 请先在设置页填写本地 Webhook URL")},
      {"cmd_toggle_channel", R"({"id":"pager"})", refused("not found: channel pager")},
      {"cmd_set_cloud_on", R"({"value":"true"})",
       refused("invalid args `value` for command `cmd_set_cloud_on`: " + value_reason)},
      {"cmd_retry_notification", R"({"id":"r-1"})", refused("not found: notification r-1")},
      {"cmd_list_notification_events", R"({"eventId":"e-1"})", accepted("[]")},
  });
  EXPECT_EQ(value_of("cmd_list_channels"), before);

  EXPECT_EQ(run("cmd_set_cloud_on", R"({"value":false})"), accepted("false"));
  // Twice, because a plain flip would answer "true" on one of the two calls; with the cloud off
  // the channel stays off.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run("cmd_toggle_channel", R"({"id":"mobile-push"})"), accepted("false"));
  }
  EXPECT_EQ(state_of("mobile-push"), "false/未启用");
  EXPECT_EQ(state_of("retry"), "false/未启用");
  // With the cloud off, a row may be on only if it is one of the local channels.
  for (const std::string& row : rows()) {
    if (row.find("=true/") != std::string::npos) {
      EXPECT_TRUE(is_local(row)) << row;
    }
  }

  EXPECT_EQ(run("cmd_set_cloud_on", R"({"value":true})"), accepted("true"));
  EXPECT_EQ(state_of("mobile-push"), "true/已启用");
  EXPECT_EQ(state_of("retry"), "true/已启用");
  EXPECT_EQ(run("cmd_toggle_channel", R"({"id":"mobile-push"})"), accepted("false"));
}

TEST_F(ChannelCommandsTest, ATestDeliveryNeedsAChannelThatIsOn) {
  for (const char* id : {"bubble", "desktop"}) {
    // A toggle flips, so it is sent only to a channel that is on; otherwise it would turn the
    // channel on.
    const bool is_on = state_of(id).starts_with("true/");
    if (is_on) {
      EXPECT_EQ(run("cmd_toggle_channel", R"({"id":")" + std::string(id) + R"("})"),
                accepted("false"));
    }
  }
  EXPECT_EQ(run("cmd_send_test_delivery"),
            refused("validation: 请先启用桌面气泡 / 系统原生通知，或配置本地 Webhook"));
  EXPECT_EQ(run("cmd_toggle_channel", R"({"id":"bubble"})"), accepted("true"));
  EXPECT_EQ(run("cmd_send_test_delivery"), accepted(R"("测试投递已发送到 1 个通道")"));
}

}  // namespace
}  // namespace tandrel::desktop
