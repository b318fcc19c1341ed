/*
 * Builds notification records, words unsuccessful deliveries as text, and supplies toast and
 * webhook back ends that report success without contacting anything.
 */
#include "core/records/notification_event.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

NotificationEvent NotificationEvent::create(
    std::string reminder_id, std::string event_id, std::string mailbox_id, std::string sender,
    std::string channel, std::optional<std::string> ai_run_id, std::optional<float> ai_score,
    std::optional<Importance> ai_importance, std::optional<std::string> ai_summary) {
  NotificationEvent e;
  e.id = make_prefixed_id("notify");
  e.reminder_id = std::move(reminder_id);
  e.event_id = std::move(event_id);
  e.mailbox_id = std::move(mailbox_id);
  e.sender = std::move(sender);
  e.channel = std::move(channel);
  e.shown_at = now_utc();
  e.ai_run_id = std::move(ai_run_id);
  e.ai_score = ai_score;
  e.ai_importance = ai_importance;
  e.ai_summary = std::move(ai_summary);
  // Copied rather than read from the clock again, so the two times are exactly equal on a new
  // record.
  e.created_at = e.shown_at;
  return e;
}

std::optional<std::string> DeliveryOutcome::failure_text() const {
  // At most one of the two tests can match, since the variant holds a single outcome; a failure
  // with code "timeout" and message "no reply" reads "timeout: no reply".
  if (const auto* s = std::get_if<Skipped>(&v)) return "skipped: " + s->reason;
  if (const auto* f = std::get_if<Failed>(&v)) return f->code + ": " + f->message;
  return std::nullopt;
}

DeliveryOutcome NoopToastNotifier::show(const ToastRequest& request) {
  // The receipt depends on the kind alone, so repeated toasts of one kind share it.
  return DeliveryOutcome::delivered("noop:" + std::string(enum_name(request.kind)));
}

DeliveryOutcome NoopWebhookSender::send(const WebhookTarget&, const WebhookMessage& message) {
  return DeliveryOutcome::delivered("noop:webhook:" + message.title);
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(NotificationEvent);

}  // namespace tandrel
