// Small text helpers shared by the command framework.
#pragma once

#include <string>
#include <string_view>

namespace command {

/// The text in double quotes with Go's escapes (\" \\ \n \t \xNN), as Go's %q
/// prints it.
std::string GoQuote(std::string_view s);

/// `s` without trailing blanks and line feeds.
std::string TrimRight(std::string s);

/// `s` padded with blanks to `width`.
std::string PadRight(const std::string& s, size_t width);

/// Edit distance, comparing without regard to case.
size_t LevenshteinFold(std::string_view a, std::string_view b);

}  // namespace command
