/*
 * Checks default filling on a record with one field of each supported sort: integer, floating
 * point, text, optional and list.
 */
#include "pkg/utils/defaults.h"

#include <gtest/gtest.h>

#include <string>

namespace utils {
namespace {

struct Rec {
  unsigned Count = 0;
  double Ratio = 0;
  std::string Name;
  std::optional<std::string> Mode;
  std::vector<int> List;
  // Has no declared default, so it must stay empty.
  std::string Untouched;
};

TEST(DefaultsTest, OnlyZeroFieldsAreFilled) {
  // "anon" is held as a character pointer and turned into a std::string when it is assigned.
  const Defaults<Rec> defaults = {
      Default(&Rec::Count, 60u), Default(&Rec::Ratio, 0.5), Default(&Rec::Name, "anon"),
      Default(&Rec::Mode, std::string("public")), Default(&Rec::List, std::vector<int>{1})};
  Rec zero;
  SetDefaults(zero, defaults);
  EXPECT_EQ(zero.Count, 60u);
  EXPECT_EQ(zero.Ratio, 0.5);
  EXPECT_EQ(zero.Name, "anon");
  EXPECT_EQ(zero.Mode, "public");
  EXPECT_EQ(zero.List, std::vector<int>{1});
  EXPECT_EQ(zero.Untouched, "");

  // Set values stay, an optional set to the empty text included.
  Rec set{5, 2.0, "n", std::string(""), {7, 8}, "u"};
  SetDefaults(set, defaults);
  EXPECT_EQ(set.Count, 5u);
  EXPECT_EQ(set.Ratio, 2.0);
  EXPECT_EQ(set.Name, "n");
  EXPECT_EQ(set.Mode, "");
  EXPECT_EQ(set.List, (std::vector<int>{7, 8}));
}

}  // namespace
}  // namespace utils
