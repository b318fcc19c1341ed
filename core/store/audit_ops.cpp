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
namespace {

// Every text of the metadata at any depth, member names included (a name that held a secret
// and now equals another name replaces that member).
void redact_texts(JsonValue& value, const SecretRegistry& secrets) {
  if (const std::string* text = value.as_string()) {
    std::string copy = *text;
    if (secrets.redact(copy)) value = JsonValue(std::move(copy));
  } else if (JsonValue::Array* items = value.as_array()) {
    for (JsonValue& item : *items) redact_texts(item, secrets);
  } else if (JsonValue::Object* members = value.as_object()) {
    std::vector<std::string> renamed;
    for (auto& [name, member] : *members) {
      redact_texts(member, secrets);
      std::string copy = name;
      if (secrets.redact(copy)) renamed.push_back(name);
    }
    for (const std::string& name : renamed) {
      auto node = members->extract(name);
      std::string cleaned = std::move(node.key());
      secrets.redact(cleaned);
      members->insert_or_assign(std::move(cleaned), std::move(node.mapped()));
    }
  }
}

}  // namespace

namespace store_ops {

CoreResult<void> write_audit_log(const sqlite::Database& db, const AuditLog& given,
                                 const SecretRegistry& secrets) {
  // Metadata often carries an outside error text (a model's reply, a server's answer).
  AuditLog a = given;
  if (!secrets.empty()) redact_texts(a.metadata, secrets);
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
