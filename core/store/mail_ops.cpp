// The store operations of mailbox accounts, rules, rule candidates, rule hits, mail events and
// outgoing messages.
#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

using store_ops::ignore_count;
using store_ops::read_one;
using store_ops::read_rows;
using store_ops::write_held;
using store_ops::write_row;
using store_rows::encode_enum_column;
using store_rows::encode_payload;
using store_rows::encode_time;

template <class... A>
CoreResult<sqlite::Statement> prepare_bound(const sqlite::Database& db, std::string_view sql,
                                            const A&... args) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  if constexpr (sizeof...(A) > 0) st->bind_all(args...);
  return st;
}

CoreResult<int64_t> write_rule_candidate_update(const sqlite::Database& db, const RuleCandidate& c,
                                                const std::string& payload) {
  return write_held(db,
                    "UPDATE rule_candidate SET status = ?2, payload = ?3, reviewed_at = ?4 "
                    "WHERE id = ?1",
                    c.id, encode_enum_column(c.status), payload, encode_time(c.reviewed_at));
}

CoreResult<int64_t> write_mailbox_account(const sqlite::Database& db, const MailboxAccount& a,
                                          const std::string& payload) {
  return write_held(db,
                    "INSERT OR REPLACE INTO mailbox_account "
                    "(id, email, status, payload, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    a.id, a.email, encode_enum_column(a.status), payload, encode_time(a.created_at),
                    encode_time(a.updated_at));
}

CoreResult<int64_t> write_mail_rule(const sqlite::Database& db, const MailRule& r,
                                    const std::string& payload) {
  return write_held(db,
                    "INSERT OR REPLACE INTO mail_rule "
                    "(id, rule_type, priority, enabled, payload, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    r.id, encode_enum_column(r.rule_type), r.priority, r.enabled, payload,
                    encode_time(r.updated_at));
}

CoreResult<int64_t> write_mail_event_update(const sqlite::Database& db, const MailEvent& e,
                                            const std::string& payload) {
  return write_held(db,
                    "UPDATE mail_event SET decision = ?2, processed_at = ?3, payload = ?4 "
                    "WHERE id = ?1",
                    e.id, encode_enum_column(e.decision), encode_time(e.processed_at), payload);
}

CoreResult<int64_t> write_outgoing_message(const sqlite::Database& db, const OutgoingMessage& m,
                                           const std::string& payload) {
  return write_held(db,
                    "INSERT OR REPLACE INTO outgoing_message "
                    "(id, mailbox_id, status, created_at, updated_at, payload) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    m.id, m.mailbox_id, encode_enum_column(m.status), encode_time(m.created_at),
                    encode_time(m.updated_at), payload);
}

CoreResult<void> write_rule_hit_event(const sqlite::Database& db, const RuleHitEvent& h) {
  auto payload = encode_payload(h);
  if (!payload) return unexpected(std::move(payload).error());
  return ignore_count(
      write_held(db,
                 "INSERT INTO rule_hit_event (id, rule_id, event_id, hit_at, payload) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                 h.id, h.rule_id, h.event_id, encode_time(h.hit_at), *payload));
}

// Raises the stored account's last seen UID to `uid`; a lower or equal UID, a UID that does not
// parse, or an account that is gone changes nothing.
CoreResult<void> raise_last_seen_uid(const sqlite::Database& db, const std::string& mailbox_id,
                                     const std::string& uid) {
  const auto mine = parse_mail_uid(uid);
  if (!mine) return {};
  auto stored =
      read_one<MailboxAccount>(db, "SELECT payload FROM mailbox_account WHERE id = ?1", mailbox_id);
  if (!stored) return unexpected(std::move(stored).error());
  if (!*stored) return {};
  MailboxAccount& account = **stored;
  const auto theirs =
      account.last_seen_uid ? parse_mail_uid(*account.last_seen_uid) : std::optional<uint32_t>();
  if (theirs && *theirs >= *mine) return {};
  account.last_seen_uid = uid;
  auto payload = encode_payload(account);
  if (!payload) return unexpected(std::move(payload).error());
  return ignore_count(write_mailbox_account(db, account, *payload));
}

// Every event `read` makes of a row (text -> JsonResult<MailEvent>), newest received first and
// those received at the same time in the order they were stored (as an index of received_at
// would give them). The rows are read in storage order, newest stored first, and put in that
// order here: read in an index's order, each row would be looked up in the table apart, and
// every insert would write the index too. Mail is mostly stored in the order it arrived, so
// few events move. The first row `read` refuses fails the whole list.
template <class Read>
CoreResult<std::vector<MailEvent>> list_events_newest_first(const sqlite::Database& db,
                                                            const Read& read) {
  std::vector<MailEvent> events;
  {
    // The list is had once: grown step by step, it would hold two copies while it moves.
    auto count = prepare_bound(db, "SELECT count(*) FROM mail_event");
    if (!count) return unexpected(std::move(count).error());
    auto row = count->step();
    if (!row) return unexpected(std::move(row).error());
    if (*row) events.reserve(static_cast<size_t>(count->column_int64(0)));
  }
  auto st =
      prepare_bound(db, "SELECT payload, received_at, rowid FROM mail_event ORDER BY rowid DESC");
  if (!st) return unexpected(std::move(st).error());
  // Each event's received_at text (compared as SQLite compares it, side by side in one buffer)
  // and its rowid.
  std::string times;
  struct Key {
    size_t at;
    size_t size;
    int64_t rowid;
  };
  std::vector<Key> keys;
  keys.reserve(events.capacity());
  while (true) {
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) break;
    auto event = store_rows::read_payload_row<MailEvent>(*st, read);
    if (!event) return unexpected(std::move(event).error());
    events.push_back(std::move(*event));
    const std::string_view time = st->column_view(1);
    keys.push_back({times.size(), time.size(), st->column_int64(2)});
    times.append(time);
  }
  auto newer = [&](size_t a, size_t b) {
    const std::string_view ta = std::string_view(times).substr(keys[a].at, keys[a].size);
    const std::string_view tb = std::string_view(times).substr(keys[b].at, keys[b].size);
    return ta != tb ? ta > tb : keys[a].rowid < keys[b].rowid;
  };
  std::vector<size_t> order(events.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (std::is_sorted(order.begin(), order.end(), newer)) return events;
  std::sort(order.begin(), order.end(), newer);
  // Each event out of place moved to its place along the cycles of the order, so the list is
  // never copied.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    MailEvent held = std::move(events[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      events[at] = std::move(events[from]);
      order[at] = at;
      at = from;
    }
    events[at] = std::move(held);
    order[at] = at;
  }
  return events;
}

constexpr std::string_view kListRuleCandidates =
    "SELECT payload FROM rule_candidate ORDER BY created_at DESC";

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

CoreResult<void> SqliteStore::upsert_mailbox_account(const MailboxAccount& a) {
  return ignore_count(store_ops::write_record(conn_, a, write_mailbox_account));
}

CoreResult<std::optional<MailboxAccount>> SqliteStore::modify_mailbox_account(
    const std::string& id, const RecordChange<MailboxAccount>& change) {
  return store_ops::modify_record<MailboxAccount>(
      lock_connection(), "SELECT payload FROM mailbox_account WHERE id = ?1",
      "DELETE FROM mailbox_account WHERE id = ?1", id, change, write_mailbox_account);
}

CoreResult<std::optional<MailboxAccount>> SqliteStore::get_mailbox_account(const std::string& id) {
  return read_one<MailboxAccount>(lock_connection(),
                                  "SELECT payload FROM mailbox_account WHERE id = ?1", id);
}

CoreResult<std::vector<MailboxAccount>> SqliteStore::list_mailbox_accounts() {
  return read_rows<MailboxAccount>(lock_connection(),
                                   "SELECT payload FROM mailbox_account ORDER BY email ASC");
}

CoreResult<void> SqliteStore::delete_mailbox_account(const std::string& id) {
  return ignore_count(
      write_row(lock_connection(), "DELETE FROM mailbox_account WHERE id = ?1", id));
}

CoreResult<uint64_t> SqliteStore::purge_mailbox_data(const std::string& mailbox_id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  auto count =
      prepare_bound(db, "SELECT count(*) FROM mail_event WHERE mailbox_id = ?1", mailbox_id);
  if (!count) return unexpected(std::move(count).error());
  auto row = count->step();
  if (!row) return unexpected(std::move(row).error());
  const auto events = static_cast<uint64_t>(*row ? count->column_int64(0) : 0);
  // A mailbox without events refers to nothing: no other table is read.
  if (events > 0) {
    for (std::string_view sql : kPurgeStatements) {
      if (auto r = write_held(db, sql, mailbox_id); !r) return unexpected(std::move(r).error());
    }
    if (auto r = write_held(db, "DELETE FROM mail_event WHERE mailbox_id = ?1", mailbox_id); !r) {
      return unexpected(std::move(r).error());
    }
  }
  if (auto r = tx->commit(); !r) return unexpected(std::move(r).error());
  return events;
}

CoreResult<void> SqliteStore::upsert_mail_rule(const MailRule& r) {
  return ignore_count(store_ops::write_record(conn_, r, write_mail_rule));
}

CoreResult<std::optional<MailRule>> SqliteStore::modify_mail_rule(
    const std::string& id, const RecordChange<MailRule>& change) {
  return store_ops::modify_record<MailRule>(
      lock_connection(), "SELECT payload FROM mail_rule WHERE id = ?1",
      "DELETE FROM mail_rule WHERE id = ?1", id, change, write_mail_rule);
}

CoreResult<std::optional<MailRule>> SqliteStore::get_mail_rule(const std::string& id) {
  return read_one<MailRule>(lock_connection(), "SELECT payload FROM mail_rule WHERE id = ?1", id);
}

CoreResult<std::vector<MailRule>> SqliteStore::list_mail_rules() {
  return read_rows<MailRule>(
      lock_connection(), "SELECT payload FROM mail_rule ORDER BY priority DESC, updated_at DESC");
}

CoreResult<void> SqliteStore::delete_mail_rule(const std::string& id) {
  return ignore_count(write_row(lock_connection(), "DELETE FROM mail_rule WHERE id = ?1", id));
}

CoreResult<void> SqliteStore::insert_rule_candidate(const RuleCandidate& c) {
  auto payload = encode_payload(c);
  if (!payload) return unexpected(std::move(payload).error());
  return ignore_count(
      write_row(lock_connection(),
                "INSERT INTO rule_candidate (id, status, payload, created_at, reviewed_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                c.id, encode_enum_column(c.status), *payload, encode_time(c.created_at),
                encode_time(c.reviewed_at)));
}

CoreResult<void> SqliteStore::update_rule_candidate(const RuleCandidate& c) {
  return store_ops::update_record(conn_, c, "rule candidate", write_rule_candidate_update);
}

CoreResult<std::optional<RuleCandidate>> SqliteStore::modify_rule_candidate(
    const std::string& id, const RecordChange<RuleCandidate>& change) {
  return store_ops::modify_record<RuleCandidate>(
      lock_connection(), "SELECT payload FROM rule_candidate WHERE id = ?1",
      "DELETE FROM rule_candidate WHERE id = ?1", id, change, write_rule_candidate_update);
}

CoreResult<std::optional<RuleCandidate>> SqliteStore::get_rule_candidate(const std::string& id) {
  return read_one<RuleCandidate>(lock_connection(),
                                 "SELECT payload FROM rule_candidate WHERE id = ?1", id);
}

CoreResult<std::vector<RuleCandidate>> SqliteStore::list_rule_candidates() {
  return read_rows<RuleCandidate>(lock_connection(), kListRuleCandidates);
}

// The read and the updates share one hold of the lock, so a review written meanwhile by another
// caller cannot be overwritten with "expired". Without a transaction, as before: a failing update
// keeps the candidates already expired.
CoreResult<uint64_t> SqliteStore::expire_stale_rule_candidates(UtcTime cutoff) {
  const UtcTime now = now_utc();
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto candidates = read_rows<RuleCandidate>(c->db(), kListRuleCandidates);
  if (!candidates) return unexpected(std::move(candidates).error());
  uint64_t expired = 0;
  for (RuleCandidate& candidate : *candidates) {
    if (candidate.status != RuleCandidateStatus::Pending || !(candidate.created_at < cutoff)) {
      continue;
    }
    candidate.status = RuleCandidateStatus::Expired;
    candidate.reviewed_at = now;
    auto payload = encode_payload(candidate);
    if (!payload) return unexpected(std::move(payload).error());
    auto changed = write_rule_candidate_update(c->db(), candidate, *payload);
    if (!changed) return unexpected(std::move(changed).error());
    ++expired;
  }
  return expired;
}

CoreResult<void> SqliteStore::insert_rule_hit_event(const RuleHitEvent& h) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return write_rule_hit_event(c->db(), h);
}

CoreResult<std::vector<RuleHitEvent>> SqliteStore::list_rule_hit_events() {
  return read_rows<RuleHitEvent>(lock_connection(),
                                 "SELECT payload FROM rule_hit_event ORDER BY hit_at DESC");
}

CoreResult<void> SqliteStore::write_new_mail_event(const sqlite::Database& db, const MailEvent& e) {
  auto payload = encode_payload(e);
  if (!payload) return unexpected(std::move(payload).error());
  auto written = ignore_count(
      write_held(db,
                 "INSERT INTO mail_event (id, mailbox_id, message_uid, message_id, decision, "
                 "received_at, processed_at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 e.id, e.mailbox_id, e.message_uid, e.message_id, encode_enum_column(e.decision),
                 encode_time(e.received_at), encode_time(e.processed_at), *payload));
  if (!written) return written;
  if (++inserts_since_fts_rows_ < store_ops::kPendingFtsBatch) return {};
  return write_waiting_fts_rows(db);
}

CoreResult<void> SqliteStore::insert_mail_event(const MailEvent& e) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return write_new_mail_event(c->db(), e);
}

CoreResult<void> SqliteStore::store_ingested_mail(const MailEvent& event,
                                                  const std::vector<AuditLog>& audit_rows,
                                                  const std::vector<RuleHitEvent>& hits,
                                                  const std::optional<std::string>& progress_uid) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const sqlite::Database& db = c->db();
  // Rolls back on every early return below.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected(std::move(tx).error());
  if (auto r = write_new_mail_event(db, event); !r) return r;
  for (const AuditLog& a : audit_rows) {
    if (auto r = store_ops::write_audit_log(db, a, *secrets_); !r) return r;
  }
  for (const RuleHitEvent& h : hits) {
    if (auto r = write_rule_hit_event(db, h); !r) return r;
  }
  if (progress_uid) {
    if (auto r = raise_last_seen_uid(db, event.mailbox_id, *progress_uid); !r) return r;
  }
  return tx->commit();
}

CoreResult<void> SqliteStore::update_mail_event(const MailEvent& e) {
  return store_ops::update_record(conn_, e, "mail event", write_mail_event_update);
}

CoreResult<std::optional<MailEvent>> SqliteStore::modify_mail_event(
    const std::string& id, const RecordChange<MailEvent>& change) {
  // The AI error a change writes may quote a model server's answer, which may quote the key.
  const RecordChange<MailEvent> cleaned = [&](MailEvent& e) {
    auto action = change(e);
    if (action && *action == ChangeAction::Write) secrets_->redact(e.ai_last_error);
    return action;
  };
  return store_ops::modify_record<MailEvent>(
      lock_connection(), "SELECT payload FROM mail_event WHERE id = ?1",
      "DELETE FROM mail_event WHERE id = ?1", id, cleaned, write_mail_event_update);
}

CoreResult<std::optional<MailEvent>> SqliteStore::find_mail_event_by_message(
    const std::string& mailbox_id, const std::string& message_uid,
    const std::optional<std::string>& message_id) {
  // A NULL Message-ID equals nothing, so then only the UID counts.
  return read_one<MailEvent>(lock_connection(),
                             "SELECT payload FROM mail_event WHERE mailbox_id = ?1 "
                             "AND (message_uid = ?2 OR message_id = ?3) LIMIT 1",
                             mailbox_id, message_uid, message_id);
}

CoreResult<std::optional<MailEvent>> SqliteStore::get_mail_event(const std::string& id) {
  return read_one<MailEvent>(lock_connection(), "SELECT payload FROM mail_event WHERE id = ?1", id);
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_mail_events() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return list_events_newest_first(c->db(), store_rows::PayloadReader<MailEvent>{});
}

CoreResult<std::vector<MailEvent>> SqliteStore::list_mail_events_without_bodies() {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return list_events_newest_first(c->db(), [](std::string_view text) {
    auto event = MailEvent::from_json_without_bodies(text);
    // Without a preview the feed shows the text in its place, so that event is read whole; it
    // mostly holds no body at all.
    if (event && !event->body_preview) {
      event = MailEvent::from_json(text);
      if (event) {
        event->body_html.reset();
        event->body_images.clear();
      }
    }
    return event;
  });
}

CoreResult<void> SqliteStore::upsert_outgoing_message(const OutgoingMessage& given) {
  // A failed send or filing keeps the SMTP or IMAP server's answer, which may quote the login;
  // the message (body and all) is copied only when that answer held a known secret.
  std::optional<std::string> last_error = given.last_error;
  std::optional<std::string> archive_error = given.sent_archive_error;
  bool cleaned = secrets_->redact(last_error);
  cleaned = secrets_->redact(archive_error) || cleaned;
  std::optional<OutgoingMessage> copy;
  if (cleaned) {
    copy = given;
    copy->last_error = std::move(last_error);
    copy->sent_archive_error = std::move(archive_error);
  }
  const OutgoingMessage& m = copy ? *copy : given;
  auto payload = encode_payload(m);
  if (!payload) return unexpected(std::move(payload).error());
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return ignore_count(write_outgoing_message(c->db(), m, *payload));
}

CoreResult<std::optional<OutgoingMessage>> SqliteStore::get_outgoing_message(
    const std::string& id) {
  return read_one<OutgoingMessage>(lock_connection(),
                                   "SELECT payload FROM outgoing_message WHERE id = ?1", id);
}

CoreResult<std::vector<OutgoingMessage>> SqliteStore::list_outgoing_messages(
    std::optional<OutgoingStatus> status) {
  if (!status) {
    return read_rows<OutgoingMessage>(
        lock_connection(), "SELECT payload FROM outgoing_message ORDER BY updated_at DESC");
  }
  return read_rows<OutgoingMessage>(
      lock_connection(),
      "SELECT payload FROM outgoing_message WHERE status = ?1 ORDER BY updated_at DESC",
      encode_enum_column(*status));
}

CoreResult<std::optional<OutgoingMessage>> SqliteStore::modify_outgoing_message(
    const std::string& id, const RecordChange<OutgoingMessage>& change) {
  // The error texts a change writes are cleaned as upsert_outgoing_message cleans them.
  const RecordChange<OutgoingMessage> cleaned = [&](OutgoingMessage& m) {
    auto action = change(m);
    if (action && *action == ChangeAction::Write) {
      secrets_->redact(m.last_error);
      secrets_->redact(m.sent_archive_error);
    }
    return action;
  };
  return store_ops::modify_record<OutgoingMessage>(
      lock_connection(), "SELECT payload FROM outgoing_message WHERE id = ?1",
      "DELETE FROM outgoing_message WHERE id = ?1", id, cleaned, write_outgoing_message);
}

CoreResult<void> SqliteStore::delete_outgoing_message(const std::string& id) {
  return ignore_count(
      write_row(lock_connection(), "DELETE FROM outgoing_message WHERE id = ?1", id));
}

}  // namespace tandrel
