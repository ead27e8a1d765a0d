// Texts of path, query and header parameters, and the choice of the
// "Content-Type" and "Accept" values.
//
// `parameterAddToHeaderOrQuery` takes a value of any kind the operations use:
//   absent (nullptr, std::nullopt, empty holders)  -> "null"
//   bool                                           -> "true" / "false"
//   integers of any width                          -> decimal digits
//   float / double                                 -> shortest 32-bit text, "%v" style
//   text                                           -> unchanged
//   optional / pointer / holder                    -> the value held
//   list                                           -> once per element, same key
//   map with text keys                             -> once per entry, key "%s[%s]"
//   record (offers ToMap)                          -> its map, as above
//   generic JSON value                             -> by its kind, as above
//   time point                                     -> RFC 3339 in UTC ("2024-01-02T03:04:05Z")
//   anything else                                  -> "<type name> value"
// and stores the text: a header map sets the key (replacing), query values
// append it, except that "csv" joins it to a non-empty first value with ",".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/sdk/url.h"
#include "pkg/strutil/go_float.h"

namespace sdk {

/// Header parameters of one request: name (as the operation gives it) to value.
using HeaderParams = std::map<std::string, std::string>;

namespace param_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsTimePoint : std::false_type {};
template <class D>
struct IsTimePoint<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <class T>
concept Record = requires(const T& t) {
  t.ToMap();
};
template <class T>
concept PointerLike = requires(const T& t) {
  t.get();
  static_cast<bool>(t);
  *t;
};

/// The RFC 3339 text of a time point, in UTC, to the second.
std::string Rfc3339(std::chrono::system_clock::time_point t);
/// A readable name of a type, for "<type> value".
std::string TypeName(const std::type_info& t);

/// Stores one text into a target.
inline void Store(HeaderParams& target, const std::string& key, const std::string& value,
                  std::string_view) {
  target[key] = value;
}
inline void Store(QueryValues& target, const std::string& key, const std::string& value,
                  std::string_view collection_format) {
  auto& values = target[key];
  if (collection_format == "csv" && !values.empty() && !values.front().empty()) {
    values.assign({values.front() + "," + value});
  } else {
    values.push_back(value);
  }
}

template <class Target>
void AddJson(Target& target, const std::string& key, const nlohmann::json& v,
             std::string_view format) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      Store(target, key, "null", format);
      return;
    case nlohmann::json::value_t::boolean:
      Store(target, key, v.get<bool>() ? "true" : "false", format);
      return;
    case nlohmann::json::value_t::number_integer:
      Store(target, key, std::to_string(v.get<std::int64_t>()), format);
      return;
    case nlohmann::json::value_t::number_unsigned:
      Store(target, key, std::to_string(v.get<std::uint64_t>()), format);
      return;
    case nlohmann::json::value_t::number_float:
      Store(target, key, strutil::GoFloat32Text(static_cast<float>(v.get<double>())), format);
      return;
    case nlohmann::json::value_t::string:
      Store(target, key, v.get<std::string>(), format);
      return;
    case nlohmann::json::value_t::array:
      for (const auto& e : v) AddJson(target, key, e, format);
      return;
    case nlohmann::json::value_t::object:
      for (const auto& [k, e] : v.items()) AddJson(target, key + "[" + k + "]", e, format);
      return;
    case nlohmann::json::value_t::binary:
      Store(target, key, "[]uint8 value", format);
      return;
  }
}

template <class Target, class T>
void Add(Target& target, const std::string& key, const T& value, std::string_view format) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
    Store(target, key, "null", format);
  } else if constexpr (std::is_same_v<V, bool>) {
    Store(target, key, value ? "true" : "false", format);
  } else if constexpr (std::is_integral_v<V>) {
    Store(target, key, std::to_string(value), format);
  } else if constexpr (std::is_floating_point_v<V>) {
    Store(target, key, strutil::GoFloat32Text(static_cast<float>(value)), format);
  } else if constexpr (std::is_same_v<V, nlohmann::json>) {
    AddJson(target, key, value, format);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    Store(target, key, std::string(std::string_view(value)), format);
  } else if constexpr (IsOptional<V>::value) {
    if (value) {
      Add(target, key, *value, format);
    } else {
      Store(target, key, "null", format);
    }
  } else if constexpr (std::is_pointer_v<V> || PointerLike<V>) {
    if (value) {
      Add(target, key, *value, format);
    } else {
      Store(target, key, "null", format);
    }
  } else if constexpr (IsVector<V>::value) {
    for (const auto& e : value) Add(target, key, e, format);
  } else if constexpr (IsStringMap<V>::value) {
    for (const auto& [k, e] : value) Add(target, key + "[" + k + "]", e, format);
  } else if constexpr (Record<V>) {
    AddJson(target, key, nlohmann::json(value.ToMap()), format);
  } else if constexpr (IsTimePoint<V>::value) {
    Store(target, key,
          Rfc3339(std::chrono::time_point_cast<std::chrono::system_clock::duration>(value)),
          format);
  } else {
    Store(target, key, TypeName(typeid(V)) + " value", format);
  }
}

/// The default text form of a generic JSON value: texts unquoted, other
/// kinds as JSON, "<nil>" for null.
std::string JsonDefaultText(const nlohmann::json& v);

}  // namespace param_detail

/// Adds one parameter to a header map or to query values (see above).
/// `collection_format` is "", "csv" or "multi".
template <class T>
void parameterAddToHeaderOrQuery(HeaderParams& target, const std::string& key, const T& value,
                                 std::string_view collection_format) {
  param_detail::Add(target, key, value, collection_format);
}
template <class T>
void parameterAddToHeaderOrQuery(QueryValues& target, const std::string& key, const T& value,
                                 std::string_view collection_format) {
  param_detail::Add(target, key, value, collection_format);
}

/// The text of a path parameter: text itself, integers in decimal, "true" or
/// "false", floats in the shortest general form. The operation path-escapes it.
template <class T>
std::string parameterValueToString(const T& value, const std::string& key) {
  using V = std::remove_cvref_t<T>;
  (void)key;
  if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<V, float>) {
    return strutil::GoFloat32Text(value);
  } else if constexpr (std::is_same_v<V, double>) {
    return strutil::GoFloatText(value);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_pointer_v<V> || param_detail::PointerLike<V>) {
    // A record given by reference: the text of its entry under `key`.
    using Pointee = std::remove_cvref_t<decltype(*value)>;
    if constexpr (param_detail::Record<Pointee>) {
      if (!value) return "";
      nlohmann::json m(value->ToMap());
      auto it = m.find(key);
      return param_detail::JsonDefaultText(it == m.end() ? nlohmann::json() : *it);
    } else {
      return "";
    }
  } else {
    static_assert(!sizeof(V*), "path parameters are texts, numbers or booleans");
  }
}

/// "" for an empty list; "application/json" when any entry equals it
/// (ignoring case); else the first entry.
std::string selectHeaderContentType(const std::vector<std::string>& content_types);
/// "" for an empty list; "application/json" when any entry equals it
/// (ignoring case); else all entries joined with ",".
std::string selectHeaderAccept(const std::vector<std::string>& accepts);

}  // namespace sdk
