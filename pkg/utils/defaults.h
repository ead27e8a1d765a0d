// Defaults declared per record field, filled into the fields that hold their
// zero value (0, empty text or list, unset optional); other fields are left
// as they are.
//
//   static const utils::Defaults<Input> kDefaults = {
//       utils::Default(&Input::Timeout, 60u),
//       utils::Default(&Input::Visibility, std::string("public"))};
//   utils::SetDefaults(input, kDefaults);
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace utils {

template <class T>
using FieldDefault = std::function<void(T&)>;
template <class T>
using Defaults = std::vector<FieldDefault<T>>;

/// Whether a field holds its zero value.
template <class M>
bool IsZero(const M& v) {
  if constexpr (std::is_arithmetic_v<M>) {
    return v == M{};
  } else {
    return v.empty();  // texts and containers
  }
}
template <class M>
bool IsZero(const std::optional<M>& v) {
  return !v.has_value();
}

/// The default `value` of the field `member`.
template <class T, class M, class V>
FieldDefault<T> Default(M T::*member, V value) {
  return [member, value](T& record) {
    if (IsZero(record.*member)) record.*member = M(value);
  };
}

/// Fills every declared default into `record`.
template <class T>
void SetDefaults(T& record, const Defaults<T>& defaults) {
  for (const auto& d : defaults) d(record);
}

}  // namespace utils
