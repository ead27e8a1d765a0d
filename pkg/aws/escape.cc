/*
 * Percent-encodes and decodes text byte by byte; both encoders share one loop and differ only in
 * whether a slash passes through.
 */
#include "pkg/aws/escape.h"

#include "pkg/strutil/hex.h"

namespace aws {
namespace {

std::string Escape(std::string_view s, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3 / 2);
  // Unsigned, so that bytes above 127 are valid for isalnum and shift down to an index below 16.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string UriEscape(std::string_view s) { return Escape(s, false); }
std::string UriEscapePath(std::string_view s) { return Escape(s, true); }

// A % without two hex digits after it is copied as it stands: "%41" gives "A", "%4" stays "%4".
std::string UriUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && i + 2 <= s.size() - 1) {
      int a = strutil::HexDigitValue(s[i + 1]), b = strutil::HexDigitValue(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace aws
