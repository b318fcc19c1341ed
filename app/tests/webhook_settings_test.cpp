// The robot kinds with their spellings, and the masked form of secrets in views.
#include "app/stored/webhook_settings.h"

#include <gtest/gtest.h>

#include "app/notify/channels.h"
#include "app/stored/settings_texts.h"

namespace tandrel {
namespace {

// Outer whitespace is trimmed, including the ideographic space U+3000, and ASCII case is ignored.
// Blanks inside are not: "ding_talk" and "DING-TALK" are accepted spellings, but "ding talk" is
// refused.
TEST(WebhookKind, ParsesEverySpellingAndRefusesTheRest) {
  const struct {
    std::string text;
    std::optional<WebhookKind> want;
  } cases[] = {
      {" DingTalk ", WebhookKind::Dingtalk},
      {"DING-TALK", WebhookKind::Dingtalk},
      {"ding_talk", WebhookKind::Dingtalk},
      {"钉钉", WebhookKind::Dingtalk},
      {"WeCom", WebhookKind::WecomBot},
      {"wecombot", WebhookKind::WecomBot},
      {"wecom_bot", WebhookKind::WecomBot},
      {"企微", WebhookKind::WecomBot},
      {"\u3000企业微信 ", WebhookKind::WecomBot},
      {"", std::nullopt},
      {"slack", std::nullopt},
      {"ding talk", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_webhook_kind(c.text);
    if (c.want) {
      // Has to stop the test on failure, because the next line dereferences the result.
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), "validation: 不支持的 Webhook 类型");
    }
  }
  EXPECT_EQ(webhook_kind_label(WebhookKind::WecomBot), "企业微信");
}

// The secret is trimmed first, and a blank one reads as not configured. Up to eight characters
// become stars only, at least four of them, so "ab" gives four and "abcde" five. From nine on, the
// first three and last four characters stay visible. The Chinese secret has nine characters but 27
// bytes in UTF-8, so cutting by bytes could split a character.
TEST(MaskApiKey, CountsCharactersNotBytes) {
  const struct {
    std::string secret;
    std::string want;
  } cases[] = {
      {"  ", "未配置"},
      {"ab", "****"},
      {"abcd", "****"},
      {"abcde", "*****"},
      {"abcdefgh", "********"},
      {" abcdefghi ", "abc************************fghi"},
      {"密钥一二三四五六七", "密钥一************************四五六七"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.secret), c.want) << c.secret;
}

TEST(ChannelCatalog, SevenRowsInTheirOrder) {
  // The system row starts on: the pipeline's reminders go to that channel.
  EXPECT_EQ(notification_channel_catalog(false),
            (std::vector<ChannelEntry>{
                {"bubble", "B", "桌面气泡", "自研窗口气泡 · 承载 AI 摘要", ChannelStatus::Enabled,
                 ChannelKind::Local, true},
                {"desktop", "D", "系统原生通知", "Windows / macOS / Linux 原生 toast",
                 ChannelStatus::Enabled, ChannelKind::Local, true},
                {"local-webhook", "W", "本地 Webhook", "钉钉 / 企业微信群机器人",
                 ChannelStatus::Unconfigured, ChannelKind::Local, false},
                {"tray", "T", "托盘徽标", "菜单栏图标状态", ChannelStatus::Enabled,
                 ChannelKind::Local, true},
                {"sound", "S", "提示音", "重要事件本机提示", ChannelStatus::Enabled,
                 ChannelKind::Local, true},
                {"mobile-push", "C", "手机推送（雀窝云）", "云端服务 · 需登录",
                 ChannelStatus::NotEnabled, ChannelKind::Cloud, false},
                {"retry", "C", "断网回放", "离线事件上线后补推", ChannelStatus::NotEnabled,
                 ChannelKind::Cloud, false},
            }));
}

TEST(ChannelCatalog, CloudSwitchOnlyChangesTheTwoCloudRows) {
  const auto off = notification_channel_catalog(false);
  const auto on = notification_channel_catalog(true);
  // Both sizes are settled before the loop, which uses an index bounded by off to read from on.
  ASSERT_EQ(off.size(), 7u);
  ASSERT_EQ(on.size(), 7u);
  for (size_t i = 0; i < off.size(); ++i) {
    SCOPED_TRACE(off[i].id);
    const bool cloud = off[i].kind == ChannelKind::Cloud;
    // Ties kind to position: rows 0 to 4 are local, and rows 5 and 6, "mobile-push" and "retry",
    // are the cloud ones.
    EXPECT_EQ(cloud, i >= 5);
    if (!cloud) {
      EXPECT_EQ(on[i], off[i]);
      continue;
    }
    // For a cloud row the flag and the status have to change together.
    EXPECT_FALSE(off[i].on);
    EXPECT_EQ(enum_name(off[i].status), "未启用");
    EXPECT_TRUE(on[i].on);
    EXPECT_EQ(enum_name(on[i].status), "已启用");
  }
}

}  // namespace
}  // namespace tandrel
