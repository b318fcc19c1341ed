/*
 * Serialises syncs per account: acquire blocks while the id is in held_, then inserts it and
 * returns a Hold whose destructor removes it and wakes the waiters.
 */
#include "app/mail/sync_holds.h"

#include <utility>

namespace tandrel {

MailboxSyncHolds::Hold::Hold(MailboxSyncHolds* owner, std::string mailbox_id)
    : owner_(owner), mailbox_id_(std::move(mailbox_id)) {}

// Clearing the source's owner leaves one Hold to release the account.
MailboxSyncHolds::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), mailbox_id_(std::move(other.mailbox_id_)) {}

MailboxSyncHolds::Hold::~Hold() {
  if (owner_ != nullptr) owner_->release(mailbox_id_);
}

MailboxSyncHolds::Hold MailboxSyncHolds::acquire(std::string_view mailbox_id) {
  std::unique_lock lock(mutex_);
  if (held_.contains(mailbox_id)) {
    // With two waiters the count is 2 and the first to leave keeps the entry, so the iterator
    // stays valid across the wait.
    auto waiter = waiting_.try_emplace(std::string(mailbox_id), 0).first;
    ++waiter->second;
    released_.wait(lock, [&] { return !held_.contains(mailbox_id); });
    if (--waiter->second == 0) waiting_.erase(waiter);
  }
  held_.emplace(mailbox_id);
  return Hold(this, std::string(mailbox_id));
}

size_t MailboxSyncHolds::waiting(std::string_view mailbox_id) const {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(mailbox_id);
  return it == waiting_.end() ? 0 : it->second;
}

void MailboxSyncHolds::release(const std::string& mailbox_id) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(mailbox_id);
  }
  // Waiters for different accounts share this condition variable; waking just one could pick the
  // wrong account's.
  released_.notify_all();
}

}  // namespace tandrel
