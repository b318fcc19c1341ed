// The audit log table: rows are written once and only ever listed newest first.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace store_ops {

CoreResult<void> write_audit_log(const sqlite::Database& db, const AuditLog& given,
                                 const SecretRegistry& secrets) {
  // Metadata often carries an outside error text (a model's reply, a server's answer).
  AuditLog a = given;
  if (!secrets.empty()) secrets.redact(a.metadata);
  auto payload = store_rows::encode_payload(a);
  if (!payload) return unexpected(std::move(payload).error());
  return ignore_count(write_held(
      db,
      "INSERT INTO audit_log (id, action, target_type, target_id, created_at, payload) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      a.id, store_rows::encode_enum_column(a.action), store_rows::encode_enum_column(a.target_type),
      a.target_id, store_rows::encode_time(a.created_at), *payload));
}

}  // namespace store_ops

CoreResult<void> SqliteStore::insert_audit_log(const AuditLog& a) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return store_ops::write_audit_log(c->db(), a, *secrets_);
}

CoreResult<std::vector<AuditLog>> SqliteStore::list_audit_logs(uint64_t limit) {
  // SQLite takes a signed limit, and a negative one would mean "no limit": hold it in range.
  const auto bound = static_cast<int64_t>(
      std::min<uint64_t>(limit, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(
      c->db(), "SELECT payload FROM audit_log ORDER BY created_at DESC LIMIT ?1");
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(bound);
  return store_rows::collect_payload_rows<AuditLog>(*st);
}

CoreResult<std::vector<AuditLog>> SqliteStore::list_audit_logs_for_target(
    const std::string& target_id) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto st = sqlite::Statement::prepare(
      c->db(), "SELECT payload FROM audit_log WHERE target_id = ?1 ORDER BY created_at DESC");
  if (!st) return unexpected(std::move(st).error());
  st->bind_all(target_id);
  return store_rows::collect_payload_rows<AuditLog>(*st);
}

}  // namespace tandrel
