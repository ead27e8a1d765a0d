/*
 * Reads version text into numeric segments, a pre-release part and metadata, and orders the
 * results. Parsing works from left to right on a shrinking view of the input and copies text only
 * once a part has passed its check. Ordering compares the segments first and looks at the
 * pre-release parts only when all segments are equal. Both sides share the dot splitter and the
 * integer reader, so a change to either affects what parses as well as how versions rank.
 */
#include "pkg/semver/version.h"

#include <charconv>
#include <cstddef>

namespace semver {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '~';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-~].
bool ValidDottedIdents(std::string_view s) {
  // The run counts characters since the last dot, so zero at a dot or at the end means an empty
  // identifier, as in "rc..1" or "rc.".
  if (s.empty()) return false;
  std::size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if (IsIdentChar(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // After the last dot the count is npos, which takes the rest. Empty parts are kept: "1." gives
    // "1" and "", and the empty one makes Parse fail.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ParseInt(std::string_view s, std::int64_t* out) {
  if (s.empty()) return false;
  // Succeeds only if the whole text is consumed and fits in 64 bits. A leading minus is accepted
  // too, which only pre-release parts can contain.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// One dot-separated part of two pre-release texts. Numeric parts rank below
// alphanumeric ones; a missing part ranks by what the other part is.
int ComparePart(std::string_view self, std::string_view other) {
  if (self == other) return 0;
  std::int64_t self_int = 0, other_int = 0;
  bool self_numeric = ParseInt(self, &self_int);
  bool other_numeric = ParseInt(other, &other_int);
  // An empty part here means that side ran out of parts: "alpha" ranks below "alpha.1" but above
  // "alpha.beta".
  if (self.empty()) return other_numeric ? -1 : 1;
  if (other.empty()) return self_numeric ? 1 : -1;
  if (self_numeric && !other_numeric) return -1;
  if (!self_numeric && other_numeric) return 1;
  if (self_numeric) {
    if (self_int != other_int) return self_int > other_int ? 1 : -1;
  }
  // Also reached by equal numbers spelled differently, so "01" and "1" still get an order, by
  // their bytes.
  return self > other ? 1 : -1;
}

int ComparePrereleases(std::string_view self, std::string_view other) {
  // Two releases, both with empty text, must leave here, or the next line would rank the left one
  // higher.
  if (self == other) return 0;
  if (self.empty()) return 1;  // a release outranks its pre-releases
  if (other.empty()) return -1;
  auto a = SplitDots(self);
  auto b = SplitDots(other);
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int c = ComparePart(i < a.size() ? a[i] : std::string_view(),
                        i < b.size() ? b[i] : std::string_view());
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

errors::Result<Version> Parse(std::string_view text) {
  const errors::Error malformed("Malformed version: " + std::string(text));
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  std::size_t end = 0;
  while (end < rest.size() && (IsDigit(rest[end]) || rest[end] == '.')) ++end;
  std::string_view numbers = rest.substr(0, end);
  rest.remove_prefix(end);

  Version v;
  if (numbers.empty()) return malformed;
  for (std::string_view part : SplitDots(numbers)) {
    std::int64_t n = 0;
    if (!ParseInt(part, &n)) return malformed;
    v.segments_.push_back(n);
  }
  while (v.segments_.size() < 3) v.segments_.push_back(0);

  // Cutting at the first plus leaves any second one in the metadata, where it is refused. Without
  // a plus, the whole remainder is the pre-release part.
  std::size_t plus = rest.find('+');
  std::string_view pre = rest.substr(0, plus);
  if (!pre.empty()) {
    if (pre.front() != '-' || !ValidDottedIdents(pre.substr(1))) return malformed;
    v.prerelease_ = std::string(pre.substr(1));
  }
  if (plus != std::string_view::npos) {
    std::string_view meta = rest.substr(plus + 1);
    if (!ValidDottedIdents(meta)) return malformed;
    v.metadata_ = std::string(meta);
  }
  return v;
}

std::string Version::String() const {
  std::string out;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(segments_[i]);
  }
  if (!prerelease_.empty()) out += "-" + prerelease_;
  if (!metadata_.empty()) out += "+" + metadata_;
  return out;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  std::size_t n =
      segments_.size() > other.segments_.size() ? segments_.size() : other.segments_.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t a = i < segments_.size() ? segments_[i] : 0;
    std::int64_t b = i < other.segments_.size() ? other.segments_[i] : 0;
    if (a != b) return a <=> b;
  }
  return ComparePrereleases(prerelease_, other.prerelease_) <=> 0;
}

}  // namespace semver
