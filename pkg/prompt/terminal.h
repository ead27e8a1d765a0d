// The terminal that interactive prompts read keys from and draw on.
//
// Abstract so prompts can be driven by a script of keys in tests; the real
// implementation is TtyTerminal, over standard input and standard output.
#pragma once

#include <termios.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "pkg/errors/error.h"

namespace prompt {

class Terminal {
 public:
  virtual ~Terminal() = default;

  /// Switches input to raw mode (no echo, no line editing, Ctrl-C arrives as
  /// a byte). A terminal that is not a TTY stays as it is.
  virtual errors::Status EnterRaw() = 0;
  /// Undoes EnterRaw; safe to call when EnterRaw changed nothing.
  virtual void Restore() = 0;
  /// Reads one byte of input; an error at end of input or on a read failure.
  virtual errors::Result<char> ReadByte() = 0;
  /// Writes text to the screen as it is.
  virtual void Write(std::string_view text) = 0;
  /// The width of the screen in columns, read at each call (the user may
  /// resize); 0 when unknown, and lines are then taken not to wrap.
  virtual std::size_t Columns() { return 0; }
};

/// Standard input and standard output of the process.
class TtyTerminal : public Terminal {
 public:
  TtyTerminal() = default;
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  errors::Status EnterRaw() override;
  void Restore() override;
  errors::Result<char> ReadByte() override;
  void Write(std::string_view text) override;
  std::size_t Columns() override;

 private:
  std::optional<termios> saved_;  // settings to restore while raw
};

}  // namespace prompt
