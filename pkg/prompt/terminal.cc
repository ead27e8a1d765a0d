/*
 * Reads keys from stdin and draws on stdout. EnterRaw keeps the earlier settings in saved_, and
 * Restore puts them back and clears it, so the destructor can follow an explicit Restore. When
 * stdin is not a terminal, saved_ stays empty and Restore does nothing.
 */
#include "pkg/prompt/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace prompt {

TtyTerminal::~TtyTerminal() { Restore(); }

errors::Status TtyTerminal::EnterRaw() {
  if (saved_) return errors::Ok();
  termios attrs;
  if (tcgetattr(STDIN_FILENO, &attrs) != 0) {
    // Not a terminal (input from a pipe or file): read it as it comes.
    if (errno == ENOTTY || errno == EINVAL) return errors::Ok();
    return errors::Error(std::string("could not read terminal settings: ") + std::strerror(errno));
  }
  termios raw = attrs;
  raw.c_iflag &= ~(ICRNL | IXON | BRKINT | INPCK | ISTRIP);
  // Without ICANON bytes arrive before Enter is pressed; without ISIG Ctrl-C comes as byte 0x03,
  // which ReadKey reports, rather than as a signal.
  raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    return errors::Error(std::string("could not switch the terminal to raw mode: ") +
                         std::strerror(errno));
  }
  saved_ = attrs;
  return errors::Ok();
}

void TtyTerminal::Restore() {
  if (!saved_) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &*saved_);
  saved_.reset();
}

errors::Result<char> TtyTerminal::ReadByte() {
  char c;
  while (true) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0) return errors::Error("end of input");
    if (errno != EINTR) return errors::Error(std::string("read: ") + std::strerror(errno));
  }
}

void TtyTerminal::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take just part of the text; the rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t TtyTerminal::Columns() {
  winsize size{};
  // 0 stands for an unknown width, for which Screen counts one row a line.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace prompt
