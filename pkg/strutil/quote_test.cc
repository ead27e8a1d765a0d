/*
 * Compares each text helper with literal expected results, mostly from tables of cases, and prints
 * the input when one fails. The shell word test goes further and starts a real sh, so it depends
 * on the process runner and the current environment. Utf8CharLength is reached only through
 * DecodeUtf8 here.
 */
#include "pkg/strutil/quote.h"

#include <gtest/gtest.h>

#include "tests/process_runner.h"

namespace strutil {
namespace {

// The cases take each route through Quote: letter escapes, \xNN for other control bytes, and bytes
// from 0x80 on passed through. Raw strings show the backslashes as they appear in the output.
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

TEST(AsciiLowerTest, LowersAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower("Content-TYPE [Z@]"), "content-type [z@]");
  // Every byte of a multi-byte character is 0x80 or above, outside 'A' to 'Z', so the capital
  // letter C3 89 stays a capital.
  EXPECT_EQ(AsciiLower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 bytes untouched
}

TEST(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
  const struct {
    std::string in, from, to, out;
  } cases[] = {
      {"a%5Bb%5D%5B", "%5B", "[", "a[b%5D["},
      {"{x}/{x}", "{x}", "{x}{x}", "{x}{x}/{x}{x}"},  // a replacement is not searched again
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "z", "abc"},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) {
    // A copy, because ReplaceAll changes its argument in place and the table is const here.
    std::string s = c.in;
    ReplaceAll(s, c.from, c.to);
    EXPECT_EQ(s, c.out) << c.in << " " << c.from;
  }
}

TEST(ShellSingleQuoteTest, NothingInsideEndsTheQuoting) {
  EXPECT_EQ(ShellSingleQuote(""), "''");
  EXPECT_EQ(ShellSingleQuote("$(rm -rf /) `x` \\n"), "'$(rm -rf /) `x` \\n'");
  EXPECT_EQ(ShellSingleQuote("it's"), "'it'\\''s'");
}

TEST(ShellWordTest, QuotesOnlyWhatAShellWouldReadOtherwise) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Dev", "Dev"},
      {"a_b@c%d+e=f:g,h./i-9", "a_b@c%d+e=f:g,h./i-9"},
      {"", "''"},
      {"zel-acme labs", "'zel-acme labs'"},
      {"it's", "'it'\\''s'"},
      {"Dev; touch /tmp/pwned #", "'Dev; touch /tmp/pwned #'"},
      {"$HOME", "'$HOME'"},
      {"~", "'~'"},
      {"*", "'*'"},
      {"{a,b}", "'{a,b}'"},
      {"a\nb", "'a\nb'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellWord(c.in), c.out) << c.in;
    // A real shell reads the word back as the text, one argument.
    auto sh = testfixtures::RunProcess({"sh", "-c", "printf '%s|' " + ShellWord(c.in)},
                                       testfixtures::CurrentEnvironment());
    // printf repeats its format for each argument, so the "|" shows where arguments end: "zel-acme
    // labs" left unquoted would print "zel-acme|labs|".
    EXPECT_EQ(sh.out, c.in + "|") << c.in << sh.err;
  }
}

// Cases sit on both sides of the limits: C2 80 passes and C1 BF does not, ED 9F BF passes and ED
// A0 80 does not.
TEST(DecodeUtf8Test, WellFormedCharactersOnly) {
  const struct {
    std::string text;
    char32_t code;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xc2\x80", 0x80, 2, true},   // the smallest of two bytes
      {"\xc1\xbf", 0xc1, 1, false},  // overlong
      {"\xe2\x80\xa8", 0x2028, 3, true},
      {"\xe0\x9f\xbf", 0xe0, 1, false},         // overlong
      {"\xed\x9f\xbf", 0xd7ff, 3, true},        // below the surrogates
      {"\xed\xa0\x80", 0xed, 1, false},         // a surrogate
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},  // the last code point
      {"\xf4\x90\x80\x80", 0xf4, 1, false},     // beyond it
      {"\xe2\x80", 0xe2, 1, false},             // cut short
      {"\x80", 0x80, 1, false},                 // a continuation byte
      {"\xe2x\xa8", 0xe2, 1, false},
  };
  for (const auto& c : cases) {
    Utf8Char got = DecodeUtf8(c.text, 0);
    // For a malformed start the code is the first byte itself and the size 1, so a reader can step
    // over it.
    EXPECT_EQ(got.code, c.code) << c.text;
    EXPECT_EQ(got.size, c.size) << c.text;
    EXPECT_EQ(got.valid, c.valid) << c.text;
  }
}

}  // namespace
}  // namespace strutil
