// Decoding of terminal input into the keys the prompts act on.
#pragma once

#include "pkg/errors/error.h"
#include "pkg/prompt/terminal.h"

namespace prompt {

enum class KeyKind {
  kChar,
  kEnter,
  kBackspace,
  kUp,
  kDown,
  kLeft,
  kRight,
  kInterrupt,  // Ctrl-C
  kEof,        // Ctrl-D
  kClosed,     // the input has ended
  kOther,
};

struct Key {
  KeyKind kind = KeyKind::kOther;
  char byte = 0;  // the input byte of a kChar key (one byte of UTF-8 text)
};

/// Reads the next key. End of input (and a failed read) reads as kClosed.
Key ReadKey(Terminal& term);

/// The errors a prompt ends with when the user gives up.
inline constexpr const char* kInterruptedMessage = "^C";
inline constexpr const char* kEndOfInputMessage = "^D";

}  // namespace prompt
