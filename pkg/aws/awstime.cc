#include "pkg/aws/awstime.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace aws {

std::string FormatRfc3339(timeutil::Time t) {
  timeutil::Civil c = timeutil::InUtc(t);
  return timeutil::DateAndTime(c) + timeutil::NanoFraction(c.nanos) + "Z";
}

std::optional<timeutil::Time> FromEpochSeconds(double seconds) {
  // 0001-01-01T00:00:00Z to the last millisecond of 9999, fractions of its
  // last second included; the comparison also refuses NaN.
  if (!(seconds >= -62135596800.0 && seconds < 253402300800.0)) return std::nullopt;
  // Whole milliseconds, as the services send them, rounded from the
  // milliseconds themselves: scaled to nanoseconds first, a double has lost
  // the last digits (1714557600.25 would read as .249).
  int64_t ms = std::llround(seconds * 1000);
  // A fraction that rounds up into the year 10000 is past the range too.
  if (ms > int64_t{253402300799999}) return std::nullopt;
  return timeutil::Time(std::chrono::milliseconds(ms));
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
