// The robot kinds with their spellings, and the masked form of secrets in views.
#include "app/settings/webhook_settings.h"

#include <gtest/gtest.h>

#include "app/notify/channels.h"
#include "app/views/text_rules.h"

namespace tandrel {
namespace {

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
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), "validation: 不支持的 Webhook 类型");
    }
  }
  EXPECT_EQ(webhook_kind_label(WebhookKind::WecomBot), "企业微信");
}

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

TEST(ChannelCatalog, CloudSwitchOnlyChangesTheTwoCloudRows) {
  const auto off = notification_channel_catalog(false);
  const auto on = notification_channel_catalog(true);
  ASSERT_EQ(off.size(), 7u);
  ASSERT_EQ(on.size(), 7u);
  for (size_t i = 0; i < off.size(); ++i) {
    SCOPED_TRACE(off[i].id);
    const bool cloud = off[i].kind == "cloud";
    EXPECT_EQ(cloud, i >= 5);
    if (!cloud) {
      EXPECT_EQ(on[i], off[i]);
      continue;
    }
    EXPECT_FALSE(off[i].on);
    EXPECT_EQ(off[i].status, "未启用");
    EXPECT_TRUE(on[i].on);
    EXPECT_EQ(on[i].status, "已启用");
  }
}

}  // namespace
}  // namespace tandrel
