// The store operations of rule hits: which rule matched which mail event, and when.
#include <vector>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace store_ops {

// Takes no lock and opens no transaction, so a caller can put the hit in one transaction with its
// other writes. hit_at goes into a column as well as the payload because the listing sorts on the
// column.
CoreResult<void> write_rule_hit_event(const sqlite::Database& db, const RuleHitEvent& h) {
  auto payload = store_rows::encode_payload(h);
  if (!payload) return unexpected(std::move(payload).error());
  return store_ops::ignore_count(store_ops::write_held(
      db,
      "INSERT INTO rule_hit_event (id, rule_id, event_id, hit_at, payload) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      h.id, h.rule_id, h.event_id, store_rows::encode_time(h.hit_at), *payload));
}

}  // namespace store_ops

// Holds the lock for encoding and insert alike; a hit that cannot be encoded writes nothing.
CoreResult<void> SqliteStore::insert_rule_hit_event(const RuleHitEvent& h) {
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  return store_ops::write_rule_hit_event(c->db(), h);
}

CoreResult<std::vector<RuleHitEvent>> SqliteStore::list_rule_hit_events() {
  return store_ops::read_rows<RuleHitEvent>(
      lock_connection(), "SELECT payload FROM rule_hit_event ORDER BY hit_at DESC");
}

}  // namespace tandrel
