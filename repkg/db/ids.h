// Resource identifiers: "a" and 15 characters of 0-9 and a-z, each drawn
// uniformly from the operating system's cryptographic random source. The
// leading letter makes every identifier start with a letter. A failing
// random source stops the process: there is no weaker fallback.
#pragma once

#include <cstddef>
#include <string>

namespace repkg::db {

/// `n` characters of "0123456789abcdefghijklmnopqrstuvwxyz".
std::string GenerateRandomString(std::size_t n);
/// "a" followed by `GenerateRandomString(15)`.
std::string NewResourceId();

}  // namespace repkg::db
