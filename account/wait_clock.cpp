/*
 * Implements the sign-in waits: real and hand-moved clocks sleep on a condition variable that a
 * stop token can interrupt, and the cancel side fires that token. SignInWaits swaps or empties its
 * slots under its own mutex, then cancels what it took out after releasing it.
 */
#include "account/wait_clock.h"

#include <utility>

namespace ostivane::account {
namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
    // Nothing ever notifies this variable: only the end of the time or the stop request (whose
    // callback the wait registers) wakes it.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, d, [] { return false; });
    // The predicate is constantly false, so the token decides: a stop arriving just as the time
    // runs out counts as stopped.
    return !stop.stop_requested();
  }
};

}  // namespace

WaitClock& steady_wait_clock() {
  static SteadyWaitClock clock;
  return clock;
}

WaitClock::TimePoint ManualWaitClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualWaitClock::sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  sleeps_.push_back(d);
  changed_.notify_all();
  if (stop.stop_requested()) return false;
  if (!hold_) {
    now_ += d;
    return true;
  }
  // The mutex is held from recording the sleep until the wait releases it, so an advance() made
  // after wait_for_sleeps() returns counts towards this end. With d = 5000, advancing 3000 keeps
  // blocking and 2000 more wakes it.
  const TimePoint end = now_ + d;
  return changed_.wait(lock, stop, [&] { return now_ >= end; });
}

void ManualWaitClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  changed_.notify_all();
}

std::vector<std::chrono::milliseconds> ManualWaitClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void ManualWaitClock::wait_for_sleeps(size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleeps_.size() >= count; });
}

void WaitCancel::cancel(std::string_view reason) {
  {
    std::lock_guard lock(mutex_);
    if (source_.stop_requested()) return;
    reason_ = std::string(reason);
  }
  // Stop callbacks run on this thread; one calling reason() would deadlock if the mutex were still
  // held. The reason is stored first so a woken waiter finds it.
  source_.request_stop();
}

std::string WaitCancel::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::shared_ptr<WaitCancel> SignInWaits::begin(Kind kind) {
  auto wait = std::make_shared<WaitCancel>();
  std::shared_ptr<WaitCancel> earlier;
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      wait->cancel(kClosingText);
      return wait;
    }
    auto& slot = kind == Kind::Browser ? browser_ : device_code_;
    earlier = std::exchange(slot, wait);
  }
  if (earlier) earlier->cancel(kSupersededText);
  return wait;
}

void SignInWaits::end(Kind kind, const std::shared_ptr<WaitCancel>& wait) {
  std::lock_guard lock(mutex_);
  auto& slot = kind == Kind::Browser ? browser_ : device_code_;
  // A superseded wait that ends late must not clear its successor: after begin gives A, then B,
  // end(A) leaves B pending.
  if (slot == wait) slot.reset();
}

void SignInWaits::cancel_all() {
  std::shared_ptr<WaitCancel> browser;
  std::shared_ptr<WaitCancel> device_code;
  {
    std::lock_guard lock(mutex_);
    // Set in the same hold that empties the slots, so a concurrent begin() is either collected
    // here or sees the flag.
    closing_ = true;
    browser = std::move(browser_);
    device_code = std::move(device_code_);
  }
  if (browser) browser->cancel(kClosingText);
  if (device_code) device_code->cancel(kClosingText);
}

}  // namespace ostivane::account
