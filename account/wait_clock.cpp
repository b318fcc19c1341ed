#include "account/wait_clock.h"

#include <thread>

namespace ostivane::account {
namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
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

void ManualWaitClock::sleep_for(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(d);
  now_ += d;
}

void ManualWaitClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  now_ += d;
}

std::vector<std::chrono::milliseconds> ManualWaitClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace ostivane::account
