#include "pkg/timeutil/timestamp.h"

#include <ctime>
#include <limits>
#include <ostream>

#include <fmt/format.h>

namespace timeutil {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr __int128 kNanosPerSecond = 1000000000;

bool ReadInt(std::string_view s, size_t& i, size_t min, size_t max, int* out) {
  size_t start = i;
  int v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < max) v = v * 10 + (s[i++] - '0');
  *out = v;
  return i - start >= min;
}

__int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The proleptic Gregorian date of a count of days since 1970-01-01, for any
// count of 64-bit seconds (days within about ±1.1e14): the usual era-of-400-
// years reckoning, in 64-bit arithmetic throughout.
void CivilFromDays(int64_t days, Civil& c) {
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;                                       // [0, 146096]
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
}

// `t` shifted by `offset` seconds, in calendar parts.
Civil Shifted(Time t, int offset, std::string zone) {
  Civil c;
  __int128 ns = t.time_since_epoch().count();
  __int128 secs = FloorDiv(ns, kNanosPerSecond);
  c.nanos = static_cast<int>(ns - secs * kNanosPerSecond);
  // Held to the range of 64-bit seconds; the offset (under a day) keeps the
  // sum within 128 bits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (secs < kMin || secs > kMax) {
    secs = secs < kMin ? kMin : kMax;
    c.nanos = 0;
  }
  secs += offset;
  __int128 days = FloorDiv(secs, kSecondsPerDay);
  int64_t in_day = static_cast<int64_t>(secs - days * kSecondsPerDay);
  CivilFromDays(static_cast<int64_t>(days), c);
  c.hour = static_cast<int>(in_day / 3600);
  c.minute = static_cast<int>(in_day / 60 % 60);
  c.second = static_cast<int>(in_day % 60);
  c.offset = offset;
  c.zone = std::move(zone);
  return c;
}

}  // namespace

Utc::time_point Utc::now() noexcept { return FromSys(std::chrono::system_clock::now()); }

void PrintTo(const Time& t, std::ostream* os) {
  Civil c = InUtc(t);
  *os << DateAndTime(c) << NanoFraction(c.nanos) << "Z";
}

int64_t UnixSeconds(Time t) {
  __int128 secs = FloorDiv(t.time_since_epoch().count(), kNanosPerSecond);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return secs < kMin ? kMin : secs > kMax ? kMax : static_cast<int64_t>(secs);
}

Civil InUtc(Time t) { return Shifted(t, 0, "UTC"); }

Civil InLocal(Time t) {
  std::time_t secs = UnixSeconds(t);
  std::tm local{};
  // localtime_r refuses years that do not fit the calendar record's int.
  if (::localtime_r(&secs, &local) == nullptr) return InUtc(t);
  return Shifted(t, static_cast<int>(local.tm_gmtoff), local.tm_zone ? local.tm_zone : "UTC");
}

std::string DateAndTime(const Civil& c, char separator) {
  // The sign apart, so that the padding counts digits only.
  std::string year = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
  return fmt::format("{}-{:02}-{:02}{}{:02}:{:02}:{:02}", year, c.month, c.day, separator, c.hour,
                     c.minute, c.second);
}

std::string NanoFraction(int nanos) {
  if (nanos == 0) return "";
  std::string frac = fmt::format(".{:09}", nanos);
  while (frac.back() == '0') frac.pop_back();
  return frac;
}

std::string FormatRFC3339Nano(Time t) {
  Civil local = InLocal(t);
  std::string out = DateAndTime(local) + NanoFraction(local.nanos);
  int off = local.offset;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

errors::Result<Time> ParseTimestamp(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return errors::Error("cannot parse \"" + std::string(s) + "\" as a time"); };
  size_t i = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!ReadInt(s, i, 4, 4, &y) || i >= s.size() || s[i++] != '-') return bad();
  const size_t month_at = i;
  if (!ReadInt(s, i, 1, 2, &mo) || i >= s.size() || s[i++] != '-') return bad();
  const size_t day_at = i;
  if (!ReadInt(s, i, 1, 2, &d)) return bad();
  long long frac_ns = 0;
  long offset = 0;
  // A bare date is YAML's, of two digits each; before a time YAML 1.1 takes
  // one for the month and day (and RFC 3339 an hour of one, as Go reads it),
  // but minutes and seconds have two in every form.
  if (i == s.size() && (day_at - month_at != 3 || i - day_at != 2)) return bad();
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return bad();
    ++i;
    if (!ReadInt(s, i, 1, 2, &h) || i >= s.size() || s[i++] != ':') return bad();
    if (!ReadInt(s, i, 2, 2, &mi) || i >= s.size() || s[i++] != ':') return bad();
    if (!ReadInt(s, i, 2, 2, &sec)) return bad();
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (i - start < 9) frac_ns = frac_ns * 10 + (s[i] - '0');
        ++i;
      }
      if (i == start) return bad();
      for (size_t n = i - start; n < 9; ++n) frac_ns *= 10;
    }
    if (i < s.size()) {
      if (s[i] == 'Z' && i + 1 == s.size()) {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        int sign = s[i++] == '-' ? -1 : 1;
        int oh, om;
        if (!ReadInt(s, i, 2, 2, &oh) || i >= s.size() || s[i++] != ':') return bad();
        if (!ReadInt(s, i, 2, 2, &om) || i != s.size()) return bad();
        offset = sign * (oh * 3600L + om * 60L);
      } else {
        return bad();
      }
    }
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  Time t = FromSys(sys_days(ymd));
  return t + hours(h) + minutes(mi) + seconds(sec) - seconds(offset) + nanoseconds(frac_ns);
}

}  // namespace timeutil
