#include "repkg/db/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace repkg::db {
namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr unsigned kSize = 36;
// The largest multiple of 36 that fits a byte: bytes at or above it are
// drawn again, so every character is equally likely.
constexpr unsigned kLimit = 256 - 256 % kSize;

void FillRandom(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
}

}  // namespace

std::string GenerateRandomString(std::size_t n) {
  std::string out;
  out.reserve(n);
  unsigned char buf[64];
  while (out.size() < n) {
    FillRandom(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (out.size() == n) break;
      if (b < kLimit) out += kAlphabet[b % kSize];
    }
  }
  return out;
}

std::string NewResourceId() {
  // Named first: on "a" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
  const std::string random = GenerateRandomString(15);
  return "a" + random;
}

}  // namespace repkg::db
