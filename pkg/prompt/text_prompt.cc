/*
 * Asks for one line of text, redrawing the prompt after each key that does not end it. The check
 * and the drawing share one input string, so the validator runs at every redraw and again on
 * Enter. Enter returns the text once the check passes; an interrupt or the end of input returns an
 * error.
 */
#include "pkg/prompt/keys.h"
#include "pkg/prompt/prompt.h"
#include "pkg/prompt/screen.h"

namespace prompt {
namespace {

// Drops the last UTF-8 character.
void PopChar(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    // Continuation bytes (10xxxxxx) keep the loop going and the lead byte ends it: for C3 A9, A9
    // is dropped, then C3 stops it.
    if ((c & 0xC0) != 0x80) break;
  }
}

std::string Shown(const std::string& input, bool mask) {
  if (!mask) return input;
  return std::string(VisibleWidth(input), '*');
}

}  // namespace

errors::Result<std::string> AskText(Terminal& term, const TextOptions& options) {
  RawMode raw(term);
  if (auto st = raw.Enter(); !st) return st.error();
  Screen screen(term);
  std::string input;
  bool tried_enter = false;  // show the check's message once Enter was refused

  auto check = [&]() -> errors::Status {
    return options.validate ? options.validate(input) : errors::Ok();
  };
  auto redraw = [&] {
    errors::Status st = check();
    std::string icon = kIconAsk;
    // An untouched empty prompt keeps the neutral icon, even if the validator refuses empty text.
    if (!input.empty() || tried_enter) icon = st ? kIconGood : kIconBad;
    std::string line = icon + options.label + ": " + Shown(input, options.mask);
    std::vector<std::string> lines{line};
    if (!st && (!input.empty() || tried_enter)) {
      lines.push_back("\x1b[31m>> " + st.error().Message() + "\x1b[0m");
    }
    screen.Draw(lines, 0, VisibleWidth(line));
  };

  redraw();
  while (true) {
    Key key = ReadKey(term);
    switch (key.kind) {
      case KeyKind::kChar:
        // One byte per key, so a multi-byte character is incomplete until its last byte arrives.
        input.push_back(key.byte);
        break;
      case KeyKind::kBackspace:
        PopChar(input);
        break;
      case KeyKind::kEnter:
        if (check()) {
          screen.Finish({kIconGood + options.label + ": " + Shown(input, options.mask)});
          return input;
        }
        tried_enter = true;
        break;
      case KeyKind::kInterrupt:
        screen.Finish({kIconBad + options.label + ": " + Shown(input, options.mask)});
        return errors::Error(kInterruptedMessage);
      case KeyKind::kEof:
        // Ctrl-D ends only an empty line, as line editors do.
        if (!input.empty()) break;
        [[fallthrough]];
      case KeyKind::kClosed:
        screen.Finish({kIconBad + options.label + ": " + Shown(input, options.mask)});
        return errors::Error(kEndOfInputMessage);
      default:
        break;
    }
    redraw();
  }
}

}  // namespace prompt
