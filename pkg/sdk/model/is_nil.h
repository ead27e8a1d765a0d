// The one test for an unset value used by the model accessors and encoders.
//
// Unset: nullptr, null pointers and holders (shared_ptr, unique_ptr, any
// pointer-like holder with get()), empty optionals, empty std::any, empty
// std::function, and fixed-size arrays whose elements are all zero. Never
// unset: texts, numbers, booleans, lists and maps held by value, and records
// held by value.
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>

namespace sdk {

namespace is_nil_detail {
template <class T>
concept HolderWithGet = requires(const T& t) {
  { t.get() == nullptr } -> std::convertible_to<bool>;
};
template <class T>
concept HolderWithHasValue = requires(const T& t) {
  { t.has_value() } -> std::convertible_to<bool>;
};
}  // namespace is_nil_detail

/// Whether `value` is unset (see above).
template <class T>
bool IsNil(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_pointer_v<V>) {
    return value == nullptr;
  } else if constexpr (std::is_same_v<V, std::any>) {
    return !value.has_value();
  } else if constexpr (is_nil_detail::HolderWithHasValue<V>) {
    return !value.has_value();
  } else if constexpr (is_nil_detail::HolderWithGet<V>) {
    return value.get() == nullptr;
  } else if constexpr (requires { typename V::result_type; } &&
                       std::is_constructible_v<bool, const V&> && !std::is_arithmetic_v<V>) {
    return !static_cast<bool>(value);  // std::function
  } else {
    return false;
  }
}

/// A fixed-size array is unset when every element is zero.
template <class T, std::size_t N>
bool IsNil(const std::array<T, N>& value) {
  for (const auto& e : value) {
    if (!(e == T{})) return false;
  }
  return true;
}

}  // namespace sdk
