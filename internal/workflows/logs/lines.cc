#include "internal/workflows/logs/lines.h"

namespace internal::workflows::logs {

bool LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    bool ends = nl != std::string_view::npos;
    std::string_view part = bytes.substr(0, nl);
    bytes.remove_prefix(ends ? nl + 1 : bytes.size());
    if (ends && !part.empty() && part.back() == '\r') {
      part.remove_suffix(1);
    } else if (ends && part.empty() && !pending_.empty() && pending_.back() == '\r') {
      pending_.pop_back();
    }
    // A piece goes once a byte after it is here: a "\r" that ends it is
    // then known not to end the line.
    while (max_piece_ > 0 && pending_.size() + part.size() > max_piece_) {
      size_t take = max_piece_ - pending_.size();
      pending_.append(part.substr(0, take));
      part.remove_prefix(take);
      if (!Emit()) return false;
    }
    pending_.append(part);
    if (ends && !Emit()) return false;
  }
  return true;
}

bool LineSplitter::Finish() {
  if (pending_.empty()) return true;
  if (pending_.back() == '\r') pending_.pop_back();
  return Emit();
}

bool LineSplitter::Emit() {
  std::string line = std::move(pending_);
  pending_.clear();
  return line_(std::move(line));
}

}  // namespace internal::workflows::logs
