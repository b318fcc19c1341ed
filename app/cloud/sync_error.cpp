#include "app/cloud/sync_error.h"

#include <fmt/format.h>

namespace tandrel {

std::string CloudSyncError::to_string() const {
  switch (kind_) {
    case Kind::MissingToken:
      return fmt::format("missing access token: {}", detail_);
    case Kind::Http:
      return fmt::format("http: {}", detail_);
    case Kind::Server:
      return fmt::format("server {}: {}", status_, detail_);
    case Kind::Decode:
      return fmt::format("decode: {}", detail_);
  }
  return detail_;
}

std::string SyncError::to_string() const {
  switch (kind_) {
    case Kind::Transport:
      return "transport: " + detail_;
    case Kind::Storage:
      return "storage: " + detail_;
    case Kind::Decode:
      return "decode: " + detail_;
  }
  return detail_;
}

}  // namespace tandrel
