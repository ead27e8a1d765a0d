#include "pkg/prompt/screen.h"

namespace prompt {

std::size_t VisibleWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++width;  // count lead bytes only
  }
  return width;
}

namespace {

// The screen rows a line of `width` characters takes: a line that exactly
// fills its last row leaves the cursor there (the terminal wraps only when
// the next character comes).
std::size_t Rows(std::size_t width, std::size_t columns) {
  if (columns == 0 || width == 0) return 1;
  return (width + columns - 1) / columns;
}

std::string Up(std::size_t n) { return n ? "\x1b[" + std::to_string(n) + "A" : ""; }

}  // namespace

void Screen::Clear() {
  std::string out = Up(cursor_row_);
  out += "\r\x1b[J";
  term_.Write(out);
  cursor_row_ = 0;
}

void Screen::Draw(const std::vector<std::string>& lines, std::size_t cursor_line,
                  std::size_t cursor_col) {
  Clear();
  const std::size_t columns = term_.Columns();
  std::string out;
  std::size_t end_row = 0;     // row of the block where writing ends
  std::size_t target_row = 0;  // row of the block the cursor goes to
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) {
      out += "\r\n";
      ++end_row;
    }
    out += lines[i];
    if (i == cursor_line) {
      target_row = end_row + (columns && cursor_col ? (cursor_col - 1) / columns : 0);
    }
    end_row += Rows(VisibleWidth(lines[i]), columns) - 1;
  }
  std::size_t col =
      columns && cursor_col ? cursor_col - (cursor_col - 1) / columns * columns : cursor_col;
  out += Up(end_row > target_row ? end_row - target_row : 0);
  out += "\r";
  if (col > 0) out += "\x1b[" + std::to_string(col) + "C";
  term_.Write(out);
  cursor_row_ = target_row;
}

void Screen::Finish(const std::vector<std::string>& lines) {
  Clear();
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  term_.Write(out);
}

}  // namespace prompt
