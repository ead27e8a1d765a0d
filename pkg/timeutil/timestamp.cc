#include "pkg/timeutil/timestamp.h"

#include <ctime>

#include <fmt/format.h>

namespace timeutil {
namespace {

bool ReadInt(std::string_view s, size_t& i, size_t min, size_t max, int* out) {
  size_t start = i;
  int v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < max) v = v * 10 + (s[i++] - '0');
  *out = v;
  return i - start >= min;
}

}  // namespace

std::string FormatRFC3339Nano(Time t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto nanos = (t - secs).count();
  std::time_t tt = secs.time_since_epoch().count();
  std::tm local{};
  ::localtime_r(&tt, &local);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = local.tm_gmtoff;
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
  if (!ReadInt(s, i, 1, 2, &mo) || i >= s.size() || s[i++] != '-') return bad();
  if (!ReadInt(s, i, 1, 2, &d)) return bad();
  long long frac_ns = 0;
  long offset = 0;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return bad();
    ++i;
    if (!ReadInt(s, i, 1, 2, &h) || i >= s.size() || s[i++] != ':') return bad();
    if (!ReadInt(s, i, 1, 2, &mi) || i >= s.size() || s[i++] != ':') return bad();
    if (!ReadInt(s, i, 1, 2, &sec)) return bad();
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
  Time t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
  return t + nanoseconds(frac_ns);
}

}  // namespace timeutil
