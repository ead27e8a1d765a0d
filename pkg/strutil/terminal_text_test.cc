/*
 * Runs the filter on literal inputs and compares the exact output: whole texts through
 * `ForTerminal` in both colour modes, then one text cut into pieces through `Feed` and `Finish`.
 * `HasControlCharacter` is checked on its own table, with and without allowed characters.
 */
#include "pkg/strutil/terminal_text.h"

#include <gtest/gtest.h>

namespace strutil {
namespace {

TEST(TerminalTextTest, ReplacesControlCharacters) {
  const struct {
    // A `std::string` with an explicit length lets the NUL row keep all three bytes; a C string
    // would end at "a".
    std::string text;
    std::string strict;   // kReplaceColours
    std::string colours;  // kKeepColours
  } cases[] = {
      {"plain text\n\twith tab", "plain text\n\twith tab", "plain text\n\twith tab"},
      {"\x1b]0;pwned\x07title", "^[]0;pwned^Gtitle", "^[]0;pwned^Gtitle"},
      {"\x1b[2J\x1b[Hcleared", "^[[2J^[[Hcleared", "^[[2J^[[Hcleared"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m", "\x1b[31mred\x1b[0m"},
      {"\x1b[34;1mkey\x1b[m", "^[[34;1mkey^[[m", "\x1b[34;1mkey\x1b[m"},
      {"cr\rbs\bdel\x7fnul", "cr^Mbs^Hdel^?nul", "cr^Mbs^Hdel^?nul"},
      {std::string("a\0b", 3), "a^@b", "a^@b"},
      {"csi \xc2\x9b"
       "2J",
       "csi ^[[2J", "csi ^[[2J"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xff", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xff",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xff"},
      {"cut \x1b[3", "cut ^[[3", "cut ^[[3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForTerminal(c.text, TerminalText::kReplaceColours), c.strict) << c.text;
    EXPECT_EQ(ForTerminal(c.text, TerminalText::kKeepColours), c.colours) << c.text;
  }
}

// A sequence cut between two pieces is judged whole.
TEST(TerminalTextTest, SequencesAcrossPieces) {
  TerminalText colours(TerminalText::kKeepColours);
  std::string out = colours.Feed("a\x1b[3");
  // The trailing 0xC2 may begin a C1 control or a printable character such as U+00A0, so only the
  // next byte decides.
  out += colours.Feed("1mred\xc2");
  // Split in two because a hex escape takes every hex digit after it, and "b" is one.
  out += colours.Feed(
      "\x9b"
      "b\x1b");
  out += colours.Finish();
  EXPECT_EQ(out, "a\x1b[31mred^[[b^[");
}

// The characters the filter replaces are the ones told as control characters.
TEST(TerminalTextTest, HasControlCharacterTellsWhatTheFilterReplaces) {
  const struct {
    std::string text;
    // Newline and tab count as control characters unless listed here, though the filter passes
    // them.
    std::string allowed;
    bool has;
  } cases[] = {
      {"plain caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac", "", false},
      {"a\tb\nc", "", true},
      {"a\tb\nc\r", "\t\n\r", false},
      {"esc \x1b[2J", "\t\n\r", true},
      {"del \x7f", "\t\n\r", true},
      {"csi \xc2\x9b", "\t\n\r", true},
      {"cut lead \xc2", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlCharacter(c.text, c.allowed), c.has) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace strutil
