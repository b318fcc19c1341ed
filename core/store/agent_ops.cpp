// Thread lines, decision items, wake-ups, agent asks, user assignments and assignment
// candidates. Every timestamp comes from the caller's record, except the fresh updated_at that
// archiving all thread lines stamps.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

using LockResult = CoreResult<ConnectionLock>;
using store_ops::ignore_count;
using store_ops::read_one;
using store_ops::read_rows;
using store_ops::write_row;

// Every row of the table, or those whose enum column holds the value's quoted JSON text, in
// the given order. Table, column and order are fixed texts of this file, never input.
template <class T, class E>
CoreResult<std::vector<T>> read_filtered(LockResult c, std::string_view table,
                                         std::string_view column, const std::optional<E>& value,
                                         std::string_view order) {
  // SQL cannot bind names as parameters, so they are joined into the text, while the value to
  // compare goes in as ?1. Reading active thread lines gives SELECT payload FROM thread_line WHERE
  // state = ?1 ORDER BY updated_at DESC, with "active" bound, its quotes included.
  std::string sql = "SELECT payload FROM ";
  sql += table;
  if (value) {
    sql += " WHERE ";
    sql += column;
    sql += " = ?1";
  }
  sql += " ORDER BY ";
  sql += order;
  if (!value) return read_rows<T>(std::move(c), sql);
  return read_rows<T>(std::move(c), sql, store_rows::encode_enum_column(*value));
}

// The update of a candidate's status, review time and payload, on a connection already held.
CoreResult<int64_t> write_assignment_candidate_update(const sqlite::Database& db,
                                                      const AssignmentCandidate& c,
                                                      const std::string& payload) {
  // The arguments follow the parameter numbers, not the order in the text: ?1 is the id, though it
  // stands last in the statement. The created_at column is not written and keeps the value the
  // insert gave it, while the payload is replaced whole.
  return store_ops::write_held(db,
                               "UPDATE assignment_candidate SET status = ?2, reviewed_at = ?3, "
                               "payload = ?4 WHERE id = ?1",
                               c.id, store_rows::encode_enum_column(c.status),
                               store_rows::encode_time(c.reviewed_at), payload);
}

}  // namespace

CoreResult<void> SqliteStore::insert_thread_line(const ThreadLine& t) {
  // Everything is encoded before lock_connection() is called, so a record that cannot be encoded
  // returns its error without reaching the table, and the connection is not held while the texts
  // are built.
  auto payload = store_rows::encode_payload(t);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string state = store_rows::encode_enum_column(t.state);
  const std::string created_at = store_rows::encode_time(t.created_at);
  const std::string updated_at = store_rows::encode_time(t.updated_at);
  // A plain INSERT, unlike the INSERT OR REPLACE of the upserts further down: a row that breaks a
  // uniqueness constraint comes back as an error and the stored row stays.
  return ignore_count(write_row(lock_connection(),
                                "INSERT INTO thread_line (id, state, source_run_id, created_at, "
                                "updated_at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                t.id, state, t.source_run_id, created_at, updated_at, *payload));
}

// The payload is replaced whole by the caller's copy, but the source_run_id and created_at columns
// stay as inserted. A caller must leave those two fields alone for columns and payload to agree;
// ThreadLine::archive() does, as it changes just state and updated_at.
CoreResult<void> SqliteStore::update_thread_line(const ThreadLine& t) {
  auto write = [](const sqlite::Database& db, const ThreadLine& t, const std::string& payload) {
    return store_ops::write_held(
        db, "UPDATE thread_line SET state = ?2, updated_at = ?3, payload = ?4 WHERE id = ?1", t.id,
        store_rows::encode_enum_column(t.state), store_rows::encode_time(t.updated_at), payload);
  };
  return store_ops::update_record(conn_, t, "thread line", write);
}

// The record is rebuilt from its payload alone. The other columns serve conditions and sorting, so
// an update that changed a column but not the payload would not show in what is read.
CoreResult<std::optional<ThreadLine>> SqliteStore::get_thread_line(const std::string& id) {
  return read_one<ThreadLine>(lock_connection(), "SELECT payload FROM thread_line WHERE id = ?1",
                              id);
}

CoreResult<std::vector<ThreadLine>> SqliteStore::list_thread_lines(
    std::optional<ThreadLineState> state) {
  return read_filtered<ThreadLine>(lock_connection(), "thread_line", "state", state,
                                   "updated_at DESC");
}

// Reads the lines, then writes them back one at a time, with no lock held across the loop here. A
// write error ends the loop and is returned in place of the count. With five lines and a failure
// on the third, the first two stay archived, as nothing here rolls them back.
CoreResult<uint64_t> SqliteStore::archive_all_thread_lines() {
  // No state filter, so placeholders are archived too and lose the state that told a cluster
  // without a conversation from a failed synthesis.
  auto lines = list_thread_lines(std::nullopt);
  if (!lines) return unexpected(std::move(lines).error());
  uint64_t archived = 0;
  for (auto& line : *lines) {
    line.archive();  // already archived lines are stamped again and counted
    if (auto r = update_thread_line(line); !r) return unexpected(std::move(r).error());
    ++archived;
  }
  return archived;
}

// Refuses a new item while its event has a pending one; items of that event in other statuses do
// not block it. As the payload is encoded first, an item that cannot be encoded gives the encoding
// error even when it would also be a duplicate.
CoreResult<void> SqliteStore::insert_decision_item(const DecisionItem& d) {
  auto payload = store_rows::encode_payload(d);
  if (!payload) return unexpected(std::move(payload).error());
  // The check looks for a pending item whatever the new item's own status is.
  const std::string pending = store_rows::encode_enum_column(DecisionStatus::Pending);
  const std::string status = store_rows::encode_enum_column(d.status);
  const std::string created_at = store_rows::encode_time(d.created_at);
  bool duplicate = false;
  {
    // Check and insert under one hold of the lock, so no writer slips in between.
    auto c = lock_connection();
    if (!c) return unexpected(std::move(c).error());
    {
      // The inner block ends the check statement before the insert is prepared, so no half-read
      // SELECT stays open on the connection while it is written to.
      auto check = sqlite::Statement::prepare(
          c->db(), "SELECT id FROM decision_item WHERE event_id = ?1 AND status = ?2 LIMIT 1");
      if (!check) return unexpected(std::move(check).error());
      check->bind_all(d.event_id, pending);
      auto row = check->step();
      if (!row) return unexpected(std::move(row).error());
      duplicate = *row;
    }
    if (!duplicate) {
      auto st = sqlite::Statement::prepare(c->db(),
                                           "INSERT INTO decision_item (id, event_id, status, "
                                           "created_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!st) return unexpected(std::move(st).error());
      st->bind_all(d.id, d.event_id, status, created_at, *payload);
      if (auto r = st->run(); !r) return r;
    }
  }
  if (duplicate) {
    return unexpected(
        CoreError::Duplicate("pending decision item for event " + d.event_id + " already exists"));
  }
  return {};
}

// Status is the one column brought up to date beside the payload. The pending check and
// latest_decision_item_for_event search by the event_id column, which keeps its inserted value, so
// an update must not move an item to another event.
CoreResult<void> SqliteStore::update_decision_item(const DecisionItem& d) {
  auto write = [](const sqlite::Database& db, const DecisionItem& d, const std::string& payload) {
    return store_ops::write_held(db,
                                 "UPDATE decision_item SET status = ?2, payload = ?3 WHERE id = ?1",
                                 d.id, store_rows::encode_enum_column(d.status), payload);
  };
  return store_ops::update_record(conn_, d, "decision item", write);
}

CoreResult<std::optional<DecisionItem>> SqliteStore::get_decision_item(const std::string& id) {
  return read_one<DecisionItem>(lock_connection(),
                                "SELECT payload FROM decision_item WHERE id = ?1", id);
}

CoreResult<std::vector<DecisionItem>> SqliteStore::list_decision_items(
    std::optional<DecisionStatus> status) {
  return read_filtered<DecisionItem>(lock_connection(), "decision_item", "status", status,
                                     "created_at DESC");
}

CoreResult<std::optional<DecisionItem>> SqliteStore::latest_decision_item_for_event(
    const std::string& event_id) {
  return read_one<DecisionItem>(
      lock_connection(),
      "SELECT payload FROM decision_item WHERE event_id = ?1 ORDER BY created_at DESC LIMIT 1",
      event_id);
}

// Does not ask whether the target already has a pending wake-up of this kind;
// insert_agent_wakeup_unless_pending does. INSERT OR REPLACE drops a conflicting row and inserts a
// new one, so a column missing from the list would fall back to its default instead of keeping its
// old value.
CoreResult<void> SqliteStore::upsert_agent_wakeup(const AgentWakeup& w) {
  auto payload = store_rows::encode_payload(w);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string target_kind = store_rows::encode_enum_column(w.target_kind);
  const std::string kind = store_rows::encode_enum_column(w.kind);
  const std::string wake_at = store_rows::encode_time(w.wake_at);
  const std::string status = store_rows::encode_enum_column(w.status);
  const std::string created_at = store_rows::encode_time(w.created_at);
  return ignore_count(write_row(
      lock_connection(),
      "INSERT OR REPLACE INTO agent_wakeup (id, target_kind, target_id, kind, wake_at, status, "
      "created_at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      w.id, target_kind, w.target_id, kind, wake_at, status, created_at, *payload));
}

CoreResult<std::optional<AgentWakeup>> SqliteStore::get_agent_wakeup(const std::string& id) {
  return read_one<AgentWakeup>(lock_connection(), "SELECT payload FROM agent_wakeup WHERE id = ?1",
                               id);
}

// The writer sets each column beside the id, since a change may touch any field and a column left
// out would then disagree with the payload. It finds the row by the id in the record it is handed.
CoreResult<std::optional<AgentWakeup>> SqliteStore::modify_agent_wakeup(
    const std::string& id, const RecordChange<AgentWakeup>& change) {
  auto write = [](const sqlite::Database& db, const AgentWakeup& w, const std::string& payload) {
    return store_ops::write_held(
        db,
        "UPDATE agent_wakeup SET target_kind = ?2, target_id = ?3, kind = ?4, wake_at = ?5, "
        "status = ?6, created_at = ?7, payload = ?8 WHERE id = ?1",
        w.id, store_rows::encode_enum_column(w.target_kind), w.target_id,
        store_rows::encode_enum_column(w.kind), store_rows::encode_time(w.wake_at),
        store_rows::encode_enum_column(w.status), store_rows::encode_time(w.created_at), payload);
  };
  // One lock is handed over for the read and for the write or delete that follows, so no other
  // user of the connection can alter the row between them. modify_agent_ask and
  // modify_user_assignment work the same way.
  return store_ops::modify_record<AgentWakeup>(
      lock_connection(), "SELECT payload FROM agent_wakeup WHERE id = ?1",
      "DELETE FROM agent_wakeup WHERE id = ?1", id, change, write);
}

// Returns false and stores nothing when a pending wake-up with the same target kind, target id and
// kind exists. A pending one of another kind for that target, or one of the same kind in another
// status, does not block the insert.
CoreResult<bool> SqliteStore::insert_agent_wakeup_unless_pending(const AgentWakeup& w) {
  auto payload = store_rows::encode_payload(w);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string target_kind = store_rows::encode_enum_column(w.target_kind);
  const std::string kind = store_rows::encode_enum_column(w.kind);
  const std::string pending = store_rows::encode_enum_column(WakeupStatus::Pending);
  // The lock stays in c from the check to the insert. If it were released in between, two callers
  // could both find nothing pending and both insert.
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  {
    auto check = sqlite::Statement::prepare(c->db(),
                                            "SELECT id FROM agent_wakeup WHERE target_kind = ?1 "
                                            "AND target_id = ?2 AND kind = ?3 AND status = ?4 "
                                            "LIMIT 1");
    if (!check) return unexpected(std::move(check).error());
    check->bind_all(target_kind, w.target_id, kind, pending);
    auto row = check->step();
    if (!row) return unexpected(std::move(row).error());
    if (*row) return false;
  }
  // write_held works on the connection that c already holds, where write_row would need a lock
  // handed to it. The status stored is the one in w, so a wake-up that is not pending is stored as
  // such and does not block a later call.
  auto inserted = store_ops::write_held(
      c->db(),
      "INSERT INTO agent_wakeup (id, target_kind, target_id, kind, wake_at, status, created_at, "
      "payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      w.id, target_kind, w.target_id, kind, store_rows::encode_time(w.wake_at),
      store_rows::encode_enum_column(w.status), store_rows::encode_time(w.created_at), *payload);
  if (!inserted) return unexpected(std::move(inserted).error());
  return true;
}

CoreResult<std::vector<AgentWakeup>> SqliteStore::list_agent_wakeups(
    std::optional<WakeupStatus> status) {
  return read_filtered<AgentWakeup>(lock_connection(), "agent_wakeup", "status", status,
                                    "wake_at ASC");
}

CoreResult<std::vector<AgentWakeup>> SqliteStore::list_due_agent_wakeups(UtcTime now,
                                                                         uint64_t limit) {
  const std::string pending = store_rows::encode_enum_column(WakeupStatus::Pending);
  // Stored times are text, so wake_at <= ?2 compares texts; that is a time comparison only while
  // both sides come from encode_time and its texts sort by time.
  const std::string at = store_rows::encode_time(now);
  // SQLite takes a signed limit; anything beyond its range means "no limit" all the same.
  const auto max_rows = static_cast<int64_t>(
      std::min<uint64_t>(limit, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  // A wake-up due exactly at `now` is included, and the earliest come first, so a limit leaves out
  // the latest. With limit 2, now 08:10 and pending wake-ups at 08:00, 08:05 and 08:10, the first
  // two are returned. A limit of 0 gives an empty list.
  return read_rows<AgentWakeup>(lock_connection(),
                                "SELECT payload FROM agent_wakeup WHERE status = ?1 AND "
                                "wake_at <= ?2 ORDER BY wake_at ASC LIMIT ?3",
                                pending, at, max_rows);
}

CoreResult<std::vector<AgentWakeup>> SqliteStore::list_agent_wakeups_for_target(
    WakeupTargetKind target_kind, const std::string& target_id,
    std::optional<WakeupStatus> status) {
  // This is the target's kind, matched against the target_kind column; the wake-up's own kind is
  // not part of either query.
  const std::string kind = store_rows::encode_enum_column(target_kind);
  if (!status) {
    return read_rows<AgentWakeup>(lock_connection(),
                                  "SELECT payload FROM agent_wakeup WHERE target_kind = ?1 AND "
                                  "target_id = ?2 ORDER BY wake_at ASC",
                                  kind, target_id);
  }
  return read_rows<AgentWakeup>(lock_connection(),
                                "SELECT payload FROM agent_wakeup WHERE target_kind = ?1 AND "
                                "target_id = ?2 AND status = ?3 ORDER BY wake_at ASC",
                                kind, target_id, store_rows::encode_enum_column(*status));
}

CoreResult<void> SqliteStore::upsert_agent_ask(const AgentAsk& a) {
  auto payload = store_rows::encode_payload(a);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string kind = store_rows::encode_enum_column(a.kind);
  const std::string urgency = store_rows::encode_enum_column(a.urgency);
  const std::string status = store_rows::encode_enum_column(a.status);
  const std::string created_at = store_rows::encode_time(a.created_at);
  // Stays an optional, so that an ask without an expiry does not get a made-up time in its column.
  const std::optional<std::string> expires_at = store_rows::encode_time(a.expires_at);
  // Replaces a conflicting row in full. A caller that read the ask earlier and upserts its copy
  // overwrites what was stored in between; modify_agent_ask starts from the stored record instead.
  return ignore_count(
      write_row(lock_connection(),
                "INSERT OR REPLACE INTO agent_ask (id, kind, urgency, status, created_at, "
                "expires_at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                a.id, kind, urgency, status, created_at, expires_at, *payload));
}

CoreResult<std::optional<AgentAsk>> SqliteStore::get_agent_ask(const std::string& id) {
  return read_one<AgentAsk>(lock_connection(), "SELECT payload FROM agent_ask WHERE id = ?1", id);
}

CoreResult<std::optional<AgentAsk>> SqliteStore::modify_agent_ask(
    const std::string& id, const RecordChange<AgentAsk>& change) {
  auto write = [](const sqlite::Database& db, const AgentAsk& a, const std::string& payload) {
    return store_ops::write_held(
        db,
        "UPDATE agent_ask SET kind = ?2, urgency = ?3, status = ?4, created_at = ?5, "
        "expires_at = ?6, payload = ?7 WHERE id = ?1",
        a.id, store_rows::encode_enum_column(a.kind), store_rows::encode_enum_column(a.urgency),
        store_rows::encode_enum_column(a.status), store_rows::encode_time(a.created_at),
        store_rows::encode_time(a.expires_at), payload);
  };
  return store_ops::modify_record<AgentAsk>(
      lock_connection(), "SELECT payload FROM agent_ask WHERE id = ?1",
      "DELETE FROM agent_ask WHERE id = ?1", id, change, write);
}

CoreResult<std::vector<AgentAsk>> SqliteStore::list_agent_asks(std::optional<AskStatus> status) {
  return read_filtered<AgentAsk>(lock_connection(), "agent_ask", "status", status,
                                 "created_at DESC");
}

CoreResult<void> SqliteStore::upsert_user_assignment(const UserAssignment& a) {
  auto payload = store_rows::encode_payload(a);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string status = store_rows::encode_enum_column(a.status);
  const std::string priority = store_rows::encode_enum_column(a.priority);
  const std::string created_at = store_rows::encode_time(a.created_at);
  const std::string updated_at = store_rows::encode_time(a.updated_at);
  return ignore_count(
      write_row(lock_connection(),
                "INSERT OR REPLACE INTO user_assignment (id, status, priority, linked_focus_id, "
                "created_at, updated_at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                a.id, status, priority, a.linked_focus_id, created_at, updated_at, *payload));
}

CoreResult<std::optional<UserAssignment>> SqliteStore::get_user_assignment(const std::string& id) {
  return read_one<UserAssignment>(lock_connection(),
                                  "SELECT payload FROM user_assignment WHERE id = ?1", id);
}

CoreResult<std::optional<UserAssignment>> SqliteStore::modify_user_assignment(
    const std::string& id, const RecordChange<UserAssignment>& change) {
  // A column added to the upsert above belongs here as well; otherwise a modified assignment would
  // keep the old value in that column while its payload has the new one.
  auto write = [](const sqlite::Database& db, const UserAssignment& a, const std::string& payload) {
    return store_ops::write_held(
        db,
        "UPDATE user_assignment SET status = ?2, priority = ?3, linked_focus_id = ?4, "
        "created_at = ?5, updated_at = ?6, payload = ?7 WHERE id = ?1",
        a.id, store_rows::encode_enum_column(a.status), store_rows::encode_enum_column(a.priority),
        a.linked_focus_id, store_rows::encode_time(a.created_at),
        store_rows::encode_time(a.updated_at), payload);
  };
  return store_ops::modify_record<UserAssignment>(
      lock_connection(), "SELECT payload FROM user_assignment WHERE id = ?1",
      "DELETE FROM user_assignment WHERE id = ?1", id, change, write);
}

// Ordered by last update, not by creation as the asks are. The modify method's writer stores
// updated_at as the record has it, so a change that should bring an assignment to the front has to
// set that field itself.
CoreResult<std::vector<UserAssignment>> SqliteStore::list_user_assignments(
    std::optional<AssignmentStatus> status) {
  return read_filtered<UserAssignment>(lock_connection(), "user_assignment", "status", status,
                                       "updated_at DESC");
}

CoreResult<void> SqliteStore::insert_assignment_candidate(const AssignmentCandidate& c) {
  auto payload = store_rows::encode_payload(c);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string status = store_rows::encode_enum_column(c.status);
  const std::string created_at = store_rows::encode_time(c.created_at);
  const std::optional<std::string> reviewed_at = store_rows::encode_time(c.reviewed_at);
  return ignore_count(write_row(lock_connection(),
                                "INSERT INTO assignment_candidate (id, status, created_at, "
                                "reviewed_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)",
                                c.id, status, created_at, reviewed_at, *payload));
}

CoreResult<void> SqliteStore::update_assignment_candidate(const AssignmentCandidate& c) {
  return store_ops::update_record(conn_, c, "assignment_candidate",
                                  write_assignment_candidate_update);
}

// Works on the stored candidate under one lock, so a change that depends on its current status
// does not act on an outdated copy, as a separate get and update could.
CoreResult<std::optional<AssignmentCandidate>> SqliteStore::modify_assignment_candidate(
    const std::string& id, const RecordChange<AssignmentCandidate>& change) {
  return store_ops::modify_record<AssignmentCandidate>(
      lock_connection(), "SELECT payload FROM assignment_candidate WHERE id = ?1",
      "DELETE FROM assignment_candidate WHERE id = ?1", id, change,
      write_assignment_candidate_update);
}

CoreResult<std::optional<AssignmentCandidate>> SqliteStore::get_assignment_candidate(
    const std::string& id) {
  return read_one<AssignmentCandidate>(
      lock_connection(), "SELECT payload FROM assignment_candidate WHERE id = ?1", id);
}

// reviewed_at plays no part in the order: a candidate reviewed just now keeps its place by
// created_at.
CoreResult<std::vector<AssignmentCandidate>> SqliteStore::list_assignment_candidates(
    std::optional<AssignmentCandidateStatus> status) {
  return read_filtered<AssignmentCandidate>(lock_connection(), "assignment_candidate", "status",
                                            status, "created_at DESC");
}

}  // namespace tandrel
