// Reminder tasks: one reminder about one mail event on one delivery channel, with its delivery
// state, retry count and back-off, and the notification input it is delivered as.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/json_entry.h"

namespace tandrel {

// The bubble window, the operating system's toast, or the configured group-robot webhook.
enum class ReminderChannel { Bubble, System, LocalWebhook };
enum class ReminderStatus { Pending, Sent, Failed, Dismissed };
// Which of a mail's notices a reminder is; a mail has at most one of each on each channel, and
// one never takes another's place. Mail: the mail's own reminder, the one the triage makes (the
// model's, at its time, or the default one), and the only one of a notice about no stored mail.
// Arrival: the alert, due at once, that important mail came, when its own reminder lies ahead.
// Deadline: the notice of a deadline review of one of its decisions (the newest of them).
enum class ReminderNotice { Mail, Arrival, Deadline };

template <>
struct EnumNames<ReminderChannel> {
  static constexpr std::string_view name = "ReminderChannel";
  static constexpr std::array<std::string_view, 3> names = {"bubble", "system", "local_webhook"};
};
template <>
struct EnumNames<ReminderStatus> {
  static constexpr std::string_view name = "ReminderStatus";
  static constexpr std::array<std::string_view, 4> names = {"pending", "sent", "failed",
                                                            "dismissed"};
};

template <>
struct EnumNames<ReminderNotice> {
  static constexpr std::string_view name = "ReminderNotice";
  static constexpr std::array<std::string_view, 3> names = {"mail", "arrival", "deadline"};
};

// Appends the member `"key":"channel"` to compact object text being written, preceded by ','
// unless it is the object's first member.
void to_json_field(JsonWriter& w, std::string_view key, ReminderChannel channel, bool first);

// What a notice about several mails names (the batch of mail that waited for the AI): those
// mails, which are judged again wherever the notice may leave this machine, and the count of
// mail its text gives beside them.
struct ReminderSummary {
  uint64_t judged = 0;
  std::vector<std::string> event_ids;

  bool operator==(const ReminderSummary&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ReminderSummary)
};

template <>
struct Fields<ReminderSummary> {
  static constexpr std::string_view name = "ReminderSummary";
  template <class T = ReminderSummary>
  static inline const auto list = std::tuple{
      required("judged", &T::judged),
      required("event_ids", &T::event_ids),
  };
};
TANDREL_JSON_EXTERN_CODEC(ReminderSummary);

// A reminder before it belongs to a mail event.
struct ReminderDraft {
  std::string title;
  std::string body;
  UtcTime scheduled_at;
  ReminderChannel channel = ReminderChannel::Bubble;
  ReminderNotice notice = ReminderNotice::Mail;
  std::optional<ReminderSummary> summary = std::nullopt;

  // A draft for the bubble channel, due now.
  static ReminderDraft bubble_now(std::string title, std::string body);
  // The same from borrowed texts, which are copied.
  static ReminderDraft bubble_now_from_str(std::string_view title, std::string_view body);

  bool operator==(const ReminderDraft&) const = default;
};

// The input of the send-notification task and what a notification channel delivers. Its
// compact JSON text (keys in this order) is hashed for task reuse, so the order is fixed.
struct NotificationInput {
  std::string reminder_id;
  std::string event_id;
  std::string title;
  std::string body;
  JsonValue metadata;

  bool operator==(const NotificationInput&) const = default;
  TANDREL_JSON_ENTRY_POINTS(NotificationInput)
};

template <>
struct Fields<NotificationInput> {
  static constexpr std::string_view name = "NotificationInput";
  template <class T = NotificationInput>
  static inline const auto list = std::tuple{
      required("reminder_id", &T::reminder_id),
      required("event_id", &T::event_id),
      required("title", &T::title),
      required("body", &T::body),
      required("metadata", &T::metadata),
  };
};
TANDREL_JSON_EXTERN_CODEC(NotificationInput);

struct ReminderTask {
  std::string id;
  std::string event_id;
  ReminderChannel channel = ReminderChannel::Bubble;
  ReminderStatus status = ReminderStatus::Pending;
  // When it is due; after a failed attempt, the time of the next attempt.
  UtcTime scheduled_at;
  std::optional<UtcTime> sent_at;
  // Failed attempts since creation or since the last manual retry.
  uint32_t retry_count = 0;
  std::string title;
  std::string body;
  std::optional<std::string> last_error;
  UtcTime created_at;
  UtcTime updated_at;
  // Which of the mail's notices it is; none for the mail's own reminder, whose stored form has no
  // kind (the form every stored row without one is read as).
  std::optional<ReminderNotice> notice;
  // Only for a notice about several mails.
  std::optional<ReminderSummary> summary;

  // A pending reminder of the draft for the event, with a fresh "reminder" id, no attempts yet,
  // and both stamps from one clock reading.
  static ReminderTask create(std::string event_id, ReminderDraft draft);

  // The kind of notice, the mail's own reminder when none is stored.
  ReminderNotice notice_kind() const { return notice.value_or(ReminderNotice::Mail); }
  // Manual retry: pending, no attempts, due now, last error cleared, updated now (a second
  // reading). sent_at, texts and channel stay.
  void reset_for_retry();
  // Delivered at `at`: sent, sent_at set, last error cleared, updated now; the count and the due
  // time stay.
  void mark_sent(UtcTime at);
  // The notification input of this reminder: its id, event, texts, and {"channel": name}, with
  // "summary" (the ReminderSummary) after it for a notice about several mails.
  NotificationInput to_notification() const;

  bool operator==(const ReminderTask&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ReminderTask)
};

template <>
struct Fields<ReminderTask> {
  static constexpr std::string_view name = "ReminderTask";
  template <class T = ReminderTask>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("event_id", &T::event_id),
      required("channel", &T::channel),
      required("status", &T::status),
      required("scheduled_at", &T::scheduled_at),
      optional("sent_at", &T::sent_at),
      required("retry_count", &T::retry_count),
      required("title", &T::title),
      required("body", &T::body),
      optional("last_error", &T::last_error),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      omitted_when_absent("notice", &T::notice),
      omitted_when_absent("summary", &T::summary),
  };
};
TANDREL_JSON_EXTERN_CODEC(ReminderTask);

// The wait before the next attempt after `attempt` failures: 0 s, 30 s, 300 s, then 1800 s.
int64_t reminder_backoff(uint32_t attempt);

// A failed attempt: failed, one more attempt counted, due again after the back-off of the new
// count (a due time beyond the clock's range stays at its latest instant, so it is never due),
// the failure text kept, updated now.
void mark_reminder_failed(ReminderTask& task, std::string error);

}  // namespace tandrel
