// The store operations of mailbox accounts: the account rows, the UID numbering they adopt, and
// the purge of everything stored from one mailbox.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

namespace {

// A Message-ID as the sync compares them: without the blanks and the angle brackets around it.
std::string_view message_id_key(std::string_view id) {
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

// Retired UIDs are the only stored UIDs with an "@" (UIDs in force are digits and a "+").
constexpr std::string_view kHasRetiredUid =
    "SELECT EXISTS (SELECT 1 FROM mail_event WHERE mailbox_id = ?1 AND message_uid GLOB '*@*')";

// Gives the mail of the mailbox the UIDs the server's numbering has for their Message-IDs, in the
// caller's transaction, and counts in `done` what it did; `old_validity` is the numbering the
// account knew (none: the mail in force stays as it is unless the server holds it elsewhere). On a
// renumbering (done.renumbered) the mail of the old numbering that the server does not hold is
// retired. Gives the lowest UID stored mail holds afterwards, none when it holds none.
CoreResult<std::optional<uint32_t>> match_server_numbering(const sqlite::Database& db,
                                                           const std::string& mailbox_id,
                                                           std::optional<uint32_t> old_validity,
                                                           const std::vector<ServerMessage>& server,
                                                           SqliteStore::MailboxNumbering& done) {
  // Several messages may carry one Message-ID (a copy of a mail): its lowest UID counts.
  std::unordered_map<std::string_view, uint32_t> uid_of;
  uid_of.reserve(server.size());
  for (const ServerMessage& m : server) {
    if (!m.message_id) continue;
    const std::string_view key = message_id_key(*m.message_id);
    if (key.empty()) continue;
    auto [at, fresh] = uid_of.emplace(key, m.uid);
    if (!fresh) at->second = std::min(at->second, m.uid);
  }
  // Each event's UID as it is, and as the numbering the server gives now makes it.
  struct Row {
    std::string id;
    std::string uid;
    std::string next;
    bool found = false;
  };
  std::vector<Row> rows;
  auto st = store_ops::prepare_bound(
      db, "SELECT id, message_uid, message_id FROM mail_event WHERE mailbox_id = ?1", mailbox_id);
  if (!st) return unexpected(std::move(st).error());
  while (true) {
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) break;
    Row r{st->column_text(0), st->column_text(1), {}, false};
    r.next = r.uid;
    const std::string_view key =
        st->column_is_null(2) ? std::string_view() : message_id_key(st->column_view(2));
    if (const auto found = key.empty() ? uid_of.end() : uid_of.find(key); found != uid_of.end()) {
      r.next = std::to_string(found->second);
      r.found = true;
    }
    rows.push_back(std::move(r));
  }
  // What a row becomes when the server does not hold it (or its UID is taken).
  const auto unmatched = [&](const Row& r) {
    return done.renumbered && parse_mail_uid(r.uid) ? r.uid + "@" + std::to_string(*old_validity)
                                                    : r.uid;
  };
  for (Row& r : rows) {
    if (!r.found) r.next = unmatched(r);
  }
  // Each UID is taken once: mail that stays as it is keeps its own, and mail that would take one
  // already taken (two stored forms of one Message-ID, or mail in force without a Message-ID when
  // the account knew no numbering) is left as it would be unmatched.
  std::unordered_set<std::string> taken;
  for (const Row& r : rows) {
    if (r.next == r.uid) taken.insert(r.uid);
  }
  for (Row& r : rows) {
    if (r.next == r.uid) continue;
    if (taken.contains(r.next)) {
      r.found = false;
      r.next = unmatched(r);
    }
    if (r.next != r.uid && taken.contains(r.next)) r.next = r.uid;
    if (!taken.insert(r.next).second) {
      return unexpected(CoreError::Storage("the mail of mailbox " + mailbox_id +
                                           " cannot take the server's numbering: two of it "
                                           "would hold the UID " +
                                           r.next));
    }
  }
  // Every moving row first leaves its UID for a text no other row holds (its id), so that one
  // taking another's old UID never meets it; then each takes its own.
  auto leave =
      sqlite::Statement::prepare(db, "UPDATE mail_event SET message_uid = '~' || id WHERE id = ?1");
  if (!leave) return unexpected(std::move(leave).error());
  auto take = sqlite::Statement::prepare(
      db,
      "UPDATE mail_event SET message_uid = ?2, payload = json_set(payload, '$.message_uid', ?2) "
      "WHERE id = ?1");
  if (!take) return unexpected(std::move(take).error());
  for (const Row& r : rows) {
    if (r.next == r.uid) continue;
    leave->reset();
    leave->bind_all(r.id);
    if (auto w = leave->run(); !w) return unexpected(std::move(w).error());
  }
  std::optional<uint32_t> lowest;
  for (const Row& r : rows) {
    const auto now_uid = parse_mail_uid(r.next);
    if (now_uid && (!lowest || *now_uid < *lowest)) lowest = now_uid;
    if (r.found) ++done.matched;
    if (!now_uid && parse_mail_uid(r.uid)) ++done.gone;
    if (r.next == r.uid) continue;
    take->reset();
    take->bind_all(r.id, r.next);
    if (auto w = take->run(); !w) return unexpected(std::move(w).error());
  }
  return lowest;
}

}  // namespace

CoreResult<bool> SqliteStore::mailbox_numbering_needs_ids(const std::string& mailbox_id,
                                                          uint32_t uid_validity) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  auto stored = store_ops::read_one<MailboxAccount>(
      db, "SELECT payload FROM mailbox_account WHERE id = ?1", mailbox_id);
  if (!stored) return unexpected(std::move(stored).error());
  if (!*stored || (*stored)->uid_validity == uid_validity) return false;
  if ((*stored)->uid_validity) return true;
  auto retired = store_ops::prepare_bound(db, kHasRetiredUid, mailbox_id);
  if (!retired) return unexpected(std::move(retired).error());
  auto row = retired->step();
  if (!row) return unexpected(std::move(row).error());
  return *row && retired->column_int64(0) != 0;
}

CoreResult<SqliteStore::MailboxNumbering> SqliteStore::adopt_mailbox_numbering(
    const std::string& mailbox_id, uint32_t uid_validity,
    const std::vector<ServerMessage>& server) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  MailboxNumbering done;
  auto stored = store_ops::read_one<MailboxAccount>(
      db, "SELECT payload FROM mailbox_account WHERE id = ?1", mailbox_id);
  if (!stored) return unexpected(std::move(stored).error());
  if (!*stored || (*stored)->uid_validity == uid_validity) return done;
  MailboxAccount& account = **stored;
  done.renumbered = account.uid_validity.has_value();
  bool match = done.renumbered;
  if (!match) {
    auto retired = store_ops::prepare_bound(db, kHasRetiredUid, mailbox_id);
    if (!retired) return unexpected(std::move(retired).error());
    auto row = retired->step();
    if (!row) return unexpected(std::move(row).error());
    match = *row && retired->column_int64(0) != 0;
  }
  if (match) {
    auto lowest = match_server_numbering(db, mailbox_id, account.uid_validity, server, done);
    if (!lowest) return unexpected(std::move(lowest).error());
    if (*lowest) {
      account.last_seen_uid = std::to_string(**lowest);
      uint64_t below = 0;
      for (const ServerMessage& m : server) {
        if (m.uid < **lowest) ++below;
      }
      account.mail_left_on_server = below;
    } else if (done.renumbered) {
      account.last_seen_uid.reset();
    }
  }
  account.uid_validity = uid_validity;
  auto payload = store_rows::encode_payload(account);
  if (!payload) return unexpected(std::move(payload).error());
  if (auto r = write_mailbox_account(db, account, *payload); !r) {
    return unexpected(std::move(r).error());
  }
  if (auto r = tx->commit(); !r) return unexpected(std::move(r).error());
  return done;
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_mailbox_events_by_uid(
    const std::string& mailbox_id, const std::vector<uint32_t>& uids) {
  std::string list = "[";
  for (uint32_t uid : uids) {
    if (list.size() > 1) list += ',';
    list += '"' + std::to_string(uid) + '"';
  }
  list += ']';
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = store_ops::prepare_bound(
      c->db(),
      "SELECT payload FROM mail_event WHERE mailbox_id = ?1 AND message_uid IN "
      "(SELECT value FROM json_each(?2))",
      mailbox_id, list);
  if (!st) return unexpected(std::move(st).error());
  std::vector<MailEvent> out;
  while (true) {
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return out;
    auto event = store_rows::read_payload_text<MailEvent>(st->column_view(0),
                                                          &MailEvent::from_json_without_bodies);
    if (!event) return unexpected(std::move(event).error());
    out.push_back(std::move(*event));
  }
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
