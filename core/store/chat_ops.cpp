// Chat sessions and their turns. Saving a session and appending a turn each change two rows
// as one unit, so they run as deferred transactions that roll back on any failure; so does
// changing one turn, whose read and write share the hold. The other operations are single
// statements. A turn carries outside texts (a tool's failure quoting a server's error body, a
// model's answer, the arguments a model chose): every text of its content is cleaned of the
// secrets the store knows before it is written.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

using LockResult = CoreResult<ConnectionLock>;
using store_ops::read_rows;

// Prepares `sql`, binds `args` to ?1, ?2, ... and runs it to completion.
template <class... A>
CoreResult<void> run_statement(const sqlite::Database& db, std::string_view sql, const A&... args) {
  auto st = sqlite::Statement::prepare(db, sql);
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(args...);
  return st->run();
}

// The turn with every text of its content cleaned of the known secrets. Fails only when the
// cleaned content no longer reads as a turn's content, which no secret of six characters or more
// can bring about in practice; the turn is then not written rather than written uncleaned.
CoreResult<void> redact_turn(ChatTurn& t, const SecretRegistry& secrets) {
  if (secrets.empty()) return {};
  JsonValue tree = t.content.to_json_value();
  if (!secrets.redact(tree)) return {};
  auto cleaned = ChatContent::from_value(tree);
  if (!cleaned) {
    return unexpected(CoreError::Storage("chat turn " + t.id + " cannot be cleaned of a secret"));
  }
  t.content = std::move(*cleaned);
  return {};
}

}  // namespace

CoreResult<void> SqliteStore::save_chat_session(const ChatSession& s) {
  auto payload = store_rows::encode_payload(s);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string status = store_rows::encode_enum_column(s.status);
  const std::string started_at = store_rows::encode_time(s.started_at);
  const std::string last_activity_at = store_rows::encode_time(s.last_activity_at);
  const bool active = s.status == ChatSessionStatus::Active;
  const std::string active_text = store_rows::encode_enum_column(ChatSessionStatus::Active);
  const std::string archived_text = store_rows::encode_enum_column(ChatSessionStatus::Archived);

  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto tx = sqlite::Transaction::begin(c->db());
  if (!tx) return unexpected(std::move(tx).error());
  if (active) {
    // At most one session is active: saving one archives every other, in one statement and
    // with one reading of the clock.
    const std::string now = store_rows::encode_time(now_utc());
    if (auto r = run_statement(c->db(),
                               "UPDATE chat_session SET status = ?1, payload = json_set(payload, "
                               "'$.status', 'archived', '$.archived_at', ?2) "
                               "WHERE status = ?3 AND id <> ?4",
                               archived_text, now, active_text, s.id);
        !r) {
      return r;
    }
  }
  if (auto r = run_statement(c->db(),
                             "INSERT OR REPLACE INTO chat_session (id, status, started_at, "
                             "last_activity_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)",
                             s.id, status, started_at, last_activity_at, *payload);
      !r) {
    return r;
  }
  return tx->commit();
}

CoreResult<std::optional<ChatSession>> SqliteStore::latest_chat_session_with_status() {
  const std::string active = store_rows::encode_enum_column(ChatSessionStatus::Active);
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(c->db(),
                                       "SELECT payload FROM chat_session WHERE status = ?1 "
                                       "ORDER BY last_activity_at DESC LIMIT 1");
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(active);
  return store_rows::query_one_payload_row<ChatSession>(*st);
}

CoreResult<std::vector<ChatSession>> SqliteStore::list_chat_sessions(
    std::optional<ChatSessionStatus> status) {
  if (!status) {
    return read_rows<ChatSession>(
        lock_connection(), "SELECT payload FROM chat_session ORDER BY last_activity_at DESC");
  }
  return read_rows<ChatSession>(
      lock_connection(),
      "SELECT payload FROM chat_session WHERE status = ?1 ORDER BY last_activity_at DESC",
      store_rows::encode_enum_column(*status));
}

namespace {

// Inserts the turn and moves its session's last activity and turn count, inside the caller's
// transaction.
CoreResult<void> insert_turn(const sqlite::Database& db, const ChatTurn& t) {
  auto payload = store_rows::encode_payload(t);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string role = store_rows::encode_enum_column(t.role);
  const std::string created_at = store_rows::encode_time(t.created_at);
  const auto seq = static_cast<int64_t>(t.seq);
  if (auto r = run_statement(db,
                             "INSERT INTO chat_turn (id, session_id, seq, role, created_at, "
                             "payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                             t.id, t.session_id, seq, role, created_at, *payload);
      !r) {
    return r;
  }
  // A turn of a session that has no row is kept all the same; then nothing is updated here.
  return run_statement(db,
                       "UPDATE chat_session SET last_activity_at = ?2, payload = json_set(payload, "
                       "'$.last_activity_at', ?2, '$.turn_count', "
                       "COALESCE(json_extract(payload, '$.turn_count'), 0) + 1) WHERE id = ?1",
                       t.session_id, created_at);
}

}  // namespace

CoreResult<void> SqliteStore::append_chat_turn(const ChatTurn& given) {
  ChatTurn t = given;
  if (auto r = redact_turn(t, *secrets_); !r) return r;
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto tx = sqlite::Transaction::begin(c->db());
  if (!tx) return unexpected(std::move(tx).error());
  if (auto r = insert_turn(c->db(), t); !r) return r;
  return tx->commit();
}

CoreResult<void> SqliteStore::append_next_chat_turn(ChatTurn& given) {
  // The caller shows the turn it handed in: it gets the cleaned one back.
  ChatTurn t = given;
  if (auto r = redact_turn(t, *secrets_); !r) return r;
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto tx = sqlite::Transaction::begin(c->db());
  if (!tx) return unexpected(std::move(tx).error());
  int64_t last = 0;
  {
    auto st = sqlite::Statement::prepare(
        c->db(), "SELECT COALESCE(MAX(seq), 0) FROM chat_turn WHERE session_id = ?1");
    if (!st) return unexpected(std::move(st).error());
    st->bind_all(t.session_id);
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (*row) last = st->column_int64(0);
  }
  if (t.seq <= last && last >= static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    return unexpected(CoreError::Storage("chat session " + t.session_id + " has no free turn"));
  }
  if (static_cast<int64_t>(t.seq) <= last) t.seq = static_cast<uint32_t>(last + 1);
  auto inserted = insert_turn(c->db(), t);
  if (inserted) inserted = tx->commit();
  if (inserted) given = std::move(t);
  return inserted;
}

CoreResult<std::optional<ChatTurn>> SqliteStore::modify_chat_turn(
    const std::string& id, const RecordChange<ChatTurn>& change) {
  auto write = [](const sqlite::Database& db, const ChatTurn& t, const std::string& payload) {
    return store_ops::write_held(db,
                                 "UPDATE chat_turn SET session_id = ?2, seq = ?3, role = ?4, "
                                 "created_at = ?5, payload = ?6 WHERE id = ?1",
                                 t.id, t.session_id, static_cast<int64_t>(t.seq),
                                 store_rows::encode_enum_column(t.role),
                                 store_rows::encode_time(t.created_at), payload);
  };
  const RecordChange<ChatTurn> cleaned_change = [&](ChatTurn& t) -> CoreResult<ChangeAction> {
    auto action = change(t);
    if (action && *action == ChangeAction::Write) {
      if (auto r = redact_turn(t, *secrets_); !r) return unexpected(std::move(r).error());
    }
    return action;
  };
  return store_ops::modify_record<ChatTurn>(
      lock_connection(), "SELECT payload FROM chat_turn WHERE id = ?1",
      "DELETE FROM chat_turn WHERE id = ?1", id, cleaned_change, write);
}

CoreResult<void> SqliteStore::update_chat_turn(const ChatTurn& given) {
  ChatTurn t = given;
  if (auto r = redact_turn(t, *secrets_); !r) return r;
  auto write = [](const sqlite::Database& db, const ChatTurn& t, const std::string& payload) {
    return store_ops::write_held(
        db, "UPDATE chat_turn SET role = ?2, created_at = ?3, payload = ?4 WHERE id = ?1", t.id,
        store_rows::encode_enum_column(t.role), store_rows::encode_time(t.created_at), payload);
  };
  return store_ops::update_record(conn_, t, "chat_turn", write);
}

CoreResult<std::map<std::string, uint32_t>> SqliteStore::count_chat_questions(
    const std::optional<std::string>& session_id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  const std::string user = store_rows::encode_enum_column(ChatRole::User);
  auto st = sqlite::Statement::prepare(
      c->db(), session_id ? "SELECT session_id, COUNT(*) FROM chat_turn WHERE role = ?1 AND "
                            "session_id = ?2 GROUP BY session_id"
                          : "SELECT session_id, COUNT(*) FROM chat_turn WHERE role = ?1 GROUP "
                            "BY session_id");
  if (!st) return unexpected(std::move(st).error());
  st->bind(1, user);
  if (session_id) st->bind(2, *session_id);
  std::map<std::string, uint32_t> counts;
  for (;;) {
    auto row = st->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) break;
    const int64_t n = st->column_int64(1);
    counts[st->column_text(0)] =
        static_cast<uint32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<uint32_t>::max()));
  }
  return counts;
}

CoreResult<std::vector<ChatTurn>> SqliteStore::list_chat_turns(const std::string& session_id) {
  return read_rows<ChatTurn>(lock_connection(),
                             "SELECT payload FROM chat_turn WHERE session_id = ?1 ORDER BY seq ASC",
                             session_id);
}

}  // namespace tandrel
