// Errors as values.
//
// `Error` is a message with an optional typed payload (for example the
// `GenericOpenAPIError` of a failed API call, carrying the response body and
// the decoded error record). `Result<T>` holds either a value or an `Error`;
// `Status` is `Result<void>`. Nothing here throws.
//
//   Result<int> Parse(std::string_view s);
//   auto r = Parse("7");
//   if (!r) return r.error();        // propagate
//   int v = *r;
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace errors {

/// Base of typed error payloads. A payload never changes after it is made.
class Payload {
 public:
  virtual ~Payload() = default;
};

class Error {
 public:
  /// A plain error with a message.
  explicit Error(std::string message) : message_(std::move(message)) {}
  /// An error whose message comes with a typed payload.
  Error(std::string message, std::shared_ptr<const Payload> payload)
      : message_(std::move(message)), payload_(std::move(payload)) {}

  /// The text of the error, as printed to users.
  const std::string& Message() const { return message_; }

  /// The payload when it is a `T`, else nullptr.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(payload_.get());
  }
  const std::shared_ptr<const Payload>& payload() const { return payload_; }

  bool operator==(const Error& other) const {
    return message_ == other.message_ && payload_ == other.payload_;
  }

 private:
  std::string message_;
  std::shared_ptr<const Payload> payload_;
};

/// Either a value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U,
            std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                 !std::is_same_v<std::decay_t<U>, Error> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  /// The value; only valid when ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// The error; only valid when !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

/// Success or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}  // NOLINT

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::shared_ptr<const Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return Status(); }

}  // namespace errors
