/*
 * Pins the exact text of the float formatters with tables of values and expected strings, covering
 * the default, plain and JSON forms for double and single precision. The rows cluster around the
 * points where a form switches between plain and exponent notation, and around values whose
 * shortest digits differ from their exact binary value. Results are compared as text, which is
 * what lets negative zero and NaN be told apart from other values.
 */
#include "pkg/strutil/go_float.h"

#include <limits>
#include <utility>

#include <gtest/gtest.h>

namespace strutil {
namespace {

TEST(GoFloatTextTest, ShortestDefaultForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {7, "7"},
      {0.1, "0.1"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {100000000.0, "1e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.25, "-2.25"},
      {1.2345678901234568e29, "1.2345678901234568e+29"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoFloatText(c.value), c.text) << c.text;
}

TEST(GoFloatTextTest, PlainFormNeverUsesAnExponent) {
  // Where the default form has no exponent, the plain form is the same text.
  for (double v : {0.0, -0.0, 3.0, 2.5, 123456.0, 0.0001}) {
    EXPECT_EQ(GoFloatPlainText(v), GoFloatText(v)) << v;
  }
  // Zeros pad the shortest digits, not the exact binary value. 1e23 has the single digit 1 and
  // exponent 23, so 24 integer digits are needed and 23 zeros follow, although the nearest double
  // is slightly below 1e23.
  const std::pair<double, const char*> padded[] = {{1e-7, "0.0000001"},
                                                   {1e20, "100000000000000000000"},
                                                   {1e23, "100000000000000000000000"},
                                                   {-1234567.5, "-1234567.5"}};
  for (const auto& [value, text] : padded) EXPECT_EQ(GoFloatPlainText(value), text);
  EXPECT_EQ(GoFloatPlainText(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

// Widening to double before formatting would break these rows: 0.7f would print the longer digits
// of the double nearest to it. 1234567.0f has exponent 6, the first that takes the exponent form,
// while 123456.0f has exponent 5 and stays plain.
TEST(GoFloatTextTest, SinglePrecisionUsesItsOwnShortestDigits) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.7f, "0.7"},
      {7.0f, "7"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1e6f, "1e+06"},
      {123456.0f, "123456"},
      {1234567.0f, "1.234567e+06"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {1.5e-7f, "1.5e-07"},
      {-2.25f, "-2.25"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e21f, "1e+21"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoFloat32Text(c.value), c.text) << c.text;
}

TEST(GoJsonFloatTest, DoublesAsThePlatformWritesThem) {
  // 1e-6 and 1e21 are the switch points: the lower is still plain, the upper already has an
  // exponent. 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself rounds to
  // ...992 before formatting.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-0.000025, "-0.000025"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.2345678901234568e29, "1.2345678901234568e+29"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the function appends and leaves earlier content in place.
    std::string out = "x";
    AppendGoJsonFloat(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
  }
}

TEST(GoJsonFloatTest, Float32InItsOwnShortestForm) {
  // The 1e-6f row needs the limit to be rounded to float as well. As a double, 1e-6f is slightly
  // below 1e-6 and would fall into the exponent form.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {19.99f, "19.99"},
      {1234567.891f, "1234567.9"},
      {16777216.0f, "16777216"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e20f, "100000000000000000000"},
      {1e21f, "1e+21"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-2.5f, "-2.5"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendGoJsonFloat32(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

}  // namespace
}  // namespace strutil
