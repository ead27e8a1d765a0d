// Matching member names to declared keys the way the platform's decoder does:
// under Unicode simple case folding, so that "Name", "NAME" and "name" meet,
// and so do the Kelvin sign U+212A and "k", or the long s U+017F and "s".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sdk {

/// Whether `a` and `b` are equal under Unicode simple case folding. Bytes that
/// are not valid UTF-8 compare as U+FFFD.
bool EqualFoldKey(std::string_view a, std::string_view b);

namespace key_fold_internal {
inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;
inline constexpr uint64_t kMix = 0x9e3779b97f4a7c15ull;

/// Eight bytes of `p` as one little-endian word.
inline uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

/// The `n` < 8 bytes of `p` as one little-endian word, zeros above; fixed-size
/// copies, so no call to memcpy.
inline uint64_t LoadTail(const char* p, std::size_t n) {
  uint64_t w = 0;
  std::size_t k = 0;
  if (n & 4) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    w = x;
    k = 4;
  }
  if (n & 2) {
    uint16_t x;
    std::memcpy(&x, p + k, 2);
    w |= uint64_t{x} << (8 * k);
    k += 2;
  }
  if (n & 1) w |= uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  return w;
}

/// The word with its bytes 'A'..'Z' made lower case; other bytes, those of
/// 0x80 and above included, unchanged.
inline uint64_t LowerAsciiWord(uint64_t w) {
  uint64_t low7 = w & ~kHighBits;
  uint64_t above_z = low7 + kOnes * (0x7f - 'Z');
  uint64_t from_a = low7 + kOnes * (0x80 - 'A');
  uint64_t upper = ~w & (from_a ^ above_z) & kHighBits;
  return w | (upper >> 2);
}

/// One step of the hash over the word `w` of a key.
inline uint64_t HashStep(uint64_t h, uint64_t w) {
  h = (h ^ LowerAsciiWord(w)) * kMix;
  return h ^ (h >> 32);
}

/// The hash of bytes already folded (ASCII letters folded here too, which
/// leaves folded text as it is), eight at a time; `*high` gets the bytes' high
/// bits.
inline uint64_t HashFoldedBytes(std::string_view s, uint64_t* high) {
  uint64_t h = kMix ^ s.size();
  uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w = LoadWord(s.data() + i);
    seen |= w;
    h = HashStep(h, w);
  }
  if (i < s.size()) {
    uint64_t w = LoadTail(s.data() + i, s.size() - i);
    seen |= w;
    h = HashStep(h, w);
  }
  *high = seen & kHighBits;
  return h * kMix;
}

/// FoldedKeyHash of a key that has a byte of 0x80 or above.
uint64_t FoldedKeyHashSlow(std::string_view key);
}  // namespace key_fold_internal

/// A hash of `key` that is the same for all keys EqualFoldKey finds equal: that
/// of its code points folded and written as UTF-8. Inline for the ASCII keys
/// nearly every text has, read eight bytes at a time: it runs once per member.
inline uint64_t FoldedKeyHash(std::string_view key) {
  uint64_t high = 0;
  uint64_t h = key_fold_internal::HashFoldedBytes(key, &high);
  return high == 0 ? h : key_fold_internal::FoldedKeyHashSlow(key);
}

/// The simple case folding of one code point (itself when it has none).
char32_t SimpleFold(char32_t c);

}  // namespace sdk
