// A private Secret Service for tests: a gnome-keyring-daemon with an unlocked login keyring under
// a temporary home, on the process's private session bus (testing/session_bus.h), so tests never
// touch the user's keyring.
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

 private:
  SecretServicePeer() = default;
  std::string dir_;
  std::string bus_address_;
  pid_t keyring_pid_ = -1;
};

}  // namespace tandrel::testing
