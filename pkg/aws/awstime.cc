#include "pkg/aws/awstime.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace aws {

std::string FormatRfc3339(timeutil::Time t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    char frac[32];
    snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

timeutil::Time FromEpochSeconds(double seconds) {
  auto ns = static_cast<long long>(seconds * 1e9 + (seconds >= 0 ? 0.5 : -0.5));
  // Whole milliseconds, as the services send them.
  ns = (ns / 1000000) * 1000000;
  return timeutil::Time(std::chrono::nanoseconds(ns));
}

double ToEpochSeconds(timeutil::Time t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::optional<timeutil::Time> ParseAwsTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double d = strtod(text.c_str(), &end);
  if (end && *end == '\0' && text.find('-') == std::string::npos) return FromEpochSeconds(d);
  auto iso = timeutil::ParseTimestamp(text);
  if (iso) return *iso;
  struct tm tm {};
  const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (rest) {
    time_t tt = timegm(&tm);
    return timeutil::Time(std::chrono::seconds(tt));
  }
  return std::nullopt;
}

}  // namespace aws
