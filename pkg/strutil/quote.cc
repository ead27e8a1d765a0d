/*
 * Rewrites text for messages and shells, and steps through UTF-8, with no state kept between
 * calls. EqualFold and AsciiLower share FoldAscii, so they agree on what counts as a letter.
 * ShellWord falls back on ShellSingleQuote. IsUtf8 and DecodeUtf8 both rest on Utf8CharLength for
 * what is well formed, while Utf8Prefix goes by lead bytes and does not validate.
 */
#include "pkg/strutil/quote.h"

#include <utility>

namespace strutil {

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  // Unsigned, so that bytes from 0x80 on are not negative where char is signed; they would pass
  // the test for control bytes and index kHex out of range.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = s.find(from);
  if (pos == std::string::npos) return;
  // Built anew in one pass: replacing in place would move the rest of the
  // text at every occurrence.
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  // The search resumes after the match, not one byte on: "aaa" with "aa" to "b" matches at 0,
  // resumes at 2, finds nothing more and gives "ba".
  for (; pos != std::string::npos; pos = s.find(from, done)) {
    out.append(s, done, pos - done);
    out.append(to);
    done = pos + from.size();
  }
  out.append(s, done, std::string::npos);
  s = std::move(out);
}

std::string ShellSingleQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again, as POSIX single quotes
      // cannot hold a quote.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ShellWord(std::string_view s) {
  auto bare = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  // An empty text must be quoted, or the shell would see no argument at all.
  bool all_bare = !s.empty();
  for (char c : s) all_bare = all_bare && bare(c);
  return all_bare ? std::string(s) : ShellSingleQuote(s);
}

std::size_t Utf8CharLength(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  if (i >= s.size()) return 0;
  unsigned c = b(i);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0. Below, a
  // narrowed second byte does the same work: after 0xED it ends at 0x9F, because ED A0 80 would be
  // the surrogate U+D800.
  if (c >= 0xc2 && c <= 0xdf) return cont(i + 1) ? 2 : 0;
  if (c == 0xe0) return cont(i + 1, 0xa0) && cont(i + 2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xed) return cont(i + 1, 0x80, 0x9f) && cont(i + 2) ? 3 : 0;
  if (c == 0xf0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c == 0xf4) return cont(i + 1, 0x80, 0x8f) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  // The length a UTF-8 lead byte announces; 1 for any other byte.
  auto announced = [](unsigned char c) -> std::size_t {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
  };
  if (!continuation(static_cast<unsigned char>(text[max]))) return text.substr(0, max);
  // With "ab" and a three-byte character cut at 4, the lead byte is found at back 2; it announces
  // 3, so the cut moves to 2. Stopping before `max` keeps the result from being empty when `max`
  // is above 0, which LineSplitter::Add needs to make progress.
  for (std::size_t back = 1; back <= 3 && back < max; ++back) {
    auto c = static_cast<unsigned char>(text[max - back]);
    if (continuation(c)) continue;
    return text.substr(0, announced(c) > back ? max - back : max);
  }
  return text.substr(0, max);
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = Utf8CharLength(s, i);
    // Must return before the step below, which would add 0 and loop forever.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t n = Utf8CharLength(text, at);
  if (n <= 1) return {b, 1, n == 1};
  // The lead byte keeps 7 - n bits, each continuation byte 6.
  char32_t code = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  return {code, n, true};
}

}  // namespace strutil
