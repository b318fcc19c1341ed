// What the snapshot keeps of the stored mail from one read to the next (ViewService holds one),
// so that a read costs what changed in the mail rather than what is stored: the sums of the mail
// (MailFigures, FirstScanCounts, the mail whose decision reason names each rule), the events by
// id, and the feed's rows in order with the digest of each row's text.
//
// One rule keeps all of it true: it follows the heads the store shares (core/store/mail_heads.h),
// in which a mail that changed, came or went is a head that went, a head that came, or both. Each
// read takes the heads that went since the heads it saw before out of every sum and adds those
// that came; the first-scan digest counts again the mail whose found deadline came or went; a
// row's digest is made again when its head came or what the row is joined with (its
// mailbox's e-mail, its reminders, its memory items, its used memory) changed. Nothing is kept of
// the other tables, which each read reads whole.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/mail/first_scan_counts.h"
#include "app/views/mail_feed.h"
#include "app/views/mail_figures.h"
#include "core/error/core_error.h"
#include "core/store/mail_heads.h"

namespace tandrel {

class SqliteStore;

class MailViewsCache {
 public:
  using RowDigest = DecisionRowFeed::RowDigest;

  // One snapshot's use of the cache, holding its lock: what it gives is the mail of the heads
  // the use began with.
  class Use {
   public:
    Use(Use&&) = default;
    Use& operator=(Use&&) = default;

    const MailHeads& heads() const { return *cache_->heads_; }
    const MailFigures& figures() const { return cache_->figures_; }
    // The first-scan digest of every mail, stamped `now`, with the deadlines these decision
    // items found.
    FirstScanSummaryDto first_scan_summary(const std::vector<DecisionItem>& decisions, UtcTime now);
    // The mail whose decision reason is not empty and holds the rule id.
    uint64_t reasons_naming(std::string_view rule_id) { return cache_->reasons_naming(rule_id); }
    // The stored event with the id, none without one.
    const MailEvent* event(std::string_view id) const;
    // The feed's rows, joined with these lists. With `digests`, the feed knows every row's
    // digest (made now for the rows whose head came or whose joins changed since they were
    // made); without, an answer that writes and digests every row leaves the digests with the
    // cache. Fails only when libcrypto cannot make a digest.
    CoreResult<DecisionRowFeed> feed(std::vector<MailboxAccount> accounts,
                                     std::vector<ReminderTask> reminders,
                                     std::vector<MemoryItem> memory_items,
                                     std::vector<AuditLog> audit,
                                     std::vector<RuleHitEvent> rule_hits, bool digests);

   private:
    friend class MailViewsCache;
    Use(MailViewsCache& cache, std::unique_lock<std::mutex> lock)
        : lock_(std::move(lock)), cache_(&cache) {}

    std::unique_lock<std::mutex> lock_;
    MailViewsCache* cache_;
  };

  // The cache brought up to the store's shared heads, for one snapshot; the store's error when
  // the heads cannot be read (the cache then stays as it was). Uses are one at a time.
  CoreResult<Use> use(SqliteStore& store);

  // Forgets everything kept: the next use counts and digests all of the mail again, as the
  // first one does.
  void forget();

 private:
  // The heads' order in the feed: the later received time first, then the store's order.
  static bool feed_before(const StoredHead& a, const StoredHead& b);

  void count_whole(std::shared_ptr<const MailHeads> heads);
  void count_changes(std::shared_ptr<const MailHeads> heads);
  uint64_t reasons_naming(std::string_view rule_id);
  // Where the head is in feed_; it must be there.
  size_t feed_position(const StoredHead& head) const;
  // The feed's order as this cache alone holds it, to be changed in place.
  void own_ordered();

  std::mutex mutex_;
  std::shared_ptr<const MailHeads> heads_;
  MailFigures figures_;
  // The first-scan digest of heads_, with the deadlines the last digest asked found.
  FirstScanCounts scan_;
  // The mail naming each rule id a snapshot asked about in the use before or this one.
  struct Naming {
    uint64_t count = 0;
    uint64_t asked_in = 0;
  };
  std::unordered_map<std::string, Naming> reasons_;
  uint64_t uses_ = 0;
  std::unordered_map<std::string_view, const StoredHead*> by_id_;

  // The feed: its heads in order, the same heads' events as feeds are handed them, each row's
  // digest where it is made (not for `unknown_`, nor for any while `all_unknown_`), and where an
  // answer leaves the digests of this order's every row. A re-read changes them where heads went
  // or came, and digests only the rows it names unknown.
  std::vector<const StoredHead*> feed_;
  std::shared_ptr<std::vector<const MailEvent*>> ordered_ =
      std::make_shared<std::vector<const MailEvent*>>();
  RowDigestList digests_;
  std::unordered_set<const StoredHead*> unknown_;
  bool all_unknown_ = true;
  std::shared_ptr<RowDigestsSlot> slot_;
  // What the rows were joined with when their digests were made.
  std::vector<std::pair<std::string, std::string>> emails_;
  std::unordered_map<std::string, std::string> joined_;
};

}  // namespace tandrel
