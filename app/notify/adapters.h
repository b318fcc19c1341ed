// The delivery adapters the service holds: the bubble sink, the operating system's toasts and
// (from app/notify/webhook_channel.h) the group-robot webhook sender with its shared client. The
// toast notifier and webhook sender interfaces and their doing-nothing forms live with the
// notification records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/notify/webhook_channel.h"
#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/json_entry.h"
#include "core/records/notification_event.h"

namespace tandrel {

// One answer button of an ask bubble: the option's key, given back with the bubble action, and
// its caption.
struct BubbleActionDto {
  std::string key;
  std::string label;

  bool operator==(const BubbleActionDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(BubbleActionDto)
};

template <>
struct Fields<BubbleActionDto> {
  static constexpr std::string_view name = "BubbleActionDto";
  template <class T = BubbleActionDto>
  static inline const auto list = std::tuple{
      required("key", &T::key),
      required("label", &T::label),
  };
};
TANDREL_JSON_EXTERN_CODEC(BubbleActionDto);

// What the bubble window is asked to show, also the payload of the page event "bubble_show"
// (camelCase keys). A plain mail bubble has no ask and no actions; the summary is none when the
// privacy rules keep it out of notifications. A reminder bubble with no stored mail behind it (the
// test delivery) has an empty event id, and its reminder's own text as the summary.
struct BubbleSpecDto {
  std::string bubble_id;
  std::string reminder_id;
  std::string event_id;
  std::optional<std::string> ask_id;
  std::string mailbox_id;
  std::string subject;
  std::string sender;
  std::optional<std::string> sender_label;
  std::optional<std::string> ai_summary;
  std::optional<Importance> importance;
  std::optional<float> importance_score;  // written as null when not finite
  std::optional<std::string> ai_run_id;
  uint32_t auto_dismiss_ms = 0;
  std::vector<BubbleActionDto> actions;

  bool operator==(const BubbleSpecDto&) const = default;
  TANDREL_JSON_ENTRY_POINTS(BubbleSpecDto)
};

template <>
struct Fields<BubbleSpecDto> {
  static constexpr std::string_view name = "BubbleSpecDto";
  template <class T = BubbleSpecDto>
  static inline const auto list = std::tuple{
      required("bubbleId", &T::bubble_id),
      required("reminderId", &T::reminder_id),
      required("eventId", &T::event_id),
      optional("askId", &T::ask_id),
      required("mailboxId", &T::mailbox_id),
      required("subject", &T::subject),
      required("sender", &T::sender),
      optional("senderLabel", &T::sender_label),
      optional("aiSummary", &T::ai_summary),
      optional("importance", &T::importance),
      optional("importanceScore", &T::importance_score),
      optional("aiRunId", &T::ai_run_id),
      required("autoDismissMs", &T::auto_dismiss_ms),
      required("actions", &T::actions),
  };
};
TANDREL_JSON_EXTERN_CODEC(BubbleSpecDto);

// Told once whether a published bubble came on the screen, or why it did not (an Adapter error).
using BubbleShown = std::function<void(CoreResult<void>)>;

// Hands bubbles to the bubble window. Shared; called from any thread.
class BubbleSink {
 public:
  virtual ~BubbleSink() = default;
  // Publishes one bubble without waiting for it to show; a sink that cannot publish fails with
  // an Adapter error.
  virtual CoreResult<void> publish(const BubbleSpecDto& payload) = 0;
  // Publishes one bubble as publish does and, once it was handed over, calls `shown` exactly
  // once with whether it came on the screen. A sink that can see the screen calls it later from
  // a thread of its own; this default, for a sink that cannot, calls it at once. When the bubble
  // cannot be handed over, the error is returned and `shown` is never called.
  virtual CoreResult<void> publish_watched(const BubbleSpecDto& payload, BubbleShown shown) {
    if (auto r = publish(payload); !r) return r;
    shown({});
    return {};
  }
};

// The sink of a service without a desktop shell: succeeds and shows nothing.
class NoopBubbleSink final : public BubbleSink {
 public:
  CoreResult<void> publish(const BubbleSpecDto& payload) override;
};

// The application name every toast is shown under.
inline constexpr std::string_view kToastAppName = "奥斯蒂凡坦德尔";

// How long a toast may take, connecting to the session bus included, before it is given up.
inline constexpr std::chrono::milliseconds kToastTimeLimit{5000};

// The caption of a toast's "open" action (the notification service's "default" action, which
// most services also run for a click on the toast itself).
inline constexpr std::string_view kToastOpenLabel = "打开";

// The product icon a toast carries: RGBA, 8 bits a channel, rows top to bottom, no padding.
struct ToastIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const ToastIcon&) const = default;
};

// Called when the user chose "open" on a toast, with the request that toast was shown for. It
// runs on the notifier's own thread: it hands its work on and returns at once.
using ToastOpenHandler = std::function<void(const ToastRequest&)>;

// Toasts of the desktop's notification service (a freedesktop notification on the session bus):
// the request's title as summary and its body as text (escaped when the service reads markup),
// under kToastAppName, with the service's own time-out and no sound; the icon, when given, as
// the notification's image; and, when a handler is given, the "open" action, which calls it.
// A shown toast is Delivered with a fresh "toast_" reference; a toast the service refused, could
// not be reached for or did not answer within the time limit is Failed with the code
// "os_notification_failed" and the bus's error text. The caller waits at most the limit.
//
// Safe from any thread. The notifier keeps one bus connection, opened by the first toast and
// again by the next one after it closed, on a thread of its own, which hears the service's
// answers to the toasts it showed: an "open" is taken only from the service that showed that
// toast, and only while the service has not said the toast was closed.
class OsToastNotifier final : public ToastNotifier {
 public:
  explicit OsToastNotifier(std::chrono::milliseconds time_limit = kToastTimeLimit,
                           std::optional<ToastIcon> icon = std::nullopt,
                           ToastOpenHandler on_open = nullptr);
  // Ends the connection and the thread; the handler is not called afterwards.
  ~OsToastNotifier() override;
  OsToastNotifier(const OsToastNotifier&) = delete;
  OsToastNotifier& operator=(const OsToastNotifier&) = delete;

  DeliveryOutcome show(const ToastRequest& request) override;
  // The bus's error text when no session bus can be reached, no service owns the notification
  // name, or its capabilities are not answered within the time limit; none otherwise.
  std::optional<std::string> unreachable() override;

 private:
  class Link;
  std::chrono::milliseconds time_limit_;
  std::unique_ptr<Link> link_;
};

}  // namespace tandrel
