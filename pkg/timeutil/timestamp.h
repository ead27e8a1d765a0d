// Points in time as the configuration files and the rows store them.
//
// `Time` counts nanoseconds since the Unix epoch in 128 bits. Sixty-four bits
// end in 1677 and 2262, and the files carry every year Go's time forms do:
// Go's zero time (0001-01-01T00:00:00Z) is what "config.yaml" and the token
// request hold for "no time", and year-9999 stamps are valid too. With 128
// bits, reading, comparing, subtracting and writing back any of them is exact
// and defined; the calendar parts below take the whole range as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace timeutil {

/// A count of nanoseconds wide enough for any year.
using Nanos = std::chrono::duration<__int128, std::nano>;

/// The clock of `Time`: the system's real-time clock (UTC, from the Unix
/// epoch) read into 128 bits. A clock of its own, so that the system clock's
/// 64-bit time points are converted on purpose (`FromSys`), and so
/// that the type's printing lives here.
struct Utc {
  using rep = __int128;
  using period = std::nano;
  using duration = Nanos;
  using time_point = std::chrono::time_point<Utc, Nanos>;
  static constexpr bool is_steady = false;
  static time_point now() noexcept;
};

/// A point in time.
using Time = Utc::time_point;

/// The system clock's time point `t` (any precision), exactly.
template <class D>
constexpr Time FromSys(std::chrono::sys_time<D> t) {
  return Time(std::chrono::duration_cast<Nanos>(t.time_since_epoch()));
}

/// Go's zero time, 0001-01-01T00:00:00Z.
inline constexpr Time kZeroTime = FromSys(std::chrono::sys_days(std::chrono::year(1) / 1 / 1));

/// A point in time in calendar parts, as a clock on the wall of `offset`
/// shows it.
struct Civil {
  int64_t year = 1970;
  int month = 1;  ///< 1-12
  int day = 1;    ///< 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanos = 0;             ///< [0, 1e9)
  int offset = 0;            ///< seconds east of UTC
  std::string zone = "UTC";  ///< the zone's abbreviation ("CEST")
};

/// `t` in UTC. Times beyond the range of 64-bit Unix seconds (about 292
/// billion years either way) are taken at that range's end.
Civil InUtc(Time t);
/// `t` in the local time zone, with the zone's offset at that instant (UTC
/// where the system's time zone rules cannot say).
Civil InLocal(Time t);

/// Whole seconds since the Unix epoch, rounded down (towards the past), held
/// to the range of int64.
int64_t UnixSeconds(Time t);
/// The time `seconds` + `nanos` after the Unix epoch.
constexpr Time FromUnix(int64_t seconds, int64_t nanos = 0) {
  return Time(Nanos(static_cast<__int128>(seconds) * 1000000000 + nanos));
}

/// "2006-01-02" `separator` "15:04:05" of `c`; years have at least four
/// digits, and those before year 0 a minus sign in front ("-0001").
std::string DateAndTime(const Civil& c, char separator = 'T');
/// "" for a whole second, else "." and the nanoseconds with trailing zeros
/// dropped (".5", ".000000001").
std::string NanoFraction(int nanos);

/// RFC 3339 with fractional seconds (trailing zeros dropped) in the local time
/// zone: "2023-09-06T12:08:12.5+02:00", or "...Z" when the local offset is 0.
std::string FormatRFC3339Nano(Time t);

/// Reads the time stamp forms YAML allows: "2006-01-02T15:04:05.999Z07:00",
/// with "t" or a blank for "T", without zone (UTC) or a bare date. Each text
/// is one a form it is written in takes, RFC 3339 as Go reads it or YAML
/// 1.1's time stamp: a bare date has two digits for the month and the day;
/// before a time they and the hour may have one; minutes and seconds have two.
errors::Result<Time> ParseTimestamp(std::string_view text);

/// "2006-01-02T15:04:05.999999999Z" of `t` in UTC, for test failure messages
/// (GoogleTest finds it by the clock's namespace).
void PrintTo(const Time& t, std::ostream* os);

}  // namespace timeutil
