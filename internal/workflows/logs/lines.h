// Splits a byte stream into log lines: a line ends at "\n" and a "\r"
// right before it is dropped. Lines are kept whole, however long.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace internal::workflows::logs {

class LineSplitter {
 public:
  /// `line` gets each finished line and returns false to stop.
  explicit LineSplitter(std::function<bool(std::string&&)> line) : line_(std::move(line)) {}

  /// Feeds bytes; false once `line` asked to stop.
  bool Feed(std::string_view bytes);
  /// Hands over a last line that had no "\n"; false when `line` asked to stop.
  bool Finish();

 private:
  std::function<bool(std::string&&)> line_;
  std::string pending_;
};

}  // namespace internal::workflows::logs
