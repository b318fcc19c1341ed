// A value behind a reader-writer lock. A waiting reader or writer blocks until the lock is free;
// there is no poisoning: a lock released by an exception is simply free again.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tandrel {

template <class T>
class RwLock {
 public:
  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Runs fn(const T&) under the read lock and returns its result.
  template <class F>
  decltype(auto) read(F&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }
  // Runs fn(T&) under the write lock and returns its result.
  template <class F>
  decltype(auto) write(F&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  // A copy taken under the read lock.
  T copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace tandrel
