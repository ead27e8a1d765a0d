/*
 * Checks the splitting of single header lines, then the gathering of a sequence of them. The parse
 * tests pass one line at a time and compare name and value; the last test feeds two answers into
 * one list to see which fields survive.
 */
#include "pkg/strutil/http_header.h"

#include <gtest/gtest.h>

namespace strutil {
namespace {

TEST(ParseHeaderLineTest, LowerCaseNameTrimmedValueAndNoFieldWithoutColon) {
  struct Case {
    std::string line;
    bool field;
    std::string name, value;
  } cases[] = {
      {"Content-Type: application/json\r\n", true, "content-type", "application/json"},
      {"X-Empty:\t \r\n", true, "x-empty", ""},
      {"Location: http://h:1/a b \r\n", true, "location", "http://h:1/a b"},
      {"\r\n", false, "", ""},
  };
  for (const auto& c : cases) {
    auto f = ParseHeaderLine(c.line);
    ASSERT_EQ(f.has_value(), c.field) << c.line;
    // A line rightly without a field stops here, as an empty optional must not be read through.
    if (!f) continue;
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->value, c.value);
  }
}

TEST(ParseHeaderLineTest, NameAsSentOnRequest) {
  auto f = ParseHeaderLine("X-Request-ID:  Ab-1 \r\n", HeaderNameCase::kAsSent);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->name, "X-Request-ID");
  EXPECT_EQ(f->value, "Ab-1");
  EXPECT_FALSE(ParseHeaderLine("\r\n", HeaderNameCase::kAsSent).has_value());
}

TEST(TakeHeaderLineTest, StatusLineStartsANewAnswer) {
  std::vector<std::pair<std::string, std::string>> h;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n",
                           "HTTP/1.1 200 OK\r\n", "ETag: \"a\"\r\n", "\r\n"}) {
    TakeHeaderLine(line, h);
  }
  // The second status line drops "X-Interim", and the blank lines have no colon, so one field
  // remains.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"etag", "\"a\""}));
}

}  // namespace
}  // namespace strutil
