/*
 * Checks version parsing and ordering through tables of literal text. The parsing tests compare
 * normalised output and exact error messages, while the ordering tests parse both sides of each
 * pair first and then use the comparison operators.
 */
#include "pkg/semver/version.h"

#include <gtest/gtest.h>

namespace semver {
namespace {

// Segments are stored as numbers, so "01.002.3" loses its leading zeros, and short forms come back
// padded to three segments.
TEST(ParseTest, NormalisesAcceptedForms) {
  const struct {
    const char* in;
    const char* normalised;
  } cases[] = {
      {"0.15.4", "0.15.4"},
      {"v0.15.4", "0.15.4"},
      {"1", "1.0.0"},
      {"1.0", "1.0.0"},
      {"01.002.3", "1.2.3"},
      {"1.2.3.4", "1.2.3.4"},
      {"0.15.4-rc1", "0.15.4-rc1"},
      {"0.15.4-rc.1-x~y", "0.15.4-rc.1-x~y"},
      {"0.15.4+build.7", "0.15.4+build.7"},
      {"v1.2-beta.2+meta", "1.2.0-beta.2+meta"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    EXPECT_EQ(v->String(), c.normalised) << c.in;
  }
}

// The message must repeat the input unchanged, blanks and a leading "v" included. The last entry
// fails because its first segment overflows 64 bits.
TEST(ParseTest, RejectsOtherText) {
  for (const char* in :
       {"", "v", "V1.0.0", "x1.0", "1..2", "1.", ".1", "1.2.3-", "1.2.3+", "1.2.3-rc..1",
        "1.2.3-rc_1", "1.2.3 ", " 1.2.3", "1.2.3beta", "1.2.3+a+b", "99999999999999999999.0.0"}) {
    auto v = Parse(in);
    ASSERT_FALSE(v.ok()) << '"' << in << '"';
    EXPECT_EQ(v.error().Message(), std::string("Malformed version: ") + in);
  }
}

TEST(CompareTest, OrdersVersions) {
  // Each pair: the first is lower than the second.
  const std::pair<const char*, const char*> lower[] = {
      {"0.15.4", "0.15.5"},
      {"0.15.4", "0.16.0"},
      {"0.15.4", "1.0"},
      {"0.9.0", "0.10.0"},
      {"1.2.3", "1.2.3.1"},
      {"0.15.4-rc1", "0.15.4"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-beta", "1.0.0-rc"},
  };
  for (const auto& [a, b] : lower) {
    auto va = Parse(a);
    auto vb = Parse(b);
    ASSERT_TRUE(va.ok() && vb.ok()) << a << " " << b;
    // Both directions are checked because the comparison has separate branches for the left and
    // the right side being shorter or numeric.
    EXPECT_LT(*va, *vb) << a << " < " << b;
    EXPECT_GT(*vb, *va) << b << " > " << a;
  }
}

TEST(CompareTest, EqualVersionsIgnoreFormAndMetadata) {
  const std::pair<const char*, const char*> equal[] = {
      {"0.15.4", "v0.15.4"}, {"0.15.4", "0.15.4+abc"},         {"1.0", "1.0.0"},
      {"1.2.3", "1.2.3.0"},  {"1.0.0-rc.1+x", "1.0.0-rc.1+y"},
  };
  for (const auto& [a, b] : equal) {
    auto va = Parse(a);
    auto vb = Parse(b);
    ASSERT_TRUE(va.ok() && vb.ok()) << a << " " << b;
    // Equality follows the ordering, so versions whose String() differs in metadata or in trailing
    // zero segments still match.
    EXPECT_EQ(*va, *vb) << a << " == " << b;
  }
}

}  // namespace
}  // namespace semver
