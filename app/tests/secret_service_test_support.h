// A fixture for the tests that need a real Secret Service: one private keyring shared by the
// tests of a suite, so none of them touches the user's keyring.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/secret_service_peer.h"

namespace tandrel::testing_support {

// Starts the private Secret Service with the suite and stops it after the suite's last test; a
// test skips, with the reason, when it did not come up. A fixture with a SetUp of its own calls
// this one first and returns when IsSkipped().
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new std::optional<testing::SecretServicePeer>(testing::SecretServicePeer::start(why_));
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!keyring_up()) GTEST_SKIP() << "no private Secret Service: " << why_;
  }

  // Whether the suite's Secret Service is running.
  static bool keyring_up() { return peer_ != nullptr && peer_->has_value(); }

 private:
  static inline std::optional<testing::SecretServicePeer>* peer_ = nullptr;
  static inline std::string why_;
};

}  // namespace tandrel::testing_support
