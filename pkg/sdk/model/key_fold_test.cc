#include "pkg/sdk/model/key_fold.h"

#include <cstring>

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(KeyFoldTest, EqualUnderSimpleCaseFolding) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"name", "NAME", true},
      {"name", "Name", true},
      {"kind", "\xe2\x84\xaaind", true},  // Kelvin sign U+212A
      {"KIND", "\xe2\x84\xaaind", true},
      {"tags", "tag\xc5\xbf", true},       // long s U+017F
      {"\xc3\x9f", "\xe1\xba\x9e", true},  // sharp s and its capital
      {"\xcf\x83", "\xcf\x82", true},      // sigma and final sigma
      {"\xce\xa3", "\xcf\x82", true},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},                // é and É
      {"\xd0\xb8\xd0\xbc\xd1\x8f", "\xd0\x98\xd0\x9c\xd0\xaf", true},  // Cyrillic
      {"n\xc4\xb1", "ni", false},                                      // dotless i folds to nothing
      {"\xc4\xb0", "i", false},   // dotted capital I: full folding only
      {"ss", "\xc3\x9f", false},  // simple folding keeps lengths
      {"name", "nam", false},
      {"_name", "-name", false},
      {"a\xff", "a\xef\xbf\xbd", true},  // invalid UTF-8 reads as U+FFFD
      {"", "", true},
      // Keys longer than one eight-byte word, the fold after the first word.
      {"terminationGracePeriodSeconds", "TERMINATIONGRACEPERIODSECONDS", true},
      {"terminationGracePeriodSeconds", "terminationGracePeriodSecond", false},
      {"abcdefgh\xe2\x84\xaaind", "ABCDEFGHKIND", true},
      {"abcdefghijklmnop\xc5\xbf", "ABCDEFGHIJKLMNOPS", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EqualFoldKey(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFoldKey(c.b, c.a), c.equal);
    // Keys found equal must land in the same slot of a schema's table.
    if (c.equal) {
      EXPECT_EQ(FoldedKeyHash(c.a), FoldedKeyHash(c.b));
    }
  }
}

// The word-at-a-time fold of the hash against the byte-wise one, for every
// byte value in every position beside neighbours of each kind.
TEST(KeyFoldTest, WordFoldMatchesByteFold) {
  auto fold = [](unsigned char c) -> unsigned char {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  };
  for (unsigned char fill : {'A', 'z', '@', '[', '\x80', '\xc1', '\xda', '\xff'}) {
    for (int pos = 0; pos < 8; ++pos) {
      for (int b = 0; b < 256; ++b) {
        unsigned char bytes[8];
        for (auto& x : bytes) x = fill;
        bytes[pos] = static_cast<unsigned char>(b);
        uint64_t word = 0;
        std::memcpy(&word, bytes, 8);
        uint64_t folded = key_fold_internal::LowerAsciiWord(word);
        unsigned char out[8];
        std::memcpy(out, &folded, 8);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(out[k], fold(bytes[k])) << b << " at " << pos;
      }
    }
  }
}

}  // namespace
}  // namespace sdk
