// The store operations of mailbox accounts: the account rows, the UID numbering they adopt, and
// the purge of everything stored from one mailbox.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

CoreResult<int64_t> write_mailbox_account(const sqlite::Database& db, const MailboxAccount& a,
                                          const std::string& payload) {
  return store_ops::write_held(db,
                               "INSERT OR REPLACE INTO mailbox_account "
                               "(id, email, status, payload, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               a.id, a.email, store_rows::encode_enum_column(a.status), payload,
                               store_rows::encode_time(a.created_at),
                               store_rows::encode_time(a.updated_at));
}

// The ids of the purged mailbox's events. The unary + takes the column's text affinity away, so
// a JSON value compares with an id exactly as with a bound text: the number 5 is not "5".
#define MAILBOX_EVENT_IDS "(SELECT +id FROM mail_event WHERE mailbox_id = ?1)"

// Everything that refers to one of the mailbox's events, one set-based statement per table; the
// events' full-text rows go with them, each found by its rowid.
constexpr std::array<std::string_view, 8> kPurgeStatements = {
    "DELETE FROM reminder_task WHERE event_id IN " MAILBOX_EVENT_IDS,
    "DELETE FROM memory_candidate WHERE event_id IN " MAILBOX_EVENT_IDS,
    "DELETE FROM memory_item WHERE json_extract(payload, '$.source_event_id') IN " MAILBOX_EVENT_IDS
    " OR EXISTS (SELECT 1 FROM json_each(memory_item.payload, '$.source_event_ids') j "
    "WHERE j.value IN " MAILBOX_EVENT_IDS ")",
    "DELETE FROM harness_run WHERE event_id IN " MAILBOX_EVENT_IDS,
    "DELETE FROM rule_hit_event WHERE event_id IN " MAILBOX_EVENT_IDS,
    "DELETE FROM decision_item WHERE event_id IN " MAILBOX_EVENT_IDS,
    "DELETE FROM thread_line WHERE EXISTS (SELECT 1 FROM "
    "json_each(thread_line.payload, '$.member_event_ids') j WHERE j.value IN " MAILBOX_EVENT_IDS
    ")",
    "DELETE FROM agent_ask WHERE EXISTS (SELECT 1 FROM json_each(agent_ask.payload, "
    "'$.context_refs') j WHERE json_extract(j.value, '$.id') IN " MAILBOX_EVENT_IDS ")",
};

#undef MAILBOX_EVENT_IDS

}  // namespace

namespace store_ops {

CoreResult<void> raise_last_seen_uid(const sqlite::Database& db, const std::string& mailbox_id,
                                     const std::string& uid) {
  const auto mine = parse_mail_uid(uid);
  if (!mine) return {};
  auto stored = store_ops::read_one<MailboxAccount>(
      db, "SELECT payload FROM mailbox_account WHERE id = ?1", mailbox_id);
  if (!stored) return unexpected(std::move(stored).error());
  if (!*stored) return {};
  MailboxAccount& account = **stored;
  const auto theirs =
      account.last_seen_uid ? parse_mail_uid(*account.last_seen_uid) : std::optional<uint32_t>();
  if (theirs && *theirs >= *mine) return {};
  account.last_seen_uid = uid;
  auto payload = store_rows::encode_payload(account);
  if (!payload) return unexpected(std::move(payload).error());
  return store_ops::ignore_count(write_mailbox_account(db, account, *payload));
}

}  // namespace store_ops

CoreResult<void> SqliteStore::upsert_mailbox_account(const MailboxAccount& a) {
  return store_ops::ignore_count(store_ops::write_record(conn_, a, write_mailbox_account));
}

CoreResult<std::optional<MailboxAccount>> SqliteStore::modify_mailbox_account(
    const std::string& id, const RecordChange<MailboxAccount>& change) {
  return store_ops::modify_record<MailboxAccount>(
      lock_connection(), "SELECT payload FROM mailbox_account WHERE id = ?1",
      "DELETE FROM mailbox_account WHERE id = ?1", id, change, write_mailbox_account);
}

CoreResult<bool> SqliteStore::adopt_mailbox_uid_validity(const std::string& mailbox_id,
                                                         uint32_t uid_validity) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  auto stored = store_ops::read_one<MailboxAccount>(
      db, "SELECT payload FROM mailbox_account WHERE id = ?1", mailbox_id);
  if (!stored) return unexpected(std::move(stored).error());
  if (!*stored || (*stored)->uid_validity == uid_validity) return false;
  MailboxAccount& account = **stored;
  const bool renumbered = account.uid_validity.has_value();
  if (renumbered) {
    // Only UIDs still in force: one retired by an earlier renumbering keeps its mark.
    const std::string mark = "@" + std::to_string(*account.uid_validity);
    if (auto r =
            store_ops::write_held(db,
                                  "UPDATE mail_event SET message_uid = message_uid || ?2, "
                                  "payload = json_set(payload, '$.message_uid', message_uid || ?2) "
                                  "WHERE mailbox_id = ?1 AND message_uid NOT GLOB '*[^0-9+]*'",
                                  mailbox_id, mark);
        !r) {
      return unexpected(std::move(r).error());
    }
    account.last_seen_uid.reset();
  }
  account.uid_validity = uid_validity;
  auto payload = store_rows::encode_payload(account);
  if (!payload) return unexpected(std::move(payload).error());
  if (auto r = write_mailbox_account(db, account, *payload); !r) {
    return unexpected(std::move(r).error());
  }
  if (auto r = tx->commit(); !r) return unexpected(std::move(r).error());
  return renumbered;
}

CoreResult<std::optional<MailboxAccount>> SqliteStore::get_mailbox_account(const std::string& id) {
  return store_ops::read_one<MailboxAccount>(
      lock_connection(), "SELECT payload FROM mailbox_account WHERE id = ?1", id);
}

CoreResult<std::vector<MailboxAccount>> SqliteStore::list_mailbox_accounts() {
  return store_ops::read_rows<MailboxAccount>(
      lock_connection(), "SELECT payload FROM mailbox_account ORDER BY email ASC");
}

CoreResult<void> SqliteStore::delete_mailbox_account(const std::string& id) {
  return store_ops::ignore_count(
      store_ops::write_row(lock_connection(), "DELETE FROM mailbox_account WHERE id = ?1", id));
}

CoreResult<uint64_t> SqliteStore::purge_mailbox_data(const std::string& mailbox_id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  auto count = store_ops::prepare_bound(db, "SELECT count(*) FROM mail_event WHERE mailbox_id = ?1",
                                        mailbox_id);
  if (!count) return unexpected(std::move(count).error());
  auto row = count->step();
  if (!row) return unexpected(std::move(row).error());
  const auto events = static_cast<uint64_t>(*row ? count->column_int64(0) : 0);
  // A mailbox without events refers to nothing: no other table is read.
  if (events > 0) {
    for (std::string_view sql : kPurgeStatements) {
      if (auto r = store_ops::write_held(db, sql, mailbox_id); !r)
        return unexpected(std::move(r).error());
    }
    if (auto r =
            store_ops::write_held(db, "DELETE FROM mail_event WHERE mailbox_id = ?1", mailbox_id);
        !r) {
      return unexpected(std::move(r).error());
    }
  }
  if (auto r = tx->commit(); !r) return unexpected(std::move(r).error());
  return events;
}

}  // namespace tandrel
