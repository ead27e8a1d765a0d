// Text from outside (platform messages, logs) made safe to show on a
// terminal: control characters would otherwise let it set the window title,
// clear the screen or move the cursor over what the tool printed.
//
//   strutil::TerminalText filter(strutil::TerminalText::kKeepColours);
//   out << filter.Feed(chunk1) << filter.Feed(chunk2) << filter.Finish();
#pragma once

#include <string>
#include <string_view>

namespace strutil {

class TerminalText {
 public:
  enum Colours {
    kReplaceColours,  ///< every control character is replaced
    kKeepColours,     ///< colour sequences (ESC "[" digits and ";" "m") are kept
  };
  explicit TerminalText(Colours colours) : colours_(colours) {}

  /// `text` with each control character but newline and tab (C0, DEL, and
  /// C1 written in UTF-8) replaced by its caret form ("^[" for ESC, "^?" for
  /// DEL, "^[" and the 7-bit form for C1). A sequence cut at the end of
  /// `text` is held back until the next `Feed` or `Finish`.
  std::string Feed(std::string_view text);
  /// What is still held back, filtered as it stands.
  std::string Finish();

 private:
  Colours colours_;
  std::string held_;
};

/// Whether `text` holds a control character, as `TerminalText` tells them
/// (C0, DEL, and C1 written in UTF-8), other than those in `allowed`.
bool HasControlCharacter(std::string_view text, std::string_view allowed = {});

/// `text` filtered whole (`TerminalText::Feed` then `Finish`).
std::string ForTerminal(std::string_view text, TerminalText::Colours colours);

}  // namespace strutil
