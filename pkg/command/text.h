// Small text helpers shared by the command framework.
#pragma once

#include <string>
#include <string_view>

#include "pkg/strutil/quote.h"

namespace command {

/// `s` without trailing blanks and line feeds.
std::string TrimRight(std::string s);

/// `s` padded with blanks to `width`.
std::string PadRight(const std::string& s, size_t width);

/// Edit distance, comparing without regard to case.
size_t LevenshteinFold(std::string_view a, std::string_view b);

}  // namespace command
