#include "pkg/timeutil/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace timeutil {
namespace {

class ZoneTest : public ::testing::Test {
 protected:
  void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// Every stamp reads and writes back as it was, across the years the files
// carry: Go's zero time, both ends of 64-bit nanoseconds and year 9999.
TEST_F(ZoneTest, StampsOfEveryYearRoundTripExactly) {
  Zone("UTC");
  const struct {
    const char* text;
    int64_t unix_seconds;
    int nanos;
  } cases[] = {
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"0001-01-01T00:00:00.000000001Z", -62135596800, 1},
      {"1677-09-21T00:12:43.145224191Z", -9223372037, 145224191},
      {"1677-09-21T00:12:43.145224192Z", -9223372037, 145224192},
      {"1969-12-31T23:59:59.5Z", -1, 500000000},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2262-04-11T23:47:16.854775807Z", 9223372036, 854775807},
      {"2262-04-11T23:47:16.854775808Z", 9223372036, 854775808},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseTimestamp(c.text);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    EXPECT_EQ(*t, FromUnix(c.unix_seconds, c.nanos));
    EXPECT_EQ(UnixSeconds(*t), c.unix_seconds);
    EXPECT_EQ(InUtc(*t).nanos, c.nanos);
    EXPECT_EQ(FormatRFC3339Nano(*t), c.text);
  }
  EXPECT_EQ(*ParseTimestamp("0001-01-01T00:00:00Z"), kZeroTime);
}

// Differences and order are exact over the whole range.
TEST(TimeTest, ComparesAndSubtractsAcrossTheRange) {
  Time zero = *ParseTimestamp("0001-01-01T00:00:00Z");
  Time last = *ParseTimestamp("9999-12-31T23:59:59.999999999Z");
  EXPECT_LT(zero, last);
  EXPECT_LT(zero, FromUnix(0));
  // 3,652,059 days of 86,400 s, less one nanosecond.
  const __int128 span = static_cast<__int128>(3652059) * 86400 * 1000000000 - 1;
  EXPECT_TRUE((last - zero).count() == span);
  EXPECT_EQ(zero + (last - zero), last);
  EXPECT_GT(last - std::chrono::hours(1), zero + std::chrono::hours(1));
}

// The calendar parts are defined for any value the type holds, however far
// out: held at the ends of 64-bit seconds.
TEST(TimeTest, CalendarPartsOfFarTimesAreDefined) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  Civil top = InUtc(FromUnix(kMax));
  EXPECT_EQ(top.year, 292277026596);
  EXPECT_EQ(DateAndTime(top), "292277026596-12-04T15:30:07");
  EXPECT_EQ(DateAndTime(InUtc(Time::max())), "292277026596-12-04T15:30:07");
  EXPECT_EQ(UnixSeconds(Time::min()), kMin);
  EXPECT_EQ(DateAndTime(InUtc(FromUnix(kMin))), "-292277022657-01-27T08:29:52");
  EXPECT_EQ(DateAndTime(InUtc(*ParseTimestamp("0000-03-01T00:00:00Z")), ' '),
            "0000-03-01 00:00:00");
  EXPECT_EQ(DateAndTime(InUtc(FromUnix(-62135596800 - 86400 * (366 + 365)))),
            "-0001-01-01T00:00:00");
  // Rounded towards the past before 1970.
  EXPECT_EQ(UnixSeconds(FromUnix(0, -1)), -1);
  EXPECT_EQ(InUtc(FromUnix(0, -1)).nanos, 999999999);
  EXPECT_EQ(NanoFraction(0), "");
  EXPECT_EQ(NanoFraction(1), ".000000001");
  EXPECT_EQ(NanoFraction(250000000), ".25");
}

TEST_F(ZoneTest, LocalStampsCarryTheZonesOffsetAtThatInstant) {
  Zone("Europe/Berlin");
  Time t = *ParseTimestamp("2023-09-06T10:08:12.25Z");
  EXPECT_EQ(FormatRFC3339Nano(t), "2023-09-06T12:08:12.25+02:00");
  EXPECT_EQ(InLocal(t).zone, "CEST");
  EXPECT_EQ(FormatRFC3339Nano(*ParseTimestamp("2023-01-06T10:08:12Z")),
            "2023-01-06T11:08:12+01:00");
  EXPECT_EQ(*ParseTimestamp(FormatRFC3339Nano(t)), t);
  Time far = *ParseTimestamp("9999-06-30T21:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339Nano(far), "9999-06-30T23:59:59.999999999+02:00");
  EXPECT_EQ(*ParseTimestamp(FormatRFC3339Nano(far)), far);
  EXPECT_EQ(FormatRFC3339Nano(kZeroTime).substr(0, 11), "0001-01-01T");
  Zone("America/New_York");
  EXPECT_EQ(FormatRFC3339Nano(t), "2023-09-06T06:08:12.25-04:00");
  EXPECT_EQ(InLocal(t).zone, "EDT");
}

// A fraction of any length reads; its first nine digits are kept and the
// rest dropped, not rounded (a tenth digit of 9 does not carry into the
// nanoseconds, nor the nanoseconds into the next second).
TEST(TimeTest, FractionsBeyondNanosecondsKeepTheirFirstNineDigits) {
  const std::string many_nines = "2023-01-01T00:00:59." + std::string(40, '9') + "Z";
  const struct {
    std::string text;
    int second;
    int nanos;
  } cases[] = {
      {"2023-01-01T00:00:00.123456789Z", 0, 123456789},
      {"2023-01-01T00:00:00.1234567899Z", 0, 123456789},
      {"2023-01-01T00:00:00.0000000009Z", 0, 0},
      {"2023-01-01T00:00:00.1234567891234567891234567Z", 0, 123456789},
      {"2023-01-01T00:00:00.12345678900+01:00", 0, 123456789},
      {"2023-01-01 00:00:00.9876543210", 0, 987654321},
      {many_nines, 59, 999999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseTimestamp(c.text);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    Civil u = InUtc(*t);
    EXPECT_EQ(u.nanos, c.nanos);
    EXPECT_EQ(u.second, c.second);
    EXPECT_EQ(u.minute, 0);
  }
}

TEST(TimeTest, MalformedStampsAreRefused) {
  for (const char* text : {"", "2023-02-29", "2023-13-01", "2023-01-01T24:00:00Z",
                           "2023-01-01T00:60:00Z", "2023-01-01T00:00:00.Z", "2023-01-01T00:00:00X",
                           "99999-01-01", "2023-01-01T00:00:00+1:00"}) {
    auto t = ParseTimestamp(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_EQ(t.error().Message(), std::string("cannot parse \"") + text + "\" as a time");
  }
  EXPECT_TRUE(ParseTimestamp("2024-02-29").ok());
  EXPECT_TRUE(ParseTimestamp("2023-01-01 00:00:59").ok());
  EXPECT_TRUE(ParseTimestamp("2023-01-01t23:59:00-01:30").ok());
}

// Where a form has room for one digit or two: a stamp is read when a form it
// is written in takes it, RFC 3339 as Go's time.Parse(time.RFC3339Nano) reads
// it (an hour of one digit included) or the YAML 1.1 time stamp as PyYAML
// does (month, day and hour of one or two digits when a time follows, "t" or
// a blank before it, no zone; a bare date of two digits each). Each row
// quotes the two readers: Go's error or time, and PyYAML's value of
// "v: <text>" (a text where it is no time stamp).
TEST(TimeTest, DigitCountsAreTheForms) {
  const struct {
    const char* text;
    std::optional<int64_t> unix_seconds;  // none: refused
    const char* go;
    const char* pyyaml;
  } cases[] = {
      {"0000-1-1", {}, "cannot parse \"1-1\" as \"01\"", "a text"},
      {"2000-1-1T1:2:3Z", {}, "cannot parse \"1-1T1:2:3Z\" as \"01\"", "a text"},
      {"2000-01-1", {}, "cannot parse \"1\" as \"02\"", "a text"},
      {"2000-1-01", {}, "cannot parse \"1-01\" as \"01\"", "a text"},
      {"2000-01-01T00:0:00Z", {}, "cannot parse \"0:00Z\" as \"04\"", "a text"},
      {"2000-01-01T00:00:0Z", {}, "cannot parse \"0Z\" as \"05\"", "a text"},
      {"2000-01-01 00:00:0", {}, "cannot parse \" 00:00:0\" as \"T\"", "a text"},
      {"2000-1-1t1:2:03", {}, "cannot parse \"1-1t1:2:03\" as \"01\"", "a text"},
      {"2000-01-01T01:02:3.5Z", {}, "cannot parse \"3.5Z\" as \"05\"", "a text"},
      {"2000-01-01T00:00", {}, "cannot parse \"\" as \":\"", "a text"},
      {"2000-01-01T00:000:00Z", {}, "cannot parse \"0:00Z\" as \":\"", "a text"},
      {"2000-01-01T00:00:000Z", {}, "cannot parse \"0Z\" as \"Z07:00\"", "a text"},
      {"2000-011-01T00:00:00Z", {}, "cannot parse \"1-01T00:00:00Z\" as \"-\"", "a text"},
      {"0000-01-01", -62167219200, "cannot parse \"\" as \"T\"",
       "ValueError: year 0 is out of range"},
      {"2000-01-01", 946684800, "cannot parse \"\" as \"T\"", "date(2000, 1, 1)"},
      {"2000-01-01T1:02:03Z", 946688523, "2000-01-01 01:02:03 +0000 UTC",
       "datetime(2000, 1, 1, 1, 2, 3, tzinfo=utc)"},
      {"2000-1-1T1:02:03Z", 946688523, "cannot parse \"1-1T1:02:03Z\" as \"01\"",
       "datetime(2000, 1, 1, 1, 2, 3, tzinfo=utc)"},
      {"2000-1-1 1:02:03.5", 946688523, "cannot parse \"1-1 1:02:03.5\" as \"01\"",
       "datetime(2000, 1, 1, 1, 2, 3, 500000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " (Go: " + c.go + "; PyYAML: " + c.pyyaml + ")");
    auto t = ParseTimestamp(c.text);
    if (!c.unix_seconds) {
      EXPECT_EQ(t.ok() ? "read as " + std::to_string(UnixSeconds(*t)) : t.error().Message(),
                std::string("cannot parse \"") + c.text + "\" as a time");
    } else {
      ASSERT_TRUE(t.ok()) << t.error().Message();
      EXPECT_EQ(UnixSeconds(*t), *c.unix_seconds);
    }
  }
}

}  // namespace
}  // namespace timeutil
