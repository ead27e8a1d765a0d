// Redraws a block of lines in place, the way interactive prompts update
// themselves while the user types.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pkg/prompt/terminal.h"

namespace prompt {

// State marks drawn before a prompt's label.
inline constexpr char kIconAsk[] = "\x1b[34m?\x1b[0m ";
inline constexpr char kIconGood[] = "\x1b[32m\u2714\x1b[0m ";
inline constexpr char kIconBad[] = "\x1b[31m\u2717\x1b[0m ";

/// Keeps a terminal raw for the life of the scope.
class RawMode {
 public:
  explicit RawMode(Terminal& term) : term_(term) {}
  ~RawMode() { term_.Restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  errors::Status Enter() { return term_.EnterRaw(); }

 private:
  Terminal& term_;
};

class Screen {
 public:
  explicit Screen(Terminal& term) : term_(term) {}

  /// Replaces the block drawn last with `lines` and leaves the cursor on line
  /// `cursor_line` after `cursor_col` visible characters. A line wider than
  /// the terminal takes several rows; the block is measured in rows, so the
  /// next redraw starts at its first row.
  void Draw(const std::vector<std::string>& lines, std::size_t cursor_line, std::size_t cursor_col);
  /// Replaces the block with `lines` and moves below it; the next Draw starts
  /// a new block.
  void Finish(const std::vector<std::string>& lines);

 private:
  void Clear();
  Terminal& term_;
  std::size_t cursor_row_ = 0;  // screen row of the block the cursor is on
};

/// The number of characters a terminal shows for `text`: UTF-8 sequences
/// count once, colour escapes not at all.
std::size_t VisibleWidth(const std::string& text);

}  // namespace prompt
