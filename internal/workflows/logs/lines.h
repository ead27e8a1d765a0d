// Splits a byte stream into log lines: a line ends at "\n" and a "\r"
// right before it is dropped. Lines are kept whole, however long, unless a
// longest piece is given: a longer line is then handed over in pieces of
// that size (the last one shorter), so that nothing is lost and no more
// than a piece is held.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace internal::workflows::logs {

class LineSplitter {
 public:
  /// `line` gets each finished line (or piece) and returns false to stop;
  /// `max_piece` 0 keeps lines whole.
  explicit LineSplitter(std::function<bool(std::string&&)> line, std::size_t max_piece = 0)
      : line_(std::move(line)), max_piece_(max_piece) {}

  /// Feeds bytes; false once `line` asked to stop.
  bool Feed(std::string_view bytes);
  /// Hands over a last line that had no "\n"; false when `line` asked to stop.
  bool Finish();

 private:
  bool Emit();

  std::function<bool(std::string&&)> line_;
  std::size_t max_piece_;
  std::string pending_;
};

}  // namespace internal::workflows::logs
