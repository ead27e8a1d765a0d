/*
 * Sends number texts through Parse and then through ReadUint64 or ReadInt64, and compares the
 * stored value or the exact error text. A table covers the bounds of both types and the values
 * just past them; a last step checks that null succeeds without a store.
 */
#include "pkg/cli/json_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace cli::json {
namespace {

// Each integer member's bounds on both sides, zero, and what is no integer
// of its kind: the value read, or the error.
TEST(JsonFieldsTest, IntegersWithinTheirBounds) {
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  // `is_unsigned` picks the reader, and only the expected value of that type is compared; the
  // other one is filler.
  const struct {
    const char* text;
    bool is_unsigned;
    std::uint64_t want_unsigned;
    std::int64_t want_signed;
    const char* error;  // "" when read
  } cases[] = {
      {"0", true, 0, 0, ""},
      {"1", true, 1, 0, ""},
      {"9223372036854775807", true, 9223372036854775807u, 0, ""},
      {"9223372036854775808", true, 9223372036854775808u, 0, ""},
      {"18446744073709551615", true, kU64Max, 0, ""},
      {"-1", true, 0, 0, "json: cannot unmarshal number into value of type uint64"},
      {"-9223372036854775808", true, 0, 0,
       "json: cannot unmarshal number into value of type uint64"},
      // Past 64 bits the parser refuses the number.
      {"18446744073709551616", true, 0, 0, "json: invalid number"},
      {"1.5", true, 0, 0, "json: cannot unmarshal number into value of type uint64"},
      {"\"1\"", true, 0, 0, "json: cannot unmarshal string into value of type uint64"},
      {"0", false, 0, 0, ""},
      {"-1", false, 0, -1, ""},
      {"9223372036854775807", false, 0, kI64Max, ""},
      {"-9223372036854775808", false, 0, kI64Min, ""},
      {"9223372036854775808", false, 0, 0,
       "json: cannot unmarshal number into value of type int64"},
      {"-9223372036854775809", false, 0, 0, "json: invalid number"},
      {"2.0", false, 0, 0, "json: cannot unmarshal number into value of type int64"},
      {"true", false, 0, 0, "json: cannot unmarshal bool into value of type int64"},
  };
  for (const auto& c : cases) {
    // The trace names the reader too, because texts such as "0" and "-1" occur once for each type.
    SCOPED_TRACE(std::string(c.text) + (c.is_unsigned ? " uint64" : " int64"));
    // Declared before `root` and inside the loop, so the document lives as long as the element
    // that refers to it.
    simdjson::dom::parser parser;
    auto root = Parse(parser, c.text);
    // A value the member held before: an error leaves it.
    std::uint64_t u = 42;
    std::int64_t i = 42;
    // A parse failure becomes the status, so both kinds of refusal share the checks below:
    // 18446744073709551616 stops in Parse, while 1.5 parses and stops in ReadUint64.
    errors::Status st = !root.ok()      ? errors::Status(root.error())
                        : c.is_unsigned ? ReadUint64(*root, &u)
                                        : ReadInt64(*root, &i);
    if (c.error[0] != '\0') {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
      // No row expects 42, so a store made before the failure would show up here.
      EXPECT_EQ(u, 42u);
      EXPECT_EQ(i, 42);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().Message();
    if (c.is_unsigned) {
      EXPECT_EQ(u, c.want_unsigned);
    } else {
      EXPECT_EQ(i, c.want_signed);
    }
  }
  // Null leaves either as it was.
  simdjson::dom::parser parser;
  auto null = Parse(parser, "null");
  ASSERT_TRUE(null.ok());
  // Values other than zero, so that a reader which reset its target on null would be caught.
  std::uint64_t u = 7;
  std::int64_t i = -7;
  EXPECT_TRUE(ReadUint64(*null, &u).ok());
  EXPECT_TRUE(ReadInt64(*null, &i).ok());
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(i, -7);
}

}  // namespace
}  // namespace cli::json
