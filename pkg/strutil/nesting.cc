/*
 * Measures bracket depth in one pass without recursion, stopping at the first bracket past the
 * limit.
 */
#include "pkg/strutil/nesting.h"

namespace strutil {

bool JsonDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // To the closing quote: past escapes, whatever they escape.
        for (i = text.find_first_of("\"\\", i + 1); i < text.size() && text[i] == '\\';
             i = text.find_first_of("\"\\", i + 2)) {
        }
        if (i >= text.size()) return false;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // Stays at 0 for a stray closer: the count is unsigned and would wrap to a huge depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace strutil
