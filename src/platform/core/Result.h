// A value or an error text: how every layer reports an open, create, load or parse that failed,
// without exceptions. Callers test it, log `error()` where they decide to, and carry on.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace ka {

/// Error text of a failed operation; names the file, key, address or field involved.
struct Error {
  std::string message;
};

/// Builds an `Error` that converts into any `Result<T>`.
inline Error fail(std::string message) { return Error{std::move(message)}; }

/// Either a `T` or an error message. Reading `value()` of a failed result is a bug (asserted).
template <typename T>
class [[nodiscard]] Result {
public:
  Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_data(std::in_place_index<1>, std::move(error.message)) {}

  bool ok() const { return m_data.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(m_data);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(m_data);
  }
  /// Moves the value out; returned by value so `for (x : f().value())` cannot dangle.
  T value() && {
    assert(ok());
    return std::get<0>(std::move(m_data));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  /// The value, or `fallback` when the operation failed.
  T valueOr(T fallback) const& { return ok() ? std::get<0>(m_data) : std::move(fallback); }
  T valueOr(T fallback) && { return ok() ? std::get<0>(std::move(m_data)) : std::move(fallback); }

  /// Empty when `ok()`.
  const std::string& error() const {
    static const std::string kNone;
    return ok() ? kNone : std::get<1>(m_data);
  }

private:
  std::variant<T, std::string> m_data;
};

/// Success or an error message, for operations without a value.
template <>
class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  /// Empty when `ok()`.
  const std::string& error() const { return m_error; }

private:
  std::string m_error;
  bool m_failed = false;
};

}  // namespace ka
