// A private Secret Service for tests: a gnome-keyring-daemon with an unlocked login keyring under
// a temporary home (which a restart with another password leaves locked), on the process's private
// session bus (testing/session_bus.h), so tests never touch the user's keyring.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tandrel::testing {

class SecretServicePeer {
 public:
  // Starts the keyring on the private session bus (starting that bus first if need be) and points
  // this process's session bus at it. None, with the reason in `why`, when the programs are
  // missing or do not come up.
  static std::optional<SecretServicePeer> start(std::string& why);

  SecretServicePeer(SecretServicePeer&& o) noexcept;
  SecretServicePeer& operator=(SecretServicePeer&&) = delete;
  SecretServicePeer(const SecretServicePeer&) = delete;
  ~SecretServicePeer();

  const std::string& bus_address() const { return bus_address_; }

  // Ends the keyring and starts it again on the same keyring files, unlocked with `password`:
  // a password other than the one the keyring was made with leaves it locked, as a mistyped
  // login password does. The process's Secret Service client is dropped first, so the next call
  // meets the new keyring. False, with the reason in `why`, when it does not come back.
  bool restart(const std::string& password, std::string& why);

  // The password the keyring is made with.
  static constexpr const char* kPassword = "tandrel-test-keyring";

 private:
  SecretServicePeer() = default;
  // Starts the daemon with the password on its standard input and waits until it owns the
  // Secret Service name.
  bool launch(const std::string& password, std::string& why);
  std::string dir_;
  std::string bus_address_;
  pid_t keyring_pid_ = -1;
};

}  // namespace tandrel::testing
