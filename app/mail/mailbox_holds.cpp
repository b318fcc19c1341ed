/*
 * Lets many uses share a mailbox id, or one holder have it alone, with the counts per id kept
 * under one mutex. Both ways in block until they may enter and return a Hold. Its destructor gives
 * the claim back and wakes the waiters.
 */
#include "app/mail/mailbox_holds.h"

#include <utility>

namespace tandrel {

MailboxHolds::Hold::Hold(MailboxHolds* owner, std::string mailbox_id, bool alone)
    : owner_(owner), mailbox_id_(std::move(mailbox_id)), alone_(alone) {}

MailboxHolds::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      mailbox_id_(std::move(other.mailbox_id_)),
      alone_(other.alone_) {}

MailboxHolds::Hold::~Hold() {
  if (owner_ != nullptr) owner_->release(mailbox_id_, alone_);
}

MailboxHolds::Hold MailboxHolds::use(std::string_view mailbox_id) {
  std::unique_lock lock(mutex_);
  State& state = held_.try_emplace(std::string(mailbox_id)).first->second;
  ++state.uses_waiting;
  // A waiting hold_alone also bars new uses, so a thread that asks for a second use of the same id
  // can then deadlock on its own first one.
  released_.wait(lock, [&] { return !state.alone && state.alone_waiting == 0; });
  --state.uses_waiting;
  ++state.uses;
  return Hold(this, std::string(mailbox_id), false);
}

MailboxHolds::Hold MailboxHolds::hold_alone(std::string_view mailbox_id) {
  std::unique_lock lock(mutex_);
  State& state = held_.try_emplace(std::string(mailbox_id)).first->second;
  ++state.alone_waiting;
  released_.wait(lock, [&] { return !state.alone && state.uses == 0; });
  --state.alone_waiting;
  state.alone = true;
  return Hold(this, std::string(mailbox_id), true);
}

size_t MailboxHolds::uses(std::string_view mailbox_id) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(mailbox_id);
  return it == held_.end() ? 0 : it->second.uses;
}

size_t MailboxHolds::waiting(std::string_view mailbox_id) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(mailbox_id);
  return it == held_.end() ? 0 : it->second.alone_waiting;
}

void MailboxHolds::release(const std::string& mailbox_id, bool alone) {
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(mailbox_id);
    if (it == held_.end()) return;
    State& state = it->second;
    if (alone) {
      state.alone = false;
    } else {
      --state.uses;
    }
    // Waiters sleep with a reference to this State, so their counts must be zero too before it
    // goes.
    if (state.uses == 0 && state.uses_waiting == 0 && state.alone_waiting == 0 && !state.alone) {
      held_.erase(it);
    }
  }
  // All ids share this condition, so waking one thread could pick one that still cannot enter.
  released_.notify_all();
}

}  // namespace tandrel
