// Fuzzes the readers of time texts: the configuration's RFC 3339 and YAML
// stamps (timeutil), the AWS answers' forms (RFC 3339, epoch seconds, RFC 822
// dates) and the row store's (what the database prints; what it is sent).
// Reading must never crash, hang or leak, and every form reads back as the
// time it was written from:
// - a time in the years 1 to 9999, written in each form (in the local zone
//   the input chooses, at the precision the form keeps), reads back as that
//   time, by its own reader and by the others that take the form;
// - a text one reader takes, the others that take the same form read as
//   the same time; and the time read, written again, reads back as itself.
//
// The first byte chooses: even, the text after the second byte; odd, what
// follows describes a time and the database's zone offset. The second byte
// chooses the local zone.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/aws/awstime.h"
#include "pkg/rowstore/value.h"
#include "pkg/timeutil/timestamp.h"

namespace {

using timeutil::Time;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds.
constexpr int64_t kFirstSecond = -62135596800;
constexpr int64_t kLastSecond = 253402300799;

// Local zones as POSIX TZ texts (no zone files needed): offsets of whole
// hours, of half and quarter hours either side of UTC, and summer time.
constexpr const char* kZones[] = {"UTC0",
                                  "IST-5:30",
                                  "NST3:30",
                                  "XST-12:45",
                                  "CET-1CEST,M3.5.0,M10.5.0/3",
                                  "PST8PDT,M3.2.0,M11.1.0"};

void UseZone(const char* zone) {
  static const char* current = nullptr;
  if (current == zone) return;
  current = zone;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

bool InFourDigitYears(const timeutil::Civil& c) { return c.year >= 0 && c.year <= 9999; }

// `t` rounded down to a multiple of `step` nanoseconds.
Time Floor(Time t, int64_t step) {
  __int128 ns = t.time_since_epoch().count();
  __int128 q = ns / step;
  if (ns % step != 0 && ns < 0) --q;
  return Time(timeutil::Nanos(q * step));
}

void Same(const errors::Result<Time>& read, Time want) {
  if (!read.ok() || *read != want) std::abort();
}
void Same(const std::optional<Time>& read, Time want) {
  if (!read || *read != want) std::abort();
}

// What the database prints for a time stamp with zone in its ISO style:
// "2024-01-02 03:04:05.123456+05:30", the fraction's trailing zeros dropped
// (none for a whole second), the zone's minutes and seconds only when not 0.
std::string DatabaseText(Time t, int offset) {
  timeutil::Civil c = timeutil::InUtc(t + std::chrono::seconds(offset));
  std::string out = timeutil::DateAndTime(c, ' ');
  if (int micros = c.nanos / 1000; micros != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, "%06d", micros);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  int off = offset < 0 ? -offset : offset;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d", offset < 0 ? '-' : '+', off / 3600);
  out += zone;
  if (off % 3600 != 0) {
    std::snprintf(zone, sizeof zone, ":%02d", off / 60 % 60);
    out += zone;
    if (off % 60 != 0) {
      std::snprintf(zone, sizeof zone, ":%02d", off % 60);
      out += zone;
    }
  }
  return out;
}

// An HTTP date (RFC 822 as RFC 7231 writes it), in English whatever the locale.
std::string HttpDate(Time t) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timeutil::Civil c = timeutil::InUtc(t);
  int64_t days = timeutil::UnixSeconds(t) / 86400 - (timeutil::UnixSeconds(t) % 86400 < 0);
  int weekday = static_cast<int>(((days % 7) + 7) % 7);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday], c.day,
                kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
  return out;
}

// Every form of `t` (a time in the years 1 to 9999) reads back.
void FormsReadBack(Time t, int db_offset) {
  timeutil::Civil local = timeutil::InLocal(t);
  // The configuration's form, in the local zone: exact. A local year past
  // 9999 has five digits, which RFC 3339 has no room for.
  if (InFourDigitYears(local)) Same(timeutil::ParseTimestamp(timeutil::FormatRFC3339Nano(t)), t);

  // The AWS layer's own form: exact, in UTC; read by the AWS reader and the
  // configuration's.
  std::string aws_text = aws::FormatRfc3339(t);
  Same(aws::ParseAwsTime(aws_text), t);
  Same(timeutil::ParseTimestamp(aws_text), t);

  // Epoch seconds, to the millisecond: as a number and as the text of one
  // (services send times after 1970 only; a "-" is a date's), 9999's last
  // second with its fractions included (seed epoch_last_second_of_9999.bin).
  Time ms = Floor(t, 1000000);
  int64_t ms_count = static_cast<int64_t>(ms.time_since_epoch().count() / 1000000);
  if (ms_count <= kLastSecond * 1000 + 999) {
    Same(aws::FromEpochSeconds(aws::ToEpochSeconds(ms)), ms);
    Same(aws::FromEpochSeconds(static_cast<double>(ms_count) / 1000), ms);
  }
  if (ms_count >= 0 && ms_count <= kLastSecond * 1000 + 999) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms_count / 1000),
                  static_cast<long long>(ms_count % 1000));
    Same(aws::ParseAwsTime(text), ms);
    if (ms_count % 1000 == 0) Same(aws::ParseAwsTime(std::to_string(ms_count / 1000)), ms);
  }
  // HTTP dates, to the second.
  Same(aws::ParseAwsTime(HttpDate(t)), Floor(t, 1000000000));

  // The row store keeps microseconds: what it sends reads as that time, and
  // what the database prints of it in any zone reads back.
  Time micros = Floor(t, 1000);
  Same(timeutil::ParseTimestamp(rowstore::FormatTime(t)), micros);
  Same(aws::ParseAwsTime(rowstore::FormatTime(t)), micros);
  if (InFourDigitYears(timeutil::InUtc(t + std::chrono::seconds(db_offset)))) {
    Same(rowstore::ParseTime(DatabaseText(micros, db_offset)), micros);
  }
}

// A text: where readers take it, they agree, and what they read reads back.
void Text(std::string_view text) {
  auto stamp = timeutil::ParseTimestamp(text);
  auto again = timeutil::ParseTimestamp(text);
  if (stamp.ok() != again.ok() || (stamp.ok() && *stamp != *again)) std::abort();
  auto aws_time = aws::ParseAwsTime(std::string(text));
  auto db_time = rowstore::ParseTime(text);
  if (stamp.ok()) {
    // Every text the configuration takes holds a date's "-", which the AWS
    // reader hands to it.
    Same(aws_time, *stamp);
    if (db_time.ok() && *db_time != *stamp) std::abort();
    // Fraction digits past the ninth count for nothing, as Go reads them.
    if (size_t dot = text.find('.'); dot != std::string_view::npos) {
      size_t end = text.find_first_not_of("0123456789", dot + 1);
      if (end == std::string_view::npos) end = text.size();
      if (end - dot - 1 > 9) {
        std::string nine = std::string(text.substr(0, dot + 10)) + std::string(text.substr(end));
        Same(timeutil::ParseTimestamp(nine), *stamp);
      }
    }
  }
  for (const auto& read : {stamp.ok() ? std::optional<Time>(*stamp) : std::nullopt, aws_time,
                           db_time.ok() ? std::optional<Time>(*db_time) : std::nullopt}) {
    if (!read) continue;
    // What was read, written again, reads back (at the precision the form
    // keeps) wherever it is a time of the years the forms hold.
    timeutil::Civil utc = timeutil::InUtc(*read);
    if (utc.year < 1 || utc.year > 9999) continue;
    std::string written = aws::FormatRfc3339(*read);
    Same(timeutil::ParseTimestamp(written), *read);
    Same(aws::ParseAwsTime(written), *read);
    Same(timeutil::ParseTimestamp(rowstore::FormatTime(*read)), Floor(*read, 1000));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  UseZone(kZones[data[1] % std::size(kZones)]);
  if (data[0] % 2 == 0) {
    Text(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    return 0;
  }
  FuzzedDataProvider in(data + 2, size - 2);
  int64_t seconds = in.ConsumeIntegralInRange<int64_t>(kFirstSecond, kLastSecond);
  int64_t nanos = in.ConsumeIntegralInRange<int64_t>(0, 999999999);
  // The database's zone: within a day either way, to the second.
  int db_offset = in.ConsumeIntegralInRange<int>(-86399, 86399);
  FormsReadBack(timeutil::FromUnix(seconds, nanos), db_offset);
  return 0;
}
