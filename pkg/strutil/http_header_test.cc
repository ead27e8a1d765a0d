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
    if (!f) continue;
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->value, c.value);
  }
}

}  // namespace
}  // namespace strutil
