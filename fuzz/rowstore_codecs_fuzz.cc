// Fuzzes the row store's codecs, which read the database's answers (column
// values as text) into row members. The first byte picks the member kind,
// the rest (up to a NUL, which no column text holds) is the column's text.
// What is read is what the text says, or refused with the codec's error,
// never cut or bent to fit: an integer within the member's range reads as
// its value and one outside it is refused with "value out of range"; a time
// names the calendar fields the text names; bytea's hex reads back byte for
// byte. And what a codec writes reads back as the same value.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/rowstore/value.h"
#include "pkg/timeutil/timestamp.h"

namespace {

using rowstore::Codec;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The text as Go's strconv reads a decimal integer: nothing when it is no
// number, else its value (saturated far beyond 64 bits) and whether the
// digits alone already passed 2^64 (the error then says so even when a
// stray character follows).
struct Number {
  bool valid = false;
  bool huge = false;
  bool negative = false;
  unsigned __int128 magnitude = 0;
};
Number ReadNumber(std::string_view t) {
  Number n;
  size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) n.negative = t[i++] == '-';
  n.valid = i < t.size();
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') {
      n.valid = false;
      break;
    }
    if (n.magnitude <= (unsigned __int128)UINT64_MAX) n.magnitude = n.magnitude * 10 + (t[i] - '0');
    if (n.magnitude > (unsigned __int128)UINT64_MAX) n.huge = true;
  }
  return n;
}

template <class I>
std::string KindName() {
  return (std::is_signed_v<I> ? "int" : "uint") + std::to_string(8 * sizeof(I));
}

template <class I>
void Integer(const std::string& text) {
  I v = 7;
  auto st = Codec<I>::Read(text.c_str(), v);
  Number n = ReadNumber(text);
  const std::string prefix = "converting \"" + text + "\" to " + KindName<I>() + ": ";
  if (!st.ok()) {
    Check(v == 7);  // a refused text leaves the member alone
    const std::string& m = st.error().Message();
    Check(m == prefix + "invalid syntax" || m == prefix + "value out of range");
    if (n.valid) {
      // A number the member cannot hold: refused for its range alone.
      Check(m == prefix + "value out of range");
      if (!n.huge) {
        __int128 value = n.negative ? -(__int128)n.magnitude : (__int128)n.magnitude;
        Check(value < (__int128)std::numeric_limits<I>::min() ||
              value > (__int128)std::numeric_limits<I>::max());
      }
    } else if (m == prefix + "value out of range") {
      Check(n.huge);
    }
    return;
  }
  // Read: the text's own value, exactly.
  Check(n.valid && !n.huge);
  __int128 value = n.negative ? -(__int128)n.magnitude : (__int128)n.magnitude;
  Check((__int128)v == value);
  // Written and read back: the same value, in the canonical spelling.
  auto arg = Codec<I>::ToArg(v);
  Check(arg.text().has_value());
  I back = 0;
  Check(Codec<I>::Read(arg.text()->c_str(), back).ok() && back == v);
  Check(*arg.text() == std::to_string(v));
}

void Bool(const std::string& text) {
  static const std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  std::optional<bool> want;
  for (auto s : kTrue) want = s == text ? std::optional<bool>(true) : want;
  for (auto s : kFalse) want = s == text ? std::optional<bool>(false) : want;
  bool v = false;
  auto st = Codec<bool>::Read(text.c_str(), v);
  Check(st.ok() == want.has_value());
  if (!st.ok()) {
    Check(st.error().Message() == "converting \"" + text + "\" to bool: invalid syntax");
    return;
  }
  Check(v == *want);
  bool back = !v;
  Check(Codec<bool>::Read(Codec<bool>::ToArg(v).text()->c_str(), back).ok() && back == v);
}

int64_t Offset(std::string_view t) {
  size_t pos = 19;
  if (pos < t.size() && t[pos] == '.') {
    for (++pos; pos < t.size() && t[pos] >= '0' && t[pos] <= '9';) ++pos;
  }
  if (pos == t.size() || t[pos] == 'Z') return 0;
  int sign = t[pos] == '-' ? -1 : 1;
  auto two = [&](size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  int64_t secs = two(pos + 1) * 3600;
  if (pos + 3 < t.size()) secs += two(pos + 4) * 60;
  if (pos + 6 < t.size()) secs += two(pos + 7);
  return sign * secs;
}

// The first nine digits of the fraction, as nanoseconds.
int64_t FractionNanos(std::string_view t) {
  int64_t ns = 0, scale = 100000000;
  if (t.size() <= 19 || t[19] != '.') return 0;
  for (size_t i = 20; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, scale /= 10) {
    ns += (t[i] - '0') * scale;
  }
  return ns;
}

void Time(const std::string& text) {
  auto t = rowstore::ParseTime(text);
  timeutil::Time member{};
  auto st = Codec<timeutil::Time>::Read(text.c_str(), member);
  Check(st.ok() == t.ok());
  if (!t.ok()) {
    const std::string& m = t.error().Message();
    Check(m == "cannot read the time \"" + text + "\"" ||
          m == "cannot read the time zone of \"" + text + "\"");
    return;
  }
  Check(member == *t);
  // The instant the text names: its calendar fields on a clock of its
  // offset, and its fraction.
  timeutil::Civil c = timeutil::InUtc(*t + std::chrono::seconds(Offset(text)));
  Check(timeutil::DateAndTime(c, text[10]) == text.substr(0, 19));
  Check(c.nanos == FractionNanos(text));
  // Written (to the microsecond, as the server keeps it) and read back.
  std::string written = rowstore::FormatTime(*t);
  auto back = rowstore::ParseTime(written);
  Check(back.ok());
  Check(*back == std::chrono::floor<std::chrono::microseconds>(*t));
  Check(rowstore::FormatTime(*back) == written);
  Check(*rowstore::Arg(*back).text() == written);
}

void Bytea(const std::string& text) {
  auto r = rowstore::ParseByteaHex(text);
  bool hex_form = text.size() >= 2 && text[0] == '\\' && text[1] == 'x' && text.size() % 2 == 0;
  for (size_t i = 2; hex_form && i < text.size(); ++i) {
    hex_form = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  Check(r.ok() == hex_form);
  rowstore::Bytes member{"untouched"};
  auto st = Codec<rowstore::Bytes>::Read(text.c_str(), member);
  Check(st.ok() == r.ok());
  if (!r.ok()) {
    Check(StartsWith(r.error().Message(), "cannot read a bytea value"));
    Check(member.data == "untouched");
    return;
  }
  Check(member.data == *r && r->size() == (text.size() - 2) / 2);
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto written = Codec<rowstore::Bytes>::ToArg(member).text();
  Check(written.has_value() && *written == lower);
  auto back = rowstore::ParseByteaHex(*written);
  Check(back.ok() && *back == *r);
}

void Text(const std::string& text) {
  std::string member = "x";
  Check(Codec<std::string>::Read(text.c_str(), member).ok() && member == text);
  Check(*Codec<std::string>::ToArg(member).text() == text);
}

// A nullable member: NULL empties it, a text reads as the inner kind does.
void Optional(const std::string& text) {
  std::optional<int32_t> member = 5;
  Check(Codec<std::optional<int32_t>>::Read(nullptr, member).ok() && !member.has_value());
  int32_t plain = 0;
  auto inner = Codec<int32_t>::Read(text.c_str(), plain);
  member = 5;
  auto st = Codec<std::optional<int32_t>>::Read(text.c_str(), member);
  Check(st.ok() == inner.ok());
  Check(st.ok() ? member == plain : member == 5);
  if (st.ok()) Check(Codec<std::optional<int32_t>>::ToArg(member).text() == std::to_string(plain));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));
  switch (data[0] % 14) {
    case 0: Integer<int8_t>(text); break;
    case 1: Integer<uint8_t>(text); break;
    case 2: Integer<int16_t>(text); break;
    case 3: Integer<uint16_t>(text); break;
    case 4: Integer<int32_t>(text); break;
    case 5: Integer<uint32_t>(text); break;
    case 6: Integer<int64_t>(text); break;
    case 7: Integer<uint64_t>(text); break;
    case 8: Bool(text); break;
    case 9: Time(text); break;
    case 10: Bytea(text); break;
    case 11: Text(text); break;
    case 12: Optional(text); break;
    default: Integer<char>(text); break;
  }
  return 0;
}
