// The error of every operation of the feature services. Store and other core failures reach
// the service as the Core kind, carrying the core error whole.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error/core_error.h"
#include "core/util/expected.h"

namespace tandrel {

class AppError {
 public:
  enum class Kind { Core, NotFound, Validation, Sync, BodyAuthorizationRequired };

  static AppError Core(CoreError e) { return AppError(std::move(e)); }
  static AppError NotFound(std::string d) { return {Kind::NotFound, std::move(d)}; }
  static AppError Validation(std::string d) { return {Kind::Validation, std::move(d)}; }
  // A failure of the cloud sync service.
  static AppError Sync(std::string d) { return {Kind::Sync, std::move(d)}; }
  // Reading a mail body needs the user's authorization first.
  static AppError BodyAuthorizationRequired(std::string d) {
    return {Kind::BodyAuthorizationRequired, std::move(d)};
  }

  Kind kind() const { return kind_; }
  // The carried core error of a Core error; null for every other kind.
  const CoreError* core() const { return core_ ? &*core_ : nullptr; }
  // The text after the kind's prefix: the core error's display text for Core.
  std::string detail() const;
  // Display text: "core: ", "not found: ", "validation: ", "cloud sync: " or
  // "body_authorization_required: " followed by the detail.
  std::string to_string() const;
  // Machine code carried beside the text in chat tool results: the core error's own code for
  // Core, else "not_found", "validation_error", "cloud_sync_error" or
  // "body_authorization_required".
  std::string code() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  explicit AppError(CoreError e) : kind_(Kind::Core), core_(std::move(e)) {}

  Kind kind_;
  std::optional<CoreError> core_;
  std::string detail_;
};

template <class T>
using AppResult = Expected<T, AppError>;

// A core failure as the service's error (the Core kind): the one-line wrap of a store or engine
// error on its way up, also usable where a function is expected (transform_error).
inline AppError core_error(CoreError e) { return AppError::Core(std::move(e)); }

// A core failure leaving a service function through TANDREL_TRY (core/util/try.h).
inline AppError propagated_as(std::type_identity<AppError>, CoreError e) {
  return AppError::Core(std::move(e));
}

// A core result as the service's result: the value, or the core error as the Core kind.
template <class T>
AppResult<T> from_core(CoreResult<T> r) {
  if (!r) return unexpected(AppError::Core(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace tandrel
