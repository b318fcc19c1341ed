/*
 * Keeps one entry of counts per account in a map, under one mutex and one condition variable.
 * Waiters count themselves in before sleeping, and a dropped Hold calls release, which updates the
 * entry and wakes them.
 */
#include "app/mail/account_holds.h"

#include <utility>

namespace tandrel {

MailboxAccountHolds::Hold::Hold(MailboxAccountHolds* owner, std::string mailbox_id, bool alone)
    : owner_(owner), mailbox_id_(std::move(mailbox_id)), alone_(alone) {}

// Clears the source's owner, so only the new Hold releases.
MailboxAccountHolds::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      mailbox_id_(std::move(other.mailbox_id_)),
      alone_(other.alone_) {}

MailboxAccountHolds::Hold::~Hold() {
  if (owner_ != nullptr) owner_->release(mailbox_id_, alone_);
}

MailboxAccountHolds::Hold MailboxAccountHolds::use(std::string_view mailbox_id) {
  std::unique_lock lock(mutex_);
  // The reference outlives the unlocked wait because map nodes stay put and the waiting count
  // stops release from erasing the entry.
  State& state = held_.try_emplace(std::string(mailbox_id)).first->second;
  ++state.uses_waiting;
  // A waiting deletion also blocks new uses; otherwise overlapping uses could hold it off forever.
  released_.wait(lock, [&] { return !state.removing && state.removers_waiting == 0; });
  --state.uses_waiting;
  ++state.uses;
  return Hold(this, std::string(mailbox_id), false);
}

MailboxAccountHolds::Hold MailboxAccountHolds::take_away(std::string_view mailbox_id) {
  std::unique_lock lock(mutex_);
  State& state = held_.try_emplace(std::string(mailbox_id)).first->second;
  ++state.removers_waiting;
  released_.wait(lock, [&] { return !state.removing && state.uses == 0; });
  --state.removers_waiting;
  state.removing = true;
  return Hold(this, std::string(mailbox_id), true);
}

size_t MailboxAccountHolds::uses(std::string_view mailbox_id) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(mailbox_id);
  return it == held_.end() ? 0 : it->second.uses;
}

void MailboxAccountHolds::release(const std::string& mailbox_id, bool alone) {
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(mailbox_id);
    if (it == held_.end()) return;
    State& state = it->second;
    if (alone) {
      state.removing = false;
    } else {
      --state.uses;
    }
    if (state.uses == 0 && state.uses_waiting == 0 && state.removers_waiting == 0 &&
        !state.removing) {
      held_.erase(it);
    }
  }
  // Wakes everyone, since waiters for different accounts and conditions share this variable.
  released_.notify_all();
}

}  // namespace tandrel
