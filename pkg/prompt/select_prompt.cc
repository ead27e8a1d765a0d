/*
 * Runs the selection list as a loop of read key, move, redraw until Enter, an interrupt or the end
 * of input. The items shown run from top to top + window - 1, and move_to shifts top just enough
 * to keep the cursor among them. Leaving the loop replaces the list with one result line, after
 * which the raw guard restores the terminal.
 */
#include <algorithm>

#include "pkg/prompt/keys.h"
#include "pkg/prompt/prompt.h"
#include "pkg/prompt/screen.h"

namespace prompt {

errors::Result<std::size_t> Select(Terminal& term, const SelectOptions& options) {
  const auto& items = options.items;
  if (items.empty()) return errors::Error("no items to select from");
  // At least 1, as scrolling needs a row to show, and at most the list's size, so that redraw
  // stays within items.
  const std::size_t window = std::max<std::size_t>(1, std::min(options.window, items.size()));
  std::size_t cursor = std::min(options.start, items.size() - 1);
  // With window 5 and start 5, top is 1 and the cursor sits on the last row shown.
  std::size_t top = cursor >= window ? cursor - window + 1 : 0;  // first item shown

  RawMode raw(term);
  if (auto st = raw.Enter(); !st) return st.error();
  Screen screen(term);

  auto redraw = [&] {
    std::vector<std::string> lines{
        "\x1b[2mUse the arrow keys to navigate: \u2193 \u2191 \u2192 \u2190\x1b[0m",
        std::string(kIconAsk) + options.label + ":"};
    for (std::size_t i = top; i < top + window; ++i) {
      lines.push_back((i == cursor ? "  \u25b8 " : "    ") + items[i]);
    }
    screen.Draw(lines, 1, VisibleWidth(lines[1]));
  };
  auto move_to = [&](std::size_t to) {
    cursor = to;
    if (cursor < top) top = cursor;
    if (cursor >= top + window) top = cursor - window + 1;
  };

  redraw();
  while (true) {
    Key key = ReadKey(term);
    switch (key.kind) {
      case KeyKind::kUp:
        if (cursor > 0) move_to(cursor - 1);
        break;
      case KeyKind::kDown:
        if (cursor + 1 < items.size()) move_to(cursor + 1);
        break;
      case KeyKind::kLeft:  // a page back
        move_to(cursor >= window ? cursor - window : 0);
        break;
      case KeyKind::kRight:  // a page on
        // With 8 items and window 5, the cursor goes from 0 to 5, then to 7.
        move_to(std::min(cursor + window, items.size() - 1));
        break;
      case KeyKind::kChar:
        if (key.byte == 'k' && cursor > 0) move_to(cursor - 1);
        if (key.byte == 'j' && cursor + 1 < items.size()) move_to(cursor + 1);
        break;
      case KeyKind::kEnter:
        screen.Finish({kIconGood + options.label + ": " + items[cursor]});
        return cursor;
      case KeyKind::kInterrupt:
        screen.Finish({kIconBad + options.label + ":"});
        return errors::Error(kInterruptedMessage);
      case KeyKind::kEof:
      case KeyKind::kClosed:
        screen.Finish({kIconBad + options.label + ":"});
        return errors::Error(kEndOfInputMessage);
      default:
        break;
    }
    redraw();
  }
}

}  // namespace prompt
