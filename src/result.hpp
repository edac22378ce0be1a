// Result<T>: a value or an AppError. Errors travel as values across every
// interface of the application; this is the one carrier for them.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "state/app_error.hpp"

namespace vesk {

// An error on its way into an Expected whose value and error types are the same.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

// A value of type T or an error of type E; a small stand-in for std::expected.
// An E converts implicitly unless T is E too; then errors go through unexpected().
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error)                                                       // NOLINT: implicit by design
      requires(!std::is_same_v<T, E>)
      : data_(std::in_place_index<1>, std::move(error)) {}
  Expected(Unexpected<E> error) : data_(std::in_place_index<1>, std::move(error.error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, E> data_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)), failed_(true) {}                    // NOLINT: implicit by design
  Expected(Unexpected<E> error) : error_(std::move(error.error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

template <class T>
using Result = Expected<T, AppError>;

}  // namespace vesk

// Evaluates a Result expression and returns its error from the enclosing
// function when it failed; otherwise binds the value to `decl`.
#define VESK_CONCAT_INNER(a, b) a##b
#define VESK_CONCAT(a, b) VESK_CONCAT_INNER(a, b)
#define VESK_TRY_IMPL(tmp, decl, expr)     \
  auto tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define VESK_TRY(decl, expr) VESK_TRY_IMPL(VESK_CONCAT(vesk_try_, __LINE__), decl, expr)
#define VESK_TRY_VOID(expr)                                        \
  do {                                                             \
    auto vesk_try_void_ = (expr);                                  \
    if (!vesk_try_void_) return std::move(vesk_try_void_).error(); \
  } while (0)
