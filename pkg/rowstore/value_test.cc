/*
 * Pins down which texts the member codecs take, what they read them as, and the exact message of a
 * refusal. Integer reads go through ReadAs, which folds the value or the error of Codec<I>::Read
 * into one string, so a single table can hold good and bad inputs side by side. Booleans go
 * through Codec<bool>, and times through ParseTime and then FormatTime, so that a zone offset
 * shows up as shifted UTC text. A refusal must also leave the integer or boolean member untouched,
 * which is why those members start out with a telling value. No database takes part; the inputs
 * are literals.
 */
#include "pkg/rowstore/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rowstore {
namespace {

// One text read into a member of type I: its value, or the error's text.
template <class I>
std::string ReadAs(const char* text) {
  // No row of the integer table expects 42, so a read that reported success without storing
  // anything would fail its comparison as well.
  I v = 42;  // a failed read leaves the member as it was
  auto st = Codec<I>::Read(text, v);
  // The suffix lets the text comparison catch a refusal that still wrote to the member: the got
  // string would then end in " (member changed)", which no expected text does.
  if (!st.ok()) return st.error().Message() + (v == 42 ? "" : " (member changed)");
  // The cast keeps the member's signedness: the largest uint64_t, 18446744073709551615, would
  // print as -1 if it went through int64_t.
  if constexpr (std::is_signed_v<I>) {
    return std::to_string(static_cast<int64_t>(v));
  } else {
    return std::to_string(static_cast<uint64_t>(v));
  }
}

// Each bound of each width on both sides: the last value that fits reads as
// itself, the next one is refused, never cut to the member's width.
TEST(IntegerCodecTest, ValuesOutsideTheMembersRangeAreRefused) {
  struct Case {
    std::string got, want;
  };
  // The reads run while the table is built, so each row holds two finished strings. The type in
  // the message follows from the ReadAs instantiation. A minus sign is understood for unsigned
  // members too: "-1" is a number out of range and "-0" is 0, while a lone "-" read as int32 is
  // invalid syntax.
  const std::vector<Case> cases = {
      {ReadAs<int8_t>("127"), "127"},
      {ReadAs<int8_t>("128"), "converting \"128\" to int8: value out of range"},
      {ReadAs<int8_t>("-128"), "-128"},
      {ReadAs<int8_t>("-129"), "converting \"-129\" to int8: value out of range"},
      {ReadAs<uint8_t>("255"), "255"},
      {ReadAs<uint8_t>("256"), "converting \"256\" to uint8: value out of range"},
      {ReadAs<int16_t>("32767"), "32767"},
      {ReadAs<int16_t>("32768"), "converting \"32768\" to int16: value out of range"},
      {ReadAs<int16_t>("70000"), "converting \"70000\" to int16: value out of range"},
      {ReadAs<int16_t>("-32768"), "-32768"},
      {ReadAs<int16_t>("-32769"), "converting \"-32769\" to int16: value out of range"},
      {ReadAs<uint16_t>("65535"), "65535"},
      {ReadAs<uint16_t>("65536"), "converting \"65536\" to uint16: value out of range"},
      {ReadAs<int32_t>("2147483647"), "2147483647"},
      {ReadAs<int32_t>("2147483648"), "converting \"2147483648\" to int32: value out of range"},
      {ReadAs<int32_t>("-2147483648"), "-2147483648"},
      {ReadAs<int32_t>("-2147483649"), "converting \"-2147483649\" to int32: value out of range"},
      {ReadAs<uint32_t>("4294967295"), "4294967295"},
      {ReadAs<uint32_t>("4294967296"), "converting \"4294967296\" to uint32: value out of range"},
      {ReadAs<uint32_t>("0"), "0"},
      {ReadAs<uint32_t>("-1"), "converting \"-1\" to uint32: value out of range"},
      {ReadAs<int64_t>("9223372036854775807"), "9223372036854775807"},
      {ReadAs<int64_t>("9223372036854775808"),
       "converting \"9223372036854775808\" to int64: value out of range"},
      {ReadAs<int64_t>("-9223372036854775808"), "-9223372036854775808"},
      {ReadAs<int64_t>("-9223372036854775809"),
       "converting \"-9223372036854775809\" to int64: value out of range"},
      {ReadAs<uint64_t>("18446744073709551615"), "18446744073709551615"},
      {ReadAs<uint64_t>("18446744073709551616"),
       "converting \"18446744073709551616\" to uint64: value out of range"},
      {ReadAs<uint64_t>("-1"), "converting \"-1\" to uint64: value out of range"},
      {ReadAs<uint64_t>("-9223372036854775809"),
       "converting \"-9223372036854775809\" to uint64: value out of range"},
      // The sign spellings Go reads; anything else is no number.
      {ReadAs<int32_t>("+7"), "7"},
      {ReadAs<uint32_t>("-0"), "0"},
      {ReadAs<int32_t>(""), "converting \"\" to int32: invalid syntax"},
      {ReadAs<int32_t>("-"), "converting \"-\" to int32: invalid syntax"},
      {ReadAs<int32_t>("12a"), "converting \"12a\" to int32: invalid syntax"},
      {ReadAs<int32_t>(" 1"), "converting \" 1\" to int32: invalid syntax"},
      {ReadAs<int32_t>("1.0"), "converting \"1.0\" to int32: invalid syntax"},
      {ReadAs<int32_t>("0x10"), "converting \"0x10\" to int32: invalid syntax"},
      {ReadAs<int32_t>(nullptr), "0"},  // NULL
  };
  // The index counts from 0, so case 1 is "128" read as int8. EXPECT lets the rows after a
  // mismatch be compared too.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(BoolCodecTest, ReadsGoSpellingsAndRefusesOthers) {
  // Words are taken in three letter cases: all lower, all upper and a capital first letter.
  // "tRUE", further down, is refused although its letters match.
  for (const char* yes : {"t", "T", "true", "TRUE", "True", "1"}) {
    // Starts as the opposite of what is expected, as in the next loop, so a read that succeeds
    // without storing is noticed.
    bool v = false;
    ASSERT_TRUE(Codec<bool>::Read(yes, v).ok()) << yes;
    EXPECT_TRUE(v) << yes;
  }
  for (const char* no : {"f", "F", "false", "FALSE", "False", "0"}) {
    bool v = true;
    ASSERT_TRUE(Codec<bool>::Read(no, v).ok()) << no;
    EXPECT_FALSE(v) << no;
  }
  for (const char* bad : {"tomato", "yes", "", "tRUE", "2"}) {
    // Starts as true because a refusal that reset the member to false, the value NULL gives, would
    // go unseen from false.
    bool v = true;
    auto st = Codec<bool>::Read(bad, v);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().Message(), "converting \"" + std::string(bad) + "\" to bool: invalid syntax");
    EXPECT_TRUE(v) << "a refused text left the member as it was";
  }
  // NULL is a successful read that overwrites the member, unlike the empty text above, which is
  // refused.
  bool v = true;
  ASSERT_TRUE(Codec<bool>::Read(nullptr, v).ok());
  EXPECT_FALSE(v);
}

TEST(TimeTextTest, ReadsTheServersFormsAndWritesUtc) {
  auto t = ParseTime("2024-01-02 03:04:05.123456+00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatTime(*t), "2024-01-02T03:04:05.123456Z");
  // The offset is taken off the clock reading to reach UTC: 05:04:05 at +02 is 03:04:05. The
  // missing fraction is written as six zeros.
  EXPECT_EQ(FormatTime(*ParseTime("2024-01-02 05:04:05+02")), "2024-01-02T03:04:05.000000Z");
  EXPECT_EQ(FormatTime(*ParseTime("2024-01-02 03:04:05")), "2024-01-02T03:04:05.000000Z");
  EXPECT_EQ(FormatTime(*ParseTime("2024-01-02 08:34:05+05:30")), "2024-01-02T03:04:05.000000Z");
  // The sign counts even with zero hours and minutes: taking off minus 15 seconds moves 03:04:05
  // on to 03:04:20.
  EXPECT_EQ(FormatTime(*ParseTime("2024-01-02 03:04:05-00:00:15")), "2024-01-02T03:04:20.000000Z");
  EXPECT_EQ(FormatTime(*ParseTime("2024-02-29 23:59:59.999999+00")), "2024-02-29T23:59:59.999999Z");
  EXPECT_FALSE(ParseTime("yesterday").ok());
  // What FormatTime writes reads back.
  EXPECT_EQ(*ParseTime(FormatTime(*t)), *t);
  // Go's zero time and the last microsecond of year 9999, both outside 64-bit
  // nanoseconds.
  EXPECT_EQ(*ParseTime("0001-01-01 00:00:00+00"), timeutil::kZeroTime);
  EXPECT_EQ(FormatTime(timeutil::kZeroTime), "0001-01-01T00:00:00.000000Z");
  EXPECT_EQ(FormatTime(*ParseTime("9999-12-31 23:59:59.999999+00")), "9999-12-31T23:59:59.999999Z");
  // The year limits apply to the UTC instant, not to the written date. Here 01:00 less one hour is
  // exactly the first allowed instant; in the table below, 23:00 at -01 on the last day of 9999
  // falls into year 10000 and is refused.
  EXPECT_EQ(FormatTime(*ParseTime("0001-01-01 01:00:00+01:00")), "0001-01-01T00:00:00.000000Z");
}

// A text that names no instant is refused whole, never read as a nearby one.
TEST(TimeTextTest, TextsThatNameNoTimeAreRefused) {
  // The field what is the middle of the message. A bad date, clock or fraction gives "the time", a
  // bad zone gives "the time zone of", and a well-formed text whose UTC instant leaves years 1 to
  // 9999 gives "the time" again.
  struct Case {
    const char* text;
    const char* what;
  } cases[] = {
      {"2024-13-02 03:04:05+00", "the time"},      {"2024-00-02 03:04:05+00", "the time"},
      {"2023-02-29 03:04:05+00", "the time"},      {"2024-04-31 03:04:05+00", "the time"},
      {"2024-01-02 24:00:00+00", "the time"},      {"2024-01-02 03:60:05+00", "the time"},
      {"2024-01-02 03:04:60+00", "the time"},      {"2024-01-02 03:04:05.+00", "the time"},
      {"2024-01-02 03:04:05+00 BC", "the time zone of"},
      {"2024-01-02 03:04:05+00:xx", "the time zone of"},
      {"2024-01-02 03:04:05+00:3", "the time zone of"},
      {"2024-01-02 03:04:05+05:60", "the time zone of"},
      {"2024-01-02 03:04:05+24", "the time zone of"},
      {"2024-01-02 03:04:05+05:30:15:00", "the time zone of"},
      {"2024-01-02 03:04:05Zx", "the time zone of"},
      {"0000-12-31 23:59:59+00", "the time"},  // before year 1
      {"9999-12-31 23:00:00-01", "the time"},  // after year 9999
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    // The whole input is quoted even when just its zone is at fault, as in: cannot read the time
    // zone of "2024-01-02 03:04:05+24".
    EXPECT_EQ(t.error().Message(), std::string("cannot read ") + c.what + " \"" + c.text + "\"");
  }
}

}  // namespace
}  // namespace rowstore
