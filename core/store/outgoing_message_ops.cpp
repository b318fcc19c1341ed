// The store operations of outgoing messages: drafts, queued and sent mail, with the error texts
// of a failed send or filing cleaned of the known secrets.
#include <optional>
#include <string>
#include <vector>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

CoreResult<int64_t> write_outgoing_message(const sqlite::Database& db, const OutgoingMessage& m,
                                           const std::string& payload) {
  return store_ops::write_held(db,
                               "INSERT OR REPLACE INTO outgoing_message "
                               "(id, mailbox_id, status, created_at, updated_at, payload) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               m.id, m.mailbox_id, store_rows::encode_enum_column(m.status),
                               store_rows::encode_time(m.created_at),
                               store_rows::encode_time(m.updated_at), payload);
}

}  // namespace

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
  auto payload = store_rows::encode_payload(m);
  if (!payload) return unexpected(std::move(payload).error());
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return store_ops::ignore_count(write_outgoing_message(c->db(), m, *payload));
}

CoreResult<std::optional<OutgoingMessage>> SqliteStore::get_outgoing_message(
    const std::string& id) {
  return store_ops::read_one<OutgoingMessage>(
      lock_connection(), "SELECT payload FROM outgoing_message WHERE id = ?1", id);
}

CoreResult<std::vector<OutgoingMessage>> SqliteStore::list_outgoing_messages(
    std::optional<OutgoingStatus> status) {
  if (!status) {
    return store_ops::read_rows<OutgoingMessage>(
        lock_connection(), "SELECT payload FROM outgoing_message ORDER BY updated_at DESC");
  }
  return store_ops::read_rows<OutgoingMessage>(
      lock_connection(),
      "SELECT payload FROM outgoing_message WHERE status = ?1 ORDER BY updated_at DESC",
      store_rows::encode_enum_column(*status));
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
  return store_ops::ignore_count(
      store_ops::write_row(lock_connection(), "DELETE FROM outgoing_message WHERE id = ?1", id));
}

}  // namespace tandrel
