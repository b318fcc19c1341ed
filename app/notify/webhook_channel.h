// Group-robot delivery: a reminder as a Markdown message to a DingTalk custom robot or a WeCom
// group robot, over one shared HTTP client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/records/notification_event.h"
#include "core/reminder/notification_channel.h"

namespace tandrel {

class SecretRegistry;

// The longest reply text, in characters, that a failed outcome carries: a robot or a proxy
// that answers with a whole page must not fill a reminder's error or the audit log.
inline constexpr size_t kWebhookReplyTextChars = 512;

// The settings all group-robot posts share.
struct WebhookClient {
  // The limit on each whole request.
  uint32_t timeout_seconds = 15;
  // A longer reply fails the post instead of filling memory.
  size_t max_reply_bytes = 1u << 20;
};

// The client with its 15-second limit, once libcurl is ready; failure is Adapter
// "webhook client init failed: {}" with the client's error text.
CoreResult<std::shared_ptr<WebhookClient>> build_webhook_client();

// The DingTalk signature of a request made at `timestamp_ms` (milliseconds since the epoch):
// HMAC-SHA256 under the secret over "{timestamp_ms}\n{secret}", in standard Base64, then
// percent-encoded. The secret is used as given.
std::string dingtalk_sign(std::string_view secret, int64_t timestamp_ms);

// The URL with "timestamp={}&sign={}" appended after "&" when it already holds a "?", else
// after "?"; the secret is trimmed before signing.
std::string dingtalk_signed_url(std::string_view url, std::string_view secret,
                                int64_t timestamp_ms);

// An error text safe to store: every occurrence of the query of `url` (from its "?" on) is
// removed, so are the queries of the http and https URLs the text names, and the values of the
// URL's query parameters and the secret are replaced by "***" wherever they still appear. Then
// the text is cut to kWebhookReplyTextChars characters. Linear in the text's size.
std::string webhook_safe_text(std::string_view text, std::string_view url, std::string_view secret);

// Makes the target's URL, the values of its query parameters (the robot's token) and its
// secret known to the registry, so that no stored text keeps them.
void register_webhook_secrets(SecretRegistry& registry, const WebhookTarget& target);

// Posts the message to the robot and reports what came of it; never fails otherwise. The body
// is {"msgtype":"markdown","markdown":{"content":text}} for WeCom (URL unchanged), and
// {"at":{"atMobiles":[...],"isAtAll":false},"markdown":{"text":..,"title":..},
// "msgtype":"markdown"} for DingTalk, to the signed URL when the target has a secret that is not
// blank. Failed outcomes: "webhook_network_error" with the client's error text when no reply
// came; "http_{status}" with the reply text for a status outside 200-299; "provider_{n}" with
// the robot's "errmsg" (else "message", else "webhook provider returned an error") for a 2xx
// reply whose "errcode" (or, without one, "code") is a non-zero 64-bit integer. Every message
// passes through webhook_safe_text. Anything else is Delivered with a fresh "webhook_" reference.
DeliveryOutcome post_webhook(const WebhookClient& client, const WebhookTarget& target,
                             const WebhookMessage& message);

// Posts robot messages over the shared client with post_webhook. Safe from any thread.
class HttpWebhookSender final : public WebhookSender {
 public:
  explicit HttpWebhookSender(std::shared_ptr<WebhookClient> client) : client_(std::move(client)) {}
  DeliveryOutcome send(const WebhookTarget& target, const WebhookMessage& message) override;
  const WebhookClient& client() const { return *client_; }

 private:
  std::shared_ptr<WebhookClient> client_;
};

// The text as a group robot shows it as written: the robots read no backslash escapes, so
// nothing is escaped; instead the few characters that could make a link, an image, an autolink
// or HTML (a <font> or a <@user> of WeCom) out of it become their full-width forms: "<" "＜",
// ">" "＞", "[" "［", "]" "］", and the ":" of a "://" "：", so that no bare address is linked
// either. Everything else (dots, dashes, "@", "#", "*") stays as it is. Linear in the text.
std::string robot_plain_text(std::string_view text);

// The Markdown text of a reminder: "### {title}", a blank line, the body, a blank line and
// "- 来源：坦德尔本地桌面端", joined by line feeds; with mobiles to mention, a blank line and
// "@{mobile}" for each of them, separated by blanks (the DingTalk robot highlights a mention
// only where its number is in the text). Title and body come from mail and pass through
// robot_plain_text.
std::string webhook_markdown(const NotificationInput& input,
                             const std::vector<std::string>& mention_mobiles);

class WebhookChannel final : public NotificationChannel {
 public:
  WebhookChannel(WebhookTarget target, std::vector<std::string> mention_mobiles,
                 std::shared_ptr<WebhookSender> sender)
      : target_(std::move(target)),
        mention_mobiles_(std::move(mention_mobiles)),
        sender_(std::move(sender)) {}

  // Sends the reminder's Markdown message (title the reminder's, mentioning the configured
  // mobiles, which a DingTalk message also names in its text; a WeCom Markdown message cannot
  // mention by number) to the target. Delivered gives the sender's reference, delivered now; a
  // skipped or failed post is CoreError::Adapter with the outcome's failure text.
  CoreResult<DeliveryReceipt> deliver(const NotificationInput& input) override;

 private:
  WebhookTarget target_;
  std::vector<std::string> mention_mobiles_;
  std::shared_ptr<WebhookSender> sender_;
};

}  // namespace tandrel
