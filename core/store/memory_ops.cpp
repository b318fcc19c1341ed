// Memory items, memory candidates and focus projects. The two memory retrievals are built on the
// plain listing, with choosing and ranking outside the lock; the touch and the candidate expiry
// read and write in one hold of it, so they never undo a change made meanwhile.
#include <algorithm>
#include <string_view>

#include "core/store/mail_search.h"
#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

using LockResult = CoreResult<ConnectionLock>;
using store_ops::ignore_count;
using store_ops::read_one;
using store_ops::read_rows;
using store_ops::write_held;
using store_ops::write_row;

// Newest use first: the last use when the item has one, else its last update. Stable, so equal
// keys keep the listing's order; at most max(limit, 1) items are kept.
std::vector<MemoryItem> most_recent(std::vector<MemoryItem> items, uint64_t limit) {
  // An item never used competes by its update time. With one item last used on day 3 but updated
  // on day 9, and another never used and updated on day 5, the keys are 3 and 5, so the unused
  // item comes first.
  const auto key = [](const MemoryItem& m) { return m.last_used_at.value_or(m.updated_at); };
  // The operands are swapped to sort in descending order. The comparison must stay strict, as
  // std::stable_sort requires; equal keys fall back to the listing's order, latest update first.
  std::stable_sort(items.begin(), items.end(),
                   [&](const MemoryItem& a, const MemoryItem& b) { return key(b) < key(a); });
  // A limit of 0 still keeps one item; a limit of 3 on five items drops the last two.
  const uint64_t keep = std::max<uint64_t>(limit, 1);
  // The size check also protects the iterator arithmetic: without it, begin() + keep would run
  // past the end of a short list, and a huge limit would not fit the signed cast.
  if (items.size() > keep)
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(keep), items.end());
  return items;
}

// Both retrievals feed model requests, and what the user marked sensitive never reaches one.
std::vector<MemoryItem> without_sensitive(std::vector<MemoryItem> items) {
  // Runs before most_recent cuts the list, so a sensitive item never uses up one of the places the
  // limit allows.
  std::erase_if(items,
                [](const MemoryItem& m) { return m.sensitivity == MemorySensitivity::Sensitive; });
  return items;
}

// Needs the lock already held. Only status and payload are rewritten; the event_id and created_at
// columns keep what insert_memory_candidate stored, so an update does not move a candidate in the
// listing.
CoreResult<int64_t> write_memory_candidate_update(const sqlite::Database& db,
                                                  const MemoryCandidate& c,
                                                  const std::string& payload) {
  return write_held(db, "UPDATE memory_candidate SET status = ?2, payload = ?3 WHERE id = ?1", c.id,
                    store_rows::encode_enum_column(c.status), payload);
}

// Unlike the candidate writer, this one also rewrites the updated_at column, because
// list_memory_items orders by the column and not by the time inside the payload.
CoreResult<int64_t> write_memory_item_update(const sqlite::Database& db, const MemoryItem& m,
                                             const std::string& payload) {
  return write_held(
      db, "UPDATE memory_item SET status = ?2, payload = ?3, updated_at = ?4 WHERE id = ?1", m.id,
      store_rows::encode_enum_column(m.status), payload, store_rows::encode_time(m.updated_at));
}

// Shared with expire_stale_memory_candidates, which runs it on the connection it already holds
// instead of calling list_memory_candidates, which takes the lock itself.
constexpr std::string_view kListMemoryCandidates =
    "SELECT payload FROM memory_candidate ORDER BY created_at DESC";

}  // namespace

CoreResult<void> SqliteStore::insert_memory_candidate(const MemoryCandidate& c) {
  // Encoding comes before the lock is taken, so a record that cannot be encoded returns its error
  // without touching the database or making other callers wait.
  auto payload = store_rows::encode_payload(c);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string status = store_rows::encode_enum_column(c.status);
  const std::string created_at = store_rows::encode_time(c.created_at);
  return ignore_count(write_row(lock_connection(),
                                "INSERT INTO memory_candidate (id, event_id, status, payload, "
                                "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                                c.id, c.event_id, status, *payload, created_at));
}

CoreResult<void> SqliteStore::update_memory_candidate(const MemoryCandidate& c) {
  return store_ops::update_record(conn_, c, "memory candidate", write_memory_candidate_update);
}

// The lock, the SELECT, the DELETE and the writer are handed over together, so the change is
// applied to the stored record and not to a copy the caller read earlier, as
// update_memory_candidate would write.
CoreResult<std::optional<MemoryCandidate>> SqliteStore::modify_memory_candidate(
    const std::string& id, const RecordChange<MemoryCandidate>& change) {
  return store_ops::modify_record<MemoryCandidate>(
      lock_connection(), "SELECT payload FROM memory_candidate WHERE id = ?1",
      "DELETE FROM memory_candidate WHERE id = ?1", id, change, write_memory_candidate_update);
}

CoreResult<std::optional<MemoryCandidate>> SqliteStore::get_memory_candidate(
    const std::string& id) {
  return read_one<MemoryCandidate>(lock_connection(),
                                   "SELECT payload FROM memory_candidate WHERE id = ?1", id);
}

CoreResult<std::vector<MemoryCandidate>> SqliteStore::list_memory_candidates() {
  return read_rows<MemoryCandidate>(lock_connection(), kListMemoryCandidates);
}

// Status and update time are stored twice, in the payload and in their own columns; the last use
// has no column and is known only from the payload, which is why most_recent ranks in memory.
CoreResult<void> SqliteStore::insert_memory_item(const MemoryItem& m) {
  auto payload = store_rows::encode_payload(m);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string status = store_rows::encode_enum_column(m.status);
  const std::string updated_at = store_rows::encode_time(m.updated_at);
  return ignore_count(
      write_row(lock_connection(),
                "INSERT INTO memory_item (id, status, payload, updated_at) VALUES (?1, ?2, ?3, ?4)",
                m.id, status, *payload, updated_at));
}

CoreResult<void> SqliteStore::update_memory_item(const MemoryItem& m) {
  return store_ops::update_record(conn_, m, "memory item", write_memory_item_update);
}

CoreResult<std::optional<MemoryItem>> SqliteStore::modify_memory_item(
    const std::string& id, const RecordChange<MemoryItem>& change) {
  return store_ops::modify_record<MemoryItem>(
      lock_connection(), "SELECT payload FROM memory_item WHERE id = ?1",
      "DELETE FROM memory_item WHERE id = ?1", id, change, write_memory_item_update);
}

CoreResult<std::optional<MemoryItem>> SqliteStore::get_memory_item(const std::string& id) {
  return read_one<MemoryItem>(lock_connection(), "SELECT payload FROM memory_item WHERE id = ?1",
                              id);
}

// Deleting an id that is not stored succeeds, since the row count is dropped; touch_memory_item,
// by contrast, reports NotFound.
CoreResult<void> SqliteStore::delete_memory_item(const std::string& id) {
  return ignore_count(write_row(lock_connection(), "DELETE FROM memory_item WHERE id = ?1", id));
}

// Returns items of every status and sensitivity. Code that passes items on to a model must go
// through one of the two retrievals, which drop the sensitive ones.
CoreResult<std::vector<MemoryItem>> SqliteStore::list_memory_items() {
  return read_rows<MemoryItem>(lock_connection(),
                               "SELECT payload FROM memory_item ORDER BY updated_at DESC");
}

CoreResult<std::vector<MemoryItem>> SqliteStore::retrieve_memory_items(const std::string& query,
                                                                       uint64_t limit) {
  // No score: an item holds every term or is left out, and recency alone ranks the rest.
  const auto terms = tokenize_search_query(query);
  // The lock is held for the listing only; filtering and sorting work on the returned copies. The
  // limit is applied last and so counts matching items, not stored ones.
  auto items = list_memory_items();
  if (!items) return unexpected(std::move(items).error());
  return most_recent(filter_memory_items_by_terms(without_sensitive(std::move(*items)), terms),
                     limit);
}

CoreResult<std::vector<MemoryItem>> SqliteStore::list_memory_items_filtered(
    const MemoryItemFilter& filter) {
  // Filled by position, so the order here has to follow that of MemoryFilter's fields.
  const MemoryFilter match{filter.mailbox_id, filter.sender, filter.keywords, filter.domain,
                           static_cast<size_t>(filter.limit)};
  auto items = list_memory_items();
  if (!items) return unexpected(std::move(items).error());
  return most_recent(filter_memory_items(without_sensitive(std::move(*items)), match),
                     filter.limit);
}

CoreResult<void> SqliteStore::touch_memory_item(const std::string& id, UtcTime at) {
  // Only the two times change: a status the user set meanwhile (a todo done, an item archived)
  // stays.
  auto touched = modify_memory_item(id, [at](MemoryItem& item) -> CoreResult<ChangeAction> {
    // Both times are needed: last_used_at decides the rank in most_recent, while updated_at moves
    // the item to the front of list_memory_items.
    item.last_used_at = at;
    item.updated_at = at;
    return ChangeAction::Write;
  });
  // Two separate failures: the outer result carries an error of the read or write, an empty
  // optional means no item has this id.
  if (!touched) return unexpected(std::move(touched).error());
  if (!*touched) return unexpected(CoreError::NotFound("memory item " + id));
  return {};
}

// The read and the updates share one hold of the lock, so a review written meanwhile by another
// caller cannot be overwritten with "expired". Without a transaction: a failing update keeps the
// candidates already expired.
CoreResult<uint64_t> SqliteStore::expire_stale_memory_candidates(UtcTime cutoff) {
  // Read once, so all candidates expired by one call carry the same review time.
  const UtcTime now = now_utc();
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  // All rows are collected and the statement is destroyed when the lambda returns, so no SELECT is
  // still open on the table while the loop below updates it.
  auto candidates = [&]() -> CoreResult<std::vector<MemoryCandidate>> {
    auto st = sqlite::Statement::prepare(c->db(), kListMemoryCandidates);
    if (!st) return unexpected(std::move(st).error());
    return store_rows::collect_payload_rows<MemoryCandidate>(*st);
  }();
  if (!candidates) return unexpected(std::move(candidates).error());
  uint64_t expired = 0;
  for (auto& candidate : *candidates) {
    // The cutoff itself is excluded: with a cutoff of 12:00, a pending candidate created at 11:59
    // expires and one created at 12:00 stays. Candidates already reviewed are left alone whatever
    // their age.
    if (candidate.status != MemoryCandidateStatus::Pending || !(candidate.created_at < cutoff)) {
      continue;
    }
    // Both fields must be set before encoding, or the payload would still say pending while the
    // status column says expired.
    candidate.status = MemoryCandidateStatus::Expired;
    candidate.reviewed_at = now;
    auto payload = store_rows::encode_payload(candidate);
    if (!payload) return unexpected(std::move(payload).error());
    if (auto r = write_memory_candidate_update(c->db(), candidate, *payload); !r) {
      return unexpected(std::move(r).error());
    }
    // Counted only after its write succeeded. A failure returns the error instead of the count;
    // calling again skips those already expired, as they are no longer pending.
    ++expired;
  }
  return expired;
}

// Replaces the whole row when the id exists. The columns beside the payload are copies of its
// fields, letting list_focus_projects filter and order in SQL.
CoreResult<void> SqliteStore::upsert_focus_project(const FocusProject& f) {
  auto payload = store_rows::encode_payload(f);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string status = store_rows::encode_enum_column(f.status);
  const std::string priority = store_rows::encode_enum_column(f.priority);
  const std::string updated_at = store_rows::encode_time(f.updated_at);
  return ignore_count(write_row(lock_connection(),
                                "INSERT OR REPLACE INTO focus_project (id, status, priority, "
                                "updated_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)",
                                f.id, status, priority, updated_at, *payload));
}

CoreResult<std::optional<FocusProject>> SqliteStore::get_focus_project(const std::string& id) {
  return read_one<FocusProject>(lock_connection(),
                                "SELECT payload FROM focus_project WHERE id = ?1", id);
}

CoreResult<std::vector<FocusProject>> SqliteStore::list_focus_projects(
    std::optional<FocusStatus> status) {
  // No status means projects of every status, not an empty list.
  if (!status) {
    return read_rows<FocusProject>(lock_connection(),
                                   "SELECT payload FROM focus_project ORDER BY updated_at DESC");
  }
  // The status goes through the same encoding as in upsert_focus_project; a different text form
  // would match no row.
  return read_rows<FocusProject>(
      lock_connection(),
      "SELECT payload FROM focus_project WHERE status = ?1 ORDER BY updated_at DESC",
      store_rows::encode_enum_column(*status));
}

}  // namespace tandrel
