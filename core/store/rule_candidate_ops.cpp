// The store operations of rule candidates: the rules proposed for the user's review.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/ops.h"
#include "core/store/rows.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

// The one UPDATE behind update, modify and expiry. It leaves the created_at column as the insert
// wrote it, so a changed candidate keeps its place in the listing, which sorts by that column. An
// id without a row gives 0 here, not an error; update_record turns that 0 into NotFound.
CoreResult<int64_t> write_rule_candidate_update(const sqlite::Database& db, const RuleCandidate& c,
                                                const std::string& payload) {
  return store_ops::write_held(
      db,
      "UPDATE rule_candidate SET status = ?2, payload = ?3, reviewed_at = ?4 "
      "WHERE id = ?1",
      c.id, store_rows::encode_enum_column(c.status), payload,
      store_rows::encode_time(c.reviewed_at));
}

constexpr std::string_view kListRuleCandidates =
    "SELECT payload FROM rule_candidate ORDER BY created_at DESC";

}  // namespace

CoreResult<void> SqliteStore::insert_rule_candidate(const RuleCandidate& c) {
  // Encoded before the lock is asked for, so a candidate that cannot be encoded fails without
  // holding up other callers.
  auto payload = store_rows::encode_payload(c);
  if (!payload) return unexpected(std::move(payload).error());
  return store_ops::ignore_count(store_ops::write_row(
      lock_connection(),
      "INSERT INTO rule_candidate (id, status, payload, created_at, reviewed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      c.id, store_rows::encode_enum_column(c.status), *payload,
      store_rows::encode_time(c.created_at), store_rows::encode_time(c.reviewed_at)));
}

CoreResult<void> SqliteStore::update_rule_candidate(const RuleCandidate& c) {
  return store_ops::update_record(conn_, c, "rule candidate", write_rule_candidate_update);
}

// None comes back both when no row has the id and when the change asked for deletion. With Keep
// the caller gets the stored record, not the copy the change may have altered.
CoreResult<std::optional<RuleCandidate>> SqliteStore::modify_rule_candidate(
    const std::string& id, const RecordChange<RuleCandidate>& change) {
  return store_ops::modify_record<RuleCandidate>(
      lock_connection(), "SELECT payload FROM rule_candidate WHERE id = ?1",
      "DELETE FROM rule_candidate WHERE id = ?1", id, change, write_rule_candidate_update);
}

CoreResult<std::optional<RuleCandidate>> SqliteStore::get_rule_candidate(const std::string& id) {
  return store_ops::read_one<RuleCandidate>(lock_connection(),
                                            "SELECT payload FROM rule_candidate WHERE id = ?1", id);
}

CoreResult<std::vector<RuleCandidate>> SqliteStore::list_rule_candidates() {
  return store_ops::read_rows<RuleCandidate>(lock_connection(), kListRuleCandidates);
}

// The read and the updates share one hold of the lock, so a review written meanwhile by another
// caller cannot be overwritten with "expired". The updates are not one transaction: when one
// fails, the candidates expired before it stay expired.
CoreResult<uint64_t> SqliteStore::expire_stale_rule_candidates(UtcTime cutoff) {
  // One time for the whole call, so all the candidates it expires carry the same reviewed_at.
  const UtcTime now = now_utc();
  auto c = lock_connection();
  if (!c) return unexpected(std::move(c).error());
  auto candidates = store_ops::read_rows<RuleCandidate>(c->db(), kListRuleCandidates);
  if (!candidates) return unexpected(std::move(candidates).error());
  uint64_t expired = 0;
  for (RuleCandidate& candidate : *candidates) {
    // The cutoff itself is not stale: with a cutoff of 12:00:00, a pending candidate created at
    // 11:59:59 expires and one created at 12:00:00 stays.
    if (candidate.status != RuleCandidateStatus::Pending || !(candidate.created_at < cutoff)) {
      continue;
    }
    // Both fields are set before the payload is encoded, because status and reviewed_at are stored
    // twice, in the payload and in their own columns, and the two must agree.
    candidate.status = RuleCandidateStatus::Expired;
    candidate.reviewed_at = now;
    auto payload = store_rows::encode_payload(candidate);
    if (!payload) return unexpected(std::move(payload).error());
    auto changed = write_rule_candidate_update(c->db(), candidate, *payload);
    if (!changed) return unexpected(std::move(changed).error());
    ++expired;
  }
  return expired;
}

}  // namespace tandrel
