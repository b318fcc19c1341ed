/*
 * Maps a robot kind to its display label and parses a kind from several spellings, the labels
 * included.
 */
#include "app/stored/webhook_settings.h"

#include "core/text/text_helpers.h"

namespace tandrel {

std::string_view webhook_kind_label(WebhookKind kind) {
  return kind == WebhookKind::Dingtalk ? "钉钉" : "企业微信";
}

AppResult<WebhookKind> parse_webhook_kind(std::string_view text) {
  // Lower-casing changes ASCII letters only, so "DingTalk" matches while the Chinese spellings
  // compare unchanged.
  const std::string t = ascii_lowercase(trim_unicode_whitespace(text));
  if (t == "dingtalk" || t == "ding_talk" || t == "ding-talk" || t == "钉钉") {
    return WebhookKind::Dingtalk;
  }
  if (t == "wecom" || t == "wecombot" || t == "wecom_bot" || t == "企微" || t == "企业微信") {
    return WebhookKind::WecomBot;
  }
  return unexpected(AppError::Validation("不支持的 Webhook 类型"));
}

}  // namespace tandrel
