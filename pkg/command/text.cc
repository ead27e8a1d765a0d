/*
 * Trims and pads text for the command framework and measures how far two words differ, ignoring
 * ASCII case.
 */
#include "pkg/command/text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "pkg/strutil/quote.h"

namespace command {

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string PadRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

size_t LevenshteinFold(std::string_view a, std::string_view b) {
  const std::string la = strutil::AsciiLower(a), lb = strutil::AsciiLower(b);
  // Two rows replace the full table: prev[j] is the cost of turning the letters of a handled so
  // far into the first j of b. "Kitten" and "sitting" give 3.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      bool same = la[i - 1] == lb[j - 1];
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace command
