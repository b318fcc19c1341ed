#include "app/notify/adapters.h"

#include <libnotify/notify.h>

#include <mutex>
#include <utility>

#include "core/records/record_id.h"

namespace tandrel {

CoreResult<void> NoopBubbleSink::publish(const BubbleSpecDto&) { return {}; }

namespace {

// libnotify keeps process-wide state (its name and its bus proxy): one toast at a time.
std::mutex& toast_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Text as valid UTF-8, which the bus requires; bad bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// Whether the notification service reads the body as markup, so that plain text must be
// escaped to show as written.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

DeliveryOutcome OsToastNotifier::show(const ToastRequest& request) {
  std::lock_guard lock(toast_mutex());
  const std::string app_name(kToastAppName);
  if (!notify_init(app_name.c_str())) {
    return DeliveryOutcome::failed("os_notification_failed", "libnotify could not start");
  }
  const std::string title = valid_utf8(request.title);
  std::string body = valid_utf8(request.body);
  if (server_reads_body_markup()) {
    gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  NotifyNotification* toast = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(toast, &error);
  std::string message = error ? error->message : "the notification service refused the toast";
  g_clear_error(&error);
  g_object_unref(toast);
  // Dropping libnotify's bus proxy after each toast lets the next one reach whatever session
  // bus is current, and keeps no connection open between toasts.
  notify_uninit();
  if (!shown) return DeliveryOutcome::failed("os_notification_failed", std::move(message));
  return DeliveryOutcome::delivered(make_prefixed_id("toast"));
}

CoreResult<std::shared_ptr<WebhookClient>> build_webhook_client() {
  return std::make_shared<WebhookClient>();
}

DeliveryOutcome HttpWebhookSender::send(const WebhookMessage&) {
  return DeliveryOutcome::failed("webhook_network_error", "webhook delivery is not built yet");
}

}  // namespace tandrel
