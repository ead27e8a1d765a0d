#include "pkg/prompt/prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/prompt/screen.h"
#include "tests/script_terminal.h"

namespace prompt {
namespace {

using testfixtures::ScriptTerminal;

errors::Status OnlyLower(const std::string& s) {
  if (s.empty()) return errors::Error("empty");
  for (char c : s) {
    if (c < 'a' || c > 'z') return errors::Error("only a to z please");
  }
  return errors::Ok();
}

TEST(AskTextTest, EnterIsRefusedUntilTheInputPasses) {
  // "p1" is refused; backspace fixes it; "\x7f\x7f" also tests deleting past a
  // two-byte character ("é" is refused as well).
  ScriptTerminal term(
      "p1\r\x7f"
      "\xc3\xa9\r\x7f"
      "rod\r");
  auto got = AskText(term, {.label = "Environment Name", .validate = OnlyLower});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "prod");
  EXPECT_NE(term.output().find(">> only a to z please"), std::string::npos);
  EXPECT_NE(term.output().find("Environment Name: prod"), std::string::npos);
  EXPECT_FALSE(term.raw());
}

TEST(AskTextTest, MaskHidesTheTypedText) {
  ScriptTerminal term("s3cr3t\r");
  auto got = AskText(term, {.label = "Secret", .validate = {}, .mask = true});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "s3cr3t");
  EXPECT_EQ(term.output().find("s3cr"), std::string::npos);
  EXPECT_NE(term.output().find("Secret: ******"), std::string::npos);
}

TEST(AskTextTest, GivingUpEndsWithAnError) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"ab\x03", "^C"},
      {"\x04", "^D"},
      {"ab", "^D"},  // input closed before Enter
      {"ab\x04"
       "c\x03",
       "^C"},  // Ctrl-D on a non-empty line is ignored
  };
  for (const auto& c : cases) {
    ScriptTerminal term(c.input);
    auto got = AskText(term, {.label = "Name", .validate = OnlyLower});
    ASSERT_FALSE(got.ok()) << c.input;
    EXPECT_EQ(got.error().Message(), c.error) << c.input;
    EXPECT_FALSE(term.raw());
  }
}

// The check's message and mark appear once there is input or Enter was
// refused, not on the empty line the prompt starts with.
TEST(AskTextTest, TheCheckSpeaksOnlyAfterInputOrARefusedEnter) {
  ScriptTerminal quiet("ok\r");
  ASSERT_TRUE(AskText(quiet, {.label = "Name", .validate = OnlyLower}).ok());
  EXPECT_EQ(quiet.output().find(">> empty"), std::string::npos) << quiet.output();
  EXPECT_EQ(quiet.output().find(kIconBad), std::string::npos) << quiet.output();
  EXPECT_NE(quiet.output().find(std::string(kIconAsk) + "Name: "), std::string::npos);

  ScriptTerminal refused("\rab\r");
  auto got = AskText(refused, {.label = "Name", .validate = OnlyLower});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "ab");
  EXPECT_NE(refused.output().find(std::string(kIconBad) + "Name: \r\n\x1b[31m>> empty"),
            std::string::npos)
      << refused.output();
}

// Keys the prompts do not use are skipped whole, the longer escape sequences
// included; a blank is typed like any other character.
TEST(AskTextTest, OtherKeysAreSkippedWhole) {
  const struct {
    const char* keys;
    const char* want;  // nullptr: ends with "^D"
  } cases[] = {
      {"a b\r", "a b"},
      {"a\x1b[3~b\r", "ab"},  // Delete
      {"a\x1b[9~b\r", "ab"},
      {"a\x1b[20~b\r", "ab"},  // F9
      {"a\x1b[Ab\x1bOBc\r", "abc"},
      {"a\x1bxb\r", "ab"},       // ESC and another byte
      {"a\x01\x1f\tb\r", "ab"},  // other control bytes
      {"ab\x1b[3", nullptr},     // closed inside a sequence
      {"ab\x1b[", nullptr},
      {"ab\x1b", nullptr},
  };
  for (const auto& c : cases) {
    ScriptTerminal term(c.keys);
    auto got = AskText(term, {.label = "Name", .validate = {}});
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.keys << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.keys;
    } else {
      ASSERT_FALSE(got.ok()) << c.keys;
      EXPECT_EQ(got.error().Message(), "^D") << c.keys;
    }
  }
}

std::vector<std::string> Items(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) items.push_back("item" + std::to_string(i));
  return items;
}

TEST(SelectTest, ArrowKeysMoveTheCursorWithinTheList) {
  const struct {
    const char* keys;
    std::size_t chosen;
  } cases[] = {
      {"\r", 0},
      {"\x1b[B\x1b[B\r", 2},
      {"\x1b[A\r", 0},              // stays on the first item
      {"\x1b[B\x1b[A\x1bOB\r", 1},  // application-mode arrows work too
      {"jjjjjjjjjjjjj\r", 7},       // stops on the last item
      {"\x1b[C\r", 5},              // a page on
      {"\x1b[C\x1b[C\x1b[D\r", 2},  // clamped at the end, then a page back
      {"k\r", 0},                   // stays on the first item
      {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r", 7},  // and on the last
  };
  for (const auto& c : cases) {
    ScriptTerminal term(c.keys);
    auto got = Select(term, {.label = "Region", .items = Items(8)});
    ASSERT_TRUE(got.ok()) << c.keys;
    EXPECT_EQ(*got, c.chosen) << c.keys;
    EXPECT_FALSE(term.raw());
  }
}

TEST(SelectTest, ShowsFiveItemsAndScrollsWithTheCursor) {
  ScriptTerminal first("\r");
  ASSERT_TRUE(Select(first, {.label = "Region", .items = Items(8)}).ok());
  std::string frame = first.LastFrame();
  EXPECT_NE(frame.find("\u25b8 item0"), std::string::npos);
  EXPECT_NE(frame.find("item4"), std::string::npos);
  EXPECT_EQ(frame.find("item5"), std::string::npos);

  // One step past the window's last item scrolls by one.
  ScriptTerminal one_past("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r");
  ASSERT_TRUE(Select(one_past, {.label = "Region", .items = Items(8)}).ok());
  frame = one_past.LastFrame();
  EXPECT_EQ(frame.find("item0"), std::string::npos) << frame;
  EXPECT_NE(frame.find("\u25b8 item5"), std::string::npos) << frame;

  // A list that starts on an item past the first window shows it at the bottom.
  ScriptTerminal started("\r");
  auto at = Select(started, {.label = "Region", .items = Items(8), .window = 5, .start = 5});
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, 5u);
  frame = started.LastFrame();
  EXPECT_EQ(frame.find("item0"), std::string::npos) << frame;
  EXPECT_NE(frame.find("item1"), std::string::npos) << frame;
  EXPECT_NE(frame.find("\u25b8 item5"), std::string::npos) << frame;

  ScriptTerminal scrolled("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r");
  auto got = Select(scrolled, {.label = "Region", .items = Items(8)});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 6u);
  frame = scrolled.LastFrame();
  EXPECT_EQ(frame.find("item1"), std::string::npos);
  EXPECT_NE(frame.find("item2"), std::string::npos);
  EXPECT_NE(frame.find("\u25b8 item6"), std::string::npos);
  EXPECT_EQ(frame.find("item7"), std::string::npos);
}

TEST(SelectTest, InterruptAndEmptyListAreErrors) {
  ScriptTerminal term("\x1b[B\x03");
  auto got = Select(term, {.label = "Region", .items = Items(3)});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "^C");
  EXPECT_FALSE(term.raw());

  ScriptTerminal closed("");
  got = Select(closed, {.label = "Region", .items = Items(3)});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "^D");

  ScriptTerminal none("\r");
  EXPECT_FALSE(Select(none, {.label = "Region", .items = {}}).ok());
}

// A terminal of a given width.
class NarrowTerminal : public ScriptTerminal {
 public:
  explicit NarrowTerminal(std::size_t columns) : ScriptTerminal(""), columns_(columns) {}
  std::size_t Columns() override { return columns_; }

 private:
  std::size_t columns_;
};

// Lines wider than the terminal take several rows; the cursor goes back to
// its place by rows, and the next redraw starts at the block's first row.
TEST(ScreenTest, RedrawsByTheRowsUsed) {
  struct Case {
    std::size_t columns;
    std::string cursor_move;  // after writing the block
    std::string next_clear;   // at the start of the next Draw
  };
  // Line 0 is 15 wide, line 1 is 25 wide; the cursor goes after line 0.
  const std::vector<Case> cases = {
      {10, "\x1b[3A\r\x1b[5C", "\x1b[1A\r\x1b[J"},  // rows 0-1 and 2-4
      {15, "\x1b[2A\r\x1b[15C", "\r\x1b[J"},        // line 0 fills its row exactly
      {80, "\x1b[1A\r\x1b[15C", "\r\x1b[J"},
      {0, "\x1b[1A\r\x1b[15C", "\r\x1b[J"},  // width unknown: no wrapping
  };
  for (const Case& c : cases) {
    NarrowTerminal term(c.columns);
    Screen screen(term);
    const std::string first = "\x1b[31mabcdefghijklmno\x1b[0m", second(25, 'x');
    screen.Draw({first, second}, 0, 15);
    EXPECT_EQ(term.output(), "\r\x1b[J" + first + "\r\n" + second + c.cursor_move) << c.columns;
    std::size_t mark = term.output().size();
    screen.Draw({"y"}, 0, 1);
    EXPECT_EQ(term.output().substr(mark, c.next_clear.size()), c.next_clear) << c.columns;
  }
}

// The width of a line as the terminal shows it: escape sequences take none
// (whatever byte ends them), a character of several bytes one.
TEST(ScreenTest, VisibleWidthSkipsEscapeSequencesOnly) {
  const struct {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"\x1b[31mab\x1b[0m", 2}, {"\x1b[3~x", 1}, {"\x1b[@x", 1}, {"\x1b[38;5;9mx", 1}, {"a[1m", 4},
      {"\xc3\xa9t\xc3\xa9", 3}, {"\u25b8 x", 3}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleWidth(c.text), c.width) << c.text;

  // A cursor at the start of its line is not moved right.
  NarrowTerminal term(80);
  Screen screen(term);
  screen.Draw({"y"}, 0, 0);
  EXPECT_EQ(term.output(), "\r\x1b[Jy\r");
}

}  // namespace
}  // namespace prompt
