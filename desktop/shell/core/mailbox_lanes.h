// The threads of the commands that talk to a mail server, one lane of them per lane key (an
// account's mail server, an account's sending, the commands that reach every account), so that
// a server that answers slowly or not at all holds only the jobs of its own lane: another
// account's sync and a send never wait behind it. A lane's threads start with its first job and
// serve its jobs in posting order until the lanes stop.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/shell/core/worker_pool.h"

namespace tandrel::desktop {

class MailboxLanes {
 public:
  // Each lane runs up to `threads_per_lane` jobs at once on threads named `name`.
  MailboxLanes(std::string name, size_t threads_per_lane);
  // Stops (see stop).
  ~MailboxLanes();
  MailboxLanes(const MailboxLanes&) = delete;
  MailboxLanes& operator=(const MailboxLanes&) = delete;

  // Queues the job in the lane of that key, starting the lane when it is new; false (the job
  // dropped unrun) once stopping.
  bool post(const std::string& lane, std::function<void()> job);
  // Refuses new jobs, drops the queued ones, waits for the running ones and joins every lane's
  // threads. Idempotent. Must not be called from a lane's own thread.
  void stop();

 private:
  const std::string name_;
  const size_t threads_per_lane_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<WorkerPool>> lanes_;
};

}  // namespace tandrel::desktop
