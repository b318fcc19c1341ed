// Monotonic time and sleeping for the waits of sign-in (device-code polling, the browser
// callback's deadline), behind one interface so tests move time instead of sleeping.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

namespace ostivane::account {

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  // The current instant; never goes back.
  virtual TimePoint now() const = 0;
  // Returns after the duration has passed on this clock.
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The process's steady clock and a real sleep.
WaitClock& steady_wait_clock();

// A clock that stands still until moved: sleep_for() advances it at once and records the
// duration. Safe to use from several threads.
class ManualWaitClock final : public WaitClock {
 public:
  TimePoint now() const override;
  void sleep_for(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d);
  // Every duration passed to sleep_for(), in order.
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace ostivane::account
