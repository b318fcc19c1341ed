// The one error of every account platform operation, with the display texts the front end shows.
#pragma once

#include <cstdint>
#include <string>

#include "core/util/expected.h"

namespace ostivane::account {

class AccountError {
 public:
  enum class Kind {
    Http,                  // transport, time-out, unreadable reply: "http: {}"
    Server,                // the platform's code and message: "server: {} {}"
    AuthorizationPending,  // "authorization pending"
    SlowDown,              // "slow down"
    DeviceCodeExpired,     // "device code expired"
    Storage,               // the credential store's description: "keyring: {}"
    Cancelled,             // the wait was called off; the text is the reason as given
  };

  static AccountError Http(std::string description);
  static AccountError Server(int32_t code, std::string message);
  static AccountError AuthorizationPending();
  static AccountError SlowDown();
  static AccountError DeviceCodeExpired();
  static AccountError Storage(std::string description);
  static AccountError Cancelled(std::string reason);

  Kind kind() const { return kind_; }
  // The platform's code for Server; 0 for every other kind.
  int32_t code() const { return code_; }
  // The description (Http, Storage), the platform's message (Server) or the reason (Cancelled);
  // empty otherwise.
  const std::string& message() const { return message_; }
  // The display text, e.g. "server: -1 missing data" or "keyring: ...".
  std::string to_string() const;

  bool operator==(const AccountError&) const = default;

 private:
  AccountError(Kind kind, int32_t code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  Kind kind_;
  int32_t code_ = 0;
  std::string message_;
};

template <class T>
using AccountResult = tandrel::Expected<T, AccountError>;

}  // namespace ostivane::account
