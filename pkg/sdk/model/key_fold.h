// Matching member names to declared keys the way the platform's decoder does:
// under Unicode simple case folding, so that "Name", "NAME" and "name" meet,
// and so do the Kelvin sign U+212A and "k", or the long s U+017F and "s".
#pragma once

#include <cstdint>
#include <string_view>

namespace sdk {

/// Whether `a` and `b` are equal under Unicode simple case folding. Bytes that
/// are not valid UTF-8 compare as U+FFFD.
bool EqualFoldKey(std::string_view a, std::string_view b);

/// A hash of `key` that is the same for all keys EqualFoldKey finds equal.
uint64_t FoldedKeyHash(std::string_view key);

/// The simple case folding of one code point (itself when it has none).
char32_t SimpleFold(char32_t c);

}  // namespace sdk
