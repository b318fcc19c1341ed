// The error of the cloud sync client: no access token, a failed transport, a reply outside
// 200..299, or a reply body that does not decode.
#pragma once

#include <cstdint>
#include <string>

#include "app/error.h"

namespace tandrel {

class CloudSyncError {
 public:
  enum class Kind { MissingToken, Http, Server, Decode };

  static CloudSyncError MissingToken(std::string d) {
    return {Kind::MissingToken, 0, std::move(d)};
  }
  // A transport failure or an unreadable body.
  static CloudSyncError Http(std::string d) { return {Kind::Http, 0, std::move(d)}; }
  // A reply status outside 200..299 with the reply's body text.
  static CloudSyncError Server(uint16_t status, std::string body) {
    return {Kind::Server, status, std::move(body)};
  }
  // The JSON reader's error text of a reply body.
  static CloudSyncError Decode(std::string d) { return {Kind::Decode, 0, std::move(d)}; }

  Kind kind() const { return kind_; }
  // The HTTP status of a Server error; 0 for the other kinds.
  uint16_t status() const { return status_; }
  const std::string& detail() const { return detail_; }
  // "missing access token: {}", "http: {}", "server {status}: {body}" or "decode: {}".
  std::string to_string() const;

  bool operator==(const CloudSyncError&) const = default;

 private:
  CloudSyncError(Kind kind, uint16_t status, std::string detail)
      : kind_(kind), status_(status), detail_(std::move(detail)) {}

  Kind kind_;
  uint16_t status_;
  std::string detail_;
};

// The error of one cloud sync run: a failed request, failed local data access, or a reply or
// stored value that does not read.
class SyncError {
 public:
  enum class Kind { Transport, Storage, Decode };

  static SyncError Transport(std::string d) { return {Kind::Transport, std::move(d)}; }
  static SyncError Storage(std::string d) { return {Kind::Storage, std::move(d)}; }
  static SyncError Decode(std::string d) { return {Kind::Decode, std::move(d)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "transport: {}", "storage: {}" or "decode: {}".
  std::string to_string() const;

  bool operator==(const SyncError&) const = default;

 private:
  SyncError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// A failed cloud sync run as the service's error: the Sync kind, carrying the run error's display
// text.
inline AppError sync_app_error(const SyncError& e) { return AppError::Sync(e.to_string()); }

}  // namespace tandrel
