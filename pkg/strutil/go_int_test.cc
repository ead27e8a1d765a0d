/*
 * Tables of texts pin what the integer and boolean parsers accept, the values they give and the
 * error texts of GoAtoi. Base 0 is tested apart from fixed bases because only it reads prefixes
 * and underscores. The rows include both sides of the int64 and uint64 limits, where an overflow
 * check is easiest to get wrong.
 */
#include "pkg/strutil/go_int.h"

#include <gtest/gtest.h>

namespace strutil {
namespace {

// "08" fails because the leading 0 selects octal, where 8 is no digit, while "0x1F90" is 4096 +
// 3840 + 144 = 8080. A sign comes before the prefix, as in "-0x10".
TEST(ParseGoIntTest, BaseZeroReadsPrefixesAndUnderscores) {
  const struct {
    const char* text;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0x1F90", true, 8080},
      {"0X1f90", true, 8080},
      {"010", true, 8},
      {"0o17", true, 15},
      {"0b101", true, 5},
      {"-42", true, -42},
      {"+7", true, 7},
      {"-0x10", true, -16},
      {"0", true, 0},
      {"1_000", true, 1000},
      {"_1", false, 0},
      {"1_", false, 0},
      {"0x_1F", true, 31},
      {"0x1__F", false, 0},
      {"08", false, 0},
      {"0x", false, 0},
      {"0b2", false, 0},
      {"12a", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775808", true, INT64_MIN},
      {"-9223372036854775809", false, 0},
      {"0x7fffffffffffffff", true, INT64_MAX},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // No accepted row yields -1, so finding it afterwards proves that a refusal wrote nothing.
    int64_t got = -1;
    EXPECT_EQ(ParseGoInt(c.text, 0, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    } else {
      EXPECT_EQ(got, -1) << c.text << ": a refused text leaves the target";
    }
  }
}

// With a fixed base a leading 0 is just a digit, so "0123" is 123, and the "x" of "0xff" is
// refused even in base 16. "zz" is 35 * 36 + 35 = 1295. Bases 1 and 37 lie just outside the valid
// range of 2 to 36.
TEST(ParseGoIntTest, FixedBaseHasNoPrefixesNorUnderscores) {
  const struct {
    const char* text;
    int base;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0123", 10, true, 123}, {"-17", 10, true, -17}, {"0x10", 10, false, 0},
      {"1_000", 10, false, 0}, {"ff", 16, true, 255},  {"FF", 16, true, 255},
      {"0xff", 16, false, 0},  {"zz", 36, true, 1295}, {"12", 2, false, 0},
      {"1", 1, false, 0},      {"1", 37, false, 0},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    EXPECT_EQ(ParseGoInt(c.text, c.base, &got), c.ok) << c.text << " base " << c.base;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(ParseGoUintTest, WholeRangeAndNoSign) {
  uint64_t u = 0;
  EXPECT_TRUE(ParseGoUint("18446744073709551615", 0, &u));
  EXPECT_EQ(u, UINT64_MAX);
  // Sixteen f digits fill 64 bits exactly, and the underscores between them add nothing to the
  // value.
  EXPECT_TRUE(ParseGoUint("0xffff_ffff_ffff_ffff", 0, &u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(ParseGoUint("18446744073709551616", 0, &u));
  // Even "+1" is refused: signs are handled only in the signed parser, and here they are simply
  // not digits.
  EXPECT_FALSE(ParseGoUint("-1", 0, &u));
  EXPECT_FALSE(ParseGoUint("+1", 0, &u));
  EXPECT_FALSE(ParseGoUint("", 10, &u));
}

TEST(GoAtoiTest, GoErrorTexts) {
  const struct {
    std::string text;
    bool ok;
    int64_t want;
    std::string error;
  } cases[] = {
      {"5432", true, 5432, ""},
      {"-1", true, -1, ""},
      {"+08", true, 8, ""},
      {"x", false, 0, R"(strconv.Atoi: parsing "x": invalid syntax)"},
      {"0x10", false, 0, R"(strconv.Atoi: parsing "0x10": invalid syntax)"},
      {" 1", false, 0, R"(strconv.Atoi: parsing " 1": invalid syntax)"},
      {"", false, 0, R"(strconv.Atoi: parsing "": invalid syntax)"},
      {"-", false, 0, R"(strconv.Atoi: parsing "-": invalid syntax)"},
      {"99999999999999999999", false, 0,
       R"(strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {"9223372036854775808", false, 0,
       R"(strconv.Atoi: parsing "9223372036854775808": value out of range)"},
      // As in Go, the first fault met decides.
      {"99999999999999999999x", false, 0,
       R"(strconv.Atoi: parsing "99999999999999999999x": value out of range)"},
      {"1\"\n", false, 0, R"(strconv.Atoi: parsing "1\"\n": invalid syntax)"},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    std::string error;
    EXPECT_EQ(GoAtoi(c.text, &got, &error), c.ok) << c.text;
    // Accepted rows expect an empty string, so this also checks that success leaves the error text
    // alone.
    EXPECT_EQ(error, c.error) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  int64_t got = 0;
  EXPECT_FALSE(GoAtoi("y", &got));  // the text is optional
}

TEST(ParseGoBoolTest, TheTextsGoAccepts) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    // Starts as the opposite of the expected value, so the check fails if the parser returns true
    // without storing a result.
    bool b = false;
    EXPECT_TRUE(ParseGoBool(t, &b) && b) << t;
  }
  for (const char* t : {"0", "f", "F", "false", "FALSE", "False"}) {
    bool b = true;
    EXPECT_TRUE(ParseGoBool(t, &b) && !b) << t;
  }
  // Matching is against fixed spellings, not case-insensitive, so "tRUE" is refused although
  // "true", "TRUE" and "True" pass.
  for (const char* t : {"yes", "tRUE", "on", ""}) {
    bool b;
    EXPECT_FALSE(ParseGoBool(t, &b)) << t;
  }
}

}  // namespace
}  // namespace strutil
