// What the start leaves for after the page's first snapshot. At tens of thousands of mails the
// first snapshot is seconds of reading and writing, and the start-up work beside it (the body
// refetch, the background thread's first tick with its sync and its read of every stored mail)
// shares the store's one connection and the machine with it: run at once, it made the first
// inbox wait for it. The gate opens when a first snapshot has been answered, or at its deadline
// when none was asked for by then (no page is open), so that the work runs all the same.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace tandrel::desktop {

// How long the start-up work waits for a page to ask for its first snapshot.
inline constexpr std::chrono::milliseconds kStartupWorkDeadline{10'000};

class StartupGate {
 public:
  // The deadline runs from now.
  explicit StartupGate(std::chrono::milliseconds deadline = kStartupWorkDeadline);
  StartupGate(const StartupGate&) = delete;
  StartupGate& operator=(const StartupGate&) = delete;

  // Runs `work` when the gate opens, after the work given before it; at once (on the caller's
  // thread) when it is open already. Work runs on the thread that opens the gate, inside its
  // hold: it must not wait nor give the gate more work, only post what it starts.
  void when_open(std::function<void()> work);
  // Opens the gate: runs the waiting work in the order given, then lets the waiters go.
  // Idempotent; safe from any thread.
  void open();
  // Returns once the gate is open (the deadline, when it passes first, opens it) or the stop is
  // asked for; true when it is open.
  bool wait(std::stop_token stop);
  bool is_open() const;

 private:
  const std::chrono::steady_clock::time_point deadline_;
  mutable std::mutex mutex_;
  std::condition_variable_any opened_;
  bool open_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace tandrel::desktop
