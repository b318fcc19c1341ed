// Which mailbox accounts a send or a draft save is using right now, and which one a deletion is
// taking away. Any number of uses hold an account at once; a deletion waits until the uses under
// way have ended, keeps new ones waiting meanwhile, and holds the account alone until it is gone.
// A use that waited then finds the account deleted, so nothing is sent from it, nor saved for it,
// once its deletion has returned. The mutex guards only the counts; nobody holds it while a send
// talks to the server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tandrel {

class MailboxAccountHolds {
 public:
  // A use or the deletion's hold of one account; released when dropped.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class MailboxAccountHolds;
    Hold(MailboxAccountHolds* owner, std::string mailbox_id, bool alone);
    MailboxAccountHolds* owner_;
    std::string mailbox_id_;
    bool alone_;
  };

  MailboxAccountHolds() = default;
  MailboxAccountHolds(const MailboxAccountHolds&) = delete;
  MailboxAccountHolds& operator=(const MailboxAccountHolds&) = delete;

  // Waits while a deletion holds the account or waits for it, then holds it beside other uses.
  Hold use(std::string_view mailbox_id);
  // Waits until no use and no other deletion holds the account, then holds it alone. New uses
  // wait from the moment this is called.
  Hold take_away(std::string_view mailbox_id);
  // How many uses hold the account right now.
  size_t uses(std::string_view mailbox_id) const;

 private:
  struct State {
    size_t uses = 0;
    size_t removers_waiting = 0;
    bool removing = false;
    // Uses waiting: the entry stays while anyone waits on it.
    size_t uses_waiting = 0;
  };
  void release(const std::string& mailbox_id, bool alone);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, State, std::less<>> held_;
};

}  // namespace tandrel
