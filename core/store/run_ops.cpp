// Reminders, notification events and harness runs. Every statement runs alone in autocommit
// mode, except modify_reminder_task's read and write, which share one transaction, and
// place_reminder_task's look and write, which share one hold of the connection; the store stamps
// no time of its own here, every time comes from the caller's record.
#include <string_view>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

using store_ops::read_one;
using store_ops::read_rows;
using store_ops::write_held;

// The user's response is stored as its bare name, unlike the quoted enum columns elsewhere.
std::optional<std::string> user_action_column(const NotificationEvent& n) {
  // An unanswered notification gives no value at all, which keeps it apart from an answer whose
  // name is stored as text.
  if (!n.user_action) return std::nullopt;
  return std::string(enum_name(*n.user_action));
}

// The record with its error and reason texts cleaned of every known secret: a delivery failure
// or a model's error may quote what the server was sent.
ReminderTask redacted(ReminderTask t, const SecretRegistry& secrets) {
  // The task came in by value, so the cleaning touches this copy and the caller's record keeps its
  // original text.
  secrets.redact(t.last_error);
  return t;
}

// Two texts are cleaned here: the run's own error code and the degrade reason nested in its cost.
// A new free-text field that may quote a server has to be added here to be cleaned on insert and
// update.
HarnessRun redacted(HarnessRun r, const SecretRegistry& secrets) {
  secrets.redact(r.error_code);
  secrets.redact(r.cost.degrade_reason);
  return r;
}

// The update of a reminder's status, due time and payload, on a connection already held.
CoreResult<int64_t> write_reminder_task_update(const sqlite::Database& db, const ReminderTask& t,
                                               const std::string& payload) {
  // The event_id, channel and notice columns stay as the insert wrote them. find_reminder_task and
  // place_reminder_task match on those columns, so a change to these fields of the record reaches
  // the payload but not the lookups.
  return write_held(
      db, "UPDATE reminder_task SET status = ?2, scheduled_at = ?3, payload = ?4 WHERE id = ?1",
      t.id, store_rows::encode_enum_column(t.status), store_rows::encode_time(t.scheduled_at),
      payload);
}

}  // namespace

CoreResult<void> SqliteStore::insert_reminder_task(const ReminderTask& given) {
  // Cleaned before encoding, since the payload holds the whole record, its error text included.
  const ReminderTask t = redacted(given, *secrets_);
  auto payload = store_rows::encode_payload(t);
  if (!payload) return unexpected(std::move(payload).error());
  // The column texts are made before the lock is taken, so the connection is held for little more
  // than the INSERT itself.
  const std::string channel = store_rows::encode_enum_column(t.channel);
  const std::string status = store_rows::encode_enum_column(t.status);
  const std::string scheduled_at = store_rows::encode_time(t.scheduled_at);
  // The notice kind has a column of its own so that SQL can match on it: one event may have
  // reminders of different kinds on the same channel, and the lookups must tell them apart.
  const std::string notice = store_rows::encode_enum_column(t.notice_kind());
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto r = write_held(c->db(),
                      "INSERT INTO reminder_task (id, event_id, channel, status, scheduled_at, "
                      "payload, notice) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      t.id, t.event_id, channel, status, scheduled_at, *payload, notice);
  if (!r) return unexpected(std::move(r).error());
  return {};
}

CoreResult<void> SqliteStore::update_reminder_task(const ReminderTask& given) {
  const ReminderTask t = redacted(given, *secrets_);
  // update_record encodes the cleaned copy, then locks and writes; a reminder whose id has no row
  // is NotFound rather than a new row.
  return store_ops::update_record(conn_, t, "reminder", write_reminder_task_update);
}

CoreResult<std::optional<ReminderTask>> SqliteStore::modify_reminder_task(
    const std::string& id, const RecordChange<ReminderTask>& change) {
  // The error text a change writes is cleaned as insert and update clean it.
  const RecordChange<ReminderTask> cleaned = [&](ReminderTask& t) {
    // Runs inside modify_record's transaction with the lock held, so a slow change keeps other
    // users of the connection waiting. It works on a copy of the stored record, and an error from
    // it rolls the transaction back.
    auto action = change(t);
    // Keep and Delete store nothing of the changed copy, so Write is the one case to clean.
    // modify_record encodes the payload after this returns, so both the stored row and the record
    // handed back carry the cleaned text.
    if (action && *action == ChangeAction::Write) secrets_->redact(t.last_error);
    return action;
  };
  return store_ops::modify_record<ReminderTask>(
      lock_connection(), "SELECT payload FROM reminder_task WHERE id = ?1",
      "DELETE FROM reminder_task WHERE id = ?1", id, cleaned, write_reminder_task_update);
}

// The count of removed rows is dropped, so deleting an id that has no row succeeds.
CoreResult<void> SqliteStore::delete_reminder_task(const std::string& id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto r = write_held(c->db(), "DELETE FROM reminder_task WHERE id = ?1", id);
  if (!r) return unexpected(std::move(r).error());
  return {};
}

// Finds the reminder of the Mail notice kind for this event and channel; one of another kind is
// passed over even when both match. The query has no ORDER BY, so callers must not count on which
// row they get should several match.
CoreResult<std::optional<ReminderTask>> SqliteStore::find_reminder_task(const std::string& event_id,
                                                                        ReminderChannel channel) {
  const std::string channel_text = store_rows::encode_enum_column(channel);
  const std::string mail = store_rows::encode_enum_column(ReminderNotice::Mail);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return read_one<ReminderTask>(c->db(),
                                "SELECT payload FROM reminder_task WHERE event_id = ?1 AND "
                                "channel = ?2 AND notice = ?3 LIMIT 1",
                                event_id, channel_text, mail);
}

// Keeps one place per event, channel and notice kind, and returns the record that holds it
// afterwards: the given one, cleaned, when the place was empty or `replaces` agreed, else the
// stored one. For example, if r1 is stored and r2 is given for the same place, a true answer turns
// row r1 into r2, and r1 can no longer be found by id; a false answer returns r1 and writes
// nothing.
CoreResult<ReminderTask> SqliteStore::place_reminder_task(
    const ReminderTask& given, const std::function<bool(const ReminderTask& stored)>& replaces) {
  const ReminderTask t = redacted(given, *secrets_);
  auto payload = store_rows::encode_payload(t);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string channel = store_rows::encode_enum_column(t.channel);
  const std::string notice = store_rows::encode_enum_column(t.notice_kind());
  // Held until the function returns. Giving it back between the look and the write would let
  // another caller fill the same place in between, and both would insert.
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto stored = read_one<ReminderTask>(c->db(),
                                       "SELECT payload FROM reminder_task WHERE event_id = ?1 AND "
                                       "channel = ?2 AND notice = ?3 LIMIT 1",
                                       t.event_id, channel, notice);
  if (!stored) return unexpected(std::move(stored).error());
  // An empty place takes the given reminder as a new row; `replaces` is not asked, as there is no
  // stored record to show it.
  if (!*stored) {
    auto r = write_held(c->db(),
                        "INSERT INTO reminder_task (id, event_id, channel, status, scheduled_at, "
                        "payload, notice) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        t.id, t.event_id, channel, store_rows::encode_enum_column(t.status),
                        store_rows::encode_time(t.scheduled_at), *payload, notice);
    if (!r) return unexpected(std::move(r).error());
    return t;
  }
  // Called with the lock still held, so the answer should come from the two records at hand and
  // quickly. The stored record is moved out, which is fine because nothing reads it after this
  // return.
  if (!replaces(**stored)) return std::move(**stored);
  // The row keeps its event, channel and notice and takes everything else from `next`, its id
  // included.
  auto r = write_held(c->db(),
                      "UPDATE reminder_task SET id = ?2, status = ?3, scheduled_at = ?4, "
                      "payload = ?5 WHERE id = ?1",
                      (*stored)->id, t.id, store_rows::encode_enum_column(t.status),
                      store_rows::encode_time(t.scheduled_at), *payload);
  if (!r) return unexpected(std::move(r).error());
  return t;
}

CoreResult<std::vector<ReminderTask>> SqliteStore::list_reminder_tasks() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return read_rows<ReminderTask>(c->db(),
                                 "SELECT payload FROM reminder_task ORDER BY scheduled_at DESC");
}

CoreResult<std::vector<ReminderTask>> SqliteStore::list_due_reminder_tasks(UtcTime now) {
  // A failed reminder stays due: every dispatch offers it again until its retry time moves on.
  const std::string at = store_rows::encode_time(now);
  // Reminders in any status other than these two are never offered, however long past their
  // scheduled time.
  const std::string pending = store_rows::encode_enum_column(ReminderStatus::Pending);
  const std::string failed = store_rows::encode_enum_column(ReminderStatus::Failed);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // The longest overdue comes first. The bound is inclusive: at 09:00:00, a reminder scheduled for
  // 09:00:00 is due and one for 09:00:01 is not. The comparison is between texts, so both sides
  // must come from encode_time.
  return read_rows<ReminderTask>(c->db(),
                                 "SELECT payload FROM reminder_task WHERE scheduled_at <= ?1 "
                                 "AND status IN (?2, ?3) ORDER BY scheduled_at ASC",
                                 at, pending, failed);
}

CoreResult<void> SqliteStore::insert_harness_run(const HarnessRun& given) {
  const HarnessRun r = redacted(given, *secrets_);
  auto payload = store_rows::encode_payload(r);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string task_type = store_rows::encode_enum_column(r.task_type);
  const std::string status = store_rows::encode_enum_column(r.status);
  const auto started_at = store_rows::encode_time(r.started_at);
  const auto finished_at = store_rows::encode_time(r.finished_at);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // task_type, input_hash and status repeat what the payload holds because
  // find_idempotent_harness_run matches on the columns and never looks into the payload.
  auto w = write_held(c->db(),
                      "INSERT INTO harness_run (id, event_id, task_type, status, input_hash, "
                      "payload, started_at, finished_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      r.id, r.event_id, task_type, status, r.input_hash, *payload, started_at,
                      finished_at);
  if (!w) return unexpected(std::move(w).error());
  return {};
}

CoreResult<void> SqliteStore::update_harness_run(const HarnessRun& given) {
  const HarnessRun r = redacted(given, *secrets_);
  // The event_id, task_type and input_hash columns are left alone, so a run is found under the key
  // it was inserted with. Moving status to Succeeded is what makes it eligible for
  // find_idempotent_harness_run.
  auto write = [](const sqlite::Database& db, const HarnessRun& r, const std::string& payload) {
    return write_held(db,
                      "UPDATE harness_run SET status = ?2, payload = ?3, started_at = ?4, "
                      "finished_at = ?5 WHERE id = ?1",
                      r.id, store_rows::encode_enum_column(r.status), payload,
                      store_rows::encode_time(r.started_at),
                      store_rows::encode_time(r.finished_at));
  };
  return store_ops::update_record(conn_, r, "harness run", write);
}

CoreResult<std::optional<HarnessRun>> SqliteStore::find_idempotent_harness_run(
    HarnessTaskType task_type, const std::string& input_hash) {
  // Only a succeeded run may stand in for a new one; of several, the one that finished last.
  const std::string task = store_rows::encode_enum_column(task_type);
  const std::string succeeded = store_rows::encode_enum_column(HarnessRunStatus::Succeeded);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // None means that no succeeded run has both this task type and this hash. SQLite puts NULL last
  // in a descending sort, so a row whose finished_at is NULL is picked only when no matching row
  // has a finish time.
  return read_one<HarnessRun>(c->db(),
                              "SELECT payload FROM harness_run WHERE task_type = ?1 AND "
                              "input_hash = ?2 AND status = ?3 ORDER BY finished_at DESC LIMIT 1",
                              task, input_hash, succeeded);
}

CoreResult<std::vector<HarnessRun>> SqliteStore::list_harness_runs(
    std::optional<HarnessRunStatus> status) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // No status means runs of every status. The lock taken above covers whichever of the two queries
  // runs, so both use the reads for a connection already held.
  if (!status) {
    return read_rows<HarnessRun>(c->db(),
                                 "SELECT payload FROM harness_run ORDER BY started_at DESC");
  }
  return read_rows<HarnessRun>(
      c->db(), "SELECT payload FROM harness_run WHERE status = ?1 ORDER BY started_at DESC",
      store_rows::encode_enum_column(*status));
}

CoreResult<void> SqliteStore::insert_notification_event(const NotificationEvent& n) {
  auto payload = store_rows::encode_payload(n);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string shown_at = store_rows::encode_time(n.shown_at);
  const auto responded_at = store_rows::encode_time(n.responded_at);
  const auto user_action = user_action_column(n);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // The channel is bound as the record holds it, not through encode_enum_column as a reminder's
  // channel is, so the texts in the two tables' channel columns should not be compared without
  // checking their form.
  auto w = write_held(c->db(),
                      "INSERT INTO notification_event (id, reminder_id, event_id, channel, "
                      "shown_at, responded_at, user_action, payload) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      n.id, n.reminder_id, n.event_id, n.channel, shown_at, responded_at,
                      user_action, *payload);
  if (!w) return unexpected(std::move(w).error());
  return {};
}

CoreResult<void> SqliteStore::update_notification_event(const NotificationEvent& n) {
  // Writes the columns of the user's response and the payload. The shown_at column keeps its
  // inserted value, so answering a notification does not move it in the lists, which sort by that
  // column.
  auto write = [](const sqlite::Database& db, const NotificationEvent& n,
                  const std::string& payload) {
    return write_held(db,
                      "UPDATE notification_event SET responded_at = ?2, user_action = ?3, "
                      "payload = ?4 WHERE id = ?1",
                      n.id, store_rows::encode_time(n.responded_at), user_action_column(n),
                      payload);
  };
  return store_ops::update_record(conn_, n, "notification event", write);
}

CoreResult<std::optional<NotificationEvent>> SqliteStore::modify_notification_event(
    const std::string& id, const RecordChange<NotificationEvent>& change) {
  // Unlike update_notification_event, this writes every column but the id, because a change may
  // alter any field and the columns must follow the payload. A new shown_at therefore also moves
  // the notification in the lists. The id itself cannot change: modify_record refuses that with a
  // Validation error.
  auto write = [](const sqlite::Database& db, const NotificationEvent& n,
                  const std::string& payload) {
    return write_held(
        db,
        "UPDATE notification_event SET reminder_id = ?2, event_id = ?3, channel = ?4, "
        "shown_at = ?5, responded_at = ?6, user_action = ?7, payload = ?8 "
        "WHERE id = ?1",
        n.id, n.reminder_id, n.event_id, n.channel, store_rows::encode_time(n.shown_at),
        store_rows::encode_time(n.responded_at), user_action_column(n), payload);
  };
  // None is returned for an id without a row and also after a Delete, so a caller that must tell
  // these apart has to note whether its change was run.
  return store_ops::modify_record<NotificationEvent>(
      lock_connection(), "SELECT payload FROM notification_event WHERE id = ?1",
      "DELETE FROM notification_event WHERE id = ?1", id, change, write);
}

CoreResult<std::optional<NotificationEvent>> SqliteStore::get_notification_event(
    const std::string& id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return read_one<NotificationEvent>(c->db(),
                                     "SELECT payload FROM notification_event WHERE id = ?1", id);
}

CoreResult<std::vector<NotificationEvent>> SqliteStore::list_notification_events() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return read_rows<NotificationEvent>(
      c->db(), "SELECT payload FROM notification_event ORDER BY shown_at DESC");
}

// An event without notifications gives an empty list, not an error.
CoreResult<std::vector<NotificationEvent>> SqliteStore::list_notification_events_for_event(
    const std::string& event_id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return read_rows<NotificationEvent>(
      c->db(), "SELECT payload FROM notification_event WHERE event_id = ?1 ORDER BY shown_at DESC",
      event_id);
}

CoreResult<std::vector<NotificationEvent>> SqliteStore::list_notification_events_since(
    UtcTime since) {
  const std::string at = store_rows::encode_time(since);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // The bound is inclusive, so a notification shown exactly at `since` is part of the list. A
  // caller that polls with the last shown_at it saw gets that notification again.
  return read_rows<NotificationEvent>(
      c->db(), "SELECT payload FROM notification_event WHERE shown_at >= ?1 ORDER BY shown_at DESC",
      at);
}

}  // namespace tandrel
