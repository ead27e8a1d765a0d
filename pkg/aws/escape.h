// Escaping as AWS signs it: every byte but A-Z a-z 0-9 - _ . ~ as %XX
// (upper-case hex); paths keep their "/".
#pragma once

#include <string>
#include <string_view>

namespace aws {

/// Escapes every byte outside the unreserved set, "/" included.
std::string UriEscape(std::string_view s);
/// As `UriEscape`, keeping "/".
std::string UriEscapePath(std::string_view s);
/// Reverses %XX escapes ("+" stays "+").
std::string UriUnescape(std::string_view s);

}  // namespace aws
