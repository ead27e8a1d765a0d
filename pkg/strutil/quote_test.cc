#include "pkg/strutil/quote.h"

#include <gtest/gtest.h>

namespace strutil {
namespace {

TEST(QuoteTest, EscapesWhatWouldBreakTheLine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {std::string("\a\b\f\v", 4), R"("\a\b\f\v")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(EqualFoldTest, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("podName", "podNames"));
  EXPECT_FALSE(EqualFold("a", "b"));
  EXPECT_FALSE(EqualFold("[", "{"));  // 0x5b and 0x7b differ by the case bit but are not letters
  EXPECT_FALSE(EqualFold("Ã", "Ã©"));
}

}  // namespace
}  // namespace strutil
