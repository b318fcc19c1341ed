// Notification events: one notification shown to the user and how the user responded; and the
// outcome of one delivery attempt through a toast or a webhook, with the no-op back ends.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/shared_enums.h"

namespace tandrel {

enum class NotificationUserAction { Opened, Dismissed, Snoozed, Timeout };

template <>
struct EnumNames<NotificationUserAction> {
  static constexpr std::string_view name = "NotificationUserAction";
  static constexpr std::array<std::string_view, 4> names = {"opened", "dismissed", "snoozed",
                                                            "timeout"};
};

struct NotificationEvent {
  std::string id;
  // The reminder (or other item) whose notification this is.
  std::string reminder_id;
  std::string event_id;
  // Empty when the mail has no mailbox account.
  std::string mailbox_id;
  std::string sender;
  // The channel that showed it, such as "bubble" or "agent_ask_bubble"; free text.
  std::string channel;
  UtcTime shown_at;
  std::optional<UtcTime> responded_at;
  std::optional<NotificationUserAction> user_action;
  std::optional<std::string> ai_run_id;
  // Written as null when not finite.
  std::optional<float> ai_score;
  std::optional<Importance> ai_importance;
  std::optional<std::string> ai_summary;
  std::optional<UtcTime> snooze_until;
  UtcTime created_at;

  // A notification shown now, with a fresh "notify" id; shown_at and created_at share one clock
  // reading, and no response or snooze yet.
  static NotificationEvent create(std::string reminder_id, std::string event_id,
                                  std::string mailbox_id, std::string sender, std::string channel,
                                  std::optional<std::string> ai_run_id,
                                  std::optional<float> ai_score,
                                  std::optional<Importance> ai_importance,
                                  std::optional<std::string> ai_summary);

  bool operator==(const NotificationEvent&) const = default;
  TANDREL_JSON_ENTRY_POINTS(NotificationEvent)
};

template <>
struct Fields<NotificationEvent> {
  static constexpr std::string_view name = "NotificationEvent";
  template <class T = NotificationEvent>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("reminder_id", &T::reminder_id),
      required("event_id", &T::event_id),
      required("mailbox_id", &T::mailbox_id),
      required("sender", &T::sender),
      required("channel", &T::channel),
      required("shown_at", &T::shown_at),
      optional("responded_at", &T::responded_at),
      optional("user_action", &T::user_action),
      optional("ai_run_id", &T::ai_run_id),
      optional("ai_score", &T::ai_score),
      optional("ai_importance", &T::ai_importance),
      optional("ai_summary", &T::ai_summary),
      optional("snooze_until", &T::snooze_until),
      required("created_at", &T::created_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(NotificationEvent);

// What one delivery attempt through a toast or a webhook came to.
struct DeliveryOutcome {
  struct Delivered {
    std::string receipt_id;
    bool operator==(const Delivered&) const = default;
  };
  struct Skipped {
    std::string reason;
    bool operator==(const Skipped&) const = default;
  };
  struct Failed {
    std::string code;  // a short machine word
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Delivered, Skipped, Failed> v;

  static DeliveryOutcome delivered(std::string receipt_id) {
    return {Delivered{std::move(receipt_id)}};
  }
  static DeliveryOutcome skipped(std::string reason) { return {Skipped{std::move(reason)}}; }
  static DeliveryOutcome failed(std::string code, std::string message) {
    return {Failed{std::move(code), std::move(message)}};
  }

  // None for a delivery; "skipped: {reason}" or "{code}: {message}" otherwise.
  std::optional<std::string> failure_text() const;

  bool operator==(const DeliveryOutcome&) const = default;
};

// Why a toast is shown.
enum class ToastKind { Reminder, SystemTest, WebhookFailure };

template <>
struct EnumNames<ToastKind> {
  static constexpr std::string_view name = "ToastKind";
  static constexpr std::array<std::string_view, 3> names = {"reminder", "system_test",
                                                            "webhook_failure"};
};

// What a toast notifier shows.
struct ToastRequest {
  std::string title;
  std::string body;
  // The in-app address of the thing the toast is about.
  std::string deep_link;
  ToastKind kind = ToastKind::Reminder;
  // The mail the toast is about, which its "open" action shows; empty for none.
  std::string event_id = {};

  bool operator==(const ToastRequest&) const = default;
};

// Shows toasts of the operating system.
class ToastNotifier {
 public:
  virtual ~ToastNotifier() = default;
  // The outcome of showing the toast; a failure of the notifier is a failed outcome (the
  // operating system's notifier uses the code "os_notification_failed"), never an error.
  virtual DeliveryOutcome show(const ToastRequest& request) = 0;
  // Why the notification service cannot be reached at all right now (none on the desktop, or
  // it does not answer); none when it answers, and always none for a notifier without one. A
  // service that answers and then refuses a toast is that toast's failure, not this.
  virtual std::optional<std::string> unreachable() { return std::nullopt; }
};

// Shows nothing: delivers with the receipt "noop:{kind}".
class NoopToastNotifier final : public ToastNotifier {
 public:
  DeliveryOutcome show(const ToastRequest& request) override;
};

// Which group-robot API a webhook URL belongs to.
enum class WebhookKind { Dingtalk, WecomBot };

template <>
struct EnumNames<WebhookKind> {
  static constexpr std::string_view name = "WebhookKind";
  static constexpr std::array<std::string_view, 2> names = {"dingtalk", "wecom_bot"};
};

// Where a group-robot message goes.
struct WebhookTarget {
  std::string url;
  // The DingTalk signing secret; unused for WeCom.
  std::optional<std::string> secret;
  WebhookKind kind = WebhookKind::Dingtalk;
  bool operator==(const WebhookTarget&) const = default;
};

// What a group-robot webhook says.
struct WebhookMessage {
  std::string title;  // the Markdown message's title
  std::string text;   // the Markdown text
  std::vector<std::string> at_mobiles;
};

// Posts messages to a group-robot webhook.
class WebhookSender {
 public:
  virtual ~WebhookSender() = default;
  // The outcome of posting the message to the target; a failure of the sender is a failed
  // outcome, never an error.
  virtual DeliveryOutcome send(const WebhookTarget& target, const WebhookMessage& message) = 0;
};

// Sends nothing: delivers with the receipt "noop:webhook:{title}".
class NoopWebhookSender final : public WebhookSender {
 public:
  DeliveryOutcome send(const WebhookTarget& target, const WebhookMessage& message) override;
};

}  // namespace tandrel
