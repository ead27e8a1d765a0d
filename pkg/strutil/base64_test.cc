#include "pkg/strutil/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

// The standard form's refusals, each at the offset Go's encoding/base64
// (StdEncoding.DecodeString) names in its CorruptInputError, with the bytes
// of the whole quanta before it: a row for each of decodeQuantum's rules.
TEST(Base64Test, StandardFormRefusalsAtGosOffsets) {
  struct {
    std::string text;
    std::optional<size_t> bad_at;  // none: read
    std::string decoded;           // read, or read before the fault
  } cases[] = {
      {"", {}, ""},
      {"\n", {}, ""},
      {"YWI=\n", {}, "ab"},
      {"Y\nW\r\nI=", {}, "ab"},
      {"YQ=\n=", {}, "a"},
      // A byte outside the alphabet: its own offset.
      {"YW*j", 2, ""},
      {"YWJj!", 4, "abc"},
      // "=" in a quantum of fewer than two sextets: its own offset.
      {"====", 0, ""},
      {"Y===", 1, ""},
      {"YWJj\n=", 5, "abc"},
      // A "=" after two sextets, then a byte that is not "=": the offset of
      // the byte before that one (the "=", or a line end after it).
      {"+g=x", 2, ""},
      {"YQ=Q", 2, ""},
      {"YQ=*", 2, ""},
      {"YQ=\nQ", 3, ""},
      // A "=" after two sextets, then the end: the text's length.
      {"YQ=", 3, ""},
      {"YQ=\n", 4, ""},
      // Bytes after the padding: the first of them (line ends skipped), the
      // padded quantum read.
      {"YQ==YQ==", 4, "a"},
      {"YWI=YQ==", 4, "ab"},
      {"YQ==\nx", 5, "a"},
      {"YWJjZA=====", 8, "abcd"},
      // A last quantum of one to three sextets: the length less its sextets
      // (where it starts, unless line ends stand inside it).
      {"Y", 0, ""},
      {"YWI", 0, ""},
      {"YWJjZ", 4, "abc"},
      {"YWJjZA", 4, "abc"},
      {"YWJj\nZA", 5, "abc"},
      {"YWJjZ\nA", 5, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    size_t bad_at = 99;
    const bool read = Base64Unescape(c.text, &out, &bad_at);
    EXPECT_EQ(read, !c.bad_at);
    if (c.bad_at) {
      EXPECT_EQ(bad_at, *c.bad_at);
    }
    EXPECT_EQ(out, c.decoded);
  }
}

}  // namespace
}  // namespace strutil
