#include "app/notify/adapters.h"

namespace tandrel {

CoreResult<void> NoopBubbleSink::publish(const BubbleSpecDto&) { return {}; }

DeliveryOutcome OsToastNotifier::show(const ToastRequest&) {
  return DeliveryOutcome::failed("os_notification_failed",
                                 "desktop notifications are not built yet");
}

CoreResult<std::shared_ptr<WebhookClient>> build_webhook_client() {
  return std::make_shared<WebhookClient>();
}

DeliveryOutcome HttpWebhookSender::send(const WebhookMessage&) {
  return DeliveryOutcome::failed("webhook_network_error", "webhook delivery is not built yet");
}

}  // namespace tandrel
