/*
 * Turns an error into display text and a machine code by its kind, with the Core kind drawing on
 * the carried core error and the others on their own detail.
 */
#include "app/error.h"

namespace tandrel {

std::string AppError::detail() const { return core_ ? core_->to_string() : detail_; }

std::string AppError::to_string() const {
  std::string out;
  switch (kind_) {
    case Kind::Core:
      out = "core: ";
      break;
    case Kind::NotFound:
      out = "not found: ";
      break;
    case Kind::Validation:
      out = "validation: ";
      break;
    case Kind::Sync:
      out = "cloud sync: ";
      break;
    case Kind::BodyAuthorizationRequired:
      out = "body_authorization_required: ";
      break;
  }
  out += detail();
  return out;
}

std::string AppError::code() const {
  switch (kind_) {
    case Kind::Core:
      // Dereferenced unchecked: only the constructor that stores a core error sets this kind.
      return core_->code();
    case Kind::NotFound:
      return "not_found";
    case Kind::Validation:
      return "validation_error";
    case Kind::Sync:
      return "cloud_sync_error";
    case Kind::BodyAuthorizationRequired:
      return "body_authorization_required";
  }
  // Reached only if kind_ holds none of the listed values.
  return {};
}

}  // namespace tandrel
