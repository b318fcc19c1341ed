// The result type of the core: std::expected where the standard library has it, and a small
// stand-in with the same surface where it does not (clang 14 with libstdc++ 12 lacks it, and the
// fuzzing build uses that compiler). Code writes tandrel::Expected and tandrel::unexpected.
#pragma once

#include <utility>
#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>

namespace tandrel {
template <class T, class E>
using Expected = std::expected<T, E>;
using std::unexpected;
}  // namespace tandrel

#else
#include <optional>
#include <type_traits>
#include <variant>

namespace tandrel {

// Marks a value as an error, so that Expected can tell failure from success even when T and E are
// the same type.
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
// Lets callers write unexpected(std::string(m)) without naming E.
template <class E>
unexpected(E) -> unexpected<E>;

// Holds the value at variant index 0 or the error at index 1. Access goes by index, so T and E may
// be the same type; reading the side that isn't held throws std::bad_variant_access.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected() : v_(std::in_place_index<0>) {}
  // Excluding Expected itself keeps this template from being chosen over the copy constructor for
  // a non-const Expected.
  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                     !std::is_same_v<std::decay_t<U>, Expected>>>
  Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // The error may be of another type G, as long as E can be constructed from it.
  template <class G>
  Expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success carries no value here, so a flag and an optional error replace the variant; a
// default-constructed result is a success.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  Expected(unexpected<G> u) : e_(std::in_place, std::move(u).error()), ok_(false) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void operator*() const {}
  void value() const {}
  // Call it only after a failure: on success e_ is empty and dereferencing it is undefined.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
  bool ok_ = true;
};

}  // namespace tandrel
#endif
