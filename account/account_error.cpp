#include "account/account_error.h"

#include <utility>

namespace ostivane::account {

AccountError AccountError::Http(std::string description) {
  return {Kind::Http, 0, std::move(description)};
}
AccountError AccountError::Server(int32_t code, std::string message) {
  return {Kind::Server, code, std::move(message)};
}
AccountError AccountError::AuthorizationPending() { return {Kind::AuthorizationPending, 0, {}}; }
AccountError AccountError::SlowDown() { return {Kind::SlowDown, 0, {}}; }
AccountError AccountError::DeviceCodeExpired() { return {Kind::DeviceCodeExpired, 0, {}}; }
AccountError AccountError::Storage(std::string description) {
  return {Kind::Storage, 0, std::move(description)};
}
AccountError AccountError::Cancelled(std::string reason) {
  return {Kind::Cancelled, 0, std::move(reason)};
}

std::string AccountError::to_string() const {
  switch (kind_) {
    case Kind::Http:
      return "http: " + message_;
    case Kind::Server:
      return "server: " + std::to_string(code_) + " " + message_;
    case Kind::AuthorizationPending:
      return "authorization pending";
    case Kind::SlowDown:
      return "slow down";
    case Kind::DeviceCodeExpired:
      return "device code expired";
    case Kind::Storage:
      return "keyring: " + message_;
    case Kind::Cancelled:
      return message_;
  }
  return {};
}

}  // namespace ostivane::account
