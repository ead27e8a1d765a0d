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

}  // namespace
}  // namespace strutil
