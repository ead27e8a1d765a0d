/*
 * Turns terminal bytes into one key per call and keeps no state between calls. A byte other than
 * ESC is decided by its value alone, while ESC makes it read on into the sequence. A read that
 * fails at any point yields kClosed.
 */
#include "pkg/prompt/keys.h"

namespace prompt {
namespace {

constexpr char kEsc = 0x1b;

}  // namespace

Key ReadKey(Terminal& term) {
  auto b = term.ReadByte();
  if (!b) return Key{KeyKind::kClosed};
  char c = *b;
  switch (c) {
    case '\r':
    case '\n':
      return Key{KeyKind::kEnter};
    case 0x7f:
    case 0x08:
      return Key{KeyKind::kBackspace};
    case 0x03:
      return Key{KeyKind::kInterrupt};
    case 0x04:
      return Key{KeyKind::kEof};
    case kEsc: {
      // Cursor keys arrive as ESC [ X or, in application mode, ESC O X.
      auto intro = term.ReadByte();
      if (!intro) return Key{KeyKind::kClosed};
      // The byte after ESC is used up either way, so ESC x gives one kOther and no x.
      if (*intro != '[' && *intro != 'O') return Key{KeyKind::kOther};
      auto final_byte = term.ReadByte();
      if (!final_byte) return Key{KeyKind::kClosed};
      switch (*final_byte) {
        case 'A':
          return Key{KeyKind::kUp};
        case 'B':
          return Key{KeyKind::kDown};
        case 'C':
          return Key{KeyKind::kRight};
        case 'D':
          return Key{KeyKind::kLeft};
        default:
          // Longer sequences (ESC [ 3 ~ and the like): skip to their end.
          for (char f = *final_byte; f >= '0' && f <= '9';) {
            auto next = term.ReadByte();
            if (!next) return Key{KeyKind::kClosed};
            f = *next;
          }
          return Key{KeyKind::kOther};
      }
    }
    default:
      // Compared as unsigned, since UTF-8 bytes from 0x80 up may be negative as char and would be
      // dropped here as control bytes.
      if (static_cast<unsigned char>(c) < 0x20) return Key{KeyKind::kOther};
      return Key{KeyKind::kChar, c};
  }
}

}  // namespace prompt
