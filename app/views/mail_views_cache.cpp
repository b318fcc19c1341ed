#include "app/views/mail_views_cache.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/records/audit_log.h"
#include "core/records/decision_item.h"
#include "core/records/mailbox_account.h"
#include "core/records/reminder_task.h"
#include "core/store/sqlite_store.h"

namespace tandrel {

bool MailViewsCache::feed_before(const StoredHead& a, const StoredHead& b) {
  if (a.event.received_at != b.event.received_at) {
    return a.event.received_at > b.event.received_at;
  }
  return StoredHead::before(a, b);
}

CoreResult<MailViewsCache::Use> MailViewsCache::use(SqliteStore& store) {
  std::unique_lock lock(mutex_);
  auto heads = store.shared_mail_event_heads();
  if (!heads) return unexpected(std::move(heads).error());
  // The counts of rule ids no snapshot asked about in the use before go.
  ++uses_;
  std::erase_if(reasons_, [&](const auto& entry) { return entry.second.asked_in + 1 < uses_; });
  // Digests an answer made of every row of the feed as it stands.
  if (slot_) {
    if (auto made = slot_->get(); made && made->size() == feed_.size()) {
      digests_ = *made;
      unknown_.clear();
      all_unknown_ = false;
    }
  }
  if (!heads_) {
    count_whole(std::move(*heads));
  } else if (*heads != heads_) {
    count_changes(std::move(*heads));
  }
  return Use(*this, std::move(lock));
}

void MailViewsCache::forget() {
  std::lock_guard lock(mutex_);
  heads_.reset();
  figures_ = MailFigures();
  scan_ = FirstScanCounts();
  reasons_.clear();
  by_id_.clear();
  feed_.clear();
  ordered_ = std::make_shared<std::vector<const MailEvent*>>();
  digests_ = RowDigestList();
  unknown_.clear();
  all_unknown_ = true;
  slot_.reset();
  emails_.clear();
  joined_.clear();
}

void MailViewsCache::count_whole(std::shared_ptr<const MailHeads> heads) {
  std::vector<const MailEvent*> events;
  events.reserve(heads->size());
  for (const MailEvent& e : *heads) events.push_back(&e);
  // The first-scan digest, the largest of these sums and one every snapshot shows, is counted on
  // a thread of its own beside the others. It is counted with no deadline found: the first digest
  // asked brings it to the decision items' deadlines, counting again only the mail they name.
  FirstScanCounts scan;
  std::jthread scanning;
  auto count_scan = [&] { scan = FirstScanCounts::of(events, {}); };
  // Where no thread is to be had, it is counted here, as in_shares does with its shares.
  try {
    scanning = std::jthread(count_scan);
  } catch (const std::system_error&) {
    count_scan();
  } catch (const std::bad_alloc&) {
    count_scan();
  }
  figures_ = MailFigures();
  figures_.apply({}, events);
  by_id_.clear();
  by_id_.reserve(heads->size());
  feed_.clear();
  feed_.reserve(heads->size());
  for (const StoredHead* row : heads->rows()) {
    by_id_.emplace(row->event.id, row);
    feed_.push_back(row);
  }
  // The store lists by received_at as stored, which is the received time's order but for odd
  // texts; those are put in the feed's order here.
  auto before = [](const StoredHead* a, const StoredHead* b) { return feed_before(*a, *b); };
  if (!std::is_sorted(feed_.begin(), feed_.end(), before)) {
    std::stable_sort(feed_.begin(), feed_.end(), before);
  }
  for (auto& [id, naming] : reasons_) {
    naming.count = 0;
    for (const MailEvent* e : events) {
      if (e->decision_reason && !e->decision_reason->empty() &&
          e->decision_reason->find(id) != std::string::npos) {
        ++naming.count;
      }
    }
  }
  ordered_ = std::make_shared<std::vector<const MailEvent*>>();
  ordered_->reserve(feed_.size());
  for (const StoredHead* h : feed_) ordered_->push_back(&h->event);
  digests_ = RowDigestList(feed_.size());
  unknown_.clear();
  all_unknown_ = true;
  slot_ = std::make_shared<RowDigestsSlot>();
  emails_.clear();
  joined_.clear();
  if (scanning.joinable()) scanning.join();
  scan_ = std::move(scan);
  heads_ = std::move(heads);
}

void MailViewsCache::count_changes(std::shared_ptr<const MailHeads> heads) {
  std::vector<const StoredHead*> gone, came;
  MailHeads::diff(
      *heads_, *heads, [&](const StoredHead& row) { gone.push_back(&row); },
      [&](const StoredHead& row) { came.push_back(&row); });
  std::vector<const MailEvent*> gone_events, came_events;
  gone_events.reserve(gone.size());
  came_events.reserve(came.size());
  for (const StoredHead* h : gone) gone_events.push_back(&h->event);
  for (const StoredHead* h : came) came_events.push_back(&h->event);
  figures_.apply(gone_events, came_events);
  scan_.apply(gone_events, came_events);
  auto names = [](const MailEvent& e, std::string_view id) {
    return e.decision_reason && !e.decision_reason->empty() &&
           e.decision_reason->find(id) != std::string::npos;
  };
  for (auto& [id, naming] : reasons_) {
    for (const MailEvent* e : gone_events) naming.count -= names(*e, id) ? 1 : 0;
    for (const MailEvent* e : came_events) naming.count += names(*e, id) ? 1 : 0;
  }
  for (const StoredHead* h : gone) {
    if (auto it = by_id_.find(h->event.id); it != by_id_.end() && it->second == h) {
      by_id_.erase(it);
    }
  }
  // Keyed by the id text of the head that came, which outlives the entry.
  for (const StoredHead* h : came) {
    by_id_.erase(h->event.id);
    by_id_.emplace(h->event.id, h);
  }

  // The feed's rows less those gone, with those that came put in their places; the digests of
  // the rows that stay go with them.
  std::vector<size_t> gone_at;
  gone_at.reserve(gone.size());
  for (const StoredHead* h : gone) gone_at.push_back(feed_position(*h));
  std::sort(gone_at.begin(), gone_at.end());
  std::sort(came.begin(), came.end(),
            [](const StoredHead* a, const StoredHead* b) { return feed_before(*a, *b); });
  // Each head that came goes before the first row that does not come before it.
  std::vector<size_t> came_at;
  came_at.reserve(came.size());
  for (const StoredHead* h : came) {
    came_at.push_back(
        static_cast<size_t>(std::lower_bound(feed_.begin(), feed_.end(), h,
                                             [](const StoredHead* a, const StoredHead* b) {
                                               return feed_before(*a, *b);
                                             }) -
                            feed_.begin()));
  }
  for (const StoredHead* h : gone) unknown_.erase(h);
  if (!all_unknown_) unknown_.insert(came.begin(), came.end());
  if (gone_at == came_at) {
    // Mail that changed where it stands in the feed (most changes): each head in its place.
    own_ordered();
    std::vector<const MailEvent*>& ordered = *ordered_;
    for (size_t k = 0; k < came.size(); ++k) {
      feed_[came_at[k]] = came[k];
      ordered[came_at[k]] = &came[k]->event;
      digests_.set(came_at[k], RowDigest{});
    }
  } else {
    const std::vector<const MailEvent*>& ordered = *ordered_;
    const size_t size = feed_.size() - gone_at.size() + came.size();
    std::vector<const StoredHead*> new_feed;
    std::vector<const MailEvent*> new_ordered;
    new_feed.reserve(size);
    new_ordered.reserve(size);
    size_t at = 0, g = 0, c = 0;
    for (;;) {
      const size_t next = std::min(g < gone_at.size() ? gone_at[g] : feed_.size(),
                                   c < came_at.size() ? came_at[c] : feed_.size());
      const auto from = static_cast<std::ptrdiff_t>(at), to = static_cast<std::ptrdiff_t>(next);
      new_feed.insert(new_feed.end(), feed_.begin() + from, feed_.begin() + to);
      new_ordered.insert(new_ordered.end(), ordered.begin() + from, ordered.begin() + to);
      at = next;
      if (c < came_at.size() && came_at[c] == at) {
        new_feed.push_back(came[c]);
        new_ordered.push_back(&came[c]->event);
        ++c;
      } else if (g < gone_at.size() && gone_at[g] == at) {
        ++g;
        ++at;
      } else {
        break;
      }
    }
    feed_ = std::move(new_feed);
    ordered_ = std::make_shared<std::vector<const MailEvent*>>(std::move(new_ordered));
    digests_ = digests_.spliced(gone_at, came_at);
  }
  slot_ = std::make_shared<RowDigestsSlot>();
  heads_ = std::move(heads);
}

void MailViewsCache::own_ordered() {
  // A feed or an answer still being written may hold the order handed out before.
  if (ordered_.use_count() > 1) {
    ordered_ = std::make_shared<std::vector<const MailEvent*>>(*ordered_);
  }
}

size_t MailViewsCache::feed_position(const StoredHead& head) const {
  auto it = std::lower_bound(
      feed_.begin(), feed_.end(), &head,
      [](const StoredHead* a, const StoredHead* b) { return feed_before(*a, *b); });
  return static_cast<size_t>(it - feed_.begin());
}

uint64_t MailViewsCache::reasons_naming(std::string_view rule_id) {
  auto [it, added] = reasons_.try_emplace(std::string(rule_id));
  it->second.asked_in = uses_;
  if (added) {
    for (const MailEvent& e : *heads_) {
      if (e.decision_reason && !e.decision_reason->empty() &&
          e.decision_reason->find(rule_id) != std::string::npos) {
        ++it->second.count;
      }
    }
  }
  return it->second.count;
}

FirstScanSummaryDto MailViewsCache::Use::first_scan_summary(
    const std::vector<DecisionItem>& decisions, UtcTime now) {
  MailViewsCache& c = *cache_;
  c.scan_.set_found_deadlines(FirstScanCounts::found_deadlines(decisions),
                              [this](std::string_view id) { return event(id); });
  return c.scan_.summary(std::nullopt, now);
}

const MailEvent* MailViewsCache::Use::event(std::string_view id) const {
  const auto it = cache_->by_id_.find(id);
  return it == cache_->by_id_.end() ? nullptr : &it->second->event;
}

CoreResult<DecisionRowFeed> MailViewsCache::Use::feed(std::vector<MailboxAccount> accounts,
                                                      std::vector<ReminderTask> reminders,
                                                      std::vector<MemoryItem> memory_items,
                                                      std::vector<AuditLog> audit,
                                                      std::vector<RuleHitEvent> rule_hits,
                                                      bool digests) {
  MailViewsCache& c = *cache_;
  DecisionRowFeed feed(c.heads_, c.ordered_, std::move(accounts), std::move(reminders),
                       std::move(memory_items), std::move(audit), std::move(rule_hits));

  // The rows whose joins changed since their digests were made. Digests an answer makes of
  // rows joined as they were before then are not taken: the slot goes with that joining.
  bool rejoined = false;
  auto forget_row = [&](std::string_view id) {
    rejoined = true;
    if (const auto it = c.by_id_.find(id); it != c.by_id_.end() && !c.all_unknown_) {
      c.unknown_.insert(it->second);
    }
  };
  std::vector<std::pair<std::string, std::string>> emails = feed.mailbox_emails();
  std::sort(emails.begin(), emails.end());
  if (emails != c.emails_) {
    std::unordered_set<std::string> changed;
    std::vector<std::pair<std::string, std::string>> either;
    std::set_symmetric_difference(emails.begin(), emails.end(), c.emails_.begin(), c.emails_.end(),
                                  std::back_inserter(either));
    for (const auto& entry : either) changed.insert(entry.first);
    for (const StoredHead* h : c.feed_) {
      if (changed.contains(h->event.mailbox_id) && !c.all_unknown_) c.unknown_.insert(h);
    }
    c.emails_ = std::move(emails);
    rejoined = true;
  }
  std::unordered_map<std::string, std::string> joined;
  for (auto& [id, text] : feed.joined_texts()) {
    std::string key(id);
    const auto before = c.joined_.find(key);
    if (before == c.joined_.end() || before->second != text) forget_row(id);
    joined.emplace(std::move(key), std::move(text));
  }
  for (const auto& [id, text] : c.joined_) {
    if (!joined.contains(id)) forget_row(id);
  }
  c.joined_ = std::move(joined);
  if (rejoined) c.slot_ = std::make_shared<RowDigestsSlot>();

  if (!digests) {
    feed.set_digests_slot(c.slot_);
    return feed;
  }
  std::vector<uint32_t> unknown;
  if (c.all_unknown_) {
    unknown.resize(c.feed_.size());
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<uint32_t>(i);
  } else {
    unknown.reserve(c.unknown_.size());
    for (const StoredHead* h : c.unknown_) {
      unknown.push_back(static_cast<uint32_t>(c.feed_position(*h)));
    }
    std::sort(unknown.begin(), unknown.end());
  }
  if (!unknown.empty()) {
    std::vector<RowDigest> made(unknown.size());
    if (!feed.digest_rows(unknown, made)) {
      return unexpected(CoreError::Storage("cannot make the digests of the mail rows"));
    }
    if (c.all_unknown_) {
      c.digests_ = RowDigestList(std::span<const RowDigest>(made));
    } else {
      for (size_t i = 0; i < unknown.size(); ++i) c.digests_.set(unknown[i], made[i]);
    }
    c.unknown_.clear();
    c.all_unknown_ = false;
  }
  // A copy of the chunks' pointers: the list the answer keeps shares every chunk it did not
  // change.
  feed.set_known_digests(std::make_shared<const RowDigestList>(c.digests_));
  return feed;
}

}  // namespace tandrel
