// The one way the fixtures make a temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace testfixtures {

/// $TMPDIR when set and not empty, else "/tmp".
std::string TempBase();

/// Makes a new folder "<base>/<name>-XXXXXX" (mode 0700) and returns its
/// path; "" when it cannot be made. Servers that put sockets in it or run as
/// another user pass "/tmp" (short, and open to them); the rest `TempBase()`.
std::string MakeTempFolder(std::string_view base, std::string_view name);

}  // namespace testfixtures
