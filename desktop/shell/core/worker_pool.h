// A fixed set of named threads taking jobs from one queue in posting order. With one thread it is
// the command thread: its jobs run one at a time, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::desktop {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one) named `name` (cut to the platform's 15 bytes).
  WorkerPool(std::string name, size_t threads);
  // Stops the pool (see stop).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false (the job dropped unrun) once the pool is stopping. A job that throws
  // is the poster's fault: wrap it; the pool itself ends the exception and goes on.
  bool post(std::function<void()> job);
  // Refuses new jobs, drops the queued ones, waits for the running ones and joins the threads.
  // Idempotent. Must not be called from one of the pool's own threads.
  void stop();
  // Whether the calling thread is one of the pool's.
  bool on_pool_thread() const;

 private:
  void run();

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tandrel::desktop
