#include "desktop/shell/core/startup_gate.h"

#include <utility>

namespace tandrel::desktop {

StartupGate::StartupGate(std::chrono::milliseconds deadline)
    : deadline_(std::chrono::steady_clock::now() + deadline) {}

void StartupGate::when_open(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      waiting_.push_back(std::move(work));
      return;
    }
  }
  work();
}

void StartupGate::open() {
  {
    // The work runs inside the hold, so that work given meanwhile waits its turn behind it and
    // no waiter goes before it has all run.
    std::lock_guard lock(mutex_);
    if (open_) return;
    for (auto& work : waiting_) work();
    waiting_.clear();
    open_ = true;
  }
  opened_.notify_all();
}

bool StartupGate::wait(std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    if (opened_.wait_until(lock, stop, deadline_, [this] { return open_; })) return true;
    if (stop.stop_requested()) return false;
  }
  open();
  return true;
}

bool StartupGate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace tandrel::desktop
