#include "internal/workflows/logs/lines.h"

namespace internal::workflows::logs {

bool LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(bytes);
      return true;
    }
    pending_.append(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line_(std::move(line))) return false;
  }
  return true;
}

bool LineSplitter::Finish() {
  if (pending_.empty()) return true;
  if (pending_.back() == '\r') pending_.pop_back();
  std::string line = std::move(pending_);
  pending_.clear();
  return line_(std::move(line));
}

}  // namespace internal::workflows::logs
