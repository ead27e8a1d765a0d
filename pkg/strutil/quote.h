// Quoting of texts for messages and double-quoted YAML scalars.
#pragma once

#include <string>
#include <string_view>

namespace strutil {

/// `s` between double quotes with `"` and `\` escaped, the control characters
/// that have a letter escape written as \a \b \f \n \r \t \v, and every other
/// control byte (and DEL) as \xNN. Other bytes pass unchanged. This is the
/// quoting that error messages of the tool and its frameworks show to users.
std::string Quote(std::string_view s);

}  // namespace strutil
