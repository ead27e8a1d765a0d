// The accessor behaviour shared by every record property, by holder kind.
// Generated accessors are one call into these:
//
//   GetX     Value(h): the value, or the zero of its kind when unset (an empty
//            record, list or map; null for a free-form object); a nested record
//            comes back as a copy, other values as a reference or a number.
//   GetXOk   Ok(h) / OkRequired(h): a pointer to the held value itself and
//            whether it is set; a required property is always set. An unset
//            free-form object gives a new empty object (valid until the next
//            such call on the thread) and false; an unset or absent map gives
//            a null pointer.
//   HasX     Has(h): whether an optional property is set (a present but empty
//            list, map or object counts as set; so does a map set to absent).
//   SetX     Set(h, v): stores a copy and makes the property set. A null free-form
//            object leaves it unset; std::nullopt sets a map to absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/sdk/model/model_holders.h"

namespace sdk::field {

/// A new empty object for the Ok getter of an unset free-form object.
inline nlohmann::json* FreshEmptyObject() {
  thread_local nlohmann::json scratch;
  scratch = nlohmann::json::object();
  return &scratch;
}

// ---- optional scalars and lists: std::optional<S> ----

template <class S>
decltype(auto) Value(const std::optional<S>& h) {
  if constexpr (std::is_arithmetic_v<S>) {
    return h ? *h : S{};
  } else {
    static const S kEmpty{};
    return static_cast<const S&>(h ? *h : kEmpty);
  }
}
template <class S>
std::pair<const S*, bool> Ok(const std::optional<S>& h) {
  return {h ? &*h : nullptr, h.has_value()};
}
template <class S>
std::pair<S*, bool> Ok(std::optional<S>& h) {
  return {h ? &*h : nullptr, h.has_value()};
}
/// A required list: set whenever the record exists, absent or not.
template <class S>
std::pair<const S*, bool> OkRequired(const std::optional<S>& h) {
  return {h ? &*h : nullptr, true};
}
template <class S>
std::pair<S*, bool> OkRequired(std::optional<S>& h) {
  return {h ? &*h : nullptr, true};
}
template <class S>
bool Has(const std::optional<S>& h) {
  return h.has_value();
}
template <class S>
void Set(std::optional<S>& h, S value) {
  h = std::move(value);
}

// ---- required scalars: plain values ----

inline int32_t Value(int32_t h) { return h; }
inline float Value(float h) { return h; }
inline bool Value(bool h) { return h; }
inline const std::string& Value(const std::string& h) { return h; }
template <class S>
requires(std::is_arithmetic_v<S> ||
         std::is_same_v<S, std::string>) std::pair<const S*, bool> OkRequired(const S& h) {
  return {&h, true};
}
template <class S>
requires(std::is_arithmetic_v<S> ||
         std::is_same_v<S, std::string>) std::pair<S*, bool> OkRequired(S& h) {
  return {&h, true};
}
template <class S>
requires(std::is_arithmetic_v<S> || std::is_same_v<S, std::string>) void Set(S& h, S value) {
  h = std::move(value);
}

// ---- optional nested records: Boxed<R> ----

template <class R>
R Value(const Boxed<R>& h) {
  return h ? *h : R();
}
template <class R>
std::pair<const R*, bool> Ok(const Boxed<R>& h) {
  return {h.get(), h.has_value()};
}
template <class R>
std::pair<R*, bool> Ok(Boxed<R>& h) {
  return {h.get(), h.has_value()};
}
template <class R>
bool Has(const Boxed<R>& h) {
  return h.has_value();
}
template <class R>
void Set(Boxed<R>& h, const R& value) {
  h.assign(value);
}

// ---- required nested records: Held<R> ----

template <class R>
R Value(const Held<R>& h) {
  return h.get();
}
template <class R>
std::pair<const R*, bool> OkRequired(const Held<R>& h) {
  return {&h.get(), true};
}
template <class R>
std::pair<R*, bool> OkRequired(Held<R>& h) {
  return {&h.get(), true};
}
template <class R>
void Set(Held<R>& h, const R& value) {
  h.assign(value);
}

// ---- maps: TriMap<V> ----

template <class V>
const std::map<std::string, V>& Value(const TriMap<V>& h) {
  return h.map();
}
template <class V>
std::pair<const std::map<std::string, V>*, bool> Ok(const TriMap<V>& h) {
  bool held = h.state() == TriMap<V>::State::kSet;
  return {held ? &h.map() : nullptr, h.is_set()};
}
template <class V>
std::pair<std::map<std::string, V>*, bool> Ok(TriMap<V>& h) {
  bool held = h.state() == TriMap<V>::State::kSet;
  return {held ? &h.map() : nullptr, h.is_set()};
}
template <class V>
std::pair<const std::map<std::string, V>*, bool> OkRequired(const TriMap<V>& h) {
  return {Ok(h).first, true};
}
template <class V>
std::pair<std::map<std::string, V>*, bool> OkRequired(TriMap<V>& h) {
  return {Ok(h).first, true};
}
template <class V>
bool Has(const TriMap<V>& h) {
  return h.is_set();
}
template <class V>
void Set(TriMap<V>& h, std::optional<std::map<std::string, V>> value) {
  h.assign(std::move(value));
}

// ---- free-form objects: nlohmann::json, null when absent ----

inline const nlohmann::json& Value(const nlohmann::json& h) { return h; }
inline std::pair<const nlohmann::json*, bool> Ok(const nlohmann::json& h) {
  if (h.is_null()) return {FreshEmptyObject(), false};
  return {&h, true};
}
inline std::pair<nlohmann::json*, bool> Ok(nlohmann::json& h) {
  if (h.is_null()) return {FreshEmptyObject(), false};
  return {&h, true};
}
inline std::pair<const nlohmann::json*, bool> OkRequired(const nlohmann::json& h) {
  return {&h, true};
}
inline std::pair<nlohmann::json*, bool> OkRequired(nlohmann::json& h) { return {&h, true}; }
inline bool Has(const nlohmann::json& h) { return !h.is_null(); }
inline void Set(nlohmann::json& h, nlohmann::json value) { h = std::move(value); }

}  // namespace sdk::field
