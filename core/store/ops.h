// Helpers shared by the store's operation families: one statement under one hold of the lock,
// read back as records or as a count of changed rows, the payload-then-lock write behind every
// update_<record>, and the read-change-write of one record behind every modify_<record>.
// Internal to core/store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/connection.h"
#include "core/store/rows.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "core/text/redaction.h"

namespace tandrel::store_ops {

using LockResult = CoreResult<ConnectionLock>;

// Runs one write statement under the given lock; gives the rows changed. The lock is released
// when the caller's full expression ends.
template <class... A>
CoreResult<int64_t> write_row(LockResult c, std::string_view sql, const A&... args) {
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(), sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  if (auto r = st->run(); !r) return unexpected(std::move(r).error());
  return c->db().changes();
}

// Every record the query's rows hold; the first bad row fails the whole list.
template <class T, class... A>
CoreResult<std::vector<T>> read_rows(LockResult c, std::string_view sql, const A&... args) {
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(), sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return store_rows::collect_payload_rows<T>(*st);
}

// The first row's record, or none.
template <class T, class... A>
CoreResult<std::optional<T>> read_one(LockResult c, std::string_view sql, const A&... args) {
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(), sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return store_rows::query_one_payload_row<T>(*st);
}

// The same two reads on a connection the caller already holds.
template <class T, class... A>
CoreResult<std::vector<T>> read_rows(const sqlite::Database& db, std::string_view sql,
                                     const A&... args) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return store_rows::collect_payload_rows<T>(*st);
}

template <class T, class... A>
CoreResult<std::optional<T>> read_one(const sqlite::Database& db, std::string_view sql,
                                      const A&... args) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return store_rows::query_one_payload_row<T>(*st);
}

inline CoreResult<void> ignore_count(CoreResult<int64_t> changed) {
  if (!changed) return unexpected(std::move(changed).error());
  return {};
}

// An update that changed no row is NotFound "{kind} {id}"; formatted after the lock is gone.
inline CoreResult<void> require_changed(CoreResult<int64_t> changed, std::string_view kind,
                                        const std::string& id) {
  if (!changed) return unexpected(std::move(changed).error());
  if (*changed == 0) return unexpected(CoreError::NotFound(std::string(kind) + " " + id));
  return {};
}

// Runs one write statement on a connection the caller already holds; gives the rows changed.
template <class... A>
CoreResult<int64_t> write_held(const sqlite::Database& db, std::string_view sql, const A&... args) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  if (auto r = st->run(); !r) return unexpected(std::move(r).error());
  return db.changes();
}

// Encodes the record's payload and then, under the connection's lock, writes the record with
// `write(db, record, payload)` (the family's INSERT or UPDATE); gives the rows changed. The
// payload is made before the lock is taken, and the lock is given back before this returns.
template <class T, class Write>
CoreResult<int64_t> write_record(SqliteConnection& conn, const T& record, Write&& write) {
  auto payload = store_rows::encode_payload(record);
  if (!payload) return unexpected(std::move(payload).error());
  auto c = conn.lock();
  if (!c) return unexpected(std::move(c).error());
  return write(c->db(), record, *payload);
}

// The update behind every Store::update_<record> (see store.h): write_record with the family's
// UPDATE ... WHERE id = ?1, and NotFound "{kind} {id}" when no row has the record's id.
template <class T, class Write>
CoreResult<void> update_record(SqliteConnection& conn, const T& record, std::string_view kind,
                               Write&& write) {
  return require_changed(write_record(conn, record, write), kind, record.id);
}

// Prepares `sql` on a connection the caller already holds and binds `args` to ?1, ?2, ...
template <class... A>
CoreResult<sqlite::Statement> prepare_bound(const sqlite::Database& db, std::string_view sql,
                                            const A&... args) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return st;
}

// Writes one audit row on a connection the caller already holds, every text of its metadata
// cleaned of the known secrets first.
CoreResult<void> write_audit_log(const sqlite::Database& db, const AuditLog& a,
                                 const SecretRegistry& secrets);

// The read-change-write behind every Store::modify_<record> (see store.h): under the given lock
// and in one transaction, reads the record whose id is ?1 of `select_sql`, runs the change on a
// copy and then writes it with `write(db, record, payload)` (the family's update of the payload
// text and the copied columns), keeps it, or removes it with `delete_sql` (id as ?1).
// `read_one(statement)` reads the selected row (the first, or none), by default its payload.
template <class T, class Write, class ReadOne>
CoreResult<std::optional<T>> modify_record_read_by(LockResult c, std::string_view select_sql,
                                                   std::string_view delete_sql,
                                                   const std::string& id,
                                                   const RecordChange<T>& change,
                                                   ReadOne&& read_one, Write&& write) {
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  CoreResult<std::optional<T>> stored = [&]() -> CoreResult<std::optional<T>> {
    auto st = sqlite::Statement::prepare(db, select_sql);
    if (!st) return unexpected(std::move(st).error());
    st->bind_all(id);
    return read_one(*st);
  }();
  if (!stored) return unexpected(std::move(stored).error());
  if (!*stored) return std::optional<T>();

  T record = **stored;
  auto action = change(record);
  if (!action) return unexpected(std::move(action).error());
  switch (*action) {
    case ChangeAction::Keep:
      return stored;
    case ChangeAction::Write:
      if (record.id != id) {
        return unexpected(CoreError::Validation("a change may not alter the record id"));
      }
      {
        auto payload = store_rows::encode_payload(record);
        if (!payload) return unexpected(std::move(payload).error());
        if (auto r = write(db, record, *payload); !r) return unexpected(std::move(r).error());
      }
      break;
    case ChangeAction::Delete:
      if (auto r = write_held(db, delete_sql, id); !r) return unexpected(std::move(r).error());
      break;
  }
  if (auto r = tx->commit(); !r) return unexpected(std::move(r).error());
  if (*action == ChangeAction::Delete) return std::optional<T>();
  return std::optional<T>(std::move(record));
}

template <class T, class Write>
CoreResult<std::optional<T>> modify_record(LockResult c, std::string_view select_sql,
                                           std::string_view delete_sql, const std::string& id,
                                           const RecordChange<T>& change, Write&& write) {
  return modify_record_read_by<T>(
      std::move(c), select_sql, delete_sql, id, change,
      [](sqlite::Statement& st) { return store_rows::query_one_payload_row<T>(st); },
      std::forward<Write>(write));
}

// The new events a run of inserts leaves waiting for their full-text rows before it writes them.
// A sync pass and a search write them anyway; this bounds a long run of writes in between. Each
// batch becomes one segment of the full-text index, and larger segments mean less merging:
// 100,000 inserts took 3.0 times a plain table at 32 a batch, 2.5 times at 512 and 2.2 at 4,096
// (one batch of all of them took as long as 4,096: the trigram rows themselves are the rest).
// The first search after such a run writes at most one batch.
inline constexpr int64_t kPendingFtsBatch = 4096;

// Reads the bodies of each event from mail_event_body, on a connection the caller holds: the
// events were read without them (a search's hits). An event without a row keeps none.
CoreResult<void> read_mail_bodies(const sqlite::Database& db, std::vector<MailEvent>& events);

// Inserts one rule hit on a connection the caller already holds.
CoreResult<void> write_rule_hit_event(const sqlite::Database& db, const RuleHitEvent& h);

// Raises the stored account's last seen UID to `uid` on a connection the caller already holds;
// a lower or equal UID, a UID that does not parse, or an account that is gone changes nothing.
CoreResult<void> raise_last_seen_uid(const sqlite::Database& db, const std::string& mailbox_id,
                                     const std::string& uid);

// Writes the full-text rows of the events that wait for them (those above the full-text table's
// highest rowid), when any does: in the caller's transaction, or in one of its own when none is
// open.
CoreResult<void> write_new_fts_rows(const sqlite::Database& db);

}  // namespace tandrel::store_ops
