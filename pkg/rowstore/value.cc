/*
 * Converts between C++ values and the text the database exchanges: times, byte strings, integers
 * and booleans. Writers produce one fixed form, while readers accept several and return an error
 * for anything else. A null pointer given to the integer or boolean reader counts as zero or
 * false, not as a failure.
 */
#include "pkg/rowstore/value.h"

#include "pkg/strutil/hex.h"

#include <cstdio>

namespace rowstore {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Reads exactly `n` decimal digits at `pos`. Text that is too short or holds another character
// gives false and leaves `*out` unchanged.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Arg::Arg(timeutil::Time t) : text_(FormatTime(t)) {}

// Writes two lower-case digits per byte, high half first, after the `\x` prefix: bytes 10 and 255
// become `\x0aff`.
Arg::Arg(const Bytes& b) {
  std::string hex = "\\x";
  hex.reserve(2 + 2 * b.data.size());
  for (unsigned char c : b.data) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  text_ = std::move(hex);
}

std::string FormatTime(timeutil::Time t) {
  timeutil::Civil c = timeutil::InUtc(t);
  char micros[16];
  // Integer division drops what is below a microsecond: 1999 ns is written as `.000001Z`.
  std::snprintf(micros, sizeof micros, ".%06dZ", c.nanos / 1000);
  return timeutil::DateAndTime(c) + micros;
}

errors::Result<timeutil::Time> ParseTime(std::string_view s) {
  using namespace std::chrono;
  auto refused = [&](const char* what) {
    return errors::Error(std::string("cannot read ") + what + " \"" + std::string(s) + "\"");
  };
  int y, mo, d, h, mi, se;
  // The length test must come before the direct indexing: it guarantees that positions up to 18
  // exist.
  if (!Digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != ' ' && s[10] != 'T') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &se)) {
    return refused("the time");
  }
  year_month_day date{year{y}, month{unsigned(mo)}, std::chrono::day{unsigned(d)}};
  // `ok()` refuses days the month lacks, such as 30 February. A seconds value of 60 is refused
  // too.
  if (!date.ok() || h > 23 || mi > 59 || se > 59) return refused("the time");
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos == s.size() || s[pos] < '0' || s[pos] > '9') return refused("the time");
    // Digits past the ninth are below a nanosecond: read, not kept (as Go).
    int64_t scale = 100000000;
    // The first digit counts for 100,000,000 ns, so ".5" gives 500,000,000. After nine digits
    // `scale` is 0 and the rest add nothing.
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
    }
  }
  int offset_s = 0;
  if (pos + 1 == s.size() && s[pos] == 'Z') {
    // UTC as FormatTime writes it.
  } else if (pos < s.size()) {
    // "+05", "+05:30" or "+05:30:15", and nothing after it.
    char sign = s[pos];
    int oh = 0, om = 0, os = 0;
    if ((sign != '+' && sign != '-') || !Digits(s, pos + 1, 2, &oh) || oh > 23) {
      return refused("the time zone of");
    }
    pos += 3;
    // Minutes, then seconds, each optional. Stopping at the end of the text leaves the remaining
    // parts at 0.
    for (int* part : {&om, &os}) {
      if (pos == s.size()) break;
      if (s[pos] != ':' || !Digits(s, pos + 1, 2, part) || *part > 59) {
        return refused("the time zone of");
      }
      pos += 3;
    }
    if (pos != s.size()) return refused("the time zone of");
    // The sign covers all parts: "-03:30" is -12600 s. Subtracting the offset below gives UTC, so
    // 05:30 at "+05:30" becomes midnight.
    offset_s = (oh * 3600 + om * 60 + os) * (sign == '-' ? -1 : 1);
  }
  timeutil::Time t = timeutil::FromSys(sys_days(date)) + hours{h} + minutes{mi} + seconds{se} +
                     nanoseconds{frac_ns} - seconds{offset_s};
  // Within the years FormatTime writes (and the server's AD years), so that
  // what is read can be written back.
  constexpr timeutil::Time kLast =
      timeutil::FromSys(sys_days(year{10000} / 1 / 1)) - nanoseconds{1};
  // Checked after the offset is applied, since that can cross the bound: "9999-12-31 23:59:59-01"
  // lands in year 10000 and is refused.
  if (t < timeutil::kZeroTime || t > kLast) return refused("the time");
  return t;
}

errors::Result<std::string> ParseByteaHex(std::string_view text) {
  // The even length keeps `text[i + 1]` in range in the loop. A bare `\x` passes and gives an
  // empty string.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) {
    return errors::Error("cannot read a bytea value that is not in hex form");
  }
  std::string out;
  out.reserve((text.size() - 2) / 2);
  for (size_t i = 2; i < text.size(); i += 2) {
    int hi = strutil::HexDigitValue(text[i]), lo = strutil::HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return errors::Error("cannot read a bytea value: bad hex digit");
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Fills `*s` or `*u` according to `is_signed`; the other stays 0. On an error both are 0.
errors::Status ReadInteger(const char* t, bool is_signed, int bits, int64_t* s, uint64_t* u) {
  *s = 0;
  *u = 0;
  if (t == nullptr) return errors::Ok();
  std::string_view text(t);
  auto refused = [&](const char* why) {
    return errors::Error("converting \"" + std::string(text) + "\" to " +
                         (is_signed ? "int" : "uint") + std::to_string(bits) + ": " + why);
  };
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return refused("invalid syntax");
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return refused("invalid syntax");
    auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. After
    // 1844674407370955161 a 5 still fits, a 6 does not.
    if (magnitude > (UINT64_MAX - digit) / 10) return refused("value out of range");
    magnitude = magnitude * 10 + digit;
  }
  // The member's bounds: [-2^(bits-1), 2^(bits-1) - 1] or [0, 2^bits - 1].
  const uint64_t top = is_signed ? (uint64_t{1} << (bits - 1)) - 1
                                 : (bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
  // For 8 signed bits `top` is 127 and `bottom` 128, so "-128" passes and "128" fails. Unsigned
  // members accept "-0" but not "-1".
  const uint64_t bottom = is_signed ? uint64_t{1} << (bits - 1) : 0;  // as a magnitude
  if (magnitude > (negative ? bottom : top)) return refused("value out of range");
  if (!is_signed) {
    *u = magnitude;
  } else if (negative && magnitude > 0) {
    *s = -static_cast<int64_t>(magnitude - 1) - 1;  // reaches -2^63 without overflow
  } else {
    *s = static_cast<int64_t>(magnitude);
  }
  return errors::Ok();
}

// Only these exact spellings match, with no trimming or other case mixes. On an error `v` keeps
// its old value.
errors::Status ReadBool(const char* t, bool& v) {
  if (t == nullptr) {
    v = false;
    return errors::Ok();
  }
  std::string_view text(t);
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) {
      v = true;
      return errors::Ok();
    }
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) {
      v = false;
      return errors::Ok();
    }
  }
  return errors::Error("converting \"" + std::string(text) + "\" to bool: invalid syntax");
}

}  // namespace rowstore
