// Which mailbox accounts are being synced right now. A sync holds its account from its start to
// its end, so that two syncs of one account (the background tick and a command, or two clicks)
// never run at once: the later one waits until the earlier has ended. The mutex guards only the
// set; nobody holds it while a sync talks to the server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tandrel {

class MailboxSyncHolds {
 public:
  // The hold of one account; released when dropped.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class MailboxSyncHolds;
    Hold(MailboxSyncHolds* owner, std::string mailbox_id);
    MailboxSyncHolds* owner_;
    std::string mailbox_id_;
  };

  MailboxSyncHolds() = default;
  MailboxSyncHolds(const MailboxSyncHolds&) = delete;
  MailboxSyncHolds& operator=(const MailboxSyncHolds&) = delete;

  // Waits until no other sync holds the account, then holds it.
  Hold acquire(std::string_view mailbox_id);
  // How many syncs are waiting for the account right now.
  size_t waiting(std::string_view mailbox_id) const;

 private:
  void release(const std::string& mailbox_id);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string, std::less<>> held_;
  std::map<std::string, size_t, std::less<>> waiting_;
};

}  // namespace tandrel
