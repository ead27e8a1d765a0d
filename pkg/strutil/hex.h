#pragma once
// Hexadecimal digits in either case, as escapes (%XX, \uXXXX, \xXX) write
// them.

namespace strutil {

/// The value of the hexadecimal digit `c`, either case; -1 when it is none.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

}  // namespace strutil
