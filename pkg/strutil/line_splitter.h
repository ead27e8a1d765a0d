// Splits a byte stream into log lines: a line ends at "\n" and a "\r"
// right before it is dropped. Lines are kept whole, however long, unless a
// longest piece is given: a longer line is then handed over in pieces of at
// most that size, so that nothing is lost and no more than a piece (and the
// few bytes of a character cut at its end) is held. A piece never ends
// inside a UTF-8 character: the cut moves back over at most 3 bytes to the
// start of a character that would not fit; bytes that are not UTF-8 are cut
// where they fall and passed on as they are.
//
//   strutil::LineSplitter lines([&](std::string&& piece, bool ends_line) {
//     return Send(piece);
//   }, 64 * 1024);
//   while (auto chunk = Read()) if (!lines.Feed(*chunk)) break;
//   lines.Finish();
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace strutil {

/// The longest piece of a log line the server's log relays send in one frame.
inline constexpr std::size_t kLogPieceBytes = 64 * 1024;

class LineSplitter {
 public:
  /// `piece` gets each finished line or piece, with whether it ends its
  /// line, and returns false to stop; `max_piece` 0 keeps lines whole.
  using PieceSink = std::function<bool(std::string&& piece, bool ends_line)>;
  explicit LineSplitter(PieceSink piece, std::size_t max_piece = 0)
      : piece_(std::move(piece)), max_piece_(max_piece) {}
  /// As above, for a sink that need not know where lines end.
  explicit LineSplitter(std::function<bool(std::string&&)> line, std::size_t max_piece = 0)
      : LineSplitter([line = std::move(line)](std::string&& l, bool) { return line(std::move(l)); },
                     max_piece) {}

  /// Feeds bytes; false once the sink asked to stop.
  bool Feed(std::string_view bytes);
  /// Hands over a last line that had no "\n"; false when the sink asked to stop.
  bool Finish();

 private:
  bool Add(std::string_view part, bool ends);
  bool Emit(bool ends_line);

  PieceSink piece_;
  std::size_t max_piece_;
  std::string pending_;
};

}  // namespace strutil
