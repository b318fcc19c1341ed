// One push-and-pull cycle of cloud sync for one kind of record, driven through the kind's
// adapter; the wire objects of rules, memory items and reminders; and the small conversions of
// times and wire members that the adapters share.
//
// Wire objects are JSON object values, so their keys are written in byte order. Times on the
// wire are signed epoch milliseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/sync_error.h"
#include "app/cloud/sync_kind.h"
#include "core/json/value.h"
#include "core/time/utc_time.h"
#include "core/util/expected.h"

namespace tandrel {

// A count plus `more`, held at the largest uint32 instead of wrapping.
uint32_t add_count_saturating(uint32_t total, uint64_t more);

class Store;
class SyncRemote;
struct PullPage;
class CoreError;
struct MailEvent;
struct MailRule;
struct MemoryItem;
struct ReminderTask;

template <class T>
using SyncResult = Expected<T, SyncError>;

// Pushes go in batches of at most this many objects, pulls ask for pages of this many.
inline constexpr uint32_t kSyncBatchSize = 500;
// One kind pulls at most this many pages in one run (so at most 20,000 objects, as a page may
// not hold more than it was asked for); the rest follows in the next run.
inline constexpr uint32_t kSyncMaxPullPages = 40;

// What one sync run hands to every cycle.
struct SyncContext {
  Store& store;
  SyncRemote& remote;
  const std::set<SyncKind>& enabled;
};

// The merging of one cycle's pulled objects, made once per cycle and given every object in the
// order received. It may keep what it reads to match the objects against (the reminders' sync
// ids) for the rest of the cycle.
class SyncMerge {
 public:
  virtual ~SyncMerge() = default;
  virtual SyncResult<void> apply(Store& store, const JsonValue& object) = 0;
};

// The part of sync that knows one kind of record. Adapters hold no state.
class SyncKindAdapter {
 public:
  virtual ~SyncKindAdapter() = default;
  virtual SyncKind kind() const = 0;
  // The wire objects of every local record of the kind that goes to the cloud, in the store's
  // order; the first record that cannot be sent fails the whole collection.
  virtual SyncResult<std::vector<JsonValue>> collect_local(Store& store) const = 0;
  // Merges one pulled wire object into the local records.
  virtual SyncResult<void> apply_remote(Store& store, const JsonValue& object) const = 0;
  // The merge of one cycle; by default each object goes to apply_remote.
  virtual std::unique_ptr<SyncMerge> start_merge() const;
};

// The outcome of one cycle.
struct SyncKindReport {
  // The sum of the counts the service accepted over the kind's batches.
  uint32_t pushed = 0;
  // The objects received in the kind's pages, applied or not.
  uint32_t pulled = 0;
  SyncKind kind = SyncKind::Settings;
  // The kind was not enabled and nothing was done.
  bool skipped = false;

  bool operator==(const SyncKindReport&) const = default;
};

// Runs one cycle: collects the local wire objects, pushes them in batches of 500, pulls pages of
// 500 from the kind's stored cursor until a short page, applying each object in the order
// received, then stores the last page's cursor (and the push time when anything was accepted).
// A kind that is not enabled is reported skipped without any request or store access. The first
// error ends the cycle: objects applied before it stay applied, the cursor row is not written.
// A page that check_pull_page refuses is such an error, before any of its objects is applied.
// After kSyncMaxPullPages full pages the cycle stores the cursor reached, so the next run goes
// on from there, and fails with Transport "pull of {kind} stopped after 40 pages; the rest
// follows in the next run".
SyncResult<SyncKindReport> sync_kind_cycle(const SyncContext& context,
                                           const SyncKindAdapter& adapter);

// Checks one pulled page asked for with `since` and `limit`: it may hold at most `limit`
// objects, and its cursor must move forward: past `since` after a full page (another request
// follows), at least to `since` after the last one. Transport "pull page of {kind} holds {n}
// objects, more than the {limit} asked" or "pull cursor of {kind} did not move forward: asked
// after {since}, got {next}".
SyncResult<void> check_pull_page(SyncKind kind, int64_t since, uint32_t limit,
                                 const PullPage& page);
// The error of a kind whose pull reached kSyncMaxPullPages.
SyncError pull_page_limit_error(SyncKind kind);

// A UTC time as epoch milliseconds, the part below a millisecond dropped towards the past.
int64_t datetime_to_ms(UtcTime t);
// Epoch milliseconds as a UTC time; a count outside years 0000..9999 gives the epoch start.
UtcTime ms_to_datetime(int64_t ms);

// The member `key` of a wire object as a signed 64-bit integer; none when the object lacks it,
// or it is not an integer (a fraction or exponent, such as 5.0, counts as absent), or it does
// not fit.
std::optional<int64_t> wire_i64(const JsonValue& object, std::string_view key);
// The member `key` of a wire object as text; none when absent or not text.
std::optional<std::string> wire_str(const JsonValue& object, std::string_view key);

// A store failure as SyncError::Storage with the core error's display text.
SyncError sync_error_from_core(const CoreError& e);

// {enabled, kind, payload, rule_id, updated_at_ms}: the kind is the rule type's variant name in
// lower case ("senderdomain"), the payload the whole rule as its JSON value.
SyncResult<JsonValue> rule_to_wire(const MailRule& rule);
// {kind, memory_id, scope, scope_value ("" when none), status, summary, title, updated_at_ms,
// and due_at_ms only when the item has a due time}. Sensitivity, sources, confidence, approval
// and creation time never leave.
SyncResult<JsonValue> memory_to_wire(const MemoryItem& item);
// {body, due_at_ms (scheduled_at), reminder_id (the sync id), status, title, updated_at_ms, and
// completed_at_ms only when sent}. The errors of reminder_sync_id.
SyncResult<JsonValue> reminder_to_wire(Store& store, const ReminderTask& reminder);
// The same of a reminder whose mail event was read already (null when it is gone).
SyncResult<JsonValue> reminder_to_wire(const ReminderTask& reminder, const MailEvent* event);
// The id a reminder has on every installation: "rmd-" and the SHA-256 hex of
// "{source}|{channel}", the source "mid:{message id}" or, without one, "uid:{mailbox}:{uid}" of
// its mail event, followed by "|{notice}" ("|arrival", "|deadline") for a notice other than the
// mail's own reminder; the reminder's own id when its event is gone. Storage on a store failure.
SyncResult<std::string> reminder_sync_id(Store& store, const ReminderTask& reminder);
// The same of a reminder whose mail event was read already (null when it is gone).
SyncResult<std::string> reminder_sync_id(const ReminderTask& reminder, const MailEvent* event);

}  // namespace tandrel
