#include "pkg/aws/awstime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace aws {
namespace {

// Epoch seconds from an answer: exact to the millisecond over the years 1 to
// 9999 (the earlier ones beyond 64-bit nanoseconds), nothing outside them.
TEST(AwsTimeTest, EpochSecondsWithinTheYearsOneTo9999) {
  const struct {
    double seconds;
    const char* text;  // nullptr: refused
  } cases[] = {
      {1714557600.25, "2024-05-01T10:00:00.25Z"},
      {1714557600.123, "2024-05-01T10:00:00.123Z"},
      {-0.001, "1969-12-31T23:59:59.999Z"},
      {-62135596800.0, "0001-01-01T00:00:00Z"},
      {-62135596800.5, nullptr},
      {-9223372037.0, "1677-09-21T00:12:43Z"},
      {253402300799.0, "9999-12-31T23:59:59Z"},
      {253402300799.5, "9999-12-31T23:59:59.5Z"},
      {253402300799.999, "9999-12-31T23:59:59.999Z"},
      {253402300799.9996, nullptr},  // rounds to the year 10000
      {253402300800.0, nullptr},
      {1e300, nullptr},
      {-1e300, nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {std::nan(""), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto t = FromEpochSeconds(c.seconds);
    ASSERT_EQ(t.has_value(), c.text != nullptr);
    if (c.text) {
      EXPECT_EQ(FormatRfc3339(*t), c.text);
    }
  }
  EXPECT_FALSE(ParseAwsTime("1e300").has_value());
  EXPECT_EQ(FormatRfc3339(*ParseAwsTime("1714557600.25")), "2024-05-01T10:00:00.25Z");
  EXPECT_EQ(FormatRfc3339(*ParseAwsTime("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ToEpochSeconds(*ParseAwsTime("9999-12-31T23:59:59Z")), 253402300799.0);
}

}  // namespace
}  // namespace aws
