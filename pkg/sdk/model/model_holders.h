// Holders of record properties whose state is more than a plain value.
//
//   Boxed<R>   an optional nested record on the heap: unset or a record. Records
//              hold one another in cycles, so R may be incomplete where the
//              holder is declared; copies are deep.
//   Held<R>    a required nested record: always a record (an empty one until
//              set), kept on the heap for the same reason.
//   TriMap<V>  an optional map with three states: unset, set to an absent map
//              (written as null), set to a map. When V is a list or a map, the
//              holder also notes the keys whose value was decoded from null, so
//              that such a value (still empty) is written back as null.
//
// Scalars use std::optional (optional) or the plain type (required); lists use
// std::optional<std::vector<E>>; free-form objects use nlohmann::json, null
// meaning absent.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sdk {

// Boxed and Held own their record through a plain pointer rather than a
// std::unique_ptr: a record header declares hundreds of holders, and each
// std::unique_ptr<R> costs every file that reads the header a std::tuple and
// its helpers to instantiate.

namespace holder_internal {

/// The owning part that Boxed and Held share: a record on the heap or none,
/// copied deeply, moved by handing the pointer over.
template <class R>
class OwnedRecord {
 public:
  OwnedRecord() = default;
  OwnedRecord(const OwnedRecord& other) : p_(other.p_ ? new R(*other.p_) : nullptr) {}
  OwnedRecord(OwnedRecord&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  OwnedRecord& operator=(const OwnedRecord& other) {
    if (this != &other) replace(other.p_ ? new R(*other.p_) : nullptr);
    return *this;
  }
  OwnedRecord& operator=(OwnedRecord&& other) noexcept {
    if (this != &other) replace(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~OwnedRecord() { delete p_; }

  /// Makes the holder hold a new empty record and returns it.
  R& emplace() {
    replace(new R());
    return *p_;
  }
  /// Makes the holder hold a copy of `value`.
  void assign(const R& value) { replace(new R(value)); }
  void reset() { replace(nullptr); }

 protected:
  void replace(R* p) {
    R* old = std::exchange(p_, p);
    delete old;
  }

  R* p_ = nullptr;  // owned
};

}  // namespace holder_internal

template <class R>
class Boxed : public holder_internal::OwnedRecord<R> {
  using holder_internal::OwnedRecord<R>::p_;

 public:
  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  R* get() { return p_; }
  const R* get() const { return p_; }
  R& operator*() { return *p_; }
  const R& operator*() const { return *p_; }
  R* operator->() { return p_; }
  const R* operator->() const { return p_; }
};

// Null stands for an empty record.
template <class R>
class Held : public holder_internal::OwnedRecord<R> {
  using holder_internal::OwnedRecord<R>::p_;

 public:
  /// The held record; an empty record until one is set or decoded.
  const R& get() const {
    if (p_) return *p_;
    static const R kEmpty;
    return kEmpty;
  }
  R& get() {
    if (!p_) p_ = new R();
    return *p_;
  }
  /// True once a record was allocated (decoded or reached for change).
  bool allocated() const { return p_ != nullptr; }
};

template <class V>
inline constexpr bool kNullableValue = false;
template <class E>
inline constexpr bool kNullableValue<std::vector<E>> = true;
template <class E>
inline constexpr bool kNullableValue<std::map<std::string, E>> = true;

template <class V>
class TriMap {
 public:
  using Map = std::map<std::string, V>;
  enum class State : unsigned char { kUnset, kAbsent, kSet };
  /// Whether values can be null apart from empty (lists and maps).
  static constexpr bool kNullable = kNullableValue<V>;

  State state() const { return state_; }
  bool is_set() const { return state_ != State::kUnset; }
  /// The map; empty unless the state is kSet.
  const Map& map() const { return map_; }
  Map& map() { return map_; }

  void unset() {
    state_ = State::kUnset;
    map_.clear();
    nulls_.clear();
  }
  void set_absent() {
    state_ = State::kAbsent;
    map_.clear();
    nulls_.clear();
  }
  /// Sets the state to kSet, keeping what the map holds when it was set already.
  Map& set() {
    if (state_ != State::kSet) {
      map_.clear();
      nulls_.clear();
    }
    state_ = State::kSet;
    return map_;
  }
  void assign(std::optional<Map> value) {
    if (value) {
      map_ = std::move(*value);
      nulls_.clear();
      state_ = State::kSet;
    } else {
      set_absent();
    }
  }

  /// Notes whether the value under `key` was decoded from null.
  void note_null(const std::string& key, bool null) {
    if constexpr (kNullable) {
      if (null) {
        nulls_.insert(key);
      } else {
        nulls_.erase(key);
      }
    }
  }
  /// Whether `value`, held under `key`, stands for null: decoded from null and
  /// still empty.
  bool is_null(const std::string& key, const V& value) const {
    if constexpr (kNullable) {
      return !nulls_.empty() && value.empty() && nulls_.count(key) != 0;
    } else {
      return false;
    }
  }

 private:
  struct NoNulls {
    void clear() {}
  };
  State state_ = State::kUnset;
  Map map_;
  [[no_unique_address]] std::conditional_t<kNullable, std::set<std::string>, NoNulls> nulls_;
};

}  // namespace sdk
