#include "pkg/strutil/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace strutil {
namespace {

// The pieces of `fed` (fed as given, or a byte at a time), each with
// whether it ends its line.
std::vector<std::pair<std::string, bool>> Split(const std::vector<std::string>& fed, size_t max,
                                                bool bytewise = false) {
  std::vector<std::pair<std::string, bool>> got;
  LineSplitter s(
      [&](std::string&& piece, bool ends_line) {
        got.emplace_back(std::move(piece), ends_line);
        return true;
      },
      max);
  for (const auto& f : fed) {
    if (!bytewise) {
      s.Feed(f);
      continue;
    }
    for (char c : f) s.Feed(std::string_view(&c, 1));
  }
  s.Finish();
  return got;
}

std::vector<std::string> Texts(const std::vector<std::pair<std::string, bool>>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) out.push_back(p.first);
  return out;
}

TEST(LineSplitter, LinesWholeCarriageReturnsBeforeNewlinesDropped) {
  std::vector<std::string> got;
  LineSplitter s([&](std::string&& l) {
    got.push_back(l);
    return true;
  });
  std::string big(70000, 'y');
  s.Feed("a\r\nb");
  s.Feed("c\n\n" + big.substr(0, 100));
  s.Feed(big.substr(100) + "\nx\ry\rlast");
  s.Finish();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "bc", "", big, "x\ry\rlast"}));
  // A stream that ends in a lone "\r": it ended the last line.
  for (bool bytewise : {false, true}) {
    EXPECT_EQ(Texts(Split({"a\r"}, 0, bytewise)), std::vector<std::string>{"a"});
    EXPECT_EQ(Texts(Split({"a\nb\r\r"}, 0, bytewise)), (std::vector<std::string>{"a", "b\r"}));
  }
}

// With a longest piece, a longer line comes in pieces of that size; a "\r"
// that ends a piece is content unless the line ends right after it. The
// pieces do not depend on how the bytes were fed.
TEST(LineSplitter, LongLinesInPiecesNothingLost) {
  struct Case {
    std::vector<std::string> fed;
    std::vector<std::string> want;
  } cases[] = {
      {{"abcdefghij\n"}, {"abcd", "efgh", "ij"}},
      {{"abcdefgh\n"}, {"abcd", "efgh"}},
      {{"ab", "cdefg", "h", "i\nxy\n"}, {"abcd", "efgh", "i", "xy"}},
      {{"abc\r", "\n", "abcd\r\n"}, {"abc", "abcd"}},
      {{"abcd\r", "e\n"}, {"abcd", "\re"}},
      {{"abcd\r\r\n"}, {"abcd", "\r"}},
      {{"abcd\r", "\n"}, {"abcd"}},                  // the "\r" ended the line after all
      {{"abcdefgh", "ij"}, {"abcd", "efgh", "ij"}},  // the last line at the end
      {{"abcd\r"}, {"abcd"}},                        // ... and a lone "\r" after it
      {{"abcdefg\r"}, {"abcd", "efg"}},
  };
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      auto got = Split(c.fed, 4, bytewise);
      EXPECT_EQ(Texts(got), c.want) << ::testing::PrintToString(c.fed) << " bytewise " << bytewise;
    }
  }
}

// A piece never ends inside a UTF-8 character: the cut moves back to the
// character's start (3 bytes at most); other bytes are cut where they fall.
TEST(LineSplitter, PiecesEndOnCharacterBoundaries) {
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80", e_acute = "\xC3\xA9";
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"ab" + euro + "cd", {"ab", euro + "c", "d"}},
      {"abc" + e_acute + "d", {"abc", e_acute + "d"}},
      {"a" + smile + "b", {"a", smile, "b"}},
      {smile + smile, {smile, smile}},
      {"abcd" + euro, {"abcd", euro}},  // a cut already on a boundary
      // Not UTF-8: continuation bytes without a lead, a lead without its
      // continuation, an invalid lead: cut at 4, passed on as they are.
      {"\x82\x82\x82\x82\x82", {"\x82\x82\x82\x82", "\x82"}},
      {"abc\xE2"
       "d",
       {"abc\xE2", "d"}},
      {"ab\xFF\x82\x82", {"ab\xFF\x82", "\x82"}},
  };
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      auto got = Split({c.line + "\n"}, 4, bytewise);
      EXPECT_EQ(Texts(got), c.want) << ::testing::PrintToString(c.line) << " bytewise " << bytewise;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(got[i].first.size(), 4u);
        EXPECT_EQ(got[i].second, i + 1 == got.size());  // only the last ends the line
      }
    }
  }

  // A 100 KiB line of 3-byte characters in 64 KiB pieces: each piece whole
  // characters, nothing lost.
  std::string line;
  while (line.size() < (100 << 10)) line += euro;
  auto got = Split({line.substr(0, 1000), line.substr(1000) + "\n"}, 64 << 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first.size(), (64 << 10) - 1);  // 65535 = 21845 characters
  EXPECT_EQ(got[0].first + got[1].first, line);
}

}  // namespace
}  // namespace strutil
