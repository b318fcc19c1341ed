// What the service keeps about the one group-chat robot (channel "local-webhook"): its kind, the
// URL and signing secret with their masked forms, the mentioned mobile numbers and the switch.
// The URL and the secret are credential entries of their own; the rest is stored as
// WebhookPersistedConfig.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/stored/settings_section.h"
#include "core/records/notification_event.h"  // WebhookKind

namespace tandrel {

// "钉钉" or "企业微信".
std::string_view webhook_kind_label(WebhookKind kind);

// A kind from the user's or the stored spelling: trimmed, ASCII-lower-cased, then "dingtalk",
// "ding_talk", "ding-talk", "钉钉" or "wecom", "wecombot", "wecom_bot", "企微", "企业微信".
// Anything else is AppError::Validation "不支持的 Webhook 类型".
AppResult<WebhookKind> parse_webhook_kind(std::string_view text);

struct WebhookSettings {
  WebhookKind kind = WebhookKind::Dingtalk;
  std::optional<std::string> url;
  std::string url_masked = "未配置";
  std::optional<std::string> secret;  // DingTalk signing secret
  std::string secret_masked = "未配置";
  std::vector<std::string> mention_mobiles;  // trimmed, non-empty entries only
  bool enabled = false;

  bool operator==(const WebhookSettings&) const = default;
};

// The robot's part of the settings form, as typed.
struct WebhookFormInput {
  // The user's spelling of the kind; blank keeps the live kind.
  std::string kind;
  // None or blank keeps the stored URL and secret.
  std::optional<std::string> url;
  std::optional<std::string> secret;
  std::vector<std::string> mention_mobiles;
  bool enabled = false;
};

// The same after its checks: the kind parsed, the texts trimmed, blank mention entries left out.
struct WebhookFormChange {
  WebhookKind kind = WebhookKind::Dingtalk;
  std::optional<std::string> url;
  std::optional<std::string> secret;
  std::vector<std::string> mention_mobiles;
  bool enabled = false;
};

// The notify feature's part of the settings form: the robot's part and the cloud switch, as
// typed, after their checks, and as shown.
struct NotifyFormInput {
  WebhookFormInput webhook;
  bool cloud_on = false;
};
struct NotifyFormChange {
  WebhookFormChange webhook;
  bool cloud_on = false;
};
struct NotifySettingsShown {
  WebhookSettings webhook;
  bool cloud_on = false;
};

// The notify feature's face to the settings feature.
using NotifySettingsSection =
    SettingsSection<NotifyFormInput, NotifyFormChange, NotifySettingsShown>;

}  // namespace tandrel
