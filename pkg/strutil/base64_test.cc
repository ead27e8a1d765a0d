#include "pkg/strutil/base64.h"

#include <gtest/gtest.h>

namespace strutil {
namespace {

// The standard form is covered through files::ToBase64 / FromBase64; here the
// URL-safe, unpadded form and the two side by side.
TEST(Base64Test, WebSafeFormRoundTripsAndRefusesOtherBytes) {
  struct {
    std::string bytes, standard, web_safe;
  } cases[] = {{"", "", ""},
               {"a", "YQ==", "YQ"},
               {"ab", "YWI=", "YWI"},
               {"abc", "YWJj", "YWJj"},
               {"\xfb\xff\xbf", "+/+/", "-_-_"},
               {"\xfb\xff", "+/8=", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Escape(c.bytes), c.standard);
    EXPECT_EQ(WebSafeBase64Escape(c.bytes), c.web_safe);
    std::string back;
    ASSERT_TRUE(WebSafeBase64Unescape(c.web_safe, &back)) << c.web_safe;
    EXPECT_EQ(back, c.bytes);
  }
  for (const char* bad : {"Y", "YWJjZ", "YQ==", "+/8", "YW\nI", "YW I"}) {
    std::string out;
    EXPECT_FALSE(WebSafeBase64Unescape(bad, &out)) << bad;
  }
}

}  // namespace
}  // namespace strutil
