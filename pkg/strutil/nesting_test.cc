#include "pkg/strutil/nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace strutil {
namespace {

TEST(JsonDeeperThanTest, CountsArraysAndObjectsOutsideStrings) {
  const struct {
    std::string text;
    size_t limit;
    bool deeper;
  } cases[] = {
      {"", 0, false},
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {"[{}]", 1, true},
      {"[{}]", 2, false},
      {"[[],[],{}]", 2, false},  // siblings are not deeper
      {std::string(512, '[') + std::string(512, ']'), 512, false},
      {std::string(513, '[') + std::string(513, ']'), 512, true},
      {"[\"[[[\"]", 1, false},         // brackets in a string
      {"[\"\\\"[[[\"]", 1, false},     // after an escaped quote, still in the string
      {"[\"\\\\\",[[]]]", 2, true},    // an escaped backslash ends before the quote
      {"{\"a\\u005b\":{}}", 1, true},  // an escape is no bracket, the value is one
      {"]]]][[", 1, true},             // closers before openers take nothing off
      {"[\"[[[", 1, false},            // an unterminated string ends the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonDeeperThan(c.text, c.limit), c.deeper) << c.text << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace strutil
