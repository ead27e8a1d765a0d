#include "pkg/strutil/line_splitter.h"

#include <algorithm>

#include "pkg/strutil/quote.h"

namespace strutil {

bool LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    bool ends = nl != std::string_view::npos;
    std::string_view part = bytes.substr(0, nl);
    bytes.remove_prefix(ends ? nl + 1 : bytes.size());
    if (!Add(part, ends)) return false;
  }
  return true;
}

bool LineSplitter::Add(std::string_view part, bool ends) {
  if (ends && !part.empty() && part.back() == '\r') {
    part.remove_suffix(1);
  } else if (ends && part.empty() && !pending_.empty() && pending_.back() == '\r') {
    pending_.pop_back();
  }
  while (max_piece_ > 0) {
    // A piece goes once a byte after it is known to be content: a last
    // "\r" may still turn out to end the line.
    size_t known = pending_.size() + part.size();
    char last = part.empty() ? (pending_.empty() ? '\0' : pending_.back()) : part.back();
    if (!ends && last == '\r') --known;
    if (known <= max_piece_) break;
    // Take in bytes up to one past a piece, so that little more is held
    // whatever the size of `part`.
    size_t take = std::min(part.size(), max_piece_ + 1 - std::min(pending_.size(), max_piece_ + 1));
    pending_.append(part.substr(0, take));
    part.remove_prefix(take);
    size_t cut = Utf8Prefix(pending_, max_piece_).size();
    std::string rest = pending_.substr(cut);
    pending_.resize(cut);
    if (!Emit(false)) return false;
    pending_ = std::move(rest);
  }
  pending_.append(part);
  return !ends || Emit(true);
}

bool LineSplitter::Finish() {
  if (pending_.empty()) return true;
  if (pending_.back() == '\r') pending_.pop_back();
  return Emit(true);
}

bool LineSplitter::Emit(bool ends_line) {
  std::string piece = std::move(pending_);
  pending_.clear();
  return piece_(std::move(piece), ends_line);
}

}  // namespace strutil
