#include "pkg/rowstore/value.h"

#include <charconv>
#include <cstdio>

namespace rowstore {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  std::snprintf(micros, sizeof micros, ".%06dZ", c.nanos / 1000);
  return timeutil::DateAndTime(c) + micros;
}

errors::Result<timeutil::Time> ParseTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  if (!Digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != ' ' && s[10] != 'T') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &se)) {
    return errors::Error("cannot read the time \"" + std::string(s) + "\"");
  }
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    int64_t scale = 100000000;
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  int offset_s = 0;
  if (pos < s.size()) {
    char sign = s[pos];
    int oh = 0, om = 0, os = 0;
    if ((sign != '+' && sign != '-') || !Digits(s, pos + 1, 2, &oh)) {
      return errors::Error("cannot read the time zone of \"" + std::string(s) + "\"");
    }
    pos += 3;
    if (pos < s.size() && s[pos] == ':') Digits(s, pos + 1, 2, &om), pos += 3;
    if (pos < s.size() && s[pos] == ':') Digits(s, pos + 1, 2, &os), pos += 3;
    offset_s = (oh * 3600 + om * 60 + os) * (sign == '-' ? -1 : 1);
  }
  sys_days day = year_month_day{year{y}, month{unsigned(mo)}, std::chrono::day{unsigned(d)}};
  return timeutil::FromSys(day) + hours{h} + minutes{mi} + seconds{se} + nanoseconds{frac_ns} -
         seconds{offset_s};
}

errors::Result<std::string> ParseByteaHex(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) {
    return errors::Error("cannot read a bytea value that is not in hex form");
  }
  std::string out;
  out.reserve((text.size() - 2) / 2);
  for (size_t i = 2; i < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return errors::Error("cannot read a bytea value: bad hex digit");
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

errors::Status ReadInteger(const char* t, bool is_signed, int64_t* s, uint64_t* u) {
  if (t == nullptr) {
    *s = 0;
    *u = 0;
    return errors::Ok();
  }
  std::string_view text(t);
  std::from_chars_result r;
  if (is_signed) {
    r = std::from_chars(text.data(), text.data() + text.size(), *s);
  } else {
    r = std::from_chars(text.data(), text.data() + text.size(), *u);
  }
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return errors::Error("cannot read the number \"" + std::string(text) + "\"");
  }
  return errors::Ok();
}

}  // namespace rowstore
