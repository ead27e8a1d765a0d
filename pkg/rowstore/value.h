// Values crossing between rows and PostgreSQL.
//
// Every value travels as text in a bound parameter (`Arg`; no value is ever
// spliced into SQL) and comes back as text (or NULL). `Codec<M>` converts one
// member kind: its parameter form, how it is read back, and whether it is
// the kind's zero value (zero members are left out of partial updates and
// record conditions). Members of JSON columns are types with
// `errors::Result<std::string> Value() const` and
// `errors::Status Scan(const DbValue&)`.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/timeutil/timestamp.h"

namespace rowstore {

/// A byte string stored in a bytea column.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

/// A value as the database driver hands it to a column type's `Scan`: NULL,
/// a byte string (how text, JSON and bytea columns arrive) or a text.
struct DbValue {
  enum class Kind { kNull, kBytes, kText };
  Kind kind = Kind::kNull;
  std::string data;

  static DbValue Null() { return {}; }
  static DbValue FromBytes(std::string b) { return {Kind::kBytes, std::move(b)}; }
  static DbValue FromText(std::string t) { return {Kind::kText, std::move(t)}; }
  /// The value's plain text form ("<nil>" for NULL).
  std::string ToString() const { return kind == Kind::kNull ? "<nil>" : data; }
};

/// One bound parameter in text form; nothing means NULL.
class Arg {
 public:
  Arg(std::nullptr_t) {}                         // NOLINT: implicit by design, as are the others
  Arg(const std::string& s) : text_(s) {}        // NOLINT
  Arg(std::string&& s) : text_(std::move(s)) {}  // NOLINT
  Arg(std::string_view s) : text_(std::string(s)) {}  // NOLINT
  Arg(const char* s) : text_(std::string(s)) {}       // NOLINT
  Arg(bool b) : text_(b ? "true" : "false") {}        // NOLINT
  template <std::integral I>
  requires(!std::is_same_v<I, bool>) Arg(I i) : text_(std::to_string(i)) {}  // NOLINT
  Arg(timeutil::Time t);                                                     // NOLINT
  Arg(const Bytes& b);                                                       // NOLINT
  template <class T>
  Arg(const std::optional<T>& o) {  // NOLINT
    if (o) *this = Arg(*o);
  }

  /// The text sent, or nothing for NULL.
  const std::optional<std::string>& text() const { return text_; }
  static Arg Raw(std::optional<std::string> text) {
    Arg a(nullptr);
    a.text_ = std::move(text);
    return a;
  }

 private:
  std::optional<std::string> text_;
};
using Args = std::vector<Arg>;

/// UTC text with microseconds, as sent: "2024-01-02T03:04:05.000006Z".
std::string FormatTime(timeutil::Time t);
/// Reads the server's ISO output ("2024-01-02 03:04:05.123456+00", the
/// fraction and zone optional; no zone means UTC).
errors::Result<timeutil::Time> ParseTime(std::string_view text);
/// Reads bytea's hex output ("\x6869").
errors::Result<std::string> ParseByteaHex(std::string_view text);

/// Types stored as one JSON column.
template <class T>
concept JsonColumn = requires(const T& c, T& m, const DbValue& v) {
  { c.Value() } -> std::same_as<errors::Result<std::string>>;
  { m.Scan(v) } -> std::same_as<errors::Status>;
};

template <class M>
struct Codec;

template <>
struct Codec<std::string> {
  static Arg ToArg(const std::string& v) { return v; }
  static errors::Status Read(const char* t, std::string& v) {
    v = t ? t : "";
    return errors::Ok();
  }
  static bool IsZero(const std::string& v) { return v.empty(); }
};

/// Reads a boolean in the spellings Go's strconv.ParseBool takes ("t",
/// "true", "1", "f", "FALSE", ...; PostgreSQL sends "t" and "f"); NULL is
/// false. Any other text is refused.
errors::Status ReadBool(const char* t, bool& v);

template <>
struct Codec<bool> {
  static Arg ToArg(bool v) { return v; }
  static errors::Status Read(const char* t, bool& v) { return ReadBool(t, v); }
  static bool IsZero(bool v) { return !v; }
};

/// Reads a decimal integer (an optional sign, then digits, as Go's strconv
/// reads them) into a member of `bits` bits, signed or not; NULL is 0. A
/// number outside the member's range is refused with "value out of range",
/// never cut to the member's width; the value comes back in `*s` (signed)
/// or `*u` (unsigned), within that range.
errors::Status ReadInteger(const char* t, bool is_signed, int bits, int64_t* s, uint64_t* u);

template <std::integral I>
requires(!std::is_same_v<I, bool>) struct Codec<I> {
  static Arg ToArg(I v) { return v; }
  static errors::Status Read(const char* t, I& v) {
    static_assert(sizeof(I) <= 8, "integers of at most 64 bits");
    int64_t s = 0;
    uint64_t u = 0;
    auto st = ReadInteger(t, std::is_signed_v<I>, static_cast<int>(8 * sizeof(I)), &s, &u);
    if (st.ok()) v = std::is_signed_v<I> ? static_cast<I>(s) : static_cast<I>(u);
    return st;
  }
  static bool IsZero(I v) { return v == 0; }
};

template <>
struct Codec<timeutil::Time> {
  static Arg ToArg(timeutil::Time v) { return v; }
  static errors::Status Read(const char* t, timeutil::Time& v) {
    if (!t) {
      v = timeutil::Time{};
      return errors::Ok();
    }
    auto r = ParseTime(t);
    if (!r) return r.error();
    v = *r;
    return errors::Ok();
  }
  static bool IsZero(timeutil::Time v) { return v == timeutil::Time{}; }
};

template <>
struct Codec<Bytes> {
  static Arg ToArg(const Bytes& v) { return v; }
  static errors::Status Read(const char* t, Bytes& v) {
    if (!t) {
      v.data.clear();
      return errors::Ok();
    }
    auto r = ParseByteaHex(t);
    if (!r) return r.error();
    v.data = std::move(*r);
    return errors::Ok();
  }
  static bool IsZero(const Bytes& v) { return v.data.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Arg ToArg(const std::optional<T>& v) { return v ? Codec<T>::ToArg(*v) : Arg(nullptr); }
  static errors::Status Read(const char* t, std::optional<T>& v) {
    if (!t) {
      v.reset();
      return errors::Ok();
    }
    T inner{};
    auto st = Codec<T>::Read(t, inner);
    if (st.ok()) v = std::move(inner);
    return st;
  }
  static bool IsZero(const std::optional<T>& v) { return !v.has_value(); }
};

template <JsonColumn T>
struct Codec<T> {
  static errors::Result<Arg> ToArg(const T& v) {
    auto r = v.Value();
    if (!r) return r.error();
    return Arg(std::move(*r));
  }
  static errors::Status Read(const char* t, T& v) {
    return v.Scan(t ? DbValue::FromBytes(t) : DbValue::Null());
  }
  static bool IsZero(const T& v) {
    auto r = v.Value();
    return r && (*r == "null" || *r == "{}");
  }
};

}  // namespace rowstore
