#include "pkg/strutil/terminal_text.h"

namespace strutil {
namespace {

// The length of the colour sequence at the start of `s`: 0 when there is
// none, -1 when `s` ends before it could be told.
long ColourSequence(std::string_view s) {
  if (s.size() < 2) return -1;
  if (s[1] != '[') return 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    char c = s[i];
    if (c == 'm') return static_cast<long>(i + 1);
    if ((c < '0' || c > '9') && c != ';') return 0;
  }
  return -1;
}

bool IsC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }
// Whether `next`, after a 0xC2 lead byte, makes a C1 control character
// (U+0080 to U+009F).
bool IsC1Tail(unsigned char next) { return next >= 0x80 && next <= 0x9f; }

void Caret(std::string& out, unsigned char c) {
  out += '^';
  out += static_cast<char>(c == 0x7f ? '?' : c ^ 0x40);
}

}  // namespace

std::string TerminalText::Feed(std::string_view text) {
  std::string in = std::move(held_);
  held_.clear();
  in.append(text);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c != 0xc2 && (!IsC0OrDel(c) || c == '\n' || c == '\t')) {
      out += static_cast<char>(c);
      continue;
    }
    if (c == 0xc2) {  // the lead byte of U+0080 to U+00BF
      if (i + 1 == in.size()) {
        held_ = in.substr(i);
        break;
      }
      unsigned char next = static_cast<unsigned char>(in[i + 1]);
      if (IsC1Tail(next)) {
        out += "^[";
        out += static_cast<char>(next - 0x40);
        ++i;
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    if (c == 0x1b && colours_ == kKeepColours) {
      long n = ColourSequence(std::string_view(in).substr(i));
      if (n < 0) {
        held_ = in.substr(i);
        break;
      }
      if (n > 0) {
        out.append(in, i, static_cast<std::size_t>(n));
        i += static_cast<std::size_t>(n) - 1;
        continue;
      }
    }
    Caret(out, c);
  }
  return out;
}

std::string TerminalText::Finish() {
  std::string rest = std::move(held_);
  held_.clear();
  // Nothing follows: a cut sequence is filtered as a plain character.
  std::string out;
  for (char ch : rest) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsC0OrDel(c) && c != '\n' && c != '\t') {
      Caret(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool HasControlCharacter(std::string_view text, std::string_view allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsC0OrDel(c) && allowed.find(static_cast<char>(c)) == std::string_view::npos) return true;
    if (c == 0xc2 && i + 1 < text.size() && IsC1Tail(static_cast<unsigned char>(text[i + 1]))) {
      return true;
    }
  }
  return false;
}

std::string ForTerminal(std::string_view text, TerminalText::Colours colours) {
  TerminalText filter(colours);
  std::string out = filter.Feed(text);
  return out + filter.Finish();
}

}  // namespace strutil
