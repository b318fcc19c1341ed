// Holds on mailbox accounts, by id: any number of uses hold an account at once, or one holder
// holds it alone. A hold alone waits until the uses under way and any other hold alone have ended,
// keeps new uses waiting meanwhile, and lasts until it is dropped.
//
// The mail feature keeps two sets. Sends and draft saves use an account, and its deletion holds
// it alone: a use that waited then finds the account deleted, so nothing is sent from it, nor
// saved for it, once its deletion has returned. Each sync holds its account alone in the other
// set, so that two syncs of one account (the background tick and a command, or two clicks) never
// run at once: the later one waits until the earlier has ended. The mutex guards only the counts;
// nobody holds it while a send or a sync talks to the server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tandrel {

class MailboxHolds {
 public:
  // A use or a hold alone of one account; released when dropped.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class MailboxHolds;
    Hold(MailboxHolds* owner, std::string mailbox_id, bool alone);
    MailboxHolds* owner_;
    std::string mailbox_id_;
    bool alone_;
  };

  MailboxHolds() = default;
  MailboxHolds(const MailboxHolds&) = delete;
  MailboxHolds& operator=(const MailboxHolds&) = delete;

  // Waits while a holder holds the account alone or waits to, then holds it beside other uses.
  Hold use(std::string_view mailbox_id);
  // Waits until no use and no other holder alone holds the account, then holds it alone. New
  // uses wait from the moment this is called.
  Hold hold_alone(std::string_view mailbox_id);
  // How many uses hold the account right now.
  size_t uses(std::string_view mailbox_id) const;
  // How many are waiting to hold the account alone right now.
  size_t waiting(std::string_view mailbox_id) const;

 private:
  struct State {
    size_t uses = 0;
    size_t alone_waiting = 0;
    bool alone = false;
    // Uses waiting: the entry stays while anyone waits on it.
    size_t uses_waiting = 0;
  };
  void release(const std::string& mailbox_id, bool alone);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, State, std::less<>> held_;
};

}  // namespace tandrel
