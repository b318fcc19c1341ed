#include "desktop/shell/core/mailbox_lanes.h"

#include <utility>
#include <vector>

namespace tandrel::desktop {

MailboxLanes::MailboxLanes(std::string name, size_t threads_per_lane)
    : name_(std::move(name)), threads_per_lane_(threads_per_lane) {}

MailboxLanes::~MailboxLanes() { stop(); }

bool MailboxLanes::post(const std::string& lane, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  std::unique_ptr<WorkerPool>& pool = lanes_[lane];
  if (!pool) pool = std::make_unique<WorkerPool>(name_, threads_per_lane_);
  return pool->post(std::move(job));
}

void MailboxLanes::stop() {
  std::map<std::string, std::unique_ptr<WorkerPool>> lanes;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    lanes.swap(lanes_);
  }
  // Outside the lock: a running job may still post (and be refused) while its lane stops.
  for (auto& [key, pool] : lanes) pool->stop();
}

}  // namespace tandrel::desktop
