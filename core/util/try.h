// Error propagation in one line, for functions that return an Expected.
#pragma once

#include <type_traits>
#include <utility>

#include "core/util/expected.h"

namespace tandrel {

// The error `e` as the error type To of the function it leaves. An error type that holds another
// declares an overload beside itself (AppError holds a CoreError as AppError::Core); otherwise it
// must be To already, so a function cannot hand on an error its own type cannot hold.
template <class To>
To propagated_as(std::type_identity<To>, To e) {
  return e;
}

namespace detail {

// An error on its way out of a function: it becomes the error of whatever Expected the function
// returns.
template <class E>
struct PropagatedError {
  E error;
  template <class T, class To>
  operator Expected<T, To>() && {
    return unexpected(propagated_as(std::type_identity<To>{}, std::move(error)));
  }
};

template <class E>
PropagatedError(E) -> PropagatedError<E>;

}  // namespace detail
}  // namespace tandrel

// TANDREL_TRY(var, expr): evaluates `expr`, an Expected holding a value; on failure returns its
// error from the enclosing function, otherwise declares `var` holding the value (moved out).
#define TANDREL_TRY(var, expr)                                                                 \
  auto var##_tried = (expr);                                                                   \
  if (!var##_tried) return ::tandrel::detail::PropagatedError{std::move(var##_tried).error()}; \
  auto var = std::move(*var##_tried)
