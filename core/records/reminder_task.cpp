#include "core/records/reminder_task.h"

#include <limits>

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {
namespace {

// `t` moved by whole seconds; a result past the range of the seconds counter is held at the
// nearest end, which lies before or after every instant a clock gives.
UtcTime add_seconds_saturating(UtcTime t, int64_t seconds) {
  int64_t out = 0;
  if (__builtin_add_overflow(t.seconds, seconds, &out)) {
    return seconds > 0 ? UtcTime{std::numeric_limits<int64_t>::max(), 999'999'999}
                       : UtcTime{std::numeric_limits<int64_t>::min(), 0};
  }
  return UtcTime{out, t.nanos};
}

}  // namespace

ReminderDraft ReminderDraft::bubble_now(std::string title, std::string body) {
  return {std::move(title), std::move(body), now_utc(), ReminderChannel::Bubble};
}

ReminderDraft ReminderDraft::bubble_now_from_str(std::string_view title, std::string_view body) {
  return bubble_now(std::string(title), std::string(body));
}

ReminderTask ReminderTask::create(std::string event_id, ReminderDraft draft) {
  ReminderTask t;
  t.id = make_prefixed_id("reminder");
  t.event_id = std::move(event_id);
  t.channel = draft.channel;
  t.status = ReminderStatus::Pending;
  t.scheduled_at = draft.scheduled_at;
  t.retry_count = 0;
  t.title = std::move(draft.title);
  t.body = std::move(draft.body);
  t.created_at = now_utc();
  t.updated_at = t.created_at;
  if (draft.notice != ReminderNotice::Mail) t.notice = draft.notice;
  t.summary = std::move(draft.summary);
  return t;
}

void ReminderTask::reset_for_retry() {
  status = ReminderStatus::Pending;
  retry_count = 0;
  scheduled_at = now_utc();
  last_error.reset();
  updated_at = now_utc();
}

void ReminderTask::mark_sent(UtcTime at) {
  status = ReminderStatus::Sent;
  sent_at = at;
  last_error.reset();
  updated_at = now_utc();
}

NotificationInput ReminderTask::to_notification() const {
  JsonValue metadata = JsonValue::object();
  metadata.set("channel", tandrel::to_json_value(channel));
  if (summary) metadata.set("summary", summary->to_json_value());
  return {id, event_id, title, body, std::move(metadata)};
}

int64_t reminder_backoff(uint32_t attempt) {
  static constexpr int64_t kTable[] = {0, 30, 300};
  return attempt < std::size(kTable) ? kTable[attempt] : 1800;
}

void mark_reminder_failed(ReminderTask& task, std::string error) {
  task.status = ReminderStatus::Failed;
  // The count stops at its ceiling rather than wrapping back to a fresh budget of attempts.
  if (task.retry_count < std::numeric_limits<uint32_t>::max()) ++task.retry_count;
  task.scheduled_at = add_seconds_saturating(now_utc(), reminder_backoff(task.retry_count));
  task.last_error = std::move(error);
  task.updated_at = now_utc();
}

void to_json_field(JsonWriter& w, std::string_view key, ReminderChannel channel, bool first) {
  w.key(key, first);
  w.string(enum_name(channel));
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(ReminderSummary);
TANDREL_JSON_DEFINE_ENTRY_POINTS(NotificationInput);
TANDREL_JSON_DEFINE_ENTRY_POINTS(ReminderTask);

}  // namespace tandrel
