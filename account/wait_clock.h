// Monotonic time and sleeping for the waits of sign-in (device-code polling, the browser
// callback's deadline), behind one interface so tests move time instead of sleeping; and the
// cancellation those waits honour, so a wait nobody needs any more gives its thread back at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ostivane::account {

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  // The current instant; never goes back.
  virtual TimePoint now() const = 0;
  // Returns true after the duration has passed on this clock, or false as soon as `stop` is
  // requested (at once when it already was), without waiting out the rest.
  virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) = 0;
};

// The process's steady clock; its sleep is a wait that a stop request wakes.
WaitClock& steady_wait_clock();

// A clock that stands still until moved. By default sleep_for() advances it at once; a clock
// that holds its sleepers makes sleep_for() block until advance() has moved it past the end (or
// the stop is requested), so a test can act while a wait is under way. Every duration passed to
// sleep_for() is recorded, a stopped one included. Safe to use from several threads.
class ManualWaitClock final : public WaitClock {
 public:
  explicit ManualWaitClock(bool hold_sleepers = false) : hold_(hold_sleepers) {}
  TimePoint now() const override;
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override;
  void advance(std::chrono::milliseconds d);
  // Every duration passed to sleep_for(), in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
  // Blocks until `count` calls of sleep_for() have begun in all (no timing involved).
  void wait_for_sleeps(size_t count) const;

 private:
  const bool hold_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  TimePoint now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The cancellation of one wait: a stop request together with the text the wait then fails
// with. Shared between the waiter and whoever may cancel it; safe to use from several threads.
class WaitCancel {
 public:
  // Requests the stop; the first reason given is the one kept. Repeating it changes nothing.
  void cancel(std::string_view reason);
  std::stop_token token() const { return source_.get_token(); }
  // The reason of the first cancel(); empty while not cancelled.
  std::string reason() const;

 private:
  mutable std::mutex mutex_;
  std::string reason_;
  std::stop_source source_;
};

// The pending sign-in waits of one run, at most one of each kind: a wait of a kind cancels the
// earlier pending wait of that kind (the user started over, and the forgotten wait must not keep
// a thread), and cancel_all() ends them all when the application closes. Safe to use from several
// threads.
class SignInWaits {
 public:
  enum class Kind { Browser, DeviceCode };
  static constexpr std::string_view kSupersededText = "sign-in cancelled: a newer sign-in started";
  static constexpr std::string_view kClosingText = "sign-in cancelled: the application is closing";

  // Registers a new wait of the kind and cancels the pending one with kSupersededText. After
  // cancel_all() the new wait comes back cancelled already, with kClosingText.
  std::shared_ptr<WaitCancel> begin(Kind kind);
  // Forgets the wait when it is still the pending one of its kind.
  void end(Kind kind, const std::shared_ptr<WaitCancel>& wait);
  // Cancels every pending wait, and every later one, with kClosingText.
  void cancel_all();

 private:
  std::mutex mutex_;
  bool closing_ = false;
  std::shared_ptr<WaitCancel> browser_;
  std::shared_ptr<WaitCancel> device_code_;
};

}  // namespace ostivane::account
