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

void Screen::Clear() {
  std::string out;
  for (std::size_t i = 0; i < cursor_line_; ++i) out += "\x1b[1A";
  out += "\r\x1b[J";
  term_.Write(out);
  cursor_line_ = 0;
}

void Screen::Draw(const std::vector<std::string>& lines, std::size_t cursor_line,
                  std::size_t cursor_col) {
  Clear();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  std::size_t last = lines.empty() ? 0 : lines.size() - 1;
  for (std::size_t i = cursor_line; i < last; ++i) out += "\x1b[1A";
  out += "\r";
  if (cursor_col > 0) out += "\x1b[" + std::to_string(cursor_col) + "C";
  term_.Write(out);
  cursor_line_ = cursor_line;
}

void Screen::Finish(const std::vector<std::string>& lines) {
  Clear();
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  term_.Write(out);
}

}  // namespace prompt
