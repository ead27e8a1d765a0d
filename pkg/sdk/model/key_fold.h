// Matching member names to declared keys the way the platform's decoder does:
// under Unicode simple case folding, so that "Name", "NAME" and "name" meet,
// and so do the Kelvin sign U+212A and "k", or the long s U+017F and "s".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sdk {

/// Whether `a` and `b` are equal under Unicode simple case folding. Bytes that
/// are not valid UTF-8 compare as U+FFFD.
bool EqualFoldKey(std::string_view a, std::string_view b);

namespace key_fold_internal {
inline constexpr uint64_t kHashStart = 14695981039346656037ull;
inline constexpr uint64_t kHashFactor = 1099511628211ull;
/// FoldedKeyHash from byte `i` on (the first byte that is not ASCII), given
/// the hash `h` of the bytes before it.
uint64_t FoldedKeyHashFrom(std::string_view key, std::size_t i, uint64_t h);
}  // namespace key_fold_internal

/// A hash of `key` that is the same for all keys EqualFoldKey finds equal.
/// Inline for the ASCII keys nearly every text has: it runs once per member.
inline uint64_t FoldedKeyHash(std::string_view key) {
  uint64_t h = key_fold_internal::kHashStart;
  for (std::size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 0x80) return key_fold_internal::FoldedKeyHashFrom(key, i, h);
    h ^= (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    h *= key_fold_internal::kHashFactor;
  }
  return h;
}

/// The simple case folding of one code point (itself when it has none).
char32_t SimpleFold(char32_t c);

}  // namespace sdk
