// The store operations of mail rules.
#include <optional>
#include <string>
#include <vector>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

// Keeps each mail rule as one row: a payload that is the only column read back, beside plain
// columns that serve the lookup by id and the list order. Upsert and modify both hand this writer
// on as a callback, so columns and payload are taken from the same record; a column changed alone
// would reorder the list yet never show in a rule that is read.
CoreResult<int64_t> write_mail_rule(const sqlite::Database& db, const MailRule& r,
                                    const std::string& payload) {
  // REPLACE deletes a row with the same id before inserting, so a table column left out of this
  // list would fall back to its default.
  return store_ops::write_held(db,
                               "INSERT OR REPLACE INTO mail_rule "
                               "(id, rule_type, priority, enabled, payload, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               r.id, store_rows::encode_enum_column(r.rule_type), r.priority,
                               r.enabled, payload, store_rows::encode_time(r.updated_at));
}

}  // namespace

CoreResult<void> SqliteStore::upsert_mail_rule(const MailRule& r) {
  return store_ops::ignore_count(store_ops::write_record(conn_, r, write_mail_rule));
}

CoreResult<std::optional<MailRule>> SqliteStore::modify_mail_rule(
    const std::string& id, const RecordChange<MailRule>& change) {
  return store_ops::modify_record<MailRule>(
      lock_connection(), "SELECT payload FROM mail_rule WHERE id = ?1",
      "DELETE FROM mail_rule WHERE id = ?1", id, change, write_mail_rule);
}

CoreResult<std::optional<MailRule>> SqliteStore::get_mail_rule(const std::string& id) {
  return store_ops::read_one<MailRule>(lock_connection(),
                                       "SELECT payload FROM mail_rule WHERE id = ?1", id);
}

CoreResult<std::vector<MailRule>> SqliteStore::list_mail_rules() {
  // Priority 10 comes before 5; among equals the later updated_at leads, so saving a rule with a
  // newer time moves it ahead of its peers.
  return store_ops::read_rows<MailRule>(
      lock_connection(), "SELECT payload FROM mail_rule ORDER BY priority DESC, updated_at DESC");
}

CoreResult<void> SqliteStore::delete_mail_rule(const std::string& id) {
  // Deleting an unknown id is no error in SQLite, and the dropped count hides that nothing
  // matched.
  return store_ops::ignore_count(
      store_ops::write_row(lock_connection(), "DELETE FROM mail_rule WHERE id = ?1", id));
}

}  // namespace tandrel
